#pragma once

#include "full_reconciliation.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace nolvar {

// Appended to the credential store's service name for the proxy's password, so that the proxy's
// account never meets a sign-in account of the same name: "NOLVAR/NOLVAR Sync proxy".
inline const QString PROXY_CREDENTIAL_SERVICE_SUFFIX = QStringLiteral(" proxy");

// The cloud endpoint used when neither NOLVAR_API_URL nor the saved settings name one.
inline const QString DEFAULT_NOLVAR_API_URL = QStringLiteral("https://cloud.nolvar.com");

// Where the settings live and the credential store's service name ("<organization>/<application>").
inline const QString DEFAULT_SETTINGS_ORGANIZATION = QStringLiteral("NOLVAR");
inline const QString DEFAULT_SETTINGS_APPLICATION = QStringLiteral("NOLVAR Sync");

// The limits every way of entering settings shares: the Settings window, `configure` and the timer.
namespace settings_limits {
// Minutes between timed syncs. The timer takes a signed 32-bit count of milliseconds, so the upper
// limit also keeps a value found in an edited store within what the timer can hold.
inline constexpr int kMinSyncIntervalMinutes = 1;
inline constexpr int kMaxSyncIntervalMinutes = 1440;
inline constexpr int kDefaultSyncIntervalMinutes = 30;
// The longest name of one folder or file that the common file systems accept (NTFS counts UTF-16
// units, ext4 and APFS bytes; bytes are the stricter measure for the names the store writes).
inline constexpr int kMaxPathComponentBytes = 255;
// Hours between the syncs that list every project whole; 0: only on `sync-once --full`.
inline constexpr int kMinFullReconciliationHours = 0;
inline constexpr int kMaxFullReconciliationHours = FullReconciliation::kMaxIntervalHours;
inline constexpr int kDefaultFullReconciliationHours = FullReconciliation::kDefaultIntervalHours;
// KiB/s that the downloads of one sync share; 0 is no limit. About 10 GB/s at the top: more than
// any link, and far from what an int holds once turned into bytes.
inline constexpr int kMinDownloadLimitKib = 0;
inline constexpr int kMaxDownloadLimitKib = 10'000'000;
inline constexpr int kDefaultDownloadLimitKib = 0;
// MiB that downloads leave free on the storage folder's disk. Up to 10 TiB: more than a disk holds.
inline constexpr int kMinMinFreeMb = 0;
inline constexpr int kMaxMinFreeMb = 10 * 1024 * 1024;
inline constexpr int kDefaultMinFreeMb = 1024;
} // namespace settings_limits

// One persisted setting: its QSettings key and what it reads as when absent.
struct SettingKey {
    QString name;
    QVariant default_value;
};

