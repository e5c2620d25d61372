#pragma once

#include "helpers/file_lock.h"

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace nolvar {

// Keeps the tray application to one instance per user (per home folder): the first start holds an
// operating-system lock on a file in the program's data folder and listens on a local socket; a
// later start finds the lock held, asks the running instance through the socket to show itself and
// ends. The lock ends with its holder, however it ends. UI thread only.
//
// The socket lies where only the user can create files (the user's runtime folder, or a private
// folder of the program), answers only processes of the same user, reads at most
// kMaxMessageBytes of a connection and closes one that stays idle for kIdleTimeoutMs.
//
// For test drivers only (the soak tool), accept_menu_actions(true) also takes "action <id>\n",
// which asks for the tray menu's entry of that id, as if the user had chosen it.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The longest message a connection may send: "show\n" and "action <id>\n" fit well.
    static constexpr qint64 kMaxMessageBytes = 64;
    // A connection that has not sent its message within this time is closed.
    static constexpr int kIdleTimeoutMs = 2000;
    // Connections served at once; more are closed at once.
    static constexpr int kMaxConnections = 8;

    enum class Claim {
        Claimed,        // this start is the instance
        AlreadyRunning, // another start of the same user holds the lock
        Unusable,       // the lock file cannot be created or opened: see error()
    };

    // `data_dir`: the folder that holds the lock (created when missing).
    explicit SingleInstance(const QString &data_dir, QObject *parent = nullptr);
    ~SingleInstance() override;

    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Takes the lock and starts listening.
    Claim claim();
    // Why claim() gave Unusable.
    QString error() const { return lock_.error(); }
    // True when claim() took over the lock of an instance that ended without releasing it.
    bool took_over_stale_lock() const { return lock_.is_held() && lock_.previous_holder_ended_without_release(); }
    // For a start that lost claim(): asks the running instance to show itself, trying for at most
    // `timeout_ms` (it may still be starting). True when it got the message.
    bool ask_running_instance_to_show(int timeout_ms) const;

    // The local socket's name or path: one per home folder, so that users (and test homes) never
    // meet. On Linux and macOS a path in $XDG_RUNTIME_DIR when that is the user's private folder,
    // else in the folder "run" (mode 0700) beside `data_dir`.
    static QString server_name_for(const QString &data_dir);

    // Whether "action <id>" messages are taken (off unless switched on; see above).
    void accept_menu_actions(bool accept) { accept_menu_actions_ = accept; }

signals:
    // Another start asked this instance to show itself.
    void show_requested();
    // A test driver asked for the tray menu's entry `action_id` (only with accept_menu_actions).
    void menu_action_requested(const QString &action_id);

private:
    void on_new_connection();
    void serve(QLocalSocket *socket);
    void take_message(const QByteArray &line);

    QString data_dir_;
    FileLock lock_;
    QLocalServer *server_ = nullptr; // child of this object once claimed
    int open_connections_ = 0;
    bool accept_menu_actions_ = false;
};

} // namespace nolvar
