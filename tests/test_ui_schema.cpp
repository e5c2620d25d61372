/*
 * Checks the window and tray menu descriptions returned by settings_schema, history_schema,
 * logs_schema, not_stored_schema and tray_schema against fixed expectations. Data-driven tests
 * pick a schema by name through window_schema_named, then compare the title, the order of
 * component ids, and each component's kind, text and placeholder by index. Because components are
 * addressed by position, inserting or reordering a component in a schema shifts every later index
 * used here. Further tests check the placeholder URLs, which components may carry options or
 * props, the tray actions, and that each builder call returns a record the caller can change
 * without touching later calls.
 */
#include "helpers/network_options.h"
#include "ui/client_mvp/presenter/schemas.h"

#include <QTest>
#include <QUrl>
#include <initializer_list>

using namespace nolvar;

namespace {

// Maps a data-table name to its builder; an unrecognised name aborts the whole run through qFatal
// instead of returning, so every table row must use one of these four names.
WindowSchema window_schema_named(const QString &name)
{
    if (name == QLatin1String("settings"))
        return settings_schema();
    if (name == QLatin1String("history"))
        return history_schema();
    if (name == QLatin1String("logs"))
        return logs_schema();
    if (name == QLatin1String("not_stored"))
        return not_stored_schema();
    qFatal("unknown schema in test table");
}

// Collects ids in schema order so a single QCOMPARE catches missing, extra and reordered
// components together.
QStringList ids_of(const WindowSchema &schema)
{
    QStringList ids;
    for (const ComponentSpec &spec : schema.components)
        ids << spec.id;
    return ids;
}

// Turns UTF-8 literals into a QStringList so table rows can list expected ids inline.
QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromUtf8(item);
    return list;
}

// Placeholder rows that are checked by shape rather than by text.
const QString kAnyText = QStringLiteral("<checked separately>");

} // namespace

