#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace nolvar::test {

// A real HTTP proxy on 127.0.0.1: Debian's tinyproxy, started with a configuration written for
// the test, in the foreground, and stopped when this goes. Its log tells which requests it carried.
class LoopbackProxy {
public:
    enum class Access {
        Open,         // serves everyone
        RefuseClient, // answers every request with 403 (this client is not on its list)
    };

    // Needs the user name and password when both are given (Basic).
    explicit LoopbackProxy(Access access = Access::Open, const QString &username = {}, const QString &password = {});
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy &) = delete;
    LoopbackProxy &operator=(const LoopbackProxy &) = delete;

    // Starts the proxy and waits until it takes connections; false (with the reason) when it
    // did not come up.
    bool start();
    QString problem() const { return problem_; }

    int port() const { return port_; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    // The requests it received whose target names `port` (tunnels and forwarded requests alike).
    int requests_for_port(int port) const;
    QString log_text() const;

private:
    Access access_;
    QString username_;
    QString password_;
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString problem_;
};

// A loopback port with nothing listening: connections to it are refused.
int closed_loopback_port();

} // namespace nolvar::test
