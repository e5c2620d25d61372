#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace nolvar {

// Everything that differs between operating systems in the desktop shell lives here.

// Gives the process the Windows application user model id, so that the taskbar and the
// notification area group its windows under the application; nothing elsewhere.
void set_explicit_app_user_model_id(const QString &app_id);

// Turns the operating system's request to end the process (SIGTERM or SIGINT on Unix-like
// systems) into a signal on the UI thread, so that the application can end as through the tray's
// Quit: a running sync is finished first. On Windows the session's end reaches Qt on its own and
// this watcher stays silent. One watcher at a time per process.
class TerminationRequestWatcher : public QObject {
    Q_OBJECT

public:
    explicit TerminationRequestWatcher(QObject *parent = nullptr);
    ~TerminationRequestWatcher() override;

signals:
    void termination_requested();

private:
    void on_signal_byte();

    QSocketNotifier *notifier_ = nullptr; // child of this watcher, when signals are watched
};

} // namespace nolvar
