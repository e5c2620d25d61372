#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace nolvar {

// Keys of the filter options record and of its project option records.
namespace filter_options_keys {
inline const QString kIdes = QStringLiteral("ides");
inline const QString kVendors = QStringLiteral("vendors");
inline const QString kIdeConfigIds = QStringLiteral("ide_config_ids");
inline const QString kVendorIds = QStringLiteral("vendor_ids");
inline const QString kProjects = QStringLiteral("projects");
} // namespace filter_options_keys

namespace project_option_keys {
inline const QString kId = QStringLiteral("id");
inline const QString kName = QStringLiteral("name");
inline const QString kVendorId = QStringLiteral("vendor_id");
inline const QString kIdeConfigId = QStringLiteral("ide_config_id");
inline const QString kVendorName = QStringLiteral("vendor_name");
inline const QString kIdeName = QStringLiteral("ide_name");
inline const QString kUpdatedTime = QStringLiteral("updated_time");
} // namespace project_option_keys

// Name by id, for the vendors or the IDE configurations of one filter options record.
using NameById = QHash<QString, QString>;

// The filter options record in the shape the History window relies on: the lists "ides",
// "vendors", "vendor_ids", "ide_config_ids" (QStringList, trimmed, no empty names, no repeated
// names) and "projects" (QVariantList of project option records, unique ids, sorted by name).
// Missing keys count as empty lists.
//
// Names and ids are paired by position. When a name list and its id list are equally long, a
// name that is dropped (empty or repeated) takes its id with it, and a blank id is dropped while
// its name stays without an id: such names follow every name that has one, so that the i-th id
// still belongs to the i-th name. Lists of different lengths cannot be paired reliably; they are
// cleaned one by one (empty ids dropped, repeated ids kept). Projects are sorted by name in code
// point order.
QVariantMap sanitize_filter_options(const QVariantMap &filter_options);

// One project option record from a ProjectData, from a project option record (no look-ups), or
// from anything else read as a project name; nothing when it has neither name nor id.
std::optional<QVariantMap> project_option(const QVariant &element, const NameById &vendor_name_by_id,
                                          const NameById &ide_name_by_id);

// True when the "ides", "vendors" or "projects" of two sanitized records differ. The id lists are
// left out on purpose: a refresh that only changes ids keeps what the window shows.
bool filter_names_changed(const QVariantMap &fresh, const QVariantMap &cached);

// The number of names or records under a key of a filter options record.
qsizetype filter_options_count(const QVariantMap &filter_options, const QString &key);

} // namespace nolvar
