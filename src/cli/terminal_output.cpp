/*
 * Decides whether standard output can take a progress line rewritten in place. On Windows that
 * means a console whose virtual-terminal processing is on or can be switched on; elsewhere, a tty
 * whose TERM is not "dumb".
 */
#include "cli/terminal_output.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace nolvar::cli {

bool stdout_takes_progress_line()
{
#ifdef Q_OS_WIN
    if (!_isatty(_fileno(stdout)))
        return false;
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode))
        return false;
    // A console that already has the mode is left as it is. Otherwise SetConsoleMode tries to
    // switch it on, and a refusal gives false.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    // A "dumb" terminal (an editor's shell buffer) shows the escape as text.
    return isatty(fileno(stdout)) != 0 && qgetenv("TERM") != "dumb";
#endif
}

} // namespace nolvar::cli
