/*
 * Parses ISO 8601 text into microseconds since the Unix epoch and formats such values back. One
 * Reader is handed in order through read_date, read_time and read_offset; each consumes its part
 * and refuses at the first misfit. The calendar helpers turn a year, month and day, or a year,
 * week and weekday, into a day count. The parser adds the time of day to that count and subtracts
 * the offset. All work is in integer days and microseconds, so QDateTime's milliseconds enter only
 * in to_qdatetime.
 */
#include "iso_timestamp.h"

#include <QStringView>
#include <QTimeZone>

namespace nolvar {

namespace {

constexpr qint64 kMicrosPerSecond = 1000000;
constexpr qint64 kSecondsPerDay = 86400;

// Rounds toward minus infinity, where C++ division truncates toward zero: floor_div(-1, 400) is
// -1, but -1 / 400 is 0. This keeps instants before the epoch on the right day and second.
qint64 floor_div(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 in the proleptic Gregorian calendar.
qint64 days_from_civil(int year, int month, int day)
{
    const qint64 y = month <= 2 ? year - 1 : year;
    const qint64 era = floor_div(y, 400);
    const qint64 year_of_era = y - era * 400;
    const qint64 day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 146097 is the number of days in 400 years, 400 × 365 + 97. Traced for 1970-01-01: y 1969,
    // era 4, year_of_era 369, day_of_year 306, day_of_era 135080. Then 4 × 146097 + 135080 is
    // 719468, so the result is 0.
    return era * 146097 + day_of_era - 719468;
}

// 1 = Monday ... 7 = Sunday; 1970-01-01 was a Thursday.
int iso_weekday(qint64 days)
{
    const qint64 shifted = days + 3;
    // Day 0 gives (0 + 3) mod 7 + 1 = 4, Thursday. floor_div keeps the remainder in 0..6 before
    // the epoch, so day -1 gives 3, Wednesday.
    return static_cast<int>(shifted - floor_div(shifted, 7) * 7) + 1;
}

int iso_weeks_in_year(int year)
{
    const int jan_first = iso_weekday(days_from_civil(year, 1, 1));
    return (jan_first == 4 || (jan_first == 3 && is_leap_year(year))) ? 53 : 52;
}

// Week 1 is the week that holds 4 January.
qint64 days_from_iso_week(int year, int week, int weekday)
{
    const qint64 jan_fourth = days_from_civil(year, 1, 4);
    const qint64 week_one_monday = jan_fourth - (iso_weekday(jan_fourth) - 1);
    return week_one_monday + (week - 1) * 7 + (weekday - 1);
}

// Reads the text from left to right; every read either advances or fails.
class Reader {
public:
    explicit Reader(QStringView text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    bool next_is_digit() const { return !at_end() && is_ascii_digit(text_[pos_]); }

    bool take(char16_t expected)
    {
        if (at_end() || text_[pos_] != expected)
            return false;
        ++pos_;
        return true;
    }

    bool skip_one()
    {
        if (at_end())
            return false;
        ++pos_;
        return true;
    }

    // Exactly `count` ASCII digits.
    std::optional<int> number(int count)
    {
        // On failure the position is left unchanged. This happens when fewer than count characters
        // remain or any of them is not a digit; for example, number(2) on "7:" fails.
        if (pos_ + count > text_.size())
            return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = text_[pos_ + i];
            if (!is_ascii_digit(c))
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        pos_ += count;
        return value;
    }

    // One or more digits as a fraction of a second, cut to microseconds.
    std::optional<int> fraction_in_microseconds()
    {
        if (!next_is_digit())
            return std::nullopt;
        int value = 0;
        int digits = 0;
        // Digits past the sixth are consumed but ignored, so the fraction is cut, not rounded:
        // ".1234567" gives 123456, and ".5" is padded to 500000.
        while (next_is_digit()) {
            if (digits < 6) {
                value = value * 10 + (text_[pos_].unicode() - u'0');
                ++digits;
            }
            ++pos_;
        }
        for (; digits < 6; ++digits)
            value *= 10;
        return value;
    }

private:
    static bool is_ascii_digit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

    QStringView text_;
    qsizetype pos_ = 0;
};

std::optional<qint64> read_week_date(Reader &reader, int year, bool extended)
{
    const auto week = reader.number(2);
    if (!week)
        return std::nullopt;
    int weekday = 1; // a week without its day means its Monday
    if (extended ? reader.take(u'-') : reader.next_is_digit()) {
        const auto day = reader.number(1);
        if (!day)
            return std::nullopt;
        weekday = *day;
    }
    // Week 53 passes only in years that have one. A week beyond the year's count is refused here
    // rather than rolled into the next year.
    if (*week < 1 || *week > iso_weeks_in_year(year) || weekday < 1 || weekday > 7)
        return std::nullopt;
    return days_from_iso_week(year, *week, weekday);
}

std::optional<qint64> read_calendar_date(Reader &reader, int year, bool extended)
{
    const auto month = reader.number(2);
    if (!month || (extended && !reader.take(u'-')))
        return std::nullopt;
    const auto day = reader.number(2);
    // The month is checked first, so days_in_month only ever sees 1 to 12. The day limit follows
    // the year, so 29 February passes only in leap years.
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(year, *month))
        return std::nullopt;
    return days_from_civil(year, *month, *day);
}

// Days since the epoch.
std::optional<qint64> read_date(Reader &reader)
{
    const auto year = reader.number(4);
    if (!year || *year == 0)
        return std::nullopt;
    // A hyphen after the year fixes the extended form for the rest of the date. Mixed forms such
    // as "YYYY-MMDD" and "YYYYMM-DD" therefore fail at the next read.
    const bool extended = reader.take(u'-');
    if (reader.take(u'W'))
        return read_week_date(reader, *year, extended);
    return read_calendar_date(reader, *year, extended);
}

// Reads "HH", then optionally "[:]MM" and "[:]SS" with the colon used for all or none.
std::optional<qint64> read_clock_seconds(Reader &reader, int max_hour, bool *has_seconds)
{
    const auto hours = reader.number(2);
    if (!hours || *hours > max_hour)
        return std::nullopt;
    int minutes = 0;
    int seconds = 0;
    *has_seconds = false;
    const bool extended = reader.take(u':');
    if (extended || reader.next_is_digit()) {
        const auto read_minutes = reader.number(2);
        if (!read_minutes || *read_minutes > 59)
            return std::nullopt;
        minutes = *read_minutes;
        // The colon choice made before the minutes binds the seconds too. With "10:3015" the
        // reading stops after the minutes, and the leftover "15" then fails as an offset.
        if (extended ? reader.take(u':') : reader.next_is_digit()) {
            const auto read_seconds = reader.number(2);
            if (!read_seconds || *read_seconds > 59)
                return std::nullopt;
            seconds = *read_seconds;
            *has_seconds = true;
        }
    }
    // For example, "10:30:15" gives 10 × 3600 + 30 × 60 + 15 = 37815 seconds.
    return qint64(*hours) * 3600 + minutes * 60 + seconds;
}

// Microseconds since midnight.
std::optional<qint64> read_time(Reader &reader)
{
    bool has_seconds = false;
    const auto seconds = read_clock_seconds(reader, 23, &has_seconds);
    if (!seconds)
        return std::nullopt;
    qint64 micros = *seconds * kMicrosPerSecond;
    // Only seconds may carry a fraction; "10.5" hours or "10:30.5" minutes stay refused.
    if (has_seconds && (reader.take(u'.') || reader.take(u','))) {
        const auto fraction = reader.fraction_in_microseconds();
        if (!fraction)
            return std::nullopt;
        micros += *fraction;
    }
    return micros;
}

// The offset east of UTC in seconds; nothing left to read means UTC.
std::optional<qint64> read_offset(Reader &reader)
{
    if (reader.at_end())
        return 0;
    int sign = 0;
    if (reader.take(u'+'))
        sign = 1;
    else if (reader.take(u'-'))
        sign = -1;
    else
        return std::nullopt;
    bool has_seconds = false;
    const auto seconds = read_clock_seconds(reader, 23, &has_seconds);
    if (!seconds)
        return std::nullopt;
    // For example, "+05:30" gives 19800 and "-05:30" gives -19800.
    return sign * *seconds;
}

} // namespace

QDateTime UtcTimestamp::to_qdatetime() const
{
    // floor_div keeps a negative instant in the millisecond it lies in: -1 µs becomes -1 ms, not
    // 0.
    const qint64 msecs = floor_div(microseconds_since_epoch, 1000);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone(QTimeZone::UTC));
#else
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
#endif
}

QString UtcTimestamp::to_iso_string() const
{
    // The microseconds within the second, always 0..999999 even before the epoch. For -1 µs the
    // floored second is -1, so this gives 999999, which matches the 23:59:59 that to_qdatetime
    // shows for -1 ms.
    const qint64 micros =
        microseconds_since_epoch - floor_div(microseconds_since_epoch, kMicrosPerSecond) * kMicrosPerSecond;
    return to_qdatetime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'.' +
           QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0')) + QStringLiteral("+00:00");
}

QString UtcTimestamp::to_whole_second_string() const
{
    return to_qdatetime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
}

bool is_later_timestamp(const QString &value, const QString &other)
{
    return parse_utc_iso_timestamp(value) > parse_utc_iso_timestamp(other);
}

std::optional<UtcTimestamp> parse_utc_iso_timestamp(const QString &value)
{
    QString text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (text.endsWith(u'Z'))
        text = text.left(text.size() - 1) + QStringLiteral("+00:00");

    Reader reader(text);
    const auto days = read_date(reader);
    if (!days)
        return std::nullopt;
    qint64 time_micros = 0;
    qint64 offset_seconds = 0;
    // A date with nothing after it is midnight of that day in UTC.
    if (!reader.at_end()) {
        // Any one character separates date and time; "T" and a blank are the usual ones.
        reader.skip_one();
        const auto time = read_time(reader);
        if (!time)
            return std::nullopt;
        const auto offset = read_offset(reader);
        if (!offset || !reader.at_end())
            return std::nullopt;
        time_micros = *time;
        offset_seconds = *offset;
    }
    const qint64 local_micros = *days * kSecondsPerDay * kMicrosPerSecond + time_micros;
    // The offset is subtracted to reach UTC: a time of 10:00 at +02:00 gives 36000 − 7200 = 28800
    // seconds into the day, which is 08:00 UTC.
    return UtcTimestamp{local_micros - offset_seconds * kMicrosPerSecond};
}

} // namespace nolvar
