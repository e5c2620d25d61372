/*
 * Tests QtWidgetFactory, which turns a ComponentSpec of a known kind into a new, unparented Qt
 * widget and throws std::invalid_argument for any other kind. It also tests QtSchemaRenderer,
 * which makes widgets from specs, keeps them by id and decides who deletes each one. Finally it
 * tests QtMenuFactory, which builds actions whose icons come from an optional lookup. The renderer
 * tests cover lookup, replacement under the same id, failed creation, ownership in every order of
 * destruction, and the application's settings, history and logs schemas.
 */
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/factory.h"
#include "ui/client_mvp/view/qt/menu_factory.h"
#include "ui/client_mvp/view/qt/renderer.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

using namespace nolvar;

namespace {

// Fills only id, kind and props with designated initializers. Text, placeholder and options stay
// default-constructed.
ComponentSpec spec_of(const QString &id, const QString &kind, QVariantMap props = {})
{
    return ComponentSpec{.id = id, .kind = kind, .props = std::move(props)};
}

// Reads the label of each header item in column order, so tests can compare headers as one list.
QStringList header_labels(const QTableWidget &table)
{
    QStringList labels;
    for (int column = 0; column < table.columnCount(); ++column)
        labels << table.horizontalHeaderItem(column)->text();
    return labels;
}

// Returns the message of the std::invalid_argument thrown by create, or an empty string when
// nothing is thrown. A missing exception then shows up as a failed comparison, not a crash.
// Exceptions of other types propagate.
QString message_of_create_failure(const ComponentSpec &spec)
{
    try {
        QtWidgetFactory().create(spec);
    } catch (const std::invalid_argument &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Any non-null icon works. A filled pixmap gives one without relying on a platform icon theme.
QIcon solid_icon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

} // namespace

class TestWidgetFactory : public QObject {
    Q_OBJECT

private slots:
    // Every kind gives its widget class, named by the spec's id and without a parent,
    // also when the spec carries fields the kind ignores.
    void makes_the_widget_of_each_kind_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("class_name");
        QTest::newRow("label") << "label"
                               << "QLabel";
        QTest::newRow("line edit") << "line_edit"
                                   << "QLineEdit";
        QTest::newRow("password") << "password"
                                  << "QLineEdit";
        QTest::newRow("combo") << "combo"
                               << "QComboBox";
        QTest::newRow("button") << "button"
                                << "QPushButton";
        QTest::newRow("spin box") << "spinbox"
                                  << "QSpinBox";
        QTest::newRow("stacked") << "stacked"
                                 << "QStackedWidget";
        QTest::newRow("list") << "list"
                              << "QListWidget";
        QTest::newRow("table") << "table"
                               << "QTableWidget";
        QTest::newRow("plain text") << "plain_text"
                                    << "QPlainTextEdit";
        QTest::newRow("plain widget") << "widget"
                                      << "QWidget";
    }

    // The spec carries text, a placeholder, an option and an unrelated prop, so each kind must
    // build while ignoring fields it has no use for. className() reports the most-derived class,
    // which is why "password" must also be a QLineEdit.
    void makes_the_widget_of_each_kind()
    {
        QFETCH(QString, kind);
        QFETCH(QString, class_name);
        const ComponentSpec spec{.id = QStringLiteral("component_id"),
                                 .kind = kind,
                                 .text = QStringLiteral("Caption"),
                                 .placeholder = QStringLiteral("Hint"),
                                 .options = {QStringLiteral("One")},
                                 .props = {{QStringLiteral("unused"), 1}}};
        // create returns a std::unique_ptr, so the test owns the widget and frees it at scope
        // exit. This is consistent with the parent check below.
        const std::unique_ptr<QWidget> widget = QtWidgetFactory().create(spec);
        QVERIFY(widget);
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), class_name);
        QCOMPARE(widget->objectName(), QStringLiteral("component_id"));
        QCOMPARE(widget->parent(), nullptr);
    }

    // Checks the fields each kind uses: text for labels and buttons, the placeholder for both
    // line-edit kinds, Password echo only for "password", and options added to a combo in their
    // given order. B comes before A, so no sorting happens.
    void applies_the_fields_of_its_kind()
    {
        const QtWidgetFactory factory;
        // id and kind are left empty here; the lambda sets them on a copy for each widget.
        const ComponentSpec base{.text = QStringLiteral("Caption"),
                                 .placeholder = QStringLiteral("Hint"),
                                 .options = {QStringLiteral("B"), QStringLiteral("A")}};
        const auto make = [&](const char *kind) {
            ComponentSpec spec = base;
            spec.id = QStringLiteral("x");
            spec.kind = QString::fromLatin1(kind);
            return factory.create(spec);
        };

        const auto label = make("label");
        QCOMPARE(qobject_cast<QLabel *>(label.get())->text(), QStringLiteral("Caption"));
        const auto button = make("button");
        QCOMPARE(qobject_cast<QPushButton *>(button.get())->text(), QStringLiteral("Caption"));

        const auto line_edit = make("line_edit");
        auto *edit = qobject_cast<QLineEdit *>(line_edit.get());
        QCOMPARE(edit->placeholderText(), QStringLiteral("Hint"));
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        // The placeholder is only a hint and must not become the edit's text.
        QVERIFY(edit->text().isEmpty());

        const auto password = make("password");
        auto *secret = qobject_cast<QLineEdit *>(password.get());
        QCOMPARE(secret->placeholderText(), QStringLiteral("Hint"));
        QCOMPARE(secret->echoMode(), QLineEdit::Password);

        const auto combo_widget = make("combo");
        auto *combo = qobject_cast<QComboBox *>(combo_widget.get());
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("B"));
        QCOMPARE(combo->itemText(1), QStringLiteral("A"));
    }

    // Defaults are a range of 0 to 9999 with value 0 and no suffix. A value outside the range is
    // clamped. Without a value, the spin box starts at its minimum.
    void spin_box_takes_range_then_value_then_suffix_data()
    {
        QTest::addColumn<QVariantMap>("props");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("sync interval") << QVariantMap{{QStringLiteral("min"), 1},
                                                      {QStringLiteral("max"), 1440},
                                                      {QStringLiteral("value"), 30},
                                                      {QStringLiteral("suffix"), QStringLiteral(" min")}}
                                       << 1 << 1440 << 30 << " min";
        // Empty props must still give a usable spin box.
        QTest::newRow("no props: 0 to 9999 at 0") << QVariantMap{} << 0 << 9999 << 0 << "";
        QTest::newRow("value above the range is clamped")
            << QVariantMap{{QStringLiteral("min"), 1}, {QStringLiteral("max"), 10}, {QStringLiteral("value"), 50}} << 1
            << 10 << 10 << "";
        // Only min is given, so the maximum stays at the default 9999 and the value 2 is raised to
        // 5.
        QTest::newRow("value below the range is clamped")
            << QVariantMap{{QStringLiteral("min"), 5}, {QStringLiteral("value"), 2}} << 5 << 9999 << 5 << "";
        // A bare QSpinBox stops at 99: this value survives only if the range comes first.
        QTest::newRow("value inside the range but above 99")
            << QVariantMap{{QStringLiteral("max"), 1440}, {QStringLiteral("value"), 1000}} << 0 << 1440 << 1000 << "";
        // No value is given, so the spin box shows its minimum of 7.
        QTest::newRow("range alone starts at its minimum")
            << QVariantMap{{QStringLiteral("min"), 7}, {QStringLiteral("max"), 9}} << 7 << 9 << 7 << "";
    }

    void spin_box_takes_range_then_value_then_suffix()
    {
        QFETCH(QVariantMap, props);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(QString, suffix);
        const auto widget = QtWidgetFactory().create(spec_of(QStringLiteral("spin"), QStringLiteral("spinbox"), props));
        auto *spin = qobject_cast<QSpinBox *>(widget.get());
        QVERIFY(spin);
        QCOMPARE(spin->minimum(), minimum);
        QCOMPARE(spin->maximum(), maximum);
        QCOMPARE(spin->value(), value);
        QCOMPARE(spin->suffix(), suffix);
        spin->show(); // a spin box fills its edit lazily
        // The shown text must be the value followed directly by the suffix, for example "30 min".
        QCOMPARE(spin->text(), QString::number(value) + suffix);
    }

    // Headers may come as a QStringList or a QVariantList of strings. Missing or empty headers
    // give a table with no columns.
    void table_columns_follow_the_headers_data()
    {
        QTest::addColumn<QVariantMap>("props");
        QTest::addColumn<QStringList>("headers");
        const QStringList three{QStringLiteral("Version"), QStringLiteral("Size"), QStringLiteral("Path")};
        QTest::newRow("three headers") << QVariantMap{{QStringLiteral("headers"), three}} << three;
        QTest::newRow("headers as a variant list")
            << QVariantMap{{QStringLiteral("headers"), QVariantList{QStringLiteral("One"), QStringLiteral("Two")}}}
            << QStringList{QStringLiteral("One"), QStringLiteral("Two")};
        QTest::newRow("no headers: no columns") << QVariantMap{} << QStringList{};
        QTest::newRow("empty header list: no columns")
            << QVariantMap{{QStringLiteral("headers"), QStringList{}}} << QStringList{};
    }

    void table_columns_follow_the_headers()
    {
        QFETCH(QVariantMap, props);
        QFETCH(QStringList, headers);
        const auto widget = QtWidgetFactory().create(spec_of(QStringLiteral("table"), QStringLiteral("table"), props));
        auto *table = qobject_cast<QTableWidget *>(widget.get());
        QVERIFY(table);
        QCOMPARE(table->columnCount(), headers.size());
        QCOMPARE(header_labels(*table), headers);
    }

    // Kinds are matched exactly: an empty kind, a different case or a kind not in the factory's
    // set all fail.
    void rejects_a_kind_outside_the_table_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("slider") << "slider";
        QTest::newRow("empty kind") << "";
        QTest::newRow("kinds are case-sensitive") << "Label";
        QTest::newRow("toggle is not a kind") << "toggle";
    }

    // The message is the fixed prefix followed by the kind as given, so an empty kind leaves only
    // the prefix.
    void rejects_a_kind_outside_the_table()
    {
        QFETCH(QString, kind);
        QCOMPARE(message_of_create_failure(spec_of(QStringLiteral("x"), kind)),
                 QStringLiteral("Unsupported component kind: ") + kind);
    }

    // make returns the widget it stores under the spec's id. get returns that same pointer, get_as
    // casts it to the requested class, and contains reports the id.
    void renderer_keeps_widgets_by_id()
    {
        QWidget owner; // takes whatever the test leaves unparented
        QtSchemaRenderer renderer(&owner);
        QWidget *label = renderer.make(ComponentSpec{
            .id = QStringLiteral("status_label"), .kind = QStringLiteral("label"), .text = QStringLiteral("Ready")});
        QVERIFY(label);
        QCOMPARE(renderer.get(QStringLiteral("status_label")), label);
        QCOMPARE(renderer.get_as<QLabel>(QStringLiteral("status_label"))->text(), QStringLiteral("Ready"));
        QVERIFY(renderer.contains(QStringLiteral("status_label")));
    }

    // A second make under the same id replaces the stored entry with the new widget. The QPointer
    // shows the first widget is not deleted by the replacement.
    void renderer_replaces_a_widget_made_under_the_same_id()
    {
        QWidget owner; // takes whatever the test leaves unparented
        QtSchemaRenderer renderer(&owner);
        QPointer<QWidget> first = renderer.make(spec_of(QStringLiteral("same"), QStringLiteral("label")));
        QWidget *second = renderer.make(spec_of(QStringLiteral("same"), QStringLiteral("button")));
        QCOMPARE(renderer.get(QStringLiteral("same")), second);
        QVERIFY(qobject_cast<QPushButton *>(second));
        // A window may still hold the first one; replacing it must not pull it away.
        QVERIFY(first);
    }

    // An unknown id throws std::out_of_range whose message includes the id. get_as on a known id
    // with the wrong widget class throws a std::logic_error. The check accepts any
    // std::logic_error, out_of_range included.
    void renderer_lookup_fails_for_an_unknown_id()
    {
        QWidget owner; // takes whatever the test leaves unparented
        QtSchemaRenderer renderer(&owner);
        renderer.make(spec_of(QStringLiteral("known"), QStringLiteral("label")));
        try {
            renderer.get(QStringLiteral("missing_id"));
            QFAIL("lookup of an unknown id succeeded");
        } catch (const std::out_of_range &error) {
            QVERIFY(QString::fromUtf8(error.what()).contains(QLatin1String("missing_id")));
        }
        QVERIFY_THROWS_EXCEPTION(std::logic_error, renderer.get_as<QPushButton>(QStringLiteral("known")));
    }

    // A failing make adds nothing and leaves the entry already stored under that id in place.
    void renderer_stores_nothing_when_the_factory_fails()
    {
        QWidget owner; // takes whatever the test leaves unparented
        QtSchemaRenderer renderer(&owner);
        QWidget *kept = renderer.make(spec_of(QStringLiteral("slot"), QStringLiteral("label")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 renderer.make(spec_of(QStringLiteral("slot"), QStringLiteral("slider"))));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 renderer.make(spec_of(QStringLiteral("other"), QStringLiteral("slider"))));
        QCOMPARE(renderer.get(QStringLiteral("slot")), kept);
        QVERIFY(!renderer.contains(QStringLiteral("other")));
    }

    // The renderer never deletes a widget someone may hold, and leaves nothing behind: a widget
    // handed out belongs to its holder, one that never left goes with the renderer, and with an
    // owner whatever is still unparented goes with the owner.
    void renderer_ownership_data()
    {
        // Each row names how the widget is used, whether the renderer has an owner, whether the
        // owner is destroyed inside the renderer's lifetime, and whether the widget should survive
        // the renderer and then the owner.
        QTest::addColumn<QString>("use");
        QTest::addColumn<bool>("with_owner");
        QTest::addColumn<bool>("owner_goes_first");
        QTest::addColumn<bool>("alive_after_renderer");
        QTest::addColumn<bool>("alive_after_owner");

        // use: "returned" (make's result kept unparented), "fetched" (make_all, then get kept
        // unparented), "unfetched" (make_all only), "replaced" (make_all twice, never fetched),
        // "laid out" (fetched and laid out in a window that outlives everything).
        QTest::newRow("kept from make, no owner: its holder's")
            << QStringLiteral("returned") << false << false << true << true;
        QTest::newRow("kept from get, no owner: its holder's")
            << QStringLiteral("fetched") << false << false << true << true;
        QTest::newRow("never fetched: goes with the renderer")
            << QStringLiteral("unfetched") << false << false << false << false;
        QTest::newRow("replaced before anyone fetched it: goes with the renderer")
            << QStringLiteral("replaced") << false << false << false << false;
        QTest::newRow("laid out: the window's") << QStringLiteral("laid out") << false << false << true << true;
        QTest::newRow("kept unparented by the owner's window: lives as long as the owner")
            << QStringLiteral("fetched") << true << false << true << false;
        QTest::newRow("kept from make with an owner: goes with the owner")
            << QStringLiteral("returned") << true << false << true << false;
        QTest::newRow("never fetched with an owner: goes with the renderer all the same")
            << QStringLiteral("unfetched") << true << false << false << false;
        QTest::newRow("owner gone before the renderer: nothing deleted twice")
            << QStringLiteral("fetched") << true << true << false << false;
        QTest::newRow("never fetched, owner gone before the renderer: nothing deleted twice")
            << QStringLiteral("unfetched") << true << true << false << false;
        QTest::newRow("laid out in another window: survives the owner")
            << QStringLiteral("laid out") << true << false << true << true;
    }

    // The renderer lives in an inner scope, and the owner sits in a unique_ptr so it can be
    // destroyed before or after the renderer. other_window outlives both and adopts any widget
    // that is laid out. A QPointer turns null when the widget is deleted, which is how survival is
    // checked after each step.
    void renderer_ownership()
    {
        QFETCH(QString, use);
        QFETCH(bool, with_owner);
        QFETCH(bool, owner_goes_first);
        QFETCH(bool, alive_after_renderer);
        QFETCH(bool, alive_after_owner);

        QWidget other_window;
        auto *layout = new QVBoxLayout(&other_window);
        auto owner = std::make_unique<QWidget>();
        QPointer<QWidget> widget;
        bool owner_went = false;
        {
            // A null owner models the rows in which no widget is handed to an owner.
            QtSchemaRenderer renderer(with_owner ? owner.get() : nullptr);
            const WindowSchema schema{QStringLiteral("w"), {spec_of(QStringLiteral("a"), QStringLiteral("label"))}};
            if (use == QStringLiteral("returned")) {
                widget = renderer.make(schema.components.constFirst());
            } else if (use == QStringLiteral("replaced")) {
                // Making the same schema twice replaces the first widget under id "a" without
                // handing it out.
                renderer.make_all(schema);
                renderer.make_all(schema);
                // The first one: whatever the renderer made that is not under the id any more.
                const auto labels = QApplication::topLevelWidgets();
                for (QWidget *candidate : labels)
                    if (candidate->objectName() == QStringLiteral("a") &&
                        candidate != renderer.get(QStringLiteral("a")))
                        widget = candidate;
                QVERIFY(widget);
                delete renderer.get(QStringLiteral("a")); // fetched, so ours
            } else {
                renderer.make_all(schema);
                if (use == QStringLiteral("unfetched")) {
                    // The widget is found without calling get, because get hands the widget out
                    // and would change who owns it.
                    for (QWidget *candidate : QApplication::topLevelWidgets())
                        if (candidate->objectName() == QStringLiteral("a"))
                            widget = candidate;
                } else {
                    widget = renderer.get(QStringLiteral("a"));
                }
                // Adding to other_window's layout reparents the widget, so the window owns it from
                // here on.
                if (use == QStringLiteral("laid out"))
                    layout->addWidget(widget);
            }
            QVERIFY(widget);
            // Destroys the owner while the renderer still exists, to check that nothing is deleted
            // twice.
            if (owner_goes_first) {
                owner.reset();
                owner_went = true;
            }
        }
        // Checked right after the renderer's scope ends.
        QCOMPARE(!widget.isNull(), alive_after_renderer);
        if (!owner_went)
            owner.reset();
        QCOMPARE(!widget.isNull(), alive_after_owner);
        // A surviving unparented widget belongs to the test, so it is deleted here. Parented ones
        // go with other_window.
        if (widget && !widget->parent())
            delete widget.data(); // the holder's part
    }

    // Each schema is built by its own renderer, and every spec's id must be found and named. A few
    // components are then checked in detail: the sync interval spin box, the password echo mode,
    // the seven history columns ending in "Commit Message", and the export button's caption.
    void renderer_builds_every_window_of_the_application()
    {
        QWidget owner;
        for (const WindowSchema &schema : {settings_schema(), history_schema(), logs_schema()}) {
            QtSchemaRenderer renderer(&owner);
            renderer.make_all(schema);
            for (const ComponentSpec &spec : schema.components)
                QCOMPARE(renderer.get(spec.id)->objectName(), spec.id);
        }

        QtSchemaRenderer settings(&owner);
        settings.make_all(settings_schema());
        auto *interval = settings.get_as<QSpinBox>(QStringLiteral("sync_interval_input"));
        QCOMPARE(interval->value(), 30);
        QCOMPARE(interval->minimum(), 1);
        QCOMPARE(interval->maximum(), 1440);
        QCOMPARE(interval->suffix(), QStringLiteral(" min"));
        QCOMPARE(settings.get_as<QLineEdit>(QStringLiteral("password_input"))->echoMode(), QLineEdit::Password);

        QtSchemaRenderer history(&owner);
        history.make_all(history_schema());
        auto *table = history.get_as<QTableWidget>(QStringLiteral("history_table"));
        QCOMPARE(table->columnCount(), 7);
        QCOMPARE(header_labels(*table).last(), QStringLiteral("Commit Message"));

        QtSchemaRenderer logs(&owner);
        logs.make_all(logs_schema());
        QVERIFY(logs.get_as<QPlainTextEdit>(QStringLiteral("logs_text")));
        QCOMPARE(logs.get_as<QPushButton>(QStringLiteral("export_button"))->text(), QStringLiteral("Export Logs"));
    }

    // The lookup is called once, with the icon name from the spec, and its icon is set on the
    // action. The action is parented to the object passed in, so it is deleted with that object,
    // as the null QPointer after the scope shows.
    void menu_factory_makes_a_named_captioned_action_owned_by_its_parent()
    {
        QStringList asked;
        const QtMenuFactory factory([&asked](const QString &icon_name) {
            asked << icon_name;
            return solid_icon();
        });
        QPointer<QAction> action;
        {
            QObject menu;
            action = factory.create_action(
                {QStringLiteral("sync_now"), QStringLiteral("Sync Now"), QStringLiteral("sync")}, &menu);
            QVERIFY(action);
            QCOMPARE(action->parent(), &menu);
            QCOMPARE(action->objectName(), QStringLiteral("sync_now"));
            QCOMPARE(action->text(), QStringLiteral("Sync Now"));
            QVERIFY(!action->icon().isNull());
            QCOMPARE(asked, QStringList{QStringLiteral("sync")});
        }
        QVERIFY(!action);
    }

    // One row passes a lookup that returns an empty icon; the other uses a factory built with no
    // lookup.
    void menu_action_has_no_icon_when_the_theme_gives_none_data()
    {
        QTest::addColumn<bool>("with_lookup");
        QTest::newRow("lookup gives an empty icon") << true;
        QTest::newRow("no lookup") << false;
    }

    // Either way the action gets no icon, but the caption is still set.
    void menu_action_has_no_icon_when_the_theme_gives_none()
    {
        QFETCH(bool, with_lookup);
        const QtMenuFactory factory =
            with_lookup ? QtMenuFactory([](const QString &) { return QIcon(); }) : QtMenuFactory();
        QObject menu;
        QAction *action =
            factory.create_action({QStringLiteral("quit"), QStringLiteral("Quit"), QStringLiteral("quit")}, &menu);
        QVERIFY(action->icon().isNull());
        QCOMPARE(action->text(), QStringLiteral("Quit"));
    }
};

// QTEST_MAIN creates a QApplication, which widgets need. The .moc include is required because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestWidgetFactory)
#include "test_widget_factory.moc"
