/*
 * Counts the bytes that admitted downloads have still to write, and admits a new download only
 * when the probed free space covers it, that count and the reserve. Each Claim shares ownership of
 * its budget and returns bytes under the budget's mutex as they are written, on a retry, and at
 * destruction.
 */
#include "disk_space_budget.h"

#include "sync_progress_text.h"

#include <QMutexLocker>
#include <algorithm>
#include <utility>

namespace nolvar {

DiskSpaceBudget::Claim::Claim(std::shared_ptr<DiskSpaceBudget> budget, qint64 bytes)
    : budget_(std::move(budget)), remaining_(std::max<qint64>(0, bytes))
{
}

DiskSpaceBudget::Claim::~Claim()
{
    // Whatever is left unwritten, as after a failed download, is released here.
    budget_->give_back(remaining_);
}

void DiskSpaceBudget::Claim::written(qint64 bytes)
{
    // A download without a listed size claimed nothing and gives nothing back.
    const qint64 done = std::clamp<qint64>(bytes, 0, remaining_);
    remaining_ -= done;
    budget_->give_back(done);
}

void DiskSpaceBudget::Claim::still_to_write(qint64 bytes)
{
    bytes = std::max<qint64>(0, bytes);
    // This can be negative: with 100 remaining and 150 still to write, -50 is given back, so 50
    // bytes are taken again.
    budget_->give_back(remaining_ - bytes);
    remaining_ = bytes;
}

DiskSpaceBudget::DiskSpaceBudget(QString folder, FreeSpaceProbe probe)
    : folder_(std::move(folder)), probe_(std::move(probe))
{
}

std::unique_ptr<DiskSpaceBudget::Claim> DiskSpaceBudget::claim(qint64 bytes, qint64 keep_free, QString *refusal)
{
    bytes = std::max<qint64>(0, bytes);
    keep_free = std::max<qint64>(0, keep_free);
    // Asked and counted under one lock: two downloads starting together never both count the same
    // free bytes as theirs.
    QMutexLocker lock(&mutex_);
    const std::optional<qint64> free_bytes = probe_ ? probe_(folder_) : std::nullopt;
    // Example: with 500 free, 300 in flight and 100 kept free, a request for 150 is refused, since
    // 150 + 300 + 100 = 550 > 500.
    if (free_bytes && *free_bytes < bytes + in_flight_ + keep_free) {
        if (refusal)
            *refusal = nearly_full_message(*free_bytes, keep_free);
        return nullptr;
    }
    in_flight_ += bytes;
    lock.unlock();
    // shared_from_this needs the budget to be owned by a shared_ptr.
    return std::make_unique<Claim>(shared_from_this(), bytes);
}

QString DiskSpaceBudget::nearly_full_message(qint64 free_bytes, qint64 keep_free)
{
    return QStringLiteral("The storage folder's disk is nearly full (%1 free, keeping %2 free)")
        .arg(byte_count_text(free_bytes), byte_count_text(keep_free));
}

void DiskSpaceBudget::give_back(qint64 bytes)
{
    QMutexLocker lock(&mutex_);
    in_flight_ = std::max<qint64>(0, in_flight_ - bytes);
}

} // namespace nolvar
