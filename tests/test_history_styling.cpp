/*
 * Checks the style sheet that history_style_sheet builds for the history window: the order of its
 * 49 rules, the token colours and config metrics each rule carries, and how apply_history_styles
 * sets the sheet and its image paths on a widget. A small parser splits the sheet text into rules
 * made of a selector and a property map, so the tests compare plain strings and render no widgets.
 * The property test addresses rules by their position in the selector order checked first, so
 * adding or moving a rule changes both tests.
 */
#include "support/built_in_theme.h"
#include "ui/client_mvp/desktop/theme_token_table.h"
#include "ui/client_mvp/view/qt/projects_view/history_styling.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

using namespace nolvar;

namespace {

using Cfg = HistoryWindowUiConfig;

// One parsed rule: the selector text as written, and its declarations keyed by property name.
struct Rule {
    QString selector;
    QMap<QString, QString> properties;
};

// "selector { property: value; ... }" rules of a style sheet, in order.
QList<Rule> parse_rules(const QString &sheet)
{
    QList<Rule> rules;
    // Group 1 takes every character before a '{' that is not a brace, and group 2 takes the body
    // up to the first '}'. The pattern is static, so it compiles once.
    static const QRegularExpression rule_pattern(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    for (auto match = rule_pattern.globalMatch(sheet); match.hasNext();) {
        const auto found = match.next();
        Rule rule{found.captured(1).trimmed(), {}};
        // Empty pieces, such as the one after the last ';', are skipped.
        for (const QString &declaration : found.captured(2).split(u';', Qt::SkipEmptyParts)) {
            const qsizetype colon = declaration.indexOf(u':');
            // A declaration needs a name before its colon. The value keeps any later colons, so a
            // url with a drive letter stays whole. A property repeated in one rule keeps its last
            // value, since QMap::insert replaces.
            if (colon > 0)
                rule.properties.insert(declaration.left(colon).trimmed(), declaration.mid(colon + 1).trimmed());
        }
        rules.append(rule);
    }
    return rules;
}

QStringList selectors_of(const QList<Rule> &rules)
{
    QStringList selectors;
    for (const Rule &rule : rules)
        selectors.append(rule.selector);
    return selectors;
}

// px(12) gives "12px", the form in which the sheet writes its metrics.
QString px(int pixels)
{
    return QString::number(pixels) + QStringLiteral("px");
}

} // namespace

class TestHistoryStyling : public QObject {
    Q_OBJECT

private slots:
    void rules_come_in_order()
    {
        // The tick path is a fixed string, so this test does not depend on any theme folder on
        // disk.
        const QList<Rule> rules =
            parse_rules(history_style_sheet(ThemeTokenTable::built_in_default_dark(), QStringLiteral("/v/tick.png")));
        // The left project list's selector appears several times in one compound selector, so it
        // is built once.
        const QString list = QStringLiteral("#historyLeftProjectList");
        const QStringList expected{
            QStringLiteral("QWidget"),
            QStringLiteral("QLabel"),
            QStringLiteral("QListWidget, QTableView"),
            QStringLiteral("QLineEdit, QComboBox, QSpinBox"),
            QStringLiteral("QComboBox:hover"),
            QStringLiteral("QLineEdit:focus, QComboBox:focus, QSpinBox:focus"),
            QStringLiteral("QComboBox::drop-down"),
            QStringLiteral("QComboBox::drop-down:hover"),
            QStringLiteral("QPushButton"),
            QStringLiteral("QPushButton:hover"),
            QStringLiteral("QPushButton:pressed"),
            QStringLiteral("#historyApplyFilterButton"),
            QStringLiteral("#historyFiltersToggle"),
            QStringLiteral("#historyFiltersToggle:checked"),
            QStringLiteral("#historyFiltersToggle:hover"),
            QStringLiteral("#historyFilterPanel"),
            QStringLiteral("QTableView"),
            QStringLiteral("QListWidget::item"),
            QStringLiteral("QListWidget::item:hover"),
            QStringLiteral("QListWidget::item:selected"),
            list,
            list + QStringLiteral("::item:selected, ") + list + QStringLiteral("::item:selected:active, ") + list +
                QStringLiteral("::item:selected:!active"),
            QStringLiteral("QListWidget::indicator"),
            QStringLiteral("QListWidget::indicator:checked"),
            QStringLiteral("QHeaderView::section"),
            QStringLiteral("QTableView::item"),
            QStringLiteral("QTableView::item:hover"),
            QStringLiteral("QTableView::item:selected"),
            QStringLiteral("QScrollBar:vertical"),
            QStringLiteral("QScrollBar:horizontal"),
            QStringLiteral("QScrollBar::handle:vertical, QScrollBar::handle:horizontal"),
            QStringLiteral("QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover, "
                           "QScrollBar::handle:vertical:pressed, QScrollBar::handle:horizontal:pressed"),
            QStringLiteral("QSplitter::handle"),
            QStringLiteral("QComboBox::down-arrow, QSpinBox::down-arrow"),
            QStringLiteral("QSpinBox::up-arrow"),
            QStringLiteral("QSpinBox::up-button"),
            QStringLiteral("QSpinBox::down-button"),
            QStringLiteral("QSpinBox::up-button:hover, QSpinBox::down-button:hover"),
            QStringLiteral("QPushButton:disabled"),
            QStringLiteral("QPushButton:focus, #historyApplyFilterButton:focus"),
            QStringLiteral("#historyApplyFilterButton:disabled"),
            QStringLiteral("#historyFiltersToggle:focus"),
            QStringLiteral("QListWidget:focus, QTableView:focus"),
            QStringLiteral("QListWidget::item:focus, QTableView::item:focus"),
            QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
            QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"),
            QStringLiteral("QAbstractScrollArea::corner"),
            QStringLiteral("QSplitter::handle:hover, QSplitter::handle:pressed"),
            QStringLiteral("QHeaderView"),
        };
        // Order matters: among rules of equal specificity, the later one wins in Qt style sheets,
        // and rules_carry_tokens_and_metrics reads rules by position.
        QCOMPARE(selectors_of(rules), expected);
    }

