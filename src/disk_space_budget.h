#pragma once

#include <QMutex>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace nolvar {

// Room on the storage folder's disk for the downloads under way. A download starts only while the
// file system has room for it, for the rest of every download already under way and for the bytes
// the user keeps free: a disk filled to its last byte breaks other programs, and a download that
// cannot finish only leaves a part file behind. One per store, shared by its download workers.
class DiskSpaceBudget : public std::enable_shared_from_this<DiskSpaceBudget> {
public:
    // The bytes free on the file system of a folder; nothing when it cannot be asked. The real one
    // is free_disk_bytes (helpers/free_disk_space.h); tests hand in another.
    using FreeSpaceProbe = std::function<std::optional<qint64>(const QString &folder)>;

    // One download's room: the bytes it has still to write, given back as it writes them and
    // all at once when it ends.
    class Claim {
    public:
        Claim(std::shared_ptr<DiskSpaceBudget> budget, qint64 bytes);
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;

        // Called on the download's own thread as its bytes arrive.
        void written(qint64 bytes);
        // Another attempt, which has `bytes` still to write (a part file discarded, or kept).
        void still_to_write(qint64 bytes);

    private:
        std::shared_ptr<DiskSpaceBudget> budget_;
        qint64 remaining_;
    };

    DiskSpaceBudget(QString folder, FreeSpaceProbe probe);

    // Room for a download of `bytes` more bytes that leaves `keep_free` bytes free once it and
    // every download under way have ended; nothing, and the reason in `refusal`, when the disk
    // lacks it. A file system that cannot be asked refuses nothing.
    std::unique_ptr<Claim> claim(qint64 bytes, qint64 keep_free, QString *refusal);

    // "The storage folder's disk is nearly full (180 MB free, keeping 1.0 GB free)".
    static QString nearly_full_message(qint64 free_bytes, qint64 keep_free);

private:
    void give_back(qint64 bytes); // negative: taken again

    const QString folder_;
    const FreeSpaceProbe probe_;
    QMutex mutex_;
    qint64 in_flight_ = 0; // the bytes the downloads under way have still to write
};

} // namespace nolvar
