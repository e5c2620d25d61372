#include "ui/client_mvp/view/qt/desktop_notifier.h"

namespace nolvar {

namespace {
constexpr int kShownForMs = 10000;
}

TrayIconNotifier::TrayIconNotifier(QSystemTrayIcon *tray_icon) : tray_icon_(tray_icon)
{
}

void TrayIconNotifier::notify(const Notification &notification)
{
    if (!tray_icon_)
        return;
    tray_icon_->showMessage(notification.title, notification.message,
                            notification.warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                            kShownForMs);
}

} // namespace nolvar
