/*
 * Holds back log records through a thread-local pointer that each Capture sets and later restores,
 * so captures stack per thread. divert fills the innermost capture, append merges two holders, and
 * write_out hands the records back to their loggers.
 */
#include "deferred_log_records.h"

#include <iterator>

namespace nolvar {

namespace {

thread_local DeferredLogRecords *active_capture = nullptr;

} // namespace

DeferredLogRecords::Capture::Capture(DeferredLogRecords &into) : previous_(active_capture)
{
    active_capture = &into;
}

DeferredLogRecords::Capture::~Capture()
{
    active_capture = previous_;
}

void DeferredLogRecords::append(DeferredLogRecords &&other)
{
    if (records_.empty()) {
        records_ = std::move(other.records_);
    } else {
        records_.insert(records_.end(), std::make_move_iterator(other.records_.begin()),
                        std::make_move_iterator(other.records_.end()));
    }
    other.records_.clear();
}

void DeferredLogRecords::write_out()
{
    // Moving the records out first means write_record can divert into a capture, even this one,
    // without touching the vector being iterated.
    std::vector<Record> records = std::move(records_);
    records_.clear();
    for (const Record &record : records)
        record.logger->write_record(record.level, record.message, record.trailer);
}

bool DeferredLogRecords::divert(Logger &logger, LogLevel level, const QString &message, const QString &trailer)
{
    if (!active_capture)
        return false;
    active_capture->records_.push_back(Record{&logger, level, message, trailer});
    return true;
}

} // namespace nolvar
