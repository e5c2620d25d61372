#include "ui/client_mvp/desktop/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>

namespace nolvar {

namespace {

const QByteArray kShowMessage = QByteArrayLiteral("show\n");
constexpr int kReadTimeoutMs = 1000;

QString lock_path(const QString &data_dir)
{
    return QDir(data_dir).filePath(QStringLiteral("instance.lock"));
}

} // namespace

SingleInstance::SingleInstance(const QString &data_dir, QObject *parent)
    : QObject(parent), data_dir_(data_dir), lock_(lock_path(data_dir))
{
    // The instance runs for days: only a holder that no longer runs makes the lock stale.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::server_name_for(const QString &data_dir)
{
    const QByteArray digest = QCryptographicHash::hash(QDir(data_dir).absolutePath().toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("nolvar-sync-") + QString::fromLatin1(digest.toHex().left(24));
}

bool SingleInstance::claim()
{
    QDir().mkpath(data_dir_);
    const bool lock_was_there = QFileInfo::exists(lock_.fileName());
    if (!lock_.tryLock(0))
        return false;
    took_over_stale_lock_ = lock_was_there;

    // Holding the lock, any socket of this name is a leftover of an instance that no longer runs.
    const QString name = server_name_for(data_dir_);
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
    // Without the socket the instance still runs alone; later starts then only report it.
    server_->listen(name);
    return true;
}

bool SingleInstance::ask_running_instance_to_show(int timeout_ms) const
{
    const QDeadlineTimer deadline(timeout_ms);
    const QString name = server_name_for(data_dir_);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
            socket.write(kShowMessage);
            const bool sent = socket.waitForBytesWritten(kReadTimeoutMs);
            socket.disconnectFromServer();
            return sent;
        }
        // The running instance may not listen yet; it opens its socket right after taking the lock.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

void SingleInstance::on_new_connection()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == kShowMessage)
                emit show_requested();
            socket->disconnectFromServer();
        });
    }
}

} // namespace nolvar
