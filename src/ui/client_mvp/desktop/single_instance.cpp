#include "ui/client_mvp/desktop/single_instance.h"

#include "helpers/private_files.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace nolvar {

namespace {

const QByteArray kShowMessage = QByteArrayLiteral("show\n");
const QByteArray kActionPrefix = QByteArrayLiteral("action ");
constexpr int kReadTimeoutMs = 1000;

QString lock_path(const QString &data_dir)
{
    return QDir(data_dir).filePath(QStringLiteral("instance.lock"));
}

QString name_digest(const QString &data_dir)
{
    const QByteArray digest =
        QCryptographicHash::hash(QDir(data_dir).absolutePath().toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(24));
}

#ifndef Q_OS_WIN
// $XDG_RUNTIME_DIR when it is what it should be: an absolute folder of this user that no one
// else may enter. Anything else (unset, someone else's, open to others) is not used.
QString private_runtime_dir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || QDir::isRelativePath(runtime))
        return QString();
    struct stat info {};
    if (::lstat(QFile::encodeName(runtime).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return QString();
    return runtime;
}

QString fallback_socket_folder(const QString &data_dir)
{
    return QDir::cleanPath(QDir(data_dir).absoluteFilePath(QStringLiteral("../run")));
}

// Whether the process at the other end runs as this user. Where the system cannot say, the
// socket's private folder is the guard.
bool peer_is_this_user(const QLocalSocket &socket)
{
    const int fd = static_cast<int>(socket.socketDescriptor());
#if defined(Q_OS_LINUX)
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
#elif defined(Q_OS_MACOS) || defined(Q_OS_FREEBSD) || defined(Q_OS_OPENBSD) || defined(Q_OS_NETBSD)
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0)
        return false;
    return uid == ::geteuid();
#else
    Q_UNUSED(fd);
    return true;
#endif
}
#else
bool peer_is_this_user(const QLocalSocket &)
{
    // The pipe is created with QLocalServer::UserAccessOption: only this user can open it.
    return true;
}
#endif

} // namespace

SingleInstance::SingleInstance(const QString &data_dir, QObject *parent)
    : QObject(parent), data_dir_(data_dir), lock_(lock_path(data_dir))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::server_name_for(const QString &data_dir)
{
    const QString name = QStringLiteral("nolvar-sync-") + name_digest(data_dir);
#ifdef Q_OS_WIN
    return name;
#else
    const QString runtime = private_runtime_dir();
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(name);
    return QDir(fallback_socket_folder(data_dir)).filePath(QStringLiteral("instance"));
#endif
}

SingleInstance::Claim SingleInstance::claim()
{
    switch (lock_.acquire()) {
    case FileLock::Result::Acquired:
        break;
    case FileLock::Result::Held:
        return Claim::AlreadyRunning;
    case FileLock::Result::CannotCreate:
        return Claim::Unusable;
    }

    // Holding the lock, any socket of this name is a leftover of an instance that no longer runs.
    const QString name = server_name_for(data_dir_);
#ifndef Q_OS_WIN
    if (QDir::isAbsolutePath(name))
        private_files::make_folder(QFileInfo(name).absolutePath());
#endif
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
    // Without the socket the instance still runs alone; later starts then only report it.
    server_->listen(name);
    return Claim::Claimed;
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
        if (open_connections_ >= kMaxConnections || !peer_is_this_user(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void SingleInstance::serve(QLocalSocket *socket)
{
    ++open_connections_;
    connect(socket, &QObject::destroyed, this, [this] { --open_connections_; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // What is not read stays with the system: one connection cannot make this process grow.
    socket->setReadBufferSize(kMaxMessageBytes);
    QTimer::singleShot(kIdleTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() >= kMaxMessageBytes) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        take_message(socket->readLine(kMaxMessageBytes + 1));
        socket->disconnectFromServer();
    });
}

void SingleInstance::take_message(const QByteArray &line)
{
    if (line == kShowMessage) {
        emit show_requested();
        return;
    }
    if (!accept_menu_actions_ || !line.startsWith(kActionPrefix) || !line.endsWith('\n'))
        return;
    const QByteArray id = line.mid(kActionPrefix.size()).chopped(1);
    // Menu ids are plain words; anything else is not a menu entry.
    const bool plain = !id.isEmpty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (plain)
        emit menu_action_requested(QString::fromLatin1(id));
}

} // namespace nolvar
