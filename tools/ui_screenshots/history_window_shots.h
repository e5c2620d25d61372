#pragma once

#include <QString>

// Saves history-window-<brand>.png and history-window-filters-<brand>.png into `output`, the
// window filled from the demo fixture at `fixture_path`. Returns the number of failed saves.
int save_history_window_shots(const QString &output, const QString &fixture_path);

// Saves history-window-opened-<brand><suffix>.png, the window at the size it opens at on the
// screen the program runs on, with the filters panel open, and
// history-window-smallest-kept-<brand><suffix>.png, the smallest window before the cloud's
// project list arrived. Returns the number of failed saves.
int save_history_default_size_shots(const QString &output, const QString &fixture_path, const QString &suffix);
