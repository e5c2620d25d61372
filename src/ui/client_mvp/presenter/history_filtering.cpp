/*
 * Filters grouped history entries and project options by the History window's active filter: IDE,
 * vendor or From Time. Checked names are first resolved to ids through name-to-id maps; when any
 * resolve, matching is by id, otherwise by trimmed name. Entry timestamps are either the display
 * form, read by hand, or ISO text, and all are compared as UtcTimestamp values. LocalOffsetCache
 * turns local display times into UTC with one time zone look-up per local hour. Projects left with
 * no passing entry are dropped.
 */
#include "ui/client_mvp/presenter/history_filtering.h"

#include "helpers/text_lists.h"
#include "helpers/text_order.h"

#include <QVariantMap>
#include <algorithm>

namespace nolvar::history_filtering {
namespace {

// Example: " " then " 2023.1 " gives "2023.1"; all blank gives an empty string.
QString first_non_empty(std::initializer_list<QString> texts)
{
    for (const QString &text : texts)
        if (!text.trimmed().isEmpty())
            return text.trimmed();
    return {};
}

// A checked name matches through its id when at least one checked name has one, else by name.
bool passes_id_or_name(const QSet<QString> &names, const QSet<QString> &resolved_ids, const QString &id,
                       const QString &name)
{
    // No checked names lets everything pass. Once ids are resolved, a row whose id is not among
    // them fails even when its name is checked.
    if (names.isEmpty())
        return true;
    if (!resolved_ids.isEmpty())
        return resolved_ids.contains(id.trimmed());
    return names.contains(name.trimmed());
}

bool at_or_after(const std::optional<UtcTimestamp> &time, const QDateTime &from_utc)
{
    // A missing time or an invalid From time fails the test instead of passing it.
    return time && from_utc.isValid() && *time >= to_utc_timestamp(from_utc);
}

// "MM/dd/yyyy hh:mm AM" read by hand: QLocale's format parser costs far more, and the From Time
// filter reads every row of the history on each change.
std::optional<std::pair<QDate, QTime>> parse_display_time(const QString &text)
{
    // Month at 0-1, day at 3-4, year at 6-9, hour at 11-12, minute at 14-15 and AM or PM at 17-18.
    static constexpr int kLength = 19; // 05/01/2024 10:15 PM
    if (text.size() != kLength || text.at(2) != u'/' || text.at(5) != u'/' || text.at(10) != u' ' ||
        text.at(13) != u':' || text.at(16) != u' ')
        return std::nullopt;
    const auto number = [&text](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i) {
            // A non-digit gives -1, which is out of range for month, day, hour and minute, so the
            // checks below reject the text.
            if (!text.at(i).isDigit())
                return -1;
            value = value * 10 + text.at(i).digitValue();
        }
        return value;
    };
    const QStringView meridiem = QStringView(text).mid(17, 2);
    const bool pm = meridiem.compare(u"PM", Qt::CaseInsensitive) == 0;
    if (!pm && meridiem.compare(u"AM", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const int hour12 = number(11, 2);
    if (hour12 < 1 || hour12 > 12)
        return std::nullopt;
    const QDate date(number(6, 4), number(0, 2), number(3, 2));
    // 12-hour to 24-hour time: 12 AM becomes 0, 12 PM stays 12, and 10 PM becomes 22.
    const QTime time(hour12 % 12 + (pm ? 12 : 0), number(14, 2));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return std::pair{date, time};
}

} // namespace

std::optional<UtcTimestamp> parse_timestamp(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Blank text is no timestamp; anything else is left to parse_utc_iso_timestamp.
    if (trimmed.isEmpty())
        return std::nullopt;
    return parse_utc_iso_timestamp(trimmed);
}

std::optional<UtcTimestamp> parse_entry_timestamp(const QString &text)
{
    // A fresh cache for each call; loops over many rows pass their own cache so that offsets are
    // shared.
    LocalOffsetCache offsets;
    return parse_entry_timestamp(text, offsets);
}

std::optional<UtcTimestamp> parse_entry_timestamp(const QString &text, LocalOffsetCache &offsets)
{
    // The display form is tried first and read as local time; any other text is tried as ISO text.
    if (const auto local = parse_display_time(text.trimmed()))
        return to_utc_timestamp(offsets.to_utc(local->first, local->second));
    return parse_timestamp(text);
}

QDateTime LocalOffsetCache::to_utc(const QDate &date, const QTime &time)
{
    // Offsets change on the hour in the zones that matter; one look-up per local hour keeps the
    // time zone database out of the loop over every row.
    const qint64 hour_key = date.toJulianDay() * 24 + time.hour();
    auto found = offset_by_local_hour_.constFind(hour_key);
    if (found == offset_by_local_hour_.constEnd())
        found = offset_by_local_hour_.insert(hour_key, QDateTime(date, time, Qt::LocalTime).offsetFromUtc());
    // The wall clock is read as if it were UTC and then shifted back by the offset: 22:15 local at
    // +02:00 gives 20:15 UTC.
    const QDateTime wall_clock_as_utc(date, time, Qt::UTC);
    return wall_clock_as_utc.addSecs(-*found);
}

UtcTimestamp to_utc_timestamp(const QDateTime &time)
{
    // Milliseconds times 1000, so the count handed to UtcTimestamp is in microseconds since the
    // epoch.
    return UtcTimestamp{time.toMSecsSinceEpoch() * 1000};
}

QString entry_ide(const HistoryEntry &entry)
{
    // The IDE is the version when it is not blank, else the type: a blank version with type "X"
    // gives "X".
    const QString key = first_non_empty({entry.ide_version, entry.ide_type});
    return key.isEmpty() ? QStringLiteral("Unknown IDE") : key;
}

QString entry_vendor(const HistoryEntry &entry)
{
    const QString key = entry.ide_type.trimmed();
    return key.isEmpty() ? QStringLiteral("Unknown Vendor") : key;
}

QStringList sanitize_name_list(const QStringList &names)
{
    QStringList cleaned = cleaned_text_list(names);
    std::sort(cleaned.begin(), cleaned.end(), code_point_less);
    return cleaned;
}

// Pairs by position up to the shorter list; a pair with a blank side is skipped, and a repeated
// name keeps the last id.
QHash<QString, QString> build_id_map(const QStringList &names, const QStringList &ids)
{
    QHash<QString, QString> map;
    const qsizetype pairs = std::min(names.size(), ids.size());
    for (qsizetype i = 0; i < pairs; ++i) {
        const QString name = names.at(i).trimmed();
        const QString id = ids.at(i).trimmed();
        if (!name.isEmpty() && !id.isEmpty())
            map.insert(name, id);
    }
    return map;
}

QList<ProjectOption> clean_project_options(const QVariantList &projects)
{
    QList<ProjectOption> options;
    QSet<QString> taken;
    for (const QVariant &item : projects) {
        ProjectOption option;
        // Only QVariantMap values are read as records here; anything else, a hash included, is
        // read as a project name.
        if (item.typeId() == QMetaType::QVariantMap) {
            const QVariantMap record = item.toMap();
            const auto field = [&record](const char *key) {
                return record.value(QString::fromLatin1(key)).toString().trimmed();
            };
            option =
                ProjectOption{field("id"),          field("name"),     field("vendor_id"),   field("ide_config_id"),
                              field("vendor_name"), field("ide_name"), field("updated_time")};
        } else {
            option.name = item.toString().trimmed();
            option.id = option.name;
        }
        // Unlike project_option, a record with an id but no name is dropped here.
        if (option.name.isEmpty())
            continue;
        if (option.id.isEmpty())
            option.id = option.name;
        // The first option with an id wins; later repeats are skipped before sorting.
        if (taken.contains(option.id))
            continue;
        taken.insert(option.id);
        options.append(option);
    }
    std::stable_sort(options.begin(), options.end(),
                     [](const ProjectOption &a, const ProjectOption &b) { return code_point_less(a.name, b.name); });
    return options;
}

bool options_filter_active(const FilterInputs &inputs)
{
    // The time key always filters; any other key filters only when some IDE or vendor names are
    // checked.
    if (inputs.active_key == kFilterKeyNone)
        return false;
    return inputs.active_key == kFilterKeyTime || !inputs.ide_names.isEmpty() || !inputs.vendor_names.isEmpty();
}

ResolvedIds resolve_selected_ids(const FilterInputs &inputs, const IdMaps &maps)
{
    ResolvedIds resolved;
    for (const QString &name : inputs.ide_names)
        if (const auto found = maps.ide_id_by_name.constFind(name); found != maps.ide_id_by_name.constEnd())
            resolved.ide_ids.insert(*found);
    for (const QString &name : inputs.vendor_names)
        if (const auto found = maps.vendor_id_by_name.constFind(name); found != maps.vendor_id_by_name.constEnd())
            resolved.vendor_ids.insert(*found);
    return resolved;
}

QList<ProjectOption> filter_project_options(const QList<ProjectOption> &options, const FilterInputs &inputs,
                                            const ResolvedIds &resolved)
{
    if (!options_filter_active(inputs))
        return options;
    // The time test applies only under the time key, while the IDE and vendor tests run under any
    // active key and pass everything when no names are checked.
    const bool time_test = inputs.active_key == kFilterKeyTime;
    QList<ProjectOption> kept;
    for (const ProjectOption &option : options) {
        if (!passes_id_or_name(inputs.ide_names, resolved.ide_ids, option.ide_config_id, option.ide_name))
            continue;
        if (!passes_id_or_name(inputs.vendor_names, resolved.vendor_ids, option.vendor_id, option.vendor_name))
            continue;
        if (time_test && !at_or_after(parse_timestamp(option.updated_time), inputs.from_utc))
            continue;
        kept.append(option);
    }
    return kept;
}

GroupedHistory filter_history(const GroupedHistory &history, const FilterInputs &inputs, const ResolvedIds &resolved)
{
    // Any other key, none included, returns the history unchanged.
    if (inputs.active_key != kFilterKeyIde && inputs.active_key != kFilterKeyVendor &&
        inputs.active_key != kFilterKeyTime)
        return history;
    // One offset cache for the whole pass, so each local hour costs one time zone look-up across
    // all rows.
    LocalOffsetCache offsets;
    const auto passes = [&](const HistoryEntry &entry) {
        if (inputs.active_key == kFilterKeyIde)
            return passes_id_or_name(inputs.ide_names, resolved.ide_ids, entry.ide_version, entry_ide(entry));
        if (inputs.active_key == kFilterKeyVendor)
            return passes_id_or_name(inputs.vendor_names, resolved.vendor_ids, entry.ide_type, entry_vendor(entry));
        // Entries are tested only against the active key's filter, unlike project options, which
        // face all three tests.
        return at_or_after(parse_entry_timestamp(entry.timestamp, offsets), inputs.from_utc);
    };
    GroupedHistory kept;
    for (const auto &[project, entries] : history) {
        QList<HistoryEntry> passing;
        for (const HistoryEntry &entry : entries)
            if (passes(entry))
                passing.append(entry);
        // A project whose entries all fail is left out entirely.
        if (!passing.isEmpty())
            kept.append({project, passing});
    }
    return kept;
}

qsizetype entry_count(const GroupedHistory &history)
{
    qsizetype count = 0;
    for (const auto &group : history)
        count += group.second.size();
    return count;
}

GroupedHistory group_history(const QList<HistoryEntry> &entries)
{
    return HistoryPresenter::group_by_project(entries);
}

} // namespace nolvar::history_filtering