    // Each row: the position of the rule, one property and the value it must carry, from the
    // tokens and the config.
    void rules_carry_tokens_and_metrics_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("value");
        // The drelk tokens are used here, not the default dark ones, so values tied to the theme
        // are checked against a second table.
        const UIThemeTokens t = ThemeTokenTable::built_in_drelk();
        // Header sections and table items share this vertical-then-horizontal padding; a vertical
        // value of 4 and a horizontal value of 8 would read "4px 8px".
        const QString item_padding = px(Cfg::STYLE_ITEM_PADDING_V) + u' ' + px(Cfg::STYLE_ITEM_PADDING_H);
        // Indices count from 0 in the selector list above: 0 is QWidget, 16 is the second
        // QTableView rule, 24 is the header section.
        QTest::newRow("base background") << 0 << "background" << t.bg;
        QTest::newRow("base text colour") << 0 << "color" << t.text;
        QTest::newRow("base font size") << 0 << "font-size" << px(Cfg::STYLE_BASE_FONT_SIZE);
        QTest::newRow("label colour") << 1 << "color" << t.muted;
        QTest::newRow("label weight") << 1 << "font-weight" << QStringLiteral("600");
        QTest::newRow("label font size") << 1 << "font-size" << px(Cfg::STYLE_LABEL_FONT_SIZE);
        QTest::newRow("list and table border") << 2 << "border" << QStringLiteral("1px solid ") + t.border;
        QTest::newRow("list and table radius") << 2 << "border-radius" << px(Cfg::STYLE_RADIUS_LARGE);
        QTest::newRow("input padding") << 3 << "padding"
                                       << px(Cfg::STYLE_CTRL_PADDING_V) + u' ' + px(Cfg::STYLE_CTRL_PADDING_H);
        QTest::newRow("input minimum height") << 3 << "min-height" << px(Cfg::STYLE_CTRL_MIN_HEIGHT);
        QTest::newRow("input selection") << 3 << "selection-background-color" << t.accent;
        QTest::newRow("combo hover border") << 4 << "border" << QStringLiteral("1px solid ") + t.muted;
        QTest::newRow("focus border") << 5 << "border" << QStringLiteral("1px solid ") + t.text;
        QTest::newRow("drop-down width") << 6 << "width" << px(Cfg::STYLE_COMBO_DROPDOWN_WIDTH);
        QTest::newRow("drop-down corner") << 6 << "border-top-right-radius" << px(Cfg::STYLE_RADIUS_MEDIUM);
        QTest::newRow("button padding") << 8 << "padding"
                                        << px(Cfg::STYLE_BUTTON_PADDING_V) + u' ' + px(Cfg::STYLE_BUTTON_PADDING_H);
        QTest::newRow("pressed button") << 10 << "background" << t.panel;
        QTest::newRow("apply button background") << 11 << "background" << t.accent;
        QTest::newRow("apply button text") << 11 << "color" << t.selected_text;
        QTest::newRow("apply button height") << 11 << "min-height" << px(Cfg::STYLE_APPLY_MIN_HEIGHT);
        QTest::newRow("filter toggle padding") << 12 << "padding" << px(Cfg::STYLE_TOGGLE_PADDING);
        QTest::newRow("filter toggle size") << 12 << "min-width" << px(Cfg::STYLE_TOGGLE_MIN_SIZE);
        QTest::newRow("checked filter toggle stays flat") << 13 << "background" << QStringLiteral("transparent");
        QTest::newRow("hovered filter toggle radius") << 14 << "border-radius" << px(Cfg::STYLE_RADIUS_XSMALL);
        QTest::newRow("filter panel background") << 15 << "background" << t.panel;
        QTest::newRow("grid lines") << 16 << "gridline-color" << t.border;
        QTest::newRow("alternate rows readable under the theme's text")
            << 16 << "alternate-background-color" << t.panel_alt;
        QTest::newRow("list item radius") << 17 << "border-radius" << px(Cfg::STYLE_RADIUS_SMALL);
        QTest::newRow("selected list item text") << 19 << "color" << t.selected_text;
        QTest::newRow("left list without outline") << 20 << "outline" << QStringLiteral("none");
        QTest::newRow("check box border")
            << 22 << "border" << px(Cfg::STYLE_CHECKBOX_BORDER_WIDTH) + QStringLiteral(" solid ") + t.muted;
        QTest::newRow("header section bottom line") << 24 << "border-bottom" << QStringLiteral("1px solid ") + t.border;
        QTest::newRow("header section padding") << 24 << "padding" << item_padding;
        QTest::newRow("table item padding") << 25 << "padding" << item_padding;
        QTest::newRow("selected table item") << 27 << "background" << t.accent;
        QTest::newRow("vertical scroll bar") << 28 << "width" << px(Cfg::STYLE_SCROLLBAR_THICKNESS);
        QTest::newRow("horizontal scroll bar") << 29 << "height" << px(Cfg::STYLE_SCROLLBAR_THICKNESS);
        QTest::newRow("scroll handle radius") << 30 << "border-radius" << px(Cfg::STYLE_SCROLLBAR_HANDLE_RADIUS);
        QTest::newRow("pressed scroll handle") << 31 << "background" << t.panel_alt;
        QTest::newRow("splitter handle") << 32 << "width" << px(Cfg::STYLE_SPLITTER_HANDLE_WIDTH);
        QTest::newRow("splitter handle is a gap, not a bar") << 32 << "background" << QStringLiteral("transparent");
        // The down arrow takes the folder of the tick path passed to the builder, "/v/".
        QTest::newRow("drop-down arrow beside the tick image")
            << 33 << "image" << QStringLiteral("url(\"/v/") + Cfg::ARROW_DOWN_FILE + QStringLiteral("\")");
        QTest::newRow("spin box up arrow")
            << 34 << "image" << QStringLiteral("url(\"/v/") + Cfg::ARROW_UP_FILE + QStringLiteral("\")");
        QTest::newRow("spin box button width") << 35 << "width" << px(Cfg::STYLE_SPIN_BUTTON_WIDTH);
        QTest::newRow("disabled button text") << 38 << "color" << t.muted;
        QTest::newRow("focused buttons and Apply") << 39 << "border" << QStringLiteral("1px solid ") + t.text;
        QTest::newRow("disabled Apply is no primary button") << 40 << "background" << t.panel_alt;
        QTest::newRow("disabled Apply text") << 40 << "color" << t.muted;
        QTest::newRow("focused filters toggle") << 41 << "border" << QStringLiteral("1px solid ") + t.text;
        QTest::newRow("focused lists and tables") << 42 << "border" << QStringLiteral("1px solid ") + t.text;
        QTest::newRow("current row of a focused list") << 43 << "border" << QStringLiteral("1px solid ") + t.text;
        // Index 44 is the add-line and sub-line rule; a zero width hides the scroll bar's arrow
        // buttons.
        QTest::newRow("scroll bars without arrow buttons") << 44 << "width" << QStringLiteral("0px");
        QTest::newRow("scroll bar corner in the panel colour") << 46 << "background" << t.panel;
        QTest::newRow("splitter handle shown under the pointer") << 47 << "background" << t.panel_alt;
        QTest::newRow("header measured in its sections' weight") << 48 << "font-weight" << QStringLiteral("600");
    }
    void rules_carry_tokens_and_metrics()
    {
        QFETCH(int, rule);
        QFETCH(QString, property);
        QFETCH(QString, value);
        const QList<Rule> rules =
            parse_rules(history_style_sheet(ThemeTokenTable::built_in_drelk(), QStringLiteral("/v/tick.png")));
        // Guards at(): a sheet with too few rules fails here instead of crashing.
        QVERIFY(rule < rules.size());
        // A missing property reads as an empty string, so it fails the comparison.
        QCOMPARE(rules.at(rule).properties.value(property), value);
    }

