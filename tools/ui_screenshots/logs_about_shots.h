#pragma once

#include <QString>
#include <functional>

class QWidget;

// Saves the Logs window (following a log of a sync of the demo fixture's projects) and the About
// dialog, once per brand, as logs-window-<brand>.png and about-dialog-<brand>.png. `save` writes
// one PNG and says whether it could; the result is the number of PNGs that could not be saved.
int save_logs_and_about_shots(const QString &output, const QString &fixture_path,
                              const std::function<bool(QWidget *, const QString &, const QString &)> &save);
