#pragma once

#include <QStringList>

namespace nolvar::cli {

// True when the arguments ask for the headless command line rather than the tray application.
// The tray application takes no arguments except Qt's own (-platform, -style, -session, ...);
// anything else, a mistyped option or an empty argument included, goes to the command line,
// which then refuses what it does not know instead of starting the tray.
bool is_command(int argc, char **argv);
// The same for the arguments after the program's name.
bool is_command(const QStringList &arguments);

// Runs the command and returns the process's exit status (see exit_codes.h). Creates its own
// QCoreApplication, so no display is needed.
int run(int argc, char **argv);

} // namespace nolvar::cli
