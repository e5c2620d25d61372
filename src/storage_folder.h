#pragma once

#include <QString>

namespace nolvar {

class ProjectDatabase;

// The storage folder the user chose, told apart from whatever may stand in its place: an empty
// folder, or the bare mount point of a share that dropped out. The folder is created and marked
// when the user chooses it; a sync only checks for it and never creates it.
class StorageFolder {
public:
    explicit StorageFolder(QString path);

    // The file that marks a chosen folder.
    static QString marker_name();

    // Writes the marker; false when it cannot be written (the folder must exist).
    bool mark() const;
    bool is_marked() const;
    // Whether the chosen folder is there. A folder without the marker that already holds a
    // recorded version was chosen before folders were marked: it is marked now.
    bool is_present(ProjectDatabase &database) const;
    // Throws StorageFolderMissingError unless the marked folder is there.
    void require_marked() const;
    QString missing_message() const;

private:
    bool holds_recorded_version(ProjectDatabase &database) const;

    QString path_;
};

} // namespace nolvar
