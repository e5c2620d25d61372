/*
 * Guesses whether a graphical session is reachable and, while a PlatformStartGuard lives, turns
 * Qt's fatal message into the no-session message and exit status 2. The guard installs its handler
 * and forwards every other message to the one it replaced.
 */
#include "ui/client_mvp/desktop/graphical_session.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nolvar {

namespace {

// Set by the guard's constructor, restored and cleared by its destructor; one global shared by
// every guard.
QtMessageHandler previous_handler = nullptr;

void end_on_fatal_message(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        if (previous_handler)
            previous_handler(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    // Qt's own line says which plugin failed; ours says what to do about it.
    std::fprintf(stderr, "%s\n", qPrintable(message));
    report_no_graphical_session();
    // _Exit runs no atexit handlers or static destructors, so every open stream is flushed here
    // first.
    std::fflush(nullptr);
    std::_Exit(2);
}

} // namespace

bool graphical_session_expected(int argc, char **argv)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // A platform named on the command line counts, whatever its value.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0))
            return true;
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return true;
#endif
}

PlatformStartGuard::PlatformStartGuard()
{
    previous_handler = qInstallMessageHandler(&end_on_fatal_message);
}

PlatformStartGuard::~PlatformStartGuard()
{
    qInstallMessageHandler(previous_handler);
    previous_handler = nullptr;
}

void report_no_graphical_session()
{
    std::fprintf(stderr, "%s\n", qPrintable(kNoGraphicalSessionMessage));
}

} // namespace nolvar
