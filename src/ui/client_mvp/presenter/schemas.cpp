/*
 * Describes each window and the tray menu as plain data: a window is a title and a list of
 * components, each with an id, a kind and, where needed, text, a placeholder, options or props.
 * Small helpers fill just the fields a component needs and leave the rest at their defaults. An id
 * or an option order here is only of use when the code that builds or reads the widgets uses the
 * same string and order. Numeric ranges come from settings_limits, the same constants
 * SettingsValidator checks against.
 */
#include "ui/client_mvp/presenter/schemas.h"

#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/kept_log_lines.h"

#include <QLocale>

namespace nolvar {

namespace {

// Designated initializers leave every other ComponentSpec field at its default, so such a
// component carries no text, placeholder, options or props; used for containers, lists and plain
// text areas.
ComponentSpec component(const QString &id, const QString &kind)
{
    return ComponentSpec{.id = id, .kind = kind};
}

// Same as component plus the visible text; logs_schema and not_stored_schema pass an empty QString
// for labels that start blank.
ComponentSpec text_component(const QString &id, const QString &kind, const QString &text)
{
    return ComponentSpec{.id = id, .kind = kind, .text = text};
}

// Every text field has the kind "line_edit"; the placeholder is the hint shown while the field is
// empty, and for api_url_input it is DEFAULT_NOLVAR_API_URL from settings_keys.
ComponentSpec line_edit(const QString &id, const QString &placeholder)
{
    return ComponentSpec{.id = id, .kind = QStringLiteral("line_edit"), .placeholder = placeholder};
}

} // namespace

// The fields follow SyncSettings: account, service address, storage, sync interval, download limit
// and network options. sync_interval_input and download_limit_input take min, max and starting
// value from settings_limits, the same bounds sync_interval_problem and download_limit_of test, so
// the spin boxes and the validator work with one range. storage_selector offers a single option,
// "Local Filesystem", while storage_stack and the three storage widgets are listed as bare
// containers. Only the sync interval gets a " min" suffix; the download limit's unit and the
// meaning of 0 are in the separate download_limit_hint label.
WindowSchema settings_schema()
{
    // Kind strings used several times, made once per call and copied into each spec.
    const QString button = QStringLiteral("button");
    const QString widget = QStringLiteral("widget");
    // Every call returns a new WindowSchema built from literals, so two calls give equal but
    // separate records.
    return WindowSchema{
        .title = QStringLiteral("Settings"),
        .components = {
            line_edit(QStringLiteral("username_input"), QStringLiteral("Enter username")),
            ComponentSpec{.id = QStringLiteral("password_input"),
                          .kind = QStringLiteral("password"),
                          .placeholder = QStringLiteral("Enter password")},
            line_edit(QStringLiteral("api_url_input"), DEFAULT_NOLVAR_API_URL),
            ComponentSpec{.id = QStringLiteral("storage_selector"),
                          .kind = QStringLiteral("combo"),
                          .options = {QStringLiteral("Local Filesystem")}},
            line_edit(QStringLiteral("local_path_input"), QStringLiteral("Select local folder")),
            text_component(QStringLiteral("browse_button"), button, QStringLiteral("Browse")),
            line_edit(QStringLiteral("network_path_input"), QStringLiteral("\\\\server\\share or /mnt/share")),
            line_edit(QStringLiteral("cloud_site_input"),
                      QStringLiteral("https://contoso.sharepoint.com/sites/project")),
            line_edit(QStringLiteral("cloud_library_input"), QStringLiteral("Documents")),
            text_component(QStringLiteral("auth_button"), button, QStringLiteral("Authenticate with Microsoft")),
            ComponentSpec{.id = QStringLiteral("sync_interval_input"),
                          .kind = QStringLiteral("spinbox"),
                          .props = {{QStringLiteral("min"), settings_limits::kMinSyncIntervalMinutes},
                                    {QStringLiteral("max"), settings_limits::kMaxSyncIntervalMinutes},
                                    {QStringLiteral("value"), settings_limits::kDefaultSyncIntervalMinutes},
                                    {QStringLiteral("suffix"), QStringLiteral(" min")}}},
            ComponentSpec{.id = QStringLiteral("download_limit_input"),
                          .kind = QStringLiteral("spinbox"),
                          .props = {{QStringLiteral("min"), settings_limits::kMinDownloadLimitKib},
                                    {QStringLiteral("max"), settings_limits::kMaxDownloadLimitKib},
                                    {QStringLiteral("value"), settings_limits::kDefaultDownloadLimitKib}}},
            text_component(QStringLiteral("download_limit_hint"), QStringLiteral("label"),
                           QStringLiteral("KiB/s (0 = unlimited)")),
            text_component(QStringLiteral("save_button"), button, QStringLiteral("Save")),
            component(QStringLiteral("storage_stack"), QStringLiteral("stacked")),
            component(QStringLiteral("local_storage_widget"), widget),
            component(QStringLiteral("network_storage_widget"), widget),
            component(QStringLiteral("cloud_storage_widget"), widget),
            line_edit(QStringLiteral("trusted_certificates_input"),
                      QStringLiteral("Optional: a PEM file, trusted besides the system's")),
            text_component(QStringLiteral("trusted_certificates_browse_button"), button, QStringLiteral("Browse")),
            // In the order of ProxyMode.
            ComponentSpec{
                .id = QStringLiteral("proxy_selector"),
                .kind = QStringLiteral("combo"),
                .options = {QStringLiteral("System default"), QStringLiteral("None"), QStringLiteral("Manual")}},
            line_edit(QStringLiteral("proxy_url_input"), QStringLiteral("http://proxy.example.com:8080")),
            line_edit(QStringLiteral("proxy_username_input"), QStringLiteral("Optional")),
            ComponentSpec{.id = QStringLiteral("proxy_password_input"),
                          .kind = QStringLiteral("password"),
                          .placeholder = QStringLiteral("Optional")},
        }};
}

// A project list above a table of entries; the table's column titles travel in props under
// "headers" as a QStringList.
WindowSchema history_schema()
{
    const QString label = QStringLiteral("label");
    // Seven titles, one per column in this order; rows put into history_table have to follow the
    // same order.
    const QStringList headers{QStringLiteral("Version"),       QStringLiteral("Timestamp"),   QStringLiteral("Size"),
                              QStringLiteral("IDE Type"),      QStringLiteral("IDE Version"), QStringLiteral("Path"),
                              QStringLiteral("Commit Message")};
    // The two labels carry fixed text, so only project_list and history_table are left for data.
    return WindowSchema{.title = QStringLiteral("History"),
                        .components = {
                            text_component(QStringLiteral("projects_label"), label, QStringLiteral("Projects")),
                            component(QStringLiteral("project_list"), QStringLiteral("list")),
                            text_component(QStringLiteral("entries_label"), label, QStringLiteral("Entries")),
                            ComponentSpec{.id = QStringLiteral("history_table"),
                                          .kind = QStringLiteral("table"),
                                          .props = {{QStringLiteral("headers"), headers}}},
                        }};
}

// Refresh, export, find with previous and next, and a level filter around one plain text area
// holding the log.
WindowSchema logs_schema()
{
    // Shared kind strings, as in settings_schema.
    const QString button = QStringLiteral("button");
    const QString label = QStringLiteral("label");
    // The level options run from widest to narrowest. kept_lines_note formats
    // KeptLogLines::kMaxLines with an English locale whatever the system's, so a limit of 10000
    // would read "10,000" everywhere; status_label and match_count_label start with empty text.
    return WindowSchema{.title = QStringLiteral("Logs"),
                        .components = {
                            text_component(QStringLiteral("status_label"), label, QString()),
                            text_component(QStringLiteral("refresh_button"), button, QStringLiteral("Refresh")),
                            text_component(QStringLiteral("export_button"), button, QStringLiteral("Export Logs")),
                            component(QStringLiteral("logs_text"), QStringLiteral("plain_text")),
                            line_edit(QStringLiteral("search_input"), QStringLiteral("Find in the log (Ctrl+F)")),
                            text_component(QStringLiteral("find_previous_button"), button, QStringLiteral("Previous")),
                            text_component(QStringLiteral("find_next_button"), button, QStringLiteral("Next")),
                            text_component(QStringLiteral("match_count_label"), label, QString()),
                            text_component(QStringLiteral("level_label"), label, QStringLiteral("Show")),
                            ComponentSpec{.id = QStringLiteral("level_selector"),
                                          .kind = QStringLiteral("combo"),
                                          .options = {QStringLiteral("All"), QStringLiteral("Warnings and errors"),
                                                      QStringLiteral("Errors")}},
                            text_component(QStringLiteral("kept_lines_note"), label,
                                           QStringLiteral("Find and Show cover the newest %1 lines kept here; "
                                                          "Export Logs saves the whole log.")
                                               .arg(QLocale(QLocale::English).toString(KeptLogLines::kMaxLines))),
                        }};
}

// A summary, the table of versions set aside, two buttons and a status label for the retry.
WindowSchema not_stored_schema()
{
    // Shared kind strings, as in the other windows.
    const QString label = QStringLiteral("label");
    const QString button = QStringLiteral("button");
    // Six column titles in the order the table shows them; rows put into not_stored_table have to
    // follow the same order.
    const QStringList headers{QStringLiteral("Project"), QStringLiteral("Version"),  QStringLiteral("File"),
                              QStringLiteral("Cause"),   QStringLiteral("Attempts"), QStringLiteral("Next Try")};
    // summary_label and retry_status_label start empty; only the buttons and table headers carry
    // fixed text here.
    return WindowSchema{.title = QStringLiteral("Not Stored"),
                        .components = {
                            text_component(QStringLiteral("summary_label"), label, QString()),
                            ComponentSpec{.id = QStringLiteral("not_stored_table"),
                                          .kind = QStringLiteral("table"),
                                          .props = {{QStringLiteral("headers"), headers}}},
                            text_component(QStringLiteral("retry_button"), button, QStringLiteral("Retry Now")),
                            text_component(QStringLiteral("open_logs_button"), button, QStringLiteral("Open Logs")),
                            text_component(QStringLiteral("retry_status_label"), label, QString()),
                        }};
}

MenuSchema tray_schema()
{
    // Ten actions, listed in the order the record holds them.
    return MenuSchema{
        .actions = {
            {QStringLiteral("settings"), QStringLiteral("Settings"), QStringLiteral("settings")},
            {QStringLiteral("history"), QStringLiteral("History"), QStringLiteral("history")},
            // Shown only while versions wait, with their number ("Not Stored (2)…").
            {QStringLiteral("not_stored"), QStringLiteral("Not Stored\u2026"), QStringLiteral("not_stored")},
            {QStringLiteral("storage_folder"), QStringLiteral("Open Storage Folder"), QStringLiteral("folder")},
            {QStringLiteral("logs"), QStringLiteral("Logs"), QStringLiteral("logs")},
            {QStringLiteral("sync_now"), QStringLiteral("Sync Now"), QStringLiteral("sync")},
            {QStringLiteral("pause"), QStringLiteral("Pause syncing"), QStringLiteral("pause")},
            {QStringLiteral("verify_local_copy"), QStringLiteral("Verify Local Copy"), QStringLiteral("verify")},
            {QStringLiteral("about"), QStringLiteral("About"), QStringLiteral("info")},
            {QStringLiteral("quit"), QStringLiteral("Quit"), QStringLiteral("quit")},
        }};
}

} // namespace nolvar
