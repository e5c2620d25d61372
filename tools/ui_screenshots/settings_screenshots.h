#pragma once

#include <QString>

// Saves the Settings window filled with the demo account, in both brands and both colour
// schemes, and once with the messages of a refused Save. Returns the number of failures.
int save_settings_window_screenshots(const QString &folder);
