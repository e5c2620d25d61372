#pragma once

#include <QString>

class QDateTime;

namespace nolvar {

struct NotStoredVersion;

// The texts about versions set aside after they failed (not_stored_version.h), shared by the tray,
// its notifications and the command line, so that they say it the same way.
namespace not_stored_texts {

// "1 version could not be stored", "2 versions could not be stored".
QString could_not_be_stored(int count);

// When a set-aside version is tried next, in local time as seen at `now`: "14:30" today,
// "2024-03-06 14:30" on another day, and "with the next sync" when the time has come already or is
// not known.
QString next_try(const QString &next_attempt_utc, const QDateTime &now);

// "2 versions could not be stored; next try 14:30" ("1 version ..."); empty for none.
QString waiting_line(int count, const QString &next_attempt_utc, const QDateTime &now);

// A sync's news: "2 versions could not be stored: <cause>. They are tried again later." The cause is
// the first one's, as the user reads it; empty for none.
QString set_aside_message(int count, const QString &first_cause);

// The tray menu's entry to the Not Stored window: "Not Stored (2)…".
QString menu_entry(int count);

// One version on a line of its own: "Alpha / 2 / alpha.zip: <cause>; next try 14:30". Names come
// from the service: the caller escapes what a terminal would act on.
QString version_line(const NotStoredVersion &version, const QDateTime &now);

} // namespace not_stored_texts

} // namespace nolvar
