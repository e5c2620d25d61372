#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

namespace nolvar {

// Keeps the tray application to one instance per user (per home folder): the first start holds a
// lock file in the program's data folder and listens on a local socket; a later start finds the
// lock held, asks the running instance through the socket to show itself and ends. A lock left by
// a process that no longer runs (killed, crashed) is taken over. UI thread only.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `data_dir`: the folder that holds the lock (created when missing).
    explicit SingleInstance(const QString &data_dir, QObject *parent = nullptr);
    ~SingleInstance() override;

    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Takes the lock and starts listening; false when another instance holds it.
    bool claim();
    // True when claim() took over the lock of an instance that no longer runs.
    bool took_over_stale_lock() const { return took_over_stale_lock_; }
    // For a start that lost claim(): asks the running instance to show itself, trying for at most
    // `timeout_ms` (it may still be starting). True when it got the message.
    bool ask_running_instance_to_show(int timeout_ms) const;

    // The local socket's name: one per home folder, so that users (and test homes) never meet.
    static QString server_name_for(const QString &data_dir);

signals:
    // Another start asked this instance to show itself.
    void show_requested();

private:
    void on_new_connection();

    QString data_dir_;
    QLockFile lock_;
    QLocalServer *server_ = nullptr; // child of this object once claimed
    bool took_over_stale_lock_ = false;
};

} // namespace nolvar
