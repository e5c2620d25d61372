#pragma once

#include <QDateTime>
#include <QString>
#include <compare>
#include <optional>

namespace nolvar {

// A point in time in UTC with microsecond precision. QDateTime keeps only
// milliseconds, which would make two service timestamps that differ in their
// last digits compare equal.
struct UtcTimestamp {
    qint64 microseconds_since_epoch = 0;

    auto operator<=>(const UtcTimestamp &) const = default;

    // Milliseconds only: the microseconds below them are dropped.
    QDateTime to_qdatetime() const;
    // "YYYY-MM-DDTHH:MM:SS.ffffff+00:00".
    QString to_iso_string() const;
    // "YYYY-MM-DDTHH:MM:SSZ", the fraction of a second dropped (rounded down).
    QString to_whole_second_string() const;
};

// Reads the ISO 8601 forms the service, the History window and users write:
// a calendar date (extended or basic) or a week date; optionally, after one
// separator character, hours with optional minutes and seconds, a fraction of
// seconds of any length (cut to microseconds) and an offset ("Z", or hours with
// optional minutes and seconds). Reduced and ordinal dates and fractions of
// hours or minutes are refused. Text without an offset is taken as UTC.
std::optional<UtcTimestamp> parse_utc_iso_timestamp(const QString &value);

// Whether `value` is a later instant than `other`. Text that does not parse counts as no time,
// earlier than every time and equal to any other text that does not parse.
bool is_later_timestamp(const QString &value, const QString &other);

} // namespace nolvar
