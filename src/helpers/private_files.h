#pragma once

#include <QString>

namespace nolvar {

// The program's own files (the folder .nolvar_sync in the home folder: log, history database,
// lock files; and the settings file) carry the user's projects, names and sync state: only the
// user may read them, whatever the umask. Folders get mode 0700, files 0600. The storage folder
// and the downloaded files are the user's data and keep the umask: nothing here touches them.
//
// On Windows a user's profile is private already; these change nothing there.
namespace private_files {

// The program's folder in `home_dir` (the user's home when empty): ".nolvar_sync".
QString program_folder(const QString &home_dir);

// Creates `path` with its missing parents; the folder and every parent this call created get
// mode 0700. False when the folder cannot be created.
bool make_folder(const QString &path);

// Gives an existing file mode 0600 (does nothing when it does not exist).
void restrict_file(const QString &path);

// Gives `root` and every folder below it mode 0700 and every file below it 0600. Symbolic links
// are not followed. For files left by a run that made them with the umask's modes.
void restrict_tree(const QString &root);

} // namespace private_files

} // namespace nolvar
