/*
 * Serves the History window from the history database. project_counts turns the window's filter
 * into a HistoryQuery::Narrowing and counts versions per project. pages hands out a closure that
 * reads one project page by page. newer_rows reads what arrived above the newest row handed out,
 * and handed_out_rows_unchanged checks the rows already shown. The page closures write the shared
 * handed_out_ map (newest and oldest row key and row count per project), and the other calls read
 * it. changed polls the database's data version and drops the cached unfiltered counts when it
 * moves; every read goes through read_or_nothing, so a failure gives an empty result.
 */
#include "ui/client_mvp/presenter/data_sources/database_history_listing.h"

#include "helpers/exception_text.h"
#include "helpers/logger.h"
#include "history_row_keys.h"
#include "ui/client_mvp/presenter/data_sources/history_gateway.h"
#include "ui/client_mvp/presenter/data_sources/sync_engine.h"

#include <QDateTime>

namespace nolvar {

using namespace history_filtering;

namespace {

// A read the window makes must never take the window down: a failure is a log line and no rows.
template <typename Result, typename Read> Result read_or_nothing(const char *what, Read read)
{
    // Catches every exception type, so any read failure becomes Result{}: an empty list, a null
    // pointer or zero, depending on Result.
    try {
        return read();
    } catch (...) {
        Logger::named(QStringLiteral("nolvar_sync"))
            ->error(QStringLiteral("History window: could not read %s from the history database: %s"),
                    QString::fromLatin1(what), current_exception_message());
        return Result{};
    }
}

// Sorting gives the narrowing lists a fixed order, whatever order the QSet's hashing yields.
QStringList sorted(const QSet<QString> &values)
{
    QStringList list(values.cbegin(), values.cend());
    list.sort();
    return list;
}

} // namespace

// If opening the query throws, query_ stays null and every method below returns its empty answer;
// handed_out_ is made here so that page sources created later share it.
DatabaseHistoryListing::DatabaseHistoryListing(const QString &db_path)
    : query_(read_or_nothing<std::shared_ptr<HistoryQuery>>(
          "the history", [&db_path] { return std::make_shared<HistoryQuery>(db_path); })),
      handed_out_(std::make_shared<QHash<QString, HandedOut>>())
{
}

std::optional<HistoryQuery::Narrowing> DatabaseHistoryListing::narrowing_of(const FilterInputs &inputs,
                                                                            const ResolvedIds &resolved)
{
    HistoryQuery::Narrowing narrowing;
    // Only the active filter key narrows; selections under other keys are ignored. Resolved ids
    // are preferred, and the names themselves go in as keys only when no id resolved.
    if (inputs.active_key == kFilterKeyIde && !inputs.ide_names.isEmpty()) {
        if (resolved.ide_ids.isEmpty())
            narrowing.ide_keys = sorted(inputs.ide_names);
        else
            narrowing.ide_ids = sorted(resolved.ide_ids);
    } else if (inputs.active_key == kFilterKeyVendor && !inputs.vendor_names.isEmpty()) {
        if (resolved.vendor_ids.isEmpty())
            narrowing.vendor_keys = sorted(inputs.vendor_names);
        else
            narrowing.vendor_ids = sorted(resolved.vendor_ids);
    } else if (inputs.active_key == kFilterKeyTime) {
        // A From Time filter with no valid time lets nothing pass, so the caller gets nullopt
        // rather than an unnarrowed query.
        if (!inputs.from_utc.isValid())
            return std::nullopt;
        // The time is converted to UTC and written in ISO form with milliseconds.
        narrowing.since_utc = inputs.from_utc.toUTC().toString(Qt::ISODateWithMs);
    }
    return narrowing;
}

QList<HistoryEntry> DatabaseHistoryListing::entries_of(const QList<QVariantMap> &rows)
{
    QList<HistoryEntry> entries;
    entries.reserve(rows.size());
    for (const QVariantMap &row : rows) {
        // Each raw row is first formatted by SyncEngine::to_display_row and then mapped by
        // HistoryGateway::to_entry.
        HistoryEntry entry = HistoryGateway::to_entry(SyncEngine::to_display_row(row));
        // Not a display text: the Path cell's tool tip shows it.
        entry.sha256 = row.value(history_row::kSha256).toString();
        entries.append(entry);
    }
    return entries;
}

QList<HistoryListing::ProjectCount> DatabaseHistoryListing::project_counts(const FilterInputs &inputs,
                                                                           const ResolvedIds &resolved)
{
    const std::optional<HistoryQuery::Narrowing> narrowing = narrowing_of(inputs, resolved);
    // No query, or a filter nothing can pass, gives no counts and reads nothing.
    if (!query_ || !narrowing)
        return {};
    // Unfiltered means no narrowing field is set: no filter key active, or an IDE or Vendor filter
    // with nothing selected.
    const bool unfiltered = narrowing->since_utc.isEmpty() && narrowing->vendor_ids.isEmpty() &&
                            narrowing->ide_ids.isEmpty() && narrowing->vendor_keys.isEmpty() &&
                            narrowing->ide_keys.isEmpty();
    // Only the unfiltered counts are cached, until changed() sees a new data version; filtered
    // counts are read anew on each call.
    if (unfiltered && all_counts_)
        return *all_counts_;
    QList<ProjectCount> counts =
        read_or_nothing<QList<ProjectCount>>("the projects", [&] { return query_->project_counts(*narrowing); });
    if (unfiltered)
        all_counts_ = counts;
    return counts;
}

HistoryPageSource DatabaseHistoryListing::pages(const QString &project)
{
    // A new page source starts the project again from its newest row, so the record of what an
    // earlier source handed out is dropped.
    handed_out_->remove(project);
    // The closure holds the query and the map through shared_ptr copies, which keeps them alive;
    // an empty `after` means the first call reads from the top.
    return [query = query_, handed_out = handed_out_, project,
            after = std::optional<HistoryQuery::RowKey>()](int max_rows) mutable -> QList<HistoryEntry> {
        if (!query)
            return {};
        const QList<QVariantMap> rows = read_or_nothing<QList<QVariantMap>>(
            "a page of versions", [&] { return query->page(project, max_rows, after); });
        // An empty page leaves `after` and the record untouched, so a later call asks again from
        // the same key.
        if (rows.isEmpty())
            return {};
        HandedOut &handed = (*handed_out)[project];
        // Only the first page sets newest. Each page moves oldest down to its last row and adds
        // its size: two pages of 50 give rows 100.
        if (!after)
            handed.newest = HistoryQuery::key_of(rows.constFirst());
        after = HistoryQuery::key_of(rows.constLast());
        handed.oldest = *after;
        handed.rows += rows.size();
        return entries_of(rows);
    };
}

QList<HistoryEntry> DatabaseHistoryListing::newer_rows(const QString &project)
{
    const auto handed = handed_out_->find(project);
    // Only a project whose pages were handed out has a newest key to read above.
    if (!query_ || handed == handed_out_->end())
        return {};
    const QList<QVariantMap> rows = read_or_nothing<QList<QVariantMap>>(
        "new versions", [&] { return query_->newer_than(project, handed->newest); });
    // Rows come newest first, as in pages, so the first row becomes the new newest key.
    if (!rows.isEmpty())
        handed->newest = HistoryQuery::key_of(rows.constFirst());
    handed->rows += rows.size();
    return entries_of(rows);
}

bool DatabaseHistoryListing::handed_out_rows_unchanged(const QString &project)
{
    const auto handed = handed_out_->constFind(project);
    if (!query_ || handed == handed_out_->constEnd())
        return true;
    // The count from the oldest handed-out key is compared with the number handed out. A project
    // with no record, or no query, counts as unchanged. A failed read gives 0, which matches only
    // when no rows were handed out.
    const HandedOut kept = *handed;
    return read_or_nothing<qint64>("the versions shown", [&] { return query_->count_from(project, kept.oldest); }) ==
           kept.rows;
}

bool DatabaseHistoryListing::changed()
{
    // No query, or a database that still cannot be opened, reads as version 0, as does a failed
    // read.
    const qint64 version = read_or_nothing<qint64>(
        "its state", [this]() -> qint64 { return query_ && query_->reopen_if_absent() ? query_->data_version() : 0; });
    // The first call always reports a change, because data_version_ starts empty; each change
    // drops the cached unfiltered counts.
    const bool moved = std::exchange(data_version_, version) != version;
    if (moved)
        all_counts_.reset();
    return moved;
}

} // namespace nolvar
