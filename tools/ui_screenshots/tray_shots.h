#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace nolvar {
class TrayView;
}

// Saves, once per brand, the tray icon's tool tip while a sync runs (tray-tooltip-syncing-<brand>)
// and after it failed (tray-tooltip-failed-<brand>), and the failure notification
// (failure-notification-<brand>). The texts are the real tray's; the tool tip and the message are
// drawn into widgets of their own, since neither the tray nor the desktop's notification can be
// captured offscreen. The result is the number of PNGs that could not be saved.
int save_tray_shots(nolvar::TrayView &tray, const QString &output,
                    const std::function<bool(QWidget *, const QString &, const QString &)> &save);