class TestUiSchema : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the full, ordered id list; the positions must agree with the indexes in the
    // kinds-and-texts table below, which addresses components by index.
    void windows_have_their_titles_and_ids_in_order_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("ids");
        // Twenty-four settings ids, so settings indexes run from 0 to 23.
        QTest::newRow("settings") << "settings"
                                  << "Settings"
                                  << texts({"username_input",
                                            "password_input",
                                            "api_url_input",
                                            "storage_selector",
                                            "local_path_input",
                                            "browse_button",
                                            "network_path_input",
                                            "cloud_site_input",
                                            "cloud_library_input",
                                            "auth_button",
                                            "sync_interval_input",
                                            "download_limit_input",
                                            "download_limit_hint",
                                            "save_button",
                                            "storage_stack",
                                            "local_storage_widget",
                                            "network_storage_widget",
                                            "cloud_storage_widget",
                                            "trusted_certificates_input",
                                            "trusted_certificates_browse_button",
                                            "proxy_selector",
                                            "proxy_url_input",
                                            "proxy_username_input",
                                            "proxy_password_input"});
        QTest::newRow("history") << "history"
                                 << "History"
                                 << texts({"projects_label", "project_list", "entries_label", "history_table"});
        QTest::newRow("logs") << "logs"
                              << "Logs"
                              << texts({"status_label", "refresh_button", "export_button", "logs_text", "search_input",
                                        "find_previous_button", "find_next_button", "match_count_label", "level_label",
                                        "level_selector", "kept_lines_note"});
        QTest::newRow("not stored") << "not_stored"
                                    << "Not Stored"
                                    << texts({"summary_label", "not_stored_table", "retry_button", "open_logs_button",
                                              "retry_status_label"});
    }

    void windows_have_their_titles_and_ids_in_order()
    {
        QFETCH(QString, schema);
        QFETCH(QString, title);
        QFETCH(QStringList, ids);
        const WindowSchema window = window_schema_named(schema);
        QCOMPARE(window.title, title);
        QCOMPARE(ids_of(window), ids);
    }

    void components_have_their_kinds_and_texts_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("placeholder");

        // Row names join schema and id, for example "settings browse_button", so a failing row
        // names its component; the placeholder is a QString so kAnyText can be passed.
        const auto row = [](const char *schema, int index, const char *id, const char *kind, const char *text,
                            const QString &placeholder) {
            QTest::addRow("%s %s", schema, id) << QString::fromUtf8(schema) << index << QString::fromUtf8(id)
                                               << QString::fromUtf8(kind) << QString::fromUtf8(text) << placeholder;
        };
        row("settings", 0, "username_input", "line_edit", "", QStringLiteral("Enter username"));
        row("settings", 1, "password_input", "password", "", QStringLiteral("Enter password"));
        // The API URL hint is checked by host_hint_is_a_secure_base_address instead of by text.
        row("settings", 2, "api_url_input", "line_edit", "", kAnyText);
        row("settings", 3, "storage_selector", "combo", "", QString());
        row("settings", 4, "local_path_input", "line_edit", "", QStringLiteral("Select local folder"));
        row("settings", 5, "browse_button", "button", "Browse", QString());
        // A raw string keeps the two leading backslashes literal in the expected text.
        row("settings", 6, "network_path_input", "line_edit", "", QStringLiteral(R"(\\server\share or /mnt/share)"));
        // The cloud site hint is checked by cloud_site_hint_is_a_sharepoint_site instead of by
        // text.
        row("settings", 7, "cloud_site_input", "line_edit", "", kAnyText);
        row("settings", 8, "cloud_library_input", "line_edit", "", QStringLiteral("Documents"));
        row("settings", 9, "auth_button", "button", "Authenticate with Microsoft", QString());
        row("settings", 10, "sync_interval_input", "spinbox", "", QString());
        row("settings", 11, "download_limit_input", "spinbox", "", QString());
        row("settings", 12, "download_limit_hint", "label", "KiB/s (0 = unlimited)", QString());
        row("settings", 13, "save_button", "button", "Save", QString());
        row("settings", 14, "storage_stack", "stacked", "", QString());
        row("settings", 15, "local_storage_widget", "widget", "", QString());
        row("settings", 16, "network_storage_widget", "widget", "", QString());
        row("settings", 17, "cloud_storage_widget", "widget", "", QString());
        row("settings", 18, "trusted_certificates_input", "line_edit", "",
            QStringLiteral("Optional: a PEM file, trusted besides the system's"));
        row("settings", 19, "trusted_certificates_browse_button", "button", "Browse", QString());
        row("settings", 20, "proxy_selector", "combo", "", QString());
        row("settings", 21, "proxy_url_input", "line_edit", "", QStringLiteral("http://proxy.example.com:8080"));
        row("settings", 22, "proxy_username_input", "line_edit", "", QStringLiteral("Optional"));
        row("settings", 23, "proxy_password_input", "password", "", QStringLiteral("Optional"));
        row("history", 0, "projects_label", "label", "Projects", QString());
        row("history", 1, "project_list", "list", "", QString());
        row("history", 2, "entries_label", "label", "Entries", QString());
        row("history", 3, "history_table", "table", "", QString());
        row("logs", 0, "status_label", "label", "", QString());
        row("logs", 1, "refresh_button", "button", "Refresh", QString());
        row("logs", 2, "export_button", "button", "Export Logs", QString());
        row("logs", 3, "logs_text", "plain_text", "", QString());
        row("logs", 4, "search_input", "line_edit", "", QStringLiteral("Find in the log (Ctrl+F)"));
        row("logs", 5, "find_previous_button", "button", "Previous", QString());
        row("logs", 6, "find_next_button", "button", "Next", QString());
        row("logs", 7, "match_count_label", "label", "", QString());
        row("logs", 8, "level_label", "label", "Show", QString());
        row("logs", 9, "level_selector", "combo", "", QString());
        row("logs", 10, "kept_lines_note", "label",
            "Find and Show cover the newest 20,000 lines kept here; Export Logs saves the whole log.", QString());
        row("not_stored", 0, "summary_label", "label", "", QString());
        row("not_stored", 1, "not_stored_table", "table", "", QString());
        row("not_stored", 2, "retry_button", "button", "Retry Now", QString());
        row("not_stored", 3, "open_logs_button", "button", "Open Logs", QString());
        row("not_stored", 4, "retry_status_label", "label", "", QString());
    }

    void components_have_their_kinds_and_texts()
    {
        QFETCH(QString, schema);
        QFETCH(int, index);
        QFETCH(QString, id);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, placeholder);
        // The row's index must lie within the schema's component count; the id check that follows
        // confirms the index still points at the intended component.
        const ComponentSpec spec = window_schema_named(schema).components.at(index);
        QCOMPARE(spec.id, id);
        QCOMPARE(spec.kind, kind);
        QCOMPARE(spec.text, text);
        // Only the placeholder check is skipped for kAnyText rows; id, kind and text are still
        // compared.
        if (placeholder != kAnyText)
            QCOMPARE(spec.placeholder, placeholder);
    }

    void host_hint_is_a_secure_base_address()
    {
        const QUrl url(settings_schema().components.at(2).placeholder, QUrl::StrictMode);
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY(!url.host().isEmpty());
        QVERIFY(url.path().isEmpty() || url.path() == QLatin1String("/"));
    }

    void cloud_site_hint_is_a_sharepoint_site()
    {
        // Index 7 is cloud_site_input; the host must end in the checked domain suffix and the path
        // must be exactly /sites/project.
        const QUrl url(settings_schema().components.at(7).placeholder, QUrl::StrictMode);
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY(url.host().endsWith(QLatin1String(".sharepoint.com")));
        QCOMPARE(url.path(), QStringLiteral("/sites/project"));
    }

    void only_combo_spin_box_and_table_carry_options_or_props()
    {
        // Index 3 is storage_selector, which offers a single option.
        QCOMPARE(settings_schema().components.at(3).options, QStringList{QStringLiteral("Local Filesystem")});
        // In the order of ProxyMode, which the window maps by index.
        QCOMPARE(settings_schema().components.at(20).options,
                 (QStringList{QStringLiteral("System default"), QStringLiteral("None"), QStringLiteral("Manual")}));
        // Pins Manual at 2, the position of "Manual" in the proxy_selector options, so reordering
        // either side fails here.
        QCOMPARE(static_cast<int>(ProxyMode::Manual), 2);

        // Index 10 is sync_interval_input; QVariantMap equality needs the same keys and values, so
        // an added or missing key fails as well.
        const QVariantMap spin_props{{QStringLiteral("min"), 1},
                                     {QStringLiteral("max"), 1440},
                                     {QStringLiteral("value"), 30},
                                     {QStringLiteral("suffix"), QStringLiteral(" min")}};
        QCOMPARE(settings_schema().components.at(10).props, spin_props);

        const QStringList headers{QStringLiteral("Version"),       QStringLiteral("Timestamp"),
                                  QStringLiteral("Size"),          QStringLiteral("IDE Type"),
                                  QStringLiteral("IDE Version"),   QStringLiteral("Path"),
                                  QStringLiteral("Commit Message")};
        // Index 3 of history is history_table; only its "headers" entry is compared, so other
        // props on it go unchecked here.
        QCOMPARE(history_schema().components.at(3).props.value(QStringLiteral("headers")).toStringList(), headers);

        const QVariantMap limit_props{
            {QStringLiteral("min"), 0}, {QStringLiteral("max"), 10000000}, {QStringLiteral("value"), 0}};
        // Index 11 is download_limit_input; a default of 0 agrees with the hint label's "0 =
        // unlimited".
        QCOMPARE(settings_schema().components.at(11).props, limit_props);

        QCOMPARE(logs_schema().components.at(9).options,
                 (QStringList{QStringLiteral("All"), QStringLiteral("Warnings and errors"), QStringLiteral("Errors")}));
        QCOMPARE(not_stored_schema().components.at(1).props.value(QStringLiteral("headers")).toStringList(),
                 (QStringList{QStringLiteral("Project"), QStringLiteral("Version"), QStringLiteral("File"),
                              QStringLiteral("Cause"), QStringLiteral("Attempts"), QStringLiteral("Next Try")}));

        // Only these ids may carry options or props; every other component in all four windows
        // must have both empty, and QVERIFY2 reports the offending id. A component that gains
        // options or props has to be added to this list.
        const QStringList with_extras{QStringLiteral("storage_selector"),     QStringLiteral("sync_interval_input"),
                                      QStringLiteral("download_limit_input"), QStringLiteral("history_table"),
                                      QStringLiteral("level_selector"),       QStringLiteral("not_stored_table"),
                                      QStringLiteral("proxy_selector")};
        for (const WindowSchema &window : {settings_schema(), history_schema(), logs_schema(), not_stored_schema()}) {
            for (const ComponentSpec &spec : window.components) {
                if (with_extras.contains(spec.id))
                    continue;
                QVERIFY2(spec.options.isEmpty() && spec.props.isEmpty(), qPrintable(spec.id));
            }
        }
    }

    void tray_menu_lists_its_actions_in_order()
    {
        // The not stored text ends in the single ellipsis character U+2026, not three dots, and
        // the comparison is exact.
        const QList<MenuActionSchema> expected{
            {QStringLiteral("settings"), QStringLiteral("Settings"), QStringLiteral("settings")},
            {QStringLiteral("history"), QStringLiteral("History"), QStringLiteral("history")},
            {QStringLiteral("not_stored"), QStringLiteral("Not Stored\u2026"), QStringLiteral("not_stored")},
            {QStringLiteral("storage_folder"), QStringLiteral("Open Storage Folder"), QStringLiteral("folder")},
            {QStringLiteral("logs"), QStringLiteral("Logs"), QStringLiteral("logs")},
            {QStringLiteral("sync_now"), QStringLiteral("Sync Now"), QStringLiteral("sync")},
            {QStringLiteral("pause"), QStringLiteral("Pause syncing"), QStringLiteral("pause")},
            {QStringLiteral("verify_local_copy"), QStringLiteral("Verify Local Copy"), QStringLiteral("verify")},
            {QStringLiteral("about"), QStringLiteral("About"), QStringLiteral("info")},
            {QStringLiteral("quit"), QStringLiteral("Quit"), QStringLiteral("quit")},
        };
        const MenuSchema menu = tray_schema();
        // The sizes are compared first, so the loop below cannot index past the end of
        // menu.actions.
        QCOMPARE(menu.actions.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(menu.actions.at(i).id, expected.at(i).id);
            QCOMPARE(menu.actions.at(i).text, expected.at(i).text);
            QCOMPARE(menu.actions.at(i).icon_name, expected.at(i).icon_name);
        }
    }

    // Changes one copy's title, a nested prop value and its component list, then checks that a
    // second copy and a fresh call are unchanged; this fails if the builders handed out shared
    // state.
    void each_call_builds_an_independent_record()
    {
        WindowSchema first = settings_schema();
        const WindowSchema second = settings_schema();
        first.title = QStringLiteral("Changed");
        first.components[10].props[QStringLiteral("max")] = 5;
        first.components.removeLast();
        // Relies on WindowSchema supporting == so the whole record, nested components included, is
        // compared at once.
        QCOMPARE(second, settings_schema());
        QCOMPARE(second.title, QStringLiteral("Settings"));
        QCOMPARE(second.components.at(10).props.value(QStringLiteral("max")).toInt(), 1440);

        MenuSchema menu = tray_schema();
        menu.actions.clear();
        // Ten matches the length of the expected list in tray_menu_lists_its_actions_in_order.
        QCOMPARE(tray_schema().actions.size(), 10);
    }

    void a_spec_built_without_props_has_an_empty_map()
    {
        // Designated initializers leave every member not named in default-constructed form, which
        // this test pins down as empty.
        const ComponentSpec spec{.id = QStringLiteral("x"), .kind = QStringLiteral("label")};
        QVERIFY(spec.props.isEmpty());
        QVERIFY(spec.text.isEmpty() && spec.placeholder.isEmpty() && spec.options.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUiSchema)
#include "test_ui_schema.moc"
