/*
 * Keeps the newest log lines for the Logs window and tracks which of them pass the level choice.
 * append() splits incoming text at line breaks and keeps the unfinished remainder in partial_
 * until its break arrives. Each whole line gets a running number, first_kept_number_ plus its
 * deque index, and shown_ stores these numbers, so dropping old lines from the front never
 * renumbers the ones that remain. drop_oldest() trims to the limit and advances
 * first_shown_serial_ for each shown line it removes. append() then reports the drop and the added
 * text as a ShownLinesChange that the text area can apply.
 */
#include "ui/client_mvp/presenter/kept_log_lines.h"

#include <algorithm>
#include <utility>

namespace nolvar {

namespace {

// "yyyy-MM-dd HH:mm:ss,zzz | LEVEL   | message": the level's place in a record's first line.
constexpr qsizetype kLevelStart = 26;
constexpr qsizetype kLevelWidth = 7;
// The message starts after the level and the 3-character " | ": 26 + 7 + 3 = 36.
constexpr qsizetype kMessageStart = kLevelStart + kLevelWidth + 3;

QString without_carriage_return(QString line)
{
    // Drops a trailing carriage return, so CRLF log files are parsed and shown like LF ones.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

} // namespace

// At least 2, because drop_oldest() keeps max_lines_ - 1 whole lines and leaves the last line of
// the text area for the line being written.
KeptLogLines::KeptLogLines(int max_lines) : max_lines_(std::max(2, max_lines))
{
}

KeptLogLines::Level KeptLogLines::level_of_record(QStringView line)
{
    const QStringView separator(u" | ");
    // A record must be at least 36 characters long, with '-' at index 4 (the date) and " | " at
    // both 23 and 33; any other line is Unknown.
    if (line.size() < kMessageStart || line.at(4) != QLatin1Char('-') || line.mid(23, 3) != separator ||
        line.mid(kLevelStart + kLevelWidth, 3) != separator)
        return Level::Unknown;
    // Shorter level names are padded to the width, e.g. "INFO   ", so the spaces are trimmed
    // before comparing.
    const QStringView name = line.mid(kLevelStart, kLevelWidth).trimmed();
    if (name == u"ERROR" || name == u"CRITICAL")
        return Level::Error;
    if (name == u"WARNING")
        return Level::Warning;
    if (name == u"DEBUG")
        return Level::Debug;
    // Any other name inside a well-formed record counts as Info.
    return Level::Info;
}

bool KeptLogLines::passes(Level level) const
{
    switch (choice_) {
    case LogLevelChoice::All:
        return true;
    case LogLevelChoice::WarningsAndErrors:
        return level == Level::Warning || level == Level::Error;
    case LogLevelChoice::Errors:
        return level == Level::Error;
    }
    return true;
}

// Under a level choice the line still being written is not shown: its level may not be known yet,
// and it shows once whole.
QString KeptLogLines::tail_text() const
{
    return choice_ == LogLevelChoice::All ? without_carriage_return(partial_) : QString();
}

void KeptLogLines::add_line(QString text)
{
    text = without_carriage_return(std::move(text));
    // A line that comes before any record keeps Unknown, so it shows only under All.
    Level level = level_of_record(text);
    // A line that starts no record continues the one above it.
    if (level == Level::Unknown)
        level = last_level_;
    else
        last_level_ = level;
    const bool shown = passes(level);
    kept_.push_back(Line{std::move(text), level});
    if (shown)
        shown_.push_back(first_kept_number_ + static_cast<qint64>(kept_.size()) - 1);
}

int KeptLogLines::drop_oldest()
{
    // The line being written takes the last of the text area's lines.
    int dropped_shown = 0;
    // Because shown_ is in order, a dropped line can be shown only if it is the front of shown_;
    // each such drop moves the first serial up by one, so the serials of the remaining lines stay
    // the same.
    while (static_cast<int>(kept_.size()) > max_lines_ - 1) {
        if (!shown_.empty() && shown_.front() == first_kept_number_) {
            shown_.pop_front();
            ++first_shown_serial_;
            ++dropped_shown;
        }
        kept_.pop_front();
        ++first_kept_number_;
    }
    return dropped_shown;
}

QString KeptLogLines::replace(const QString &text)
{
    // clear() moves first_kept_number_ past the old lines rather than resetting it, so numbers are
    // never reused.
    clear();
    append(text);
    return shown_text();
}

ShownLinesChange KeptLogLines::append(const QString &text)
{
    ShownLinesChange change;
    change.first_changed_line = shown_lines() - 1;
    if (text.isEmpty())
        return change;
    const int shown_before = static_cast<int>(shown_.size());
    // Measured before partial_ changes: it is the part of the last line that the text area already
    // holds.
    const qsizetype old_tail_size = tail_text().size();

    // An unfinished line is joined with the new text, e.g. partial "ab" plus "c\nd" adds the line
    // "abc" and leaves "d" unfinished.
    const QString joined = partial_ + text;
    qsizetype start = 0;
    for (qsizetype end = joined.indexOf(QLatin1Char('\n')); end >= 0; end = joined.indexOf(QLatin1Char('\n'), start)) {
        add_line(joined.mid(start, end - start));
        start = end + 1;
    }
    partial_ = joined.mid(start);
    const int dropped = drop_oldest();

    // More shown lines were dropped than were shown before, so some new lines went too and no old
    // line is left.
    if (dropped > shown_before) {
        // Every line shown before is gone, the one being written included: showing the new text
        // whole costs less than dropping lines one by one.
        change.replaced = true;
        change.first_changed_line = 0;
        change.appended = shown_text();
        return change;
    }
    change.dropped_lines = dropped;
    // The old last line, counted after the drop, is the first line that changes.
    change.first_changed_line = shown_before - dropped;
    // The old last line stays where it was and is continued (or, under a level choice, was empty).
    QString rest;
    for (const QString &line : shown_lines_from(shown_before - dropped))
        rest += line + QLatin1Char('\n');
    // The tail line comes last in the list, so joining leaves one extra break after it; chopping
    // removes it.
    rest.chop(1);
    // Skips what the text area already has, e.g. old tail "ab" and rest "abc\nd" give "c\nd".
    change.appended = rest.mid(old_tail_size);
    return change;
}

QString KeptLogLines::set_choice(LogLevelChoice choice)
{
    choice_ = choice;
    // Rebuilt from every kept line, so lines hidden under the old choice can show again; the
    // serials are not changed.
    rebuild_shown();
    return shown_text();
}

void KeptLogLines::rebuild_shown()
{
    shown_.clear();
    for (std::size_t index = 0; index < kept_.size(); ++index) {
        if (passes(kept_[index].level))
            shown_.push_back(first_kept_number_ + static_cast<qint64>(index));
    }
}

void KeptLogLines::clear()
{
    first_kept_number_ += static_cast<qint64>(kept_.size());
    kept_.clear();
    shown_.clear();
    partial_.clear();
    last_level_ = Level::Unknown;
}

QString KeptLogLines::shown_text() const
{
    QString text;
    qsizetype size = 0;
    // A first pass adds up the sizes so the result is allocated once.
    for (const qint64 number : shown_)
        size += kept_[static_cast<std::size_t>(number - first_kept_number_)].text.size() + 1;
    text.reserve(size + partial_.size());
    for (const qint64 number : shown_) {
        text += kept_[static_cast<std::size_t>(number - first_kept_number_)].text;
        text += QLatin1Char('\n');
    }
    text += tail_text();
    return text;
}

int KeptLogLines::kept_lines() const
{
    // The unfinished line counts only once it has begun.
    return static_cast<int>(kept_.size()) + (partial_.isEmpty() ? 0 : 1);
}

QString KeptLogLines::shown_line(int index) const
{
    if (index < 0 || index >= shown_lines())
        return QString();
    // The index just after the whole shown lines is the text area's last line, the tail.
    if (index == static_cast<int>(shown_.size()))
        return tail_text();
    return kept_[static_cast<std::size_t>(shown_[static_cast<std::size_t>(index)] - first_kept_number_)].text;
}

QStringList KeptLogLines::shown_lines_from(int index) const
{
    QStringList lines;
    const int count = shown_lines();
    // The max() calls let an index past the end, or a negative one, give an empty list or start
    // from 0.
    lines.reserve(std::max(0, count - index));
    for (int line = std::max(0, index); line < count; ++line)
        lines.append(shown_line(line));
    return lines;
}

} // namespace nolvar
