#pragma once

#include <QString>
#include <functional>

class QWidget;

// Saves the Not Stored window over a history database holding versions of the demo fixture's
// projects set aside after they failed, once per brand: as it opens (not-stored-window-<brand>.png)
// and while a sync runs, Retry Now waiting (not-stored-window-syncing-<brand>.png). `save` writes
// one PNG and says whether it could; the result is the number of PNGs that could not be saved.
int save_not_stored_shots(const QString &output, const QString &fixture_path,
                          const std::function<bool(QWidget *, const QString &, const QString &)> &save);
