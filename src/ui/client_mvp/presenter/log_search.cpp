/*
 * Keeps a case-insensitive search over the Logs window's shown lines. Matches sit in a deque in
 * serial order, so matches on lines dropped from the top leave its front and matches on rewritten
 * lines at the bottom leave its back. set_query clears everything, so reset must follow with the
 * shown lines; update then patches the list as lines come and go. current_ indexes the selected
 * match, or is -1 for none, and each selector keeps it below count().
 */
#include "ui/client_mvp/presenter/log_search.h"

#include <algorithm>

namespace nolvar {

void LogSearch::set_query(const QString &query)
{
    QString single_line = query;
    // Matches are looked for within one line at a time, so a query that kept a line break could
    // never match.
    single_line.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    query_ = single_line;
    matches_.clear();
    current_ = -1;
}

void LogSearch::reset(qint64 first_serial, const QStringList &lines)
{
    matches_.clear();
    current_ = -1;
    if (!active())
        return;
    // The line at index i has serial first_serial + i; find_in appends in that order, so matches_
    // stays sorted by line and then column.
    for (qsizetype index = 0; index < lines.size(); ++index)
        find_in(first_serial + index, lines.at(index));
}

void LogSearch::update(qint64 first_serial, qint64 changed_serial, const QStringList &changed)
{
    if (!active())
        return;
    int dropped = 0;
    // Matches on lines now above the window leave the front, and the selection moves up by as many
    // so it stays on the same match: current 5 with 2 dropped becomes 3; a selected match that was
    // dropped itself gives 0.
    while (!matches_.empty() && matches_.front().line < first_serial) {
        matches_.pop_front();
        ++dropped;
    }
    if (current_ >= 0)
        current_ = std::max(0, current_ - dropped);
    // Changed lines are always the last ones, so their old matches are at the back; they are
    // searched again because a continued line may hold new text.
    while (!matches_.empty() && matches_.back().line >= changed_serial)
        matches_.pop_back();
    for (qsizetype index = 0; index < changed.size(); ++index)
        find_in(changed_serial + index, changed.at(index));
    if (matches_.empty())
        current_ = -1;
    else
        current_ = std::min(current_, count() - 1);
}

void LogSearch::find_in(qint64 serial, const QString &line)
{
    // The next search starts after the match's end, so matches never overlap: "aa" in "aaa" gives
    // one match, at column 0.
    for (qsizetype at = line.indexOf(query_, 0, Qt::CaseInsensitive); at >= 0;
         at = line.indexOf(query_, at + query_.size(), Qt::CaseInsensitive))
        matches_.push_back(Match{serial, static_cast<int>(at)});
}

std::optional<LogSearch::Match> LogSearch::current() const
{
    if (current_ < 0)
        return std::nullopt;
    return matches_[static_cast<std::size_t>(current_)];
}

void LogSearch::select_near(qint64 serial)
{
    if (matches_.empty()) {
        current_ = -1;
        return;
    }
    const auto below = std::lower_bound(matches_.cbegin(), matches_.cend(), serial,
                                        [](const Match &match, qint64 line) { return match.line < line; });
    current_ = below == matches_.cend() ? count() - 1 : static_cast<int>(below - matches_.cbegin());
}

void LogSearch::select_next()
{
    if (matches_.empty())
        return;
    // The modulo wraps from the last match to the first.
    current_ = current_ < 0 ? 0 : (current_ + 1) % count();
}

void LogSearch::select_previous()
{
    if (matches_.empty())
        return;
    current_ = current_ <= 0 ? count() - 1 : current_ - 1;
}

QString LogSearch::count_text() const
{
    if (!active())
        return QString();
    if (matches_.empty())
        return QStringLiteral("No matches");
    if (current_ >= 0)
        return QStringLiteral("%1 of %2").arg(current_ + 1).arg(count());
    // Without a selection, only the total is shown.
    return count() == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(count());
}

} // namespace nolvar
