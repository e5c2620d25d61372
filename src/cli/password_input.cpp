#include "cli/password_input.h"

#include <QByteArray>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <termios.h>
#include <unistd.h>
#endif

namespace nolvar::cli {

namespace {

#ifndef Q_OS_WIN
// The terminal's settings while the echo is off, for the signal handler: a Ctrl-C (or a hang-up,
// or a kill) at the prompt must not leave the user's shell without echo.
termios g_saved_terminal{};
volatile std::sig_atomic_t g_echo_is_off = 0;
constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous_actions[sizeof kRestoringSignals / sizeof kRestoringSignals[0]];

extern "C" void restore_echo_and_reraise(int signal_number)
{
    if (g_echo_is_off)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
    g_echo_is_off = 0;
    // The signal's own action, as if the prompt had never been there.
    for (std::size_t i = 0; i < sizeof kRestoringSignals / sizeof kRestoringSignals[0]; ++i)
        if (kRestoringSignals[i] == signal_number)
            sigaction(signal_number, &g_previous_actions[i], nullptr);
    raise(signal_number);
}

void install_restoring_handlers()
{
    struct sigaction action {};
    action.sa_handler = restore_echo_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof kRestoringSignals / sizeof kRestoringSignals[0]; ++i)
        sigaction(kRestoringSignals[i], &action, &g_previous_actions[i]);
}

void remove_restoring_handlers()
{
    for (std::size_t i = 0; i < sizeof kRestoringSignals / sizeof kRestoringSignals[0]; ++i)
        sigaction(kRestoringSignals[i], &g_previous_actions[i], nullptr);
}
#endif

// Keeps a typed password off the screen while it is read from a terminal; restores the terminal
// when it goes out of scope. Does nothing when standard input is a pipe or a file.
class TerminalEchoOff {
public:
    TerminalEchoOff()
    {
#ifdef Q_OS_WIN
        input_ = GetStdHandle(STD_INPUT_HANDLE);
        if (input_ != INVALID_HANDLE_VALUE && GetConsoleMode(input_, &saved_mode_))
            active_ = SetConsoleMode(input_, saved_mode_ & ~ENABLE_ECHO_INPUT) != 0;
#else
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            g_saved_terminal = saved_;
            g_echo_is_off = 1;
            install_restoring_handlers();
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
            if (!active_) {
                g_echo_is_off = 0;
                remove_restoring_handlers();
            }
        }
#endif
    }

    ~TerminalEchoOff()
    {
        if (!active_)
            return;
#ifdef Q_OS_WIN
        SetConsoleMode(input_, saved_mode_);
#else
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        g_echo_is_off = 0;
        remove_restoring_handlers();
#endif
        std::fputc('\n', stderr); // the Enter the user typed was not echoed either
    }

    TerminalEchoOff(const TerminalEchoOff &) = delete;
    TerminalEchoOff &operator=(const TerminalEchoOff &) = delete;

    bool active() const
    {
        return active_;
    }

private:
    bool active_ = false;
#ifdef Q_OS_WIN
    HANDLE input_ = INVALID_HANDLE_VALUE;
    DWORD saved_mode_ = 0;
#else
    termios saved_{};
#endif
};

} // namespace

std::optional<QString> read_password_line()
{
    const TerminalEchoOff echo_off;
    if (echo_off.active()) {
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
    }
    QByteArray line;
    int c = 0;
    bool got_any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        got_any = true;
        if (c == '\n')
            break;
        line.append(static_cast<char>(c));
    }
    if (!got_any)
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace nolvar::cli
