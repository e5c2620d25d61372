#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>

class QFile;

namespace nolvar {

class NoFollowFolder;

// A download that ended whole beside its location: its bytes are in a file of another name in the
// location's folder, neither durable nor under the location's name yet. DurablePublisher makes a
// batch of them durable and moves them into place. Its folder and file stay open until then.
//
// One that goes unpublished (the cycle ended first) leaves its file as it is: a part file stays
// for the download that comes next, a writer's temporary file goes.
class StagedFile {
public:
    struct Place {
        QString base;           // the storage folder
        QStringList components; // the folders below it, down to the file's
        QString location;       // where the file belongs
    };

    StagedFile(std::unique_ptr<NoFollowFolder> folder, std::unique_ptr<QFile> file, QString staged_name,
               QString final_name, Place place, bool remove_unless_published, quint64 started_in_epoch);
    ~StagedFile();

    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    const QString &location() const { return place_.location; }
    const Place &place() const { return place_; }
    const NoFollowFolder &folder() const { return *folder_; }
    QFile &file() { return *file_; }
    const QString &staged_name() const { return staged_name_; }
    const QString &final_name() const { return final_name_; }
    qint64 size() const { return size_; }
    // The SHA-256 of the file's bytes (64 hex digits), computed as they were written.
    const QString &sha256() const { return sha256_; }
    void set_sha256(QString sha256) { sha256_ = std::move(sha256); }
    // The publisher's error count when the download began (DurablePublisher::before_writing).
    quint64 started_in_epoch() const { return started_in_epoch_; }

    bool published() const { return published_; }
    // Why it could not be published; empty while it may still be, and once it is.
    const QString &error() const { return error_; }
    void mark_published();
    void mark_failed(const QString &error);
    // Closes the file (its bytes stay where they are).
    void close();
    // Keeps `held` until the file is published or gone (its writer's claim on the file's name).
    void hold_while_waiting(std::shared_ptr<const void> held) { held_ = std::move(held); }

private:
    std::unique_ptr<NoFollowFolder> folder_;
    std::unique_ptr<QFile> file_;
    QString staged_name_;
    QString final_name_;
    Place place_;
    bool remove_unless_published_;
    quint64 started_in_epoch_;
    qint64 size_ = 0;
    bool published_ = false;
    QString error_;
    QString sha256_;
    std::shared_ptr<const void> held_; // last: let go only after the destructor removed the file
};

} // namespace nolvar
