#pragma once

#include "ui/client_mvp/presenter/sync_outcome.h"

#include <QPointer>
#include <QSystemTrayIcon>

namespace nolvar {

// Where the tray's desktop notifications go. The program shows them as balloons of its tray icon;
// tests put a recorder in its place.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    virtual void notify(const Notification &notification) = 0;
};

// Gives the close button of a message that Qt draws itself (where the desktop has no
// notification service) a name for screen readers.
void name_notification_buttons();

// Shows a notification as a message of the tray icon (the desktop's notification service where
// there is one).
class TrayIconNotifier : public DesktopNotifier {
public:
    explicit TrayIconNotifier(QSystemTrayIcon *tray_icon);
    void notify(const Notification &notification) override;

private:
    QPointer<QSystemTrayIcon> tray_icon_;
};

} // namespace nolvar
