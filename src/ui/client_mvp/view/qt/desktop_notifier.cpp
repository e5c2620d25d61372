#include "ui/client_mvp/view/qt/desktop_notifier.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

namespace nolvar {

namespace {
constexpr int kShownForMs = 10000;
}

// Where the desktop has no notification service Qt draws the message itself, with a close button
// that shows only an icon and has no name a screen reader could say.
void name_notification_buttons()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->inherits("QBalloonTip"))
            continue;
        for (QAbstractButton *button : window->findChildren<QAbstractButton *>())
            if (button->accessibleName().isEmpty())
                button->setAccessibleName(button->text().isEmpty() ? QStringLiteral("Close notification")
                                                                   : button->text());
    }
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
    name_notification_buttons();
}

} // namespace nolvar
