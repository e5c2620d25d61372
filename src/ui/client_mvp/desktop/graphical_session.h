#pragma once

#include <QString>

namespace nolvar {

// What a start of the tray application without a reachable graphical session prints before it
// ends with exit status 2.
inline const QString kNoGraphicalSessionMessage =
    QStringLiteral("no graphical session: start Sync Client from your desktop, or use a command, see --help");

// False when the tray application certainly cannot show anything: on Linux and the BSDs, no
// platform was chosen (-platform, QT_QPA_PLATFORM) and neither DISPLAY nor WAYLAND_DISPLAY is set.
// Elsewhere, and with a chosen platform, the platform plugin decides.
bool graphical_session_expected(int argc, char **argv);

// Until the QApplication exists: a platform plugin that cannot start (no X server behind DISPLAY,
// say) ends the process with the message above and exit status 2 instead of an abort.
class PlatformStartGuard {
public:
    PlatformStartGuard();
    ~PlatformStartGuard();

    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;
};

// Prints the message on standard error.
void report_no_graphical_session();

} // namespace nolvar
