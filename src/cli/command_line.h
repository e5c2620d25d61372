#pragma once

namespace nolvar::cli {

// True when the arguments ask for the headless command line (a command word, --help or --version)
// rather than the tray application. Options of Qt itself (-platform, -style, ...) are left to the
// tray application.
bool is_command(int argc, char **argv);

// Runs the command and returns the process's exit status (see exit_codes.h). Creates its own
// QCoreApplication, so no display is needed.
int run(int argc, char **argv);

} // namespace nolvar::cli
