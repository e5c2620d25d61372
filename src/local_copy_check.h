#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace nolvar {

// One recorded version as the history database names it.
struct RecordedCopy {
    QString version_id;
    QString project_id;
    QString project_name;
    QString version;
    QString location;
    qint64 file_size = 0;
    QString sha256; // empty: recorded before checksums were
};

// What the check found of one recorded version's file.
struct CopyFinding {
    enum class State {
        Intact,          // there, the recorded size and checksum
        NoChecksum,      // there with the recorded size; nothing recorded to compare its bytes with
        Missing,         // nothing at its location
        SizeChanged,     // there with another size
        ChecksumChanged, // there with the recorded size and other bytes
        Unreadable,      // there, and it cannot be read (permissions, an I/O error, a link)
    };

    RecordedCopy copy;
    State state = State::Intact;
    qint64 actual_size = -1;
    QString actual_sha256; // of the bytes as they are, when they could be read
    QString error;         // why it could not be read

    bool changed() const { return state == State::SizeChanged || state == State::ChecksumChanged; }
    // A repair fetches it again from the service.
    bool repairable() const { return changed() || state == State::Missing; }
};

// What a check of the local copy came to.
struct LocalCopyReport {
    int versions_checked = 0;
    qint64 bytes_read = 0;
    QList<CopyFinding> findings; // one per recorded version checked, in the order checked
    // Files in the storage folder that no recorded version names: not the folder's marker, not the
    // part files of downloads under way or to be continued, not the files a repair set aside.
    QStringList unnamed_files;
    // Files a repair moved aside ("<name>.changed-<date>"): perhaps the user's own edits.
    QStringList set_aside_files;

    int count(CopyFinding::State state) const;
    int changed() const { return count(CopyFinding::State::SizeChanged) + count(CopyFinding::State::ChecksumChanged); }
    int repairable() const { return changed() + count(CopyFinding::State::Missing); }
    // Every version intact with a checksum, and no file that no version names.
    bool whole() const;
};

// Checks every version the history database records against its file: there, the recorded size,
// the recorded checksum; and lists the files of the storage folder that no version names. Reads
// only: the database is opened read-only (a file of an earlier build is read as it is, its rows
// without checksums) and no file is changed. Reads two files at a time, in large blocks: hashing
// keeps one core busy per file.
class LocalCopyCheck {
public:
    struct Progress {
        int versions_done = 0;
        int versions_total = 0;
        qint64 bytes_done = 0;
        qint64 bytes_total = 0; // the recorded sizes together
    };
    // Called on the checking thread about twice a second while files are read.
    using ProgressHandler = std::function<void(const Progress &progress)>;

    static constexpr int kReaders = 2;

    // `project`: a project id or exact name; empty for every project.
    LocalCopyCheck(const QString &db_path, const QString &storage_folder, const QString &project = QString());

    // The recorded versions, in project-name and newest-first order. Throws DatabaseError when the
    // file is not a usable database; an absent or empty file records nothing.
    QList<RecordedCopy> recorded() const;
    // Checks `copies` (from recorded()) and walks the storage folder.
    LocalCopyReport run(const QList<RecordedCopy> &copies, const ProgressHandler &on_progress = {}) const;
    LocalCopyReport run(const ProgressHandler &on_progress = {}) const { return run(recorded(), on_progress); }

    // One file against its record.
    static CopyFinding check(const RecordedCopy &copy, const std::function<void(qint64 bytes)> &on_bytes = {});
    // "<name>.changed-<date>", the name a repair gives a changed file it moves aside.
    static bool is_set_aside_name(const QString &file_name);

private:
    void walk_storage_folder(const QList<RecordedCopy> &copies, LocalCopyReport &report) const;
    QString relative_to_storage(const QString &location) const;

    QString db_path_;
    QString storage_folder_;
    QString project_;
};

} // namespace nolvar