// Every key the settings store reads or writes, with its default.
namespace settings_keys {
// clang-format off
inline const SettingKey kUsername                  {QStringLiteral("username"),                       QString()};
inline const SettingKey kApiUrl                    {QStringLiteral("api_url"),                        DEFAULT_NOLVAR_API_URL};
inline const SettingKey kStorageType               {QStringLiteral("storage_type"),                   0};
inline const SettingKey kLocalPath                 {QStringLiteral("local_path"),                     QString()};
inline const SettingKey kNetworkPath               {QStringLiteral("network_path"),                   QString()};
inline const SettingKey kCloudSite                 {QStringLiteral("cloud_site"),                     QString()};
inline const SettingKey kCloudLibrary              {QStringLiteral("cloud_library"),                  QString()};
inline const SettingKey kSyncInterval              {QStringLiteral("sync_interval"),                  settings_limits::kDefaultSyncIntervalMinutes};
// KiB/s for all downloads of a sync together; 0: unlimited. Listings are not limited.
inline const SettingKey kDownloadLimitKib          {QStringLiteral("download_limit_kib"),             settings_limits::kDefaultDownloadLimitKib};
// Plain-text password of earlier versions: read only to move it into the credential store.
inline const SettingKey kLegacyPassword            {QStringLiteral("password"),                       QString()};
inline const SettingKey kHistorySelectedProjectIds {QStringLiteral("history_selected_project_ids"),   QStringList()};
inline const SettingKey kHistoryVersionPolicy      {QStringLiteral("history_version_policy"),         QStringLiteral("all")};
inline const SettingKey kHistoryLastNVersions      {QStringLiteral("history_last_n_versions"),        3};
inline const SettingKey kHistoryDeleteOlderVersions{QStringLiteral("history_delete_older_versions"),  false};
inline const SettingKey kHistoryUpdatedAfterTimeUtc{QStringLiteral("history_updated_after_time_utc"), QString()};
// A desktop notification after each sync that stored new versions ("3 new versions stored").
inline const SettingKey kNotifyNewVersions         {QStringLiteral("notify_new_versions"),            false};
// Timed syncs are skipped while set; "Sync Now" still runs. Kept across restarts.
inline const SettingKey kSyncPaused                {QStringLiteral("sync_paused"),                    false};
inline const SettingKey kFullReconciliationHours   {QStringLiteral("full_reconciliation_hours"),      settings_limits::kDefaultFullReconciliationHours};
// MiB kept free on the storage folder's disk: a download that would take them is not started.
inline const SettingKey kMinFreeMb                 {QStringLiteral("min_free_mb"),                    settings_limits::kDefaultMinFreeMb};
// A PEM file whose certificates are trusted besides the system's roots; "": the system's alone.
inline const SettingKey kTrustedCertificatesFile   {QStringLiteral("trusted_certificates_file"),      QString()};
// "system", "none" or "manual" (proxy_mode_name); anything else reads as "system".
inline const SettingKey kProxyMode                 {QStringLiteral("proxy_mode"),                     QStringLiteral("system")};
// The manual proxy, "http://host:port"; kept while another mode is chosen.
inline const SettingKey kProxyUrl                  {QStringLiteral("proxy_url"),                      QString()};
// The manual proxy's account; its password is in the credential store under the proxy's service.
inline const SettingKey kProxyUsername             {QStringLiteral("proxy_username"),                 QString()};
// How the History window was left: its geometry (QWidget::saveGeometry) and the widths the user
// gave its projects and filters panels (0: fitted to their contents).
inline const SettingKey kHistoryWindowGeometry     {QStringLiteral("history_window/geometry"),        QByteArray()};
inline const SettingKey kHistoryProjectsWidth      {QStringLiteral("history_window/projects_width"),  0};
inline const SettingKey kHistoryFiltersWidth       {QStringLiteral("history_window/filters_width"),   0};
// clang-format on
} // namespace settings_keys

// The history sync policy record: its keys and the three version policies.
namespace history_policy {
inline const QString kSelectedProjectIds = QStringLiteral("selected_project_ids"); // QStringList, empty: every project
inline const QString kVersionPolicy = QStringLiteral("version_policy");            // one of the three below
inline const QString kLastNVersions = QStringLiteral("last_n_versions");           // int, at least 1
inline const QString kDeleteOlderVersions = QStringLiteral("delete_older_versions");  // bool
inline const QString kUpdatedAfterTimeUtc = QStringLiteral("updated_after_time_utc"); // ISO 8601 UTC text or ""

inline const QString kPolicyAll = QStringLiteral("all");
inline const QString kPolicyLastN = QStringLiteral("last_n");
inline const QString kPolicyUpdatedAfterTime = QStringLiteral("updated_after_time");
} // namespace history_policy

// The range of N for "the newest N versions", shared by the History window's spin box and the
// command line, so that neither can hold or show a value the other would change.
namespace history_policy_limits {
inline constexpr int kLastNVersionsMin = 1;
inline constexpr int kLastNVersionsMax = 9999;
} // namespace history_policy_limits

} // namespace nolvar
