#pragma once

#include <QString>

// Saves history-window-<brand>.png and history-window-filters-<brand>.png into `output`, the
// window filled from the demo fixture at `fixture_path`. Returns the number of failed saves.
int save_history_window_shots(const QString &output, const QString &fixture_path);
