#pragma once

#include "helpers/iso_timestamp.h"
#include "ui/client_mvp/model/entities.h"
#include "ui/client_mvp/presenter/history_presenter.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

// The History window's data rules, free of widgets: cleaning what the controller hands over, and
// the two filters that narrow the project checklist (never the history shown).
namespace nolvar::history_filtering {

inline const QString kFilterKeyNone = QStringLiteral("none");
inline const QString kFilterKeyIde = QStringLiteral("ide");
inline const QString kFilterKeyVendor = QStringLiteral("vendor");
inline const QString kFilterKeyTime = QStringLiteral("time");

// One cloud project the user can tick, as the controller describes it.
struct ProjectOption {
    QString id;
    QString name;
    QString vendor_id;
    QString ide_config_id;
    QString vendor_name;
    QString ide_name;
    QString updated_time; // ISO 8601 as the service wrote it; may be empty

    bool operator==(const ProjectOption &) const = default;
};

// What the filters panel holds when a filter runs.
struct FilterInputs {
    QString active_key = kFilterKeyNone;
    QSet<QString> ide_names;
    QSet<QString> vendor_names;
    QDateTime from_utc;
};

// Name to id, of the IDE configurations and of the vendors.
struct IdMaps {
    QHash<QString, QString> ide_id_by_name;
    QHash<QString, QString> vendor_id_by_name;
};

struct ResolvedIds {
    QSet<QString> ide_ids;
    QSet<QString> vendor_ids;
};

// The one timestamp reading of the window: the sync core's parser, so that the window and the
// sync read the same texts as the same instants.
std::optional<UtcTimestamp> parse_timestamp(const QString &text);
// A history row's time: ISO 8601 as above, or the local display form "MM/dd/yyyy hh:mm AM" that
// the history rows carry, read in the system time zone.
std::optional<UtcTimestamp> parse_entry_timestamp(const QString &text);

// Local wall-clock time to UTC with the system zone's offset of that date and hour, each offset
// looked up once. Lives for one pass over the rows, so a change of the system zone shows at once.
class LocalOffsetCache {
public:
    QDateTime to_utc(const QDate &date, const QTime &time);

private:
    QHash<qint64, int> offset_by_local_hour_;
};
std::optional<UtcTimestamp> parse_entry_timestamp(const QString &text, LocalOffsetCache &offsets);
UtcTimestamp to_utc_timestamp(const QDateTime &time);

// "ide" key of a row: its IDE configuration id, else its vendor id, else "Unknown IDE".
QString entry_ide(const HistoryEntry &entry);
// "vendor" key of a row: its vendor id, else "Unknown Vendor".
QString entry_vendor(const HistoryEntry &entry);

// cleaned_text_list(), sorted by character code.
QStringList sanitize_name_list(const QStringList &names);
// names[i] -> ids[i] up to the shorter list; blank pairs skipped; a later name wins.
QHash<QString, QString> build_id_map(const QStringList &names, const QStringList &ids);
// Records or plain names; blank names dropped, a blank id takes the name, first id wins, sorted by
// name (stable).
QList<ProjectOption> clean_project_options(const QVariantList &projects);

// True when the option filter narrows anything with these inputs.
bool options_filter_active(const FilterInputs &inputs);
ResolvedIds resolve_selected_ids(const FilterInputs &inputs, const IdMaps &maps);
QList<ProjectOption> filter_project_options(const QList<ProjectOption> &options, const FilterInputs &inputs,
                                            const ResolvedIds &resolved);
// The history filter: only the active section's test applies. IDE and vendor names match a row
// through the id maps (a row carries ids, not names); names without a mapping match the row's key.
GroupedHistory filter_history(const GroupedHistory &history, const FilterInputs &inputs, const ResolvedIds &resolved);

qsizetype entry_count(const GroupedHistory &history);
GroupedHistory group_history(const QList<HistoryEntry> &entries);

} // namespace nolvar::history_filtering
