#pragma once

#include <QString>

// Saves history-panels-default.png and history-panels-drelk.png: the History window's projects
// and entries panels filled from the demo fixture's history. Returns the number of failures.
int save_history_panel_screenshots(const QString &output_folder);
