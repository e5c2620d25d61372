/*
 * Holds the desktop shell's per-system code, chosen at compile time. On Windows the app user model
 * id is set and the watcher stays idle. On Unix-like systems, macOS included, SIGTERM and SIGINT
 * write a byte into a socket pair whose read end a QSocketNotifier watches, emitting
 * termination_requested on the UI thread. Elsewhere both do nothing.
 */
#include "ui/client_mvp/desktop/platform_integration.h"

#include <QSocketNotifier>
#include <QtGlobal>

#if defined(Q_OS_WIN)
#include <windows.h>
// after windows.h, which it needs
#include <shobjidl.h>
#elif defined(Q_OS_UNIX)
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace nolvar {

#if defined(Q_OS_WIN)

void set_explicit_app_user_model_id(const QString &app_id)
{
    SetCurrentProcessExplicitAppUserModelID(reinterpret_cast<PCWSTR>(app_id.utf16()));
}

TerminationRequestWatcher::TerminationRequestWatcher(QObject *parent) : QObject(parent)
{
}

TerminationRequestWatcher::~TerminationRequestWatcher() = default;

void TerminationRequestWatcher::on_signal_byte()
{
}

#elif defined(Q_OS_UNIX)

namespace {

// A signal handler may do next to nothing; it writes one byte into a socket pair whose other end
// the UI thread's event loop watches.
int signal_socket[2] = {-1, -1};
constexpr int kWatchedSignals[] = {SIGTERM, SIGINT};

extern "C" void on_termination_signal(int)
{
    const char byte = 1;
    // Only write is used here, as it may be called from a signal handler; its result is ignored.
    [[maybe_unused]] const auto written = ::write(signal_socket[0], &byte, 1);
}

void set_handler(int signal_number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

} // namespace

void set_explicit_app_user_model_id(const QString &)
{
}

TerminationRequestWatcher::TerminationRequestWatcher(QObject *parent) : QObject(parent)
{
    // A second watcher while the first lives, or a failed socketpair, installs nothing and leaves
    // notifier_ null.
    if (signal_socket[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_socket) != 0)
        return;
    notifier_ = new QSocketNotifier(signal_socket[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationRequestWatcher::on_signal_byte);
    for (int signal_number : kWatchedSignals)
        set_handler(signal_number, &on_termination_signal);
}

TerminationRequestWatcher::~TerminationRequestWatcher()
{
    // A watcher that installed nothing must leave the handlers and sockets of the active one
    // alone.
    if (!notifier_)
        return;
    for (int signal_number : kWatchedSignals)
        set_handler(signal_number, SIG_DFL);
    delete notifier_;
    ::close(signal_socket[0]);
    ::close(signal_socket[1]);
    // Marks the pair closed so a later watcher can create it again.
    signal_socket[0] = signal_socket[1] = -1;
}

void TerminationRequestWatcher::on_signal_byte()
{
    char byte = 0;
    [[maybe_unused]] const auto read = ::read(signal_socket[1], &byte, 1);
    emit termination_requested();
}

#else

void set_explicit_app_user_model_id(const QString &)
{
}

TerminationRequestWatcher::TerminationRequestWatcher(QObject *parent) : QObject(parent)
{
}

TerminationRequestWatcher::~TerminationRequestWatcher() = default;

void TerminationRequestWatcher::on_signal_byte()
{
}

#endif

} // namespace nolvar
