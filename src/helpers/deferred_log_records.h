#pragma once

#include "logger.h"

#include <QString>
#include <vector>

namespace nolvar {

// Log records held back to be written later, in the order they were made. Work done on another
// thread, or ahead of its turn, logs into one of these, so that its lines land in the log where
// the work is accounted for and not in the middle of whatever was being written meanwhile.
class DeferredLogRecords {
public:
    // While alive, every record made on this thread, by any logger, goes into `into` instead
    // of its logger's output. Captures nest: the innermost one takes the records.
    class Capture {
    public:
        explicit Capture(DeferredLogRecords &into);
        ~Capture();

        Capture(const Capture &) = delete;
        Capture &operator=(const Capture &) = delete;

    private:
        DeferredLogRecords *previous_;
    };

    DeferredLogRecords() = default;
    DeferredLogRecords(DeferredLogRecords &&) noexcept = default;
    DeferredLogRecords &operator=(DeferredLogRecords &&) noexcept = default;

    bool empty() const { return records_.empty(); }
    // Moves the other's records behind these.
    void append(DeferredLogRecords &&other);
    // Writes every record to its logger (or into the capture active on this thread) and empties.
    void write_out();

private:
    friend class Logger;

    struct Record {
        Logger *logger;
        LogLevel level;
        QString message;
        QString trailer;
    };

    // Takes the record when a capture is active on this thread.
    static bool divert(Logger &logger, LogLevel level, const QString &message, const QString &trailer);

    std::vector<Record> records_;
};

} // namespace nolvar
