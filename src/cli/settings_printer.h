#pragma once

#include "ui/client_mvp/model/entities.h"

#include <QStringList>
#include <QVariantMap>

class QTextStream;

namespace nolvar {
class QtSettingsStore;
}

namespace nolvar::cli {

// The settings as "key: value" lines; the password shows only whether one is stored. The last line
// says whether the sync is configured, and what is missing when it is not.
void print_settings(QTextStream &out, const SyncSettings &settings);

// What the settings lack before a sync can run, in the words of the command line (naming the option
// that sets each); empty when the sync is configured.
QStringList missing_settings_words(const SyncSettings &settings);

// How often a sync lists every project whole, as stored (its default when absent or out of range).
int full_check_hours_setting(const QtSettingsStore &store);
// That setting as a "key: value" line.
void print_full_check_hours(QTextStream &out, int hours);

// The MiB kept free on the storage folder's disk, as stored (its default when absent or out of range).
int min_free_mb_setting(const QtSettingsStore &store);
void print_min_free_mb(QTextStream &out, int mb);

// The history sync policy record as "key: value" lines.
void print_policy(QTextStream &out, const QVariantMap &policy);

} // namespace nolvar::cli
