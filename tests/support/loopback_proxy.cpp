/*
 * Runs tinyproxy as a child process on a free loopback port, with a configuration written into a
 * temporary folder, and reads its log back to count the requests it carried. port(), url() and the
 * log only mean something after start() returned true. The destructor stops the process, first
 * with SIGTERM, then by force.
 */
#include "support/loopback_proxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace nolvar::test {

// The kernel picks a free port for a listener that is closed at once, so nothing answers there
// afterwards; 0 when listening fails.
int closed_loopback_port()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = server.serverPort();
    server.close();
    return port;
}

LoopbackProxy::LoopbackProxy(Access access, const QString &username, const QString &password)
    : access_(access), username_(username), password_(password)
{
}

LoopbackProxy::~LoopbackProxy()
{
    // A process still alive three seconds after SIGTERM is killed and waited for again.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

bool LoopbackProxy::start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"),
                                                           {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin")});
    if (program.isEmpty()) {
        problem_ = QStringLiteral("tinyproxy is not installed (scripts/setup installs it)");
        return false;
    }
    port_ = closed_loopback_port();
    QString config = QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nLogLevel Info\n"
                                    "LogFile \"%2\"\nDisableViaHeader Yes\n")
                         .arg(port_)
                         .arg(dir_.filePath(QStringLiteral("tinyproxy.log")));
    // No ConnectPort line: tunnels to every port are allowed (the stock file allows only 443 and 563).
    config += access_ == Access::Open ? QStringLiteral("Allow 127.0.0.1\n") : QStringLiteral("Allow 192.0.2.1\n");
    // Basic authentication is configured only when a user name is given; the password is written
    // as given, even when empty.
    if (!username_.isEmpty())
        config += QStringLiteral("BasicAuth %1 %2\n").arg(username_, password_);
    QFile file(dir_.filePath(QStringLiteral("tinyproxy.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        problem_ = QStringLiteral("the proxy's configuration could not be written");
        return false;
    }
    file.close();

    // Merged channels, so the failure reason below carries both normal and error output.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // -d keeps tinyproxy in the foreground, so this QProcess owns it and can stop it; -c points it
    // at the file just written.
    process_.start(program, {QStringLiteral("-d"), QStringLiteral("-c"), file.fileName()});
    if (!process_.waitForStarted(5000)) {
        problem_ = QStringLiteral("tinyproxy did not start: ") + process_.errorString();
        return false;
    }
    // Polls for up to ten seconds, each probe waiting 200 ms with 20 ms between tries; a process
    // that has already exited ends the wait early.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
        if (probe.waitForConnected(200))
            return true;
        if (process_.state() == QProcess::NotRunning)
            break;
        QThread::msleep(20);
    }
    problem_ = QStringLiteral("tinyproxy did not take connections: ") + QString::fromUtf8(process_.readAll());
    return false;
}

QString LoopbackProxy::log_text() const
{
    QFile file(dir_.filePath(QStringLiteral("tinyproxy.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

int LoopbackProxy::requests_for_port(int port) const
{
    // "Request (file descriptor 7): CONNECT 127.0.0.1:PORT HTTP/1.1", or "POST http://127.0.0.1:PORT/..."
    const QRegularExpression request(
        QStringLiteral("Request \\(file descriptor \\d+\\): \\S+ \\S*127\\.0\\.0\\.1:%1\\b").arg(port));
    int count = 0;
    for (auto match = request.globalMatch(log_text()); match.hasNext(); match.next())
        ++count;
    return count;
}

} // namespace nolvar::test