    // The applied sheet replaces the window's own, follows the current theme and points the
    // checked indicator at the tick image by an absolute path with forward slashes.
    void applies_the_current_theme_with_the_tick_image()
    {
        // The fixture is held for the whole test. While it lives, the applied sheet takes the
        // default dark tokens, as the background check shows, and theme.view_dir() names the
        // folder that the images are looked up in.
        test::BuiltInTheme theme;
        QWidget window;
        // The window starts with a sheet of its own, so the test can tell a replaced sheet from an
        // appended one.
        window.setStyleSheet(QStringLiteral("QWidget { color: red; }"));
        apply_history_styles(&window);

        const QList<Rule> rules = parse_rules(window.styleSheet());
        // The 49 rules match the ordered list exactly, so nothing of the old sheet remains before
        // or after them.
        QCOMPARE(rules.size(), 49);
        QCOMPARE(rules.first().properties.value(QStringLiteral("background")),
                 ThemeTokenTable::built_in_default_dark().bg);
        // The old rule's red colour is gone entirely.
        QVERIFY(!window.styleSheet().contains(QStringLiteral("red")));
        // The expected path is absolute inside the view folder, with native separators turned into
        // '/', so Windows backslashes never reach url().
        const QString tick =
            QDir::fromNativeSeparators(QDir(theme.view_dir()).absoluteFilePath(QStringLiteral("icons/tick.png")));
        // Rule 23 is QListWidget::indicator:checked, the image of a checked box.
        QCOMPARE(rules.at(23).properties.value(QStringLiteral("image")),
                 QStringLiteral("url(\"") + tick + QStringLiteral("\")"));
        QVERIFY(QDir::isAbsolutePath(tick));
        QVERIFY(!tick.contains(u'\\'));
        // The arrows come from the same folder.
        const QString arrow = QDir::fromNativeSeparators(
            QDir(theme.view_dir()).absoluteFilePath(QStringLiteral("icons/chevron_down.png")));
        // Rule 33 holds the drop-down arrow, taken from the same icons folder as the tick.
        QCOMPARE(rules.at(33).properties.value(QStringLiteral("image")),
                 QStringLiteral("url(\"") + arrow + QStringLiteral("\")"));
        // The path helper returns the same string that the sheet embeds.
        QCOMPARE(history_tick_image_path(), tick);
    }
};

// QTEST_MAIN creates the application object that QWidget needs.
QTEST_MAIN(TestHistoryStyling)
#include "test_history_styling.moc"
