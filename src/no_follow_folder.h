#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QFile;

namespace nolvar {

class KnownFolders;

// A folder below a trusted root, reached without following a link on the way, and kept open.
// Files are created, renamed and removed through it, so what is written lands in the folder
// that was checked even when someone replaces a folder on the path with a link a moment later
// (a storage folder on a team share is writable by others). On Linux and macOS each step is an
// openat() with O_NOFOLLOW from the folder above; on Windows, which has no such calls in its
// C library, each step is checked before it is used.
class NoFollowFolder {
public:
    // Opens `root` (which may itself be a link: the user chose it), then each of `components`
    // below it, creating the missing ones; `created_last` learns whether the last one was
    // created here. A component in `known` is opened without trying to create it first, and every
    // component reached is added to it. Throws StorageFolderMissingError when `root` is no folder,
    // StorageError naming the path when a component is a link or cannot be created or opened.
    NoFollowFolder(const QString &root, const QStringList &components, bool *created_last = nullptr,
                   KnownFolders *known = nullptr);
    ~NoFollowFolder();

    NoFollowFolder(const NoFollowFolder &) = delete;
    NoFollowFolder &operator=(const NoFollowFolder &) = delete;

    // The folder's path as it was reached, for messages and for callers that list it.
    const QString &path() const { return path_; }
    // How many of the components the constructor created: they are the last ones, so the entries
    // of that many folders above this one (and this one's, for a file) are new.
    int folders_created() const { return folders_created_; }
    // The open folder's descriptor, for syncing it; -1 on Windows, where a folder is not opened.
    int native_handle() const;
    QString file_path(const QString &name) const;

    // Opens `file` on a new file `name` in this folder for writing; fails when the name exists
    // (a link included). False with the reason in `error`.
    bool create_new_file(QFile &file, const QString &name, QString *error) const;
    // Opens `file` on `name` in this folder for reading and writing, creating it when `create` and
    // it is missing, emptied when `truncate`; never through a link. False with the reason in `error`.
    bool open_file(QFile &file, const QString &name, bool create, bool truncate, QString *error) const;
    // Moves `from` over `to`, both in this folder, replacing a file there (a link at `to` is
    // replaced, never followed). Throws StorageError.
    void replace(const QString &from, const QString &to) const;
    // Removes the file `name` of this folder (a link is removed, not what it points to).
    bool remove(const QString &name) const;

    // For removals and checks: a folder below `root` that is already there, reached without creating
    // anything and without following a link on the way.
    enum class Reach {
        Opened,
        Missing, // `root` or a component is not there
        Link,    // a component is a link (or a junction); `link` names it
        Failed,  // a component is no folder, or cannot be opened
    };
    static std::unique_ptr<NoFollowFolder> open_existing(const QString &root, const QStringList &components,
                                                         Reach *reach, QString *link = nullptr);

    enum class Removal { Removed, Missing, Failed };
    // Removes the file (or link) `name` of this folder; a folder is never removed this way.
    Removal remove_file(const QString &name) const;
    // Removes the folder `name` of this folder when it is empty; never a link, nor through one.
    bool remove_empty_folder(const QString &name) const;
    // The size of the plain file `name` of this folder; nothing when it is missing, a link or no file.
    std::optional<qint64> file_size(const QString &name) const;

    // Only open_existing makes one: a folder not yet walked down to.
    class Unopened {
        Unopened() = default;
        friend class NoFollowFolder;
    };
    explicit NoFollowFolder(Unopened) {}

private:
    struct Opening {
        bool create;
        bool exclusive; // fails when the name exists
        bool truncate;
        bool read; // reading too, not writing only
    };

    bool open_in_folder(QFile &file, const QString &name, Opening how, QString *error) const;
    void open_root(const QString &root);
    bool step_into(const QString &name, KnownFolders *known);
    bool open_known(const QString &name);
    Reach step_into_existing(const QString &name, QString *link);

    QString path_;
    QString target_; // the folder asked for, named by the errors that are no link's
    int folders_created_ = 0;
#ifndef _WIN32
    int fd_ = -1;
#endif
};

} // namespace nolvar
