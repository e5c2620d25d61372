/*
 * Serves history counts and pages from entries held in memory, grouped by project once at
 * construction. pages and newer_rows record in handed_out_ how many of a project's entries they
 * gave out. After add_newer puts entries on top, newer_rows can therefore return only those added
 * since. changed reports, once, whether anything was added since it was last asked.
 */
#include "ui/client_mvp/presenter/entry_list_history_listing.h"

#include <algorithm>

namespace nolvar {

using namespace history_filtering;

namespace {

QString project_of(const HistoryEntry &entry)
{
    return entry.project.isEmpty() ? QStringLiteral("Unknown Project") : entry.project;
}

} // namespace

EntryListHistoryListing::EntryListHistoryListing(const QList<HistoryEntry> &entries) : history_(group_history(entries))
{
}

QList<HistoryListing::ProjectCount> EntryListHistoryListing::project_counts(const FilterInputs &inputs,
                                                                            const ResolvedIds &resolved)
{
    QList<ProjectCount> counts;
    for (const auto &[project, entries] : filter_history(history_, inputs, resolved))
        counts.append({project, entries.size()});
    return counts;
}

QList<HistoryEntry> EntryListHistoryListing::entries_of(const QString &project) const
{
    for (const auto &[name, entries] : history_)
        if (name == project)
            return entries;
    return {};
}

HistoryPageSource EntryListHistoryListing::pages(const QString &project)
{
    const QList<HistoryEntry> entries = entries_of(project);
    handed_out_.insert(project, entries.size());
    return [entries, next = qsizetype(0)](int max_rows) mutable {
        // The page is bounded by what remains and by zero for a negative max_rows: with 5 entries,
        // next at 3 and max_rows 10, the page holds 2 and next becomes 5.
        const qsizetype count = std::clamp<qsizetype>(entries.size() - next, 0, std::max(0, max_rows));
        QList<HistoryEntry> page = entries.mid(next, count);
        next += count;
        return page;
    };
}

QList<HistoryEntry> EntryListHistoryListing::newer_rows(const QString &project)
{
    const QList<HistoryEntry> entries = entries_of(project);
    const qsizetype handed = handed_out_.value(project, 0);
    handed_out_.insert(project, entries.size());
    // New entries sit at the front, so the difference between the current and handed-out counts is
    // how many to return: 7 held with 4 handed out gives the first 3.
    return entries.first(std::max<qsizetype>(0, entries.size() - handed));
}

bool EntryListHistoryListing::changed()
{
    return std::exchange(changed_, false);
}

// Oldest first, each goes on top of its project's entries; a new project's group goes first.
void EntryListHistoryListing::add_newer(const QList<HistoryEntry> &entries)
{
    // Walking from the oldest, each prepend lands above the one before, so the newest ends up
    // first.
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
        const QString project = project_of(*entry);
        auto group = std::find_if(history_.begin(), history_.end(),
                                  [&project](const auto &named) { return named.first == project; });
        if (group == history_.end())
            history_.prepend({project, {*entry}});
        else
            group->second.prepend(*entry);
    }
    changed_ = changed_ || !entries.isEmpty();
}

qsizetype EntryListHistoryListing::entry_count() const
{
    return history_filtering::entry_count(history_);
}

} // namespace nolvar
