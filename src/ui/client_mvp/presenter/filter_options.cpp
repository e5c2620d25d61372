/*
 * Brings a filter options record into the shape the History window expects. The vendor and IDE
 * name lists are cleaned together with their id lists, and the results become id-to-name look-ups
 * that fill in names for projects given as ProjectData. Each project element, whatever its form,
 * becomes one option record; later repeats of an id are dropped and the rest are sorted by name.
 * filter_names_changed compares two sanitized records: name lists as whole lists, projects field
 * by field.
 */
#include "ui/client_mvp/presenter/filter_options.h"

#include "helpers/text_lists.h"
#include "helpers/text_order.h"
#include "project_types.h"

#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <algorithm>
#include <array>

namespace nolvar {
namespace {

using namespace filter_options_keys;
using namespace project_option_keys;

// The seven fields of an option record; same_projects compares each of them as text.
const std::array<QString, 7> &project_option_fields()
{
    static const std::array<QString, 7> fields{kId,         kName,    kVendorId,   kIdeConfigId,
                                               kVendorName, kIdeName, kUpdatedTime};
    return fields;
}

// A missing value counts as an empty list, and a QStringList becomes a list of strings; any other
// value goes through QVariant::toList.
QVariantList as_list(const QVariant &value)
{
    if (!value.isValid())
        return {};
    if (value.metaType() == QMetaType::fromType<QStringList>()) {
        QVariantList list;
        for (const QString &text : value.toStringList())
            list.append(text);
        return list;
    }
    return value.toList();
}

QString trimmed_text(const QVariant &value)
{
    return value.toString().trimmed();
}

QStringList cleaned_names(const QVariantList &values)
{
    QStringList texts;
    for (const QVariant &value : values)
        texts.append(value.toString());
    return cleaned_text_list(texts);
}

QStringList cleaned_ids(const QVariantList &values)
{
    QStringList ids;
    for (const QVariant &value : values) {
        const QString id = trimmed_text(value);
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

struct NamesAndIds {
    QStringList names;
    QStringList ids;
};

// Example with equal lengths: names " A", "", "B", "A", "C" and ids "1", "2", " ", "4", "5" give
// names A, C, B and ids 1, 5. The empty name takes id 2 with it, the repeated A takes 4, and B
// loses its blank id and moves to the end.
NamesAndIds cleaned_names_and_ids(const QVariant &names_value, const QVariant &ids_value)
{
    const QVariantList names = as_list(names_value);
    const QVariantList ids = as_list(ids_value);
    if (names.size() != ids.size())
        return {cleaned_names(names), cleaned_ids(ids)};

    NamesAndIds cleaned;
    QStringList names_without_id;
    QSet<QString> seen;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString name = trimmed_text(names.at(i));
        // Repeats are found on the trimmed name, so " A" and "A" count as the same name.
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        const QString id = trimmed_text(ids.at(i));
        if (id.isEmpty()) {
            names_without_id.append(name);
            continue;
        }
        cleaned.names.append(name);
        cleaned.ids.append(id);
    }
    // Behind every paired name, so that each id still sits beside its own name.
    cleaned.names.append(names_without_id);
    return cleaned;
}

NameById name_by_id(const QStringList &ids, const QStringList &names)
{
    NameById map;
    // Pairs only up to the shorter list, so names moved to the end for lack of an id fall past the
    // end of the id list and get no entry.
    const qsizetype paired = std::min(ids.size(), names.size());
    for (qsizetype i = 0; i < paired; ++i) {
        if (!ids.at(i).isEmpty())
            map.insert(ids.at(i), names.at(i));
    }
    return map;
}

// Name and id of shapes 1 and 2: either stands in for the other when empty.
std::optional<std::pair<QString, QString>> name_and_id(const QString &raw_name, const QString &raw_id)
{
    // Example: name "" and id " p7 " give ("p7", "p7"); both blank give nothing, and the element
    // is skipped.
    QString name = raw_name.trimmed();
    QString id = raw_id.trimmed();
    if (name.isEmpty() && id.isEmpty())
        return std::nullopt;
    if (name.isEmpty())
        name = id;
    if (id.isEmpty())
        id = name;
    return std::make_pair(name, id);
}

QVariantMap option_record(const QString &id, const QString &name, const QString &vendor_id,
                          const QString &ide_config_id, const QString &vendor_name, const QString &ide_name,
                          const QString &updated_time)
{
    return {{kId, id},
            {kName, name},
            {kVendorId, vendor_id},
            {kIdeConfigId, ide_config_id},
            {kVendorName, vendor_name},
            {kIdeName, ide_name},
            {kUpdatedTime, updated_time}};
}

// Only map and hash values count as records; a hash is read through toMap.
bool is_record(const QVariant &element)
{
    const int type = element.metaType().id();
    return type == QMetaType::QVariantMap || type == QMetaType::QVariantHash;
}

// Order counts: the same projects in another order compare as changed.
bool same_projects(const QVariantList &fresh, const QVariantList &cached)
{
    if (fresh.size() != cached.size())
        return false;
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        const QVariantMap a = fresh.at(i).toMap();
        const QVariantMap b = cached.at(i).toMap();
        for (const QString &field : project_option_fields()) {
            if (a.value(field).toString() != b.value(field).toString())
                return false;
        }
    }
    return true;
}

} // namespace

std::optional<QVariantMap> project_option(const QVariant &element, const NameById &vendor_name_by_id,
                                          const NameById &ide_name_by_id)
{
    // For ProjectData the vendor id comes from ide and the IDE configuration id from ide_version;
    // their names are looked up, and are empty when an id is not in the maps.
    if (element.metaType() == QMetaType::fromType<ProjectData>()) {
        const auto project = element.value<ProjectData>();
        const auto identity = name_and_id(project.name, project.id);
        if (!identity)
            return std::nullopt;
        const QString vendor_id = project.ide.trimmed();
        const QString ide_config_id = project.ide_version.trimmed();
        // name_and_id returns (name, id) while option_record takes the id first, hence second
        // before first.
        return option_record(identity->second, identity->first, vendor_id, ide_config_id,
                             vendor_name_by_id.value(vendor_id), ide_name_by_id.value(ide_config_id),
                             project.updated_time.trimmed());
    }
    if (is_record(element)) {
        const QVariantMap record = element.toMap();
        const auto identity = name_and_id(record.value(kName).toString(), record.value(kId).toString());
        if (!identity)
            return std::nullopt;
        return option_record(identity->second, identity->first, trimmed_text(record.value(kVendorId)),
                             trimmed_text(record.value(kIdeConfigId)), trimmed_text(record.value(kVendorName)),
                             trimmed_text(record.value(kIdeName)), trimmed_text(record.value(kUpdatedTime)));
    }
    // Any other value, such as a plain string, is a project known only by name, and the name
    // doubles as its id.
    const QString text = trimmed_text(element);
    if (text.isEmpty())
        return std::nullopt;
    return option_record(text, text, QString(), QString(), QString(), QString(), QString());
}

QVariantMap sanitize_filter_options(const QVariantMap &filter_options)
{
    const NamesAndIds vendors = cleaned_names_and_ids(filter_options.value(kVendors), filter_options.value(kVendorIds));
    const NamesAndIds ides = cleaned_names_and_ids(filter_options.value(kIdes), filter_options.value(kIdeConfigIds));
    const NameById vendor_name_by_id = name_by_id(vendors.ids, vendors.names);
    const NameById ide_name_by_id = name_by_id(ides.ids, ides.names);

    QList<QVariantMap> options;
    QSet<QString> taken_ids;
    for (const QVariant &element : as_list(filter_options.value(kProjects))) {
        const auto option = project_option(element, vendor_name_by_id, ide_name_by_id);
        if (!option)
            continue;
        const QString id = option->value(kId).toString();
        // The first option with a given id wins; a later one with the same id is dropped even if
        // its name differs.
        if (taken_ids.contains(id))
            continue;
        taken_ids.insert(id);
        options.append(*option);
    }
    // The stable sort keeps input order among options with equal names.
    std::stable_sort(options.begin(), options.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return code_point_less(a.value(kName).toString(), b.value(kName).toString());
    });
    QVariantList projects;
    projects.reserve(options.size());
    for (const QVariantMap &option : options)
        projects.append(option);

    // The name lists keep their cleaned order and are not sorted, so that the i-th id still
    // belongs to the i-th name.
    return {{kIdes, ides.names},
            {kVendors, vendors.names},
            {kVendorIds, vendors.ids},
            {kIdeConfigIds, ides.ids},
            {kProjects, projects}};
}

bool filter_names_changed(const QVariantMap &fresh, const QVariantMap &cached)
{
    return fresh.value(kIdes).toStringList() != cached.value(kIdes).toStringList() ||
           fresh.value(kVendors).toStringList() != cached.value(kVendors).toStringList() ||
           !same_projects(fresh.value(kProjects).toList(), cached.value(kProjects).toList());
}

// Counts what is stored under the key, before any cleaning; a missing key counts 0.
qsizetype filter_options_count(const QVariantMap &filter_options, const QString &key)
{
    return as_list(filter_options.value(key)).size();
}

} // namespace nolvar
