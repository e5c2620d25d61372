#include "support/built_in_theme.h"
#include "support/drawn_texts.h"
#include "support/tray_test_doubles.h"
#include "ui/client_mvp/desktop/resource_paths.h"
#include "ui/client_mvp/desktop/theme_token_table.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/projects_view/history_cell_delegate.h"
#include "ui/client_mvp/view/qt/projects_view/history_projects_panel.h"
#include "ui/client_mvp/view/qt/projects_view/history_styling.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_panel.h"
#include "ui/client_mvp/view/qt/renderer.h"

#include <QAction>
#include <QBoxLayout>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <memory>

using namespace nolvar;

namespace {

using Cfg = HistoryWindowUiConfig;

HistoryEntry entry(const QString &project, const QString &version, const QString &path = QString())
{
    HistoryEntry e;
    e.project = project;
    e.version = version;
    e.timestamp = QStringLiteral("2024-05-01 12:00:00");
    e.size = QStringLiteral("12 KB");
    e.ide_type = QStringLiteral("vendor-acme");
    e.ide_version = QStringLiteral("ide-acme-studio");
    e.path = path;
    e.commit_message = QStringLiteral("Message of ") + version;
    return e;
}

QList<HistoryEntry> entries_of(const QString &project, int count)
{
    QList<HistoryEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append(entry(project, QString::number(i + 1)));
    return entries;
}

// The panels built the way the History window builds them: widgets from the window's schema
// through the renderer, handed over to the panels, which then own them.
struct Panels {
    Panels()
    {
        QtSchemaRenderer renderer;
        renderer.make_all(history_schema());
        projects = std::make_unique<HistoryProjectsPanel>(renderer.get_as<QLabel>(QStringLiteral("projects_label")),
                                                          renderer.get_as<QListWidget>(QStringLiteral("project_list")));
        table = std::make_unique<HistoryTablePanel>(renderer.get_as<QLabel>(QStringLiteral("entries_label")),
                                                    renderer.get_as<QTableWidget>(QStringLiteral("history_table")));
        table->set_desktop_file_opener([this](const QUrl &address) { opened.append(address); });
    }
    QListWidget *list() const { return projects->project_list(); }
    // On screen, wide enough for every column, so that cells can be double-clicked.
    bool show_table()
    {
        table->resize(900, 400);
        table->show();
        return QTest::qWaitForWindowExposed(table.get());
    }
    QTableView *grid() const { return table->entries_table(); }

    std::unique_ptr<HistoryProjectsPanel> projects;
    std::unique_ptr<HistoryTablePanel> table;
    QList<QUrl> opened;
};

QStringList row_texts(const QListWidget *list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

QImage icon_image(const QIcon &icon, const QSize &size)
{
    return icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}

void double_click_cell(QTableView *table, int row, int column)
{
    const QRect cell = table->visualRect(table->model()->index(row, column));
    QVERIFY2(cell.isValid(), "the cell is not on screen");
    // What the platform sends for a double click: a click, then the double click event.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

// The cell delegate's style option for an index, as the view asks for it before painting.
class CellOptionProbe : public HistoryCellDelegate {
public:
    using HistoryCellDelegate::HistoryCellDelegate;
    Qt::TextElideMode elide_mode_of(const QModelIndex &index) const
    {
        QStyleOptionViewItem option;
        // What a table view hands its delegate: its own elide mode, right by default.
        option.textElideMode = Qt::ElideRight;
        initStyleOption(&option, index);
        return option.textElideMode;
    }
};

const QString kNotFound = QStringLiteral("Cannot open version file; path not found: %1");

} // namespace

class TestHistoryPanels : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::AppLogFile> log_;

private slots:
    void initTestCase() { log_ = std::make_unique<test::AppLogFile>(); }
    void init() { log_->mark(); }

    void projects_panel_arranges_the_schema_widgets()
    {
        Panels panels;
        QListWidget *list = panels.list();
        QCOMPARE(list->parentWidget(), panels.projects.get());
        QCOMPARE(list->objectName(), QStringLiteral("historyLeftProjectList"));
        QCOMPARE(list->iconSize(), QSize(18, 18));
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(list->accessibleName(), QStringLiteral("Projects"));
        const QLayout *layout = panels.projects->layout();
        QCOMPARE(layout->spacing(), Cfg::PANEL_SPACING);
        QCOMPARE(layout->contentsMargins(), QMargins());
        QCOMPARE(qobject_cast<QLabel *>(layout->itemAt(0)->widget())->text(), QStringLiteral("Projects"));
        QCOMPARE(layout->itemAt(1)->widget(), list);
    }

    void project_rows_carry_name_count_and_icon_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<int>("entry_count");
        QTest::addColumn<QString>("row_text");
        QTest::newRow("plain name") << QStringLiteral("Alpha") << 12 << QStringLiteral("Alpha (12)");
        QTest::newRow("name ending in parentheses kept before the count")
            << QStringLiteral("Boiler (old)") << 3 << QStringLiteral("Boiler (old) (3)");
        QTest::newRow("name with spaces around kept as given")
            << QStringLiteral(" Line 2 ") << 1 << QStringLiteral(" Line 2  (1)");
    }
    void project_rows_carry_name_count_and_icon()
    {
        QFETCH(QString, project);
        QFETCH(int, entry_count);
        QFETCH(QString, row_text);
        Panels panels;
        panels.projects->populate_projects({{QStringLiteral("First"), entries_of(QStringLiteral("First"), 2)},
                                            {project, entries_of(project, entry_count)}});
        QCOMPARE(row_texts(panels.list()), QStringList({QStringLiteral("First (2)"), row_text}));
        const QListWidgetItem *item = panels.list()->item(1);
        QCOMPARE(item->data(Qt::UserRole).toString(), project);
        QVERIFY(!item->icon().isNull());
    }

    void refilling_emits_no_selection_and_first_row_selection_emits_one()
    {
        Panels panels;
        // Each change as "current <- previous", by project name; "-" for no row.
        QStringList changes;
        const auto name_of = [](const QListWidgetItem *item) {
            return item ? item->data(Qt::UserRole).toString() : QStringLiteral("-");
        };
        connect(panels.projects.get(), &HistoryProjectsPanel::project_selection_changed, this,
                [&](QListWidgetItem *current, QListWidgetItem *previous) {
                    changes.append(name_of(current) + QStringLiteral(" <- ") + name_of(previous));
                });
        const GroupedHistory history{{QStringLiteral("Alpha"), entries_of(QStringLiteral("Alpha"), 2)},
                                     {QStringLiteral("Beta"), entries_of(QStringLiteral("Beta"), 1)}};
        panels.projects->populate_projects(history);
        QCOMPARE(changes, QStringList());
        panels.projects->select_first_row();
        QCOMPARE(changes, QStringList({QStringLiteral("Alpha <- -")}));

        // A refill drops the current row without a word; the window selects again afterwards.
        panels.list()->setCurrentRow(1);
        changes.clear();
        panels.projects->populate_projects(history);
        QCOMPARE(changes, QStringList());
        QCOMPARE(panels.list()->count(), 2);
        panels.projects->select_first_row();
        QCOMPARE(changes, QStringList({QStringLiteral("Alpha <- -")}));

        changes.clear();
        panels.projects->populate_projects({});
        panels.projects->select_first_row();
        QCOMPARE(panels.list()->count(), 0);
        QCOMPARE(changes, QStringList());
    }

    // The folder keeps its shape and takes one colour throughout: the row icon colour (the accent
    // where it reaches 3:1 on the panels; the default brand's dark red does not, so the muted
    // colour), and on a selected row, whose background is the accent, the selected-text colour.
    void folder_icon_is_painted_in_one_readable_colour_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("expected");
        const UIThemeTokens tokens = ThemeTokenTable::built_in_default_dark();
        QTest::newRow("normal row") << int(QIcon::Normal) << tokens.muted;
        QTest::newRow("selected row") << int(QIcon::Selected) << tokens.selected_text;
    }
    void folder_icon_is_painted_in_one_readable_colour()
    {
        QFETCH(int, mode);
        QFETCH(QString, expected);
        test::BuiltInTheme theme;
        Panels panels;
        panels.projects->populate_projects({{QStringLiteral("Alpha"), entries_of(QStringLiteral("Alpha"), 1)}});
        const QImage image = panels.list()
                                 ->item(0)
                                 ->icon()
                                 .pixmap(Cfg::PROJECT_ICON_SIZE, QIcon::Mode(mode))
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        const QColor colour(expected);
        int shape_pixels = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 0)
                    continue;
                ++shape_pixels;
                // Colour channels of faint edge pixels lose precision to premultiplied alpha.
                const int tolerance = 1 + 255 / pixel.alpha();
                QVERIFY2(qAbs(pixel.red() - colour.red()) <= tolerance &&
                             qAbs(pixel.green() - colour.green()) <= tolerance &&
                             qAbs(pixel.blue() - colour.blue()) <= tolerance,
                         qPrintable(pixel.name(QColor::HexArgb) + QStringLiteral(" at ") + QString::number(x) + u',' +
                                    QString::number(y)));
            }
        }
        QVERIFY2(shape_pixels > 0, "the icon is empty");
    }

    void table_panel_configures_header_button_and_table()
    {
        Panels panels;
        const QToolButton *toggle = panels.table->filter_toggle_button();
        QCOMPARE(toggle->objectName(), QStringLiteral("historyFiltersToggle"));
        QVERIFY(toggle->isCheckable());
        QVERIFY(!toggle->isChecked());
        QVERIFY(toggle->autoRaise());
        QCOMPARE(toggle->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(toggle->toolTip(), QStringLiteral("Filters"));
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Filters"));
        QCOMPARE(toggle->iconSize(), QSize(20, 20));

        const QTableView *table = panels.grid();
        QCOMPARE(table->parentWidget(), panels.table.get());
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(table->alternatingRowColors());
        QVERIFY(table->showGrid());
        QVERIFY(table->verticalHeader()->isHidden());
        QCOMPARE(table->verticalHeader()->defaultSectionSize(), 30);
        QVERIFY(!table->horizontalHeader()->highlightSections());
        for (int column = 0; column <= 4; ++column)
            QCOMPARE(table->horizontalHeader()->sectionResizeMode(column), QHeaderView::ResizeToContents);
        // A long absolute path must never push the commit message out of sight.
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(5), QHeaderView::Stretch);
        // Measuring to contents looks at the rows on screen only.
        QCOMPARE(table->horizontalHeader()->resizeContentsPrecision(), 0);
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(6), QHeaderView::Stretch);

        // Header row: the title takes the free width, the button sits at the right.
        const auto *header = qobject_cast<const QBoxLayout *>(panels.table->layout()->itemAt(0)->layout());
        QVERIFY(header);
        QCOMPARE(header->spacing(), Cfg::MAIN_SPACING);
        QCOMPARE(header->itemAt(0)->widget(), panels.table->entries_label());
        QCOMPARE(header->stretch(0), 1);
        QCOMPARE(header->itemAt(1)->widget(), toggle);
        QCOMPARE(header->itemAt(1)->alignment(), Qt::AlignRight);
        QCOMPARE(panels.table->layout()->itemAt(1)->widget(), table);
    }

    void titles_follow_the_project_and_return_to_the_base_title()
    {
        Panels panels;
        QLabel *title = panels.table->entries_label();
        QCOMPARE(panels.table->base_title(), QStringLiteral("Entries"));
        panels.table->set_entries_title_for_project(QStringLiteral("Alpha"));
        QCOMPARE(title->text(), QStringLiteral("Entries - Alpha"));
        panels.table->set_entries_title_for_project(QStringLiteral("Boiler (old)"));
        QCOMPARE(title->text(), QStringLiteral("Entries - Boiler (old)"));
        panels.table->populate_entries(entries_of(QStringLiteral("Boiler (old)"), 3));
        panels.table->clear_entries();
        QCOMPARE(title->text(), QStringLiteral("Entries"));
        QCOMPARE(panels.grid()->model()->rowCount(), 0);
    }

    void entries_fill_one_row_each_in_column_order()
    {
        Panels panels;
        HistoryEntry first = entry(QStringLiteral("Alpha"), QStringLiteral("2.0.0"), QStringLiteral("/data/a.zip"));
        panels.table->populate_entries(entries_of(QStringLiteral("Alpha"), 5));
        panels.table->populate_entries({first, entry(QStringLiteral("Alpha"), QStringLiteral("1.0.0"))});
        QTableView *table = panels.grid();
        QCOMPARE(table->model()->rowCount(), 2);
        const QStringList expected{first.version,     first.timestamp, first.size,          first.ide_type,
                                   first.ide_version, first.path,      first.commit_message};
        for (int column = 0; column < expected.size(); ++column)
            QCOMPARE(table->model()->index(0, column).data().toString(), expected.at(column));
        QCOMPARE(table->model()->index(1, 0).data().toString(), QStringLiteral("1.0.0"));
        QCOMPARE(table->model()->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Path"));
    }

    // A project with thousands of versions hands the view one page of rows; scrolling to the end
    // of what it has brings the next page, until every row is there.
    void rows_arrive_a_page_at_a_time_as_the_view_scrolls()
    {
        Panels panels;
        QVERIFY(panels.show_table());
        panels.table->populate_entries(entries_of(QStringLiteral("Alpha"), 3000));
        QAbstractItemModel *model = panels.grid()->model();
        QCOMPARE(model->rowCount(), Cfg::TABLE_PAGE_ROWS);
        panels.grid()->scrollToBottom();
        QTRY_VERIFY(model->rowCount() > Cfg::TABLE_PAGE_ROWS);
        QVERIFY(model->rowCount() < 3000);
        while (model->canFetchMore(QModelIndex()))
            model->fetchMore(QModelIndex());
        QCOMPARE(model->rowCount(), 3000);
        QCOMPARE(model->index(2999, 0).data().toString(), QStringLiteral("3000"));
    }

    // A long absolute path is shortened in its middle in a column of its own width, with the
    // whole path as the cell's tool tip, so that the commit message stays in sight; so does every
    // other cell text, for the cells the view cuts short.
    void long_paths_are_shortened_in_the_middle_and_shown_whole_in_tool_tips()
    {
        Panels panels;
        QVERIFY(panels.show_table());
        const QString path = QStringLiteral("/home/someone/Documents/Cloud Projects/Storage/") +
                             QString(120, QLatin1Char('x')) + QStringLiteral("/Pump Station/v42/station.zip");
        HistoryEntry first = entry(QStringLiteral("Alpha"), QStringLiteral("42"), path);
        panels.table->populate_entries({first, entry(QStringLiteral("Alpha"), QStringLiteral("41"))});
        QTableView *table = panels.grid();
        QCoreApplication::processEvents();

        const int path_width = table->horizontalHeader()->sectionSize(Cfg::TABLE_PATH_COLUMN);
        QVERIFY(path_width < table->fontMetrics().horizontalAdvance(path));
        // The path and the commit message share what the other columns leave.
        QVERIFY(qAbs(path_width - table->horizontalHeader()->sectionSize(Cfg::TABLE_STRETCH_COLUMN)) <= 1);
        const QRect message = table->visualRect(table->model()->index(0, Cfg::TABLE_STRETCH_COLUMN));
        QVERIFY2(table->viewport()->rect().intersects(message), "the commit message is out of sight");

        // The whole path, then the checksum recorded for the file (none for this entry).
        QCOMPARE(table->model()->index(0, Cfg::TABLE_PATH_COLUMN).data(Qt::ToolTipRole).toString(),
                 path + QStringLiteral("\nSHA-256: none recorded yet"));
        QCOMPARE(table->model()->index(0, 6).data(Qt::ToolTipRole).toString(), first.commit_message);
        QVERIFY(!table->model()->index(1, Cfg::TABLE_PATH_COLUMN).data(Qt::ToolTipRole).isValid());

        // The table paints with a delegate that shortens the Path column in its middle, and only it.
        QVERIFY(qobject_cast<HistoryCellDelegate *>(table->itemDelegate()));
        CellOptionProbe probe(Cfg::TABLE_PATH_COLUMN);
        QCOMPARE(probe.elide_mode_of(table->model()->index(0, Cfg::TABLE_PATH_COLUMN)), Qt::ElideMiddle);
        QCOMPARE(probe.elide_mode_of(table->model()->index(0, Cfg::TABLE_STRETCH_COLUMN)), Qt::ElideRight);
    }

    // What the table draws in a Path cell narrower than the path, with and without the History
    // style sheet: one line, shortened in its middle, its start and its file name both in sight.
    // (A cell that wraps breaks the path at its slashes and shortens the last line at its end.)
    void path_is_drawn_shortened_in_its_middle_data()
    {
        QTest::addColumn<bool>("styled");
        QTest::newRow("platform style") << false;
        QTest::newRow("History style sheet") << true;
    }
    void path_is_drawn_shortened_in_its_middle()
    {
        QFETCH(bool, styled);
        test::BuiltInTheme theme;
        Panels panels;
        if (styled)
            apply_history_styles(panels.table.get());
        QVERIFY(panels.show_table());
        // Without spaces: the drawing hands over a text in one piece only up to a space.
        const QString path = QStringLiteral("/home/someone/Documents/CloudProjects/Storage/") +
                             QString(60, QLatin1Char('x')) + QStringLiteral("/PumpStation/v42/station.zip");
        panels.table->populate_entries({entry(QStringLiteral("Alpha"), QStringLiteral("42"), path)});
        QCoreApplication::processEvents();
        QVERIFY(panels.grid()->horizontalHeader()->sectionSize(Cfg::TABLE_PATH_COLUMN) <
                panels.grid()->fontMetrics().horizontalAdvance(path));

        const QStringList texts = test::drawn_texts(panels.grid()->viewport());
        const auto drawn = std::find_if(texts.cbegin(), texts.cend(), [](const QString &text) {
            return text.startsWith(QStringLiteral("/home")) || text.endsWith(QStringLiteral(".zip"));
        });
        QVERIFY2(drawn != texts.cend(), qPrintable(texts.join(QStringLiteral(" | "))));
        QVERIFY2(drawn->startsWith(QStringLiteral("/home")) && drawn->endsWith(QStringLiteral(".zip")) &&
                     drawn->contains(QChar(0x2026)),
                 qPrintable(*drawn));
    }

    // A column narrower than its padded label, under the History style sheet: the label is
    // shortened at its end, never cut off at both sides, and the header's tool tip tells it whole.
    void narrow_column_labels_are_shortened_with_tool_tips()
    {
        test::BuiltInTheme theme;
        Panels panels;
        apply_history_styles(panels.table.get());
        QVERIFY(panels.show_table());
        panels.table->populate_entries({entry(QStringLiteral("Alpha"), QStringLiteral("42"),
                                              QStringLiteral("/home/someone/Projects/Alpha/42/alpha.zip"))});
        QHeaderView *header = panels.grid()->horizontalHeader();
        QCoreApplication::processEvents();
        // Room for the other columns and some 80 pixels for each of the two that share the rest.
        int others = 2 * panels.grid()->frameWidth();
        for (int column = 0; column < Cfg::TABLE_PATH_COLUMN; ++column)
            others += header->sectionSize(column);
        panels.table->resize(others + 160, 300);
        QCoreApplication::processEvents();

        const QString label = QStringLiteral("Commit Message");
        const int column = Cfg::TABLE_STRETCH_COLUMN;
        QVERIFY2(header->sectionSize(column) <
                     header->fontMetrics().horizontalAdvance(label) + 2 * Cfg::STYLE_ITEM_PADDING_H,
                 qPrintable(QString::number(header->sectionSize(column))));
        const QStringList drawn = test::drawn_texts(header->viewport());
        QVERIFY2(std::any_of(drawn.cbegin(), drawn.cend(),
                             [&](const QString &text) {
                                 return text.size() > 1 && text.endsWith(QChar(0x2026)) &&
                                        label.startsWith(text.chopped(1));
                             }),
                 qPrintable(drawn.join(QStringLiteral(" | "))));

        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QHelpEvent help(QEvent::ToolTip, at, header->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(header->viewport(), &help);
        QCOMPARE(QToolTip::text(), label);
        QToolTip::hideText();
    }

    // Path texts that name nothing on disk are logged once per double click and never opened;
    // blank ones do nothing at all.
    void double_click_without_a_file_opens_nothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("logged");
        QTest::newRow("empty path: nothing logged") << QString() << QString();
        QTest::newRow("only spaces: nothing logged") << QStringLiteral("   ") << QString();
        QTest::newRow("missing file: warning with the trimmed path")
            << QStringLiteral("  /no/such/folder/v1.zip ") << kNotFound.arg(QStringLiteral("/no/such/folder/v1.zip"));
        QTest::newRow("web address text is not a file") << QStringLiteral("https://example.com/v1.zip")
                                                        << kNotFound.arg(QStringLiteral("https://example.com/v1.zip"));
    }
    void double_click_without_a_file_opens_nothing()
    {
        QFETCH(QString, path);
        QFETCH(QString, logged);
        Panels panels;
        QVERIFY(panels.show_table());
        panels.table->populate_entries({entry(QStringLiteral("Alpha"), QStringLiteral("1"), path)});
        log_->mark();

        double_click_cell(panels.grid(), 0, 0);
        double_click_cell(panels.grid(), 0, 5);
        QVERIFY(panels.opened.isEmpty());
        if (logged.isEmpty()) {
            QCOMPARE(log_->records(), QStringList());
        } else {
            QCOMPARE(log_->records(),
                     QStringList({QStringLiteral("WARNING | ") + logged, QStringLiteral("WARNING | ") + logged}));
        }
    }

    // Any cell of a row opens that row's file, always as a local file address: characters that
    // mean something in a web address stay part of the file name.
    void double_click_on_any_column_opens_the_rows_file_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("file_name");
        QTest::newRow("version column") << 0 << QStringLiteral("plain.zip");
        QTest::newRow("size column") << 2 << QStringLiteral("plain.zip");
        QTest::newRow("path column") << 5 << QStringLiteral("plain.zip");
        QTest::newRow("commit message column") << 6 << QStringLiteral("plain.zip");
        QTest::newRow("name with # and ? stays a file name") << 1 << QStringLiteral("v1#notes?x=1.zip");
    }
    void double_click_on_any_column_opens_the_rows_file()
    {
        QFETCH(int, column);
        QFETCH(QString, file_name);
        QTemporaryDir folder;
        const QString other = folder.filePath(QStringLiteral("other.zip"));
        const QString wanted = folder.filePath(file_name);
        for (const QString &path : {other, wanted}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        Panels panels;
        QVERIFY(panels.show_table());
        panels.table->populate_entries(
            {entry(QStringLiteral("Alpha"), QStringLiteral("2"), other),
             entry(QStringLiteral("Alpha"), QStringLiteral("1"), QStringLiteral(" ") + wanted)});

        double_click_cell(panels.grid(), 1, column);
        QCOMPARE(panels.opened.size(), 1);
        const QUrl address = panels.opened.first();
        QCOMPARE(address.scheme(), QStringLiteral("file"));
        QCOMPARE(address.toLocalFile(), wanted);
        QCOMPARE(log_->records(), QStringList());
    }

    // Enter on the current row opens that row's file, as a double click does; with no row
    // current it does nothing.
    void enter_opens_the_current_rows_file_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("current_row"); // -1: none
        QTest::addColumn<int>("opened_row");  // -1: nothing opened
        QTest::newRow("Return on the second row") << int(Qt::Key_Return) << 1 << 1;
        QTest::newRow("keypad Enter on the first row") << int(Qt::Key_Enter) << 0 << 0;
        QTest::newRow("no current row: nothing") << int(Qt::Key_Return) << -1 << -1;
    }
    void enter_opens_the_current_rows_file()
    {
        QFETCH(int, key);
        QFETCH(int, current_row);
        QFETCH(int, opened_row);
        QTemporaryDir folder;
        const QStringList files{folder.filePath(QStringLiteral("first.zip")),
                                folder.filePath(QStringLiteral("second.zip"))};
        for (const QString &path : files) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        Panels panels;
        QVERIFY(panels.show_table());
        panels.table->populate_entries({entry(QStringLiteral("Alpha"), QStringLiteral("2"), files.at(0)),
                                        entry(QStringLiteral("Alpha"), QStringLiteral("1"), files.at(1))});
        panels.grid()->setCurrentIndex(current_row < 0 ? QModelIndex() : panels.grid()->model()->index(current_row, 3));
        panels.grid()->setFocus();

        QTest::keyClick(panels.grid(), Qt::Key(key));

        QCOMPARE(panels.opened,
                 opened_row < 0 ? QList<QUrl>() : QList<QUrl>{QUrl::fromLocalFile(files.at(opened_row))});
    }

    // "Show in Folder" hands the desktop the folder that holds the row's file, never the file.
    void show_in_folder_opens_the_folder_of_the_rows_file_data()
    {
        QTest::addColumn<QString>("path"); // "<dir>" stands for an existing folder
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("opened"); // empty: nothing opened
        QTest::addColumn<QString>("logged");
        QTest::newRow("file in a folder")
            << QStringLiteral("<dir>/Alpha/1/a.zip") << true << QStringLiteral("<dir>/Alpha/1") << QString();
        QTest::newRow("file gone, folder still there: the folder")
            << QStringLiteral(" <dir>/Alpha/1/gone.zip ") << true << QStringLiteral("<dir>/Alpha/1") << QString();
        QTest::newRow("folder gone: a warning")
            << QStringLiteral("<dir>/Beta/9/b.zip") << true << QString()
            << QStringLiteral("WARNING | Cannot show version file in folder; folder not found: <dir>/Beta/9");
        QTest::newRow("no path: the entry is disabled") << QStringLiteral("  ") << false << QString() << QString();
    }
    void show_in_folder_opens_the_folder_of_the_rows_file()
    {
        QFETCH(QString, path);
        QFETCH(bool, enabled);
        QFETCH(QString, opened);
        QFETCH(QString, logged);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("Alpha/1")));
        QFile file(folder.filePath(QStringLiteral("Alpha/1/a.zip")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const auto in_dir = [&folder](QString text) { return text.replace(QStringLiteral("<dir>"), folder.path()); };
        Panels panels;
        QVERIFY(panels.show_table());
        panels.table->populate_entries({entry(QStringLiteral("Alpha"), QStringLiteral("2"), QStringLiteral("/x.zip")),
                                        entry(QStringLiteral("Alpha"), QStringLiteral("1"), in_dir(path))});
        log_->mark();

        QVERIFY(!panels.table->entry_menu_at(QPoint(-5, -5)));
        const QRect cell = panels.grid()->visualRect(panels.grid()->model()->index(1, 6));
        QMenu *menu = panels.table->entry_menu_at(cell.center());
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QAction *show = menu->actions().first();
        QCOMPARE(show->text(), QStringLiteral("Show in Folder"));
        QCOMPARE(show->isEnabled(), enabled);
        show->trigger();

        QCOMPARE(panels.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl::fromLocalFile(in_dir(opened))});
        QCOMPARE(log_->records(), logged.isEmpty() ? QStringList() : QStringList{in_dir(logged)});
    }

    // A relative path counts from the working folder and still reaches the desktop as an
    // absolute file address.
    void relative_path_opens_from_the_working_folder()
    {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("Alpha/1")));
        QFile file(folder.filePath(QStringLiteral("Alpha/1/a.zip")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });
        Panels panels;
        QVERIFY(panels.show_table());
        panels.table->populate_entries(
            {entry(QStringLiteral("Alpha"), QStringLiteral("1"), QStringLiteral("Alpha/1/a.zip"))});
        double_click_cell(panels.grid(), 0, 0);
        QCOMPARE(panels.opened, QList<QUrl>({QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath())}));
    }

    // The window opens and closes the filters panel itself too; the button follows silently, and
    // after the window closed the panel one click opens it again.
    void toggle_button_follows_the_panel_state()
    {
        Panels panels;
        QToolButton *toggle = panels.table->filter_toggle_button();
        const QImage closed_icon = icon_image(QIcon(view_resource_path(QStringLiteral("icons/filter_arrow.png"))),
                                              Cfg::FILTER_TOGGLE_ICON_SIZE);
        const QImage open_icon =
            icon_image(QIcon(view_resource_path(QStringLiteral("icons/down_arrow.png"))), Cfg::FILTER_TOGGLE_ICON_SIZE);
        QVERIFY(!closed_icon.isNull() && !open_icon.isNull() && closed_icon != open_icon);
        QCOMPARE(icon_image(toggle->icon(), Cfg::FILTER_TOGGLE_ICON_SIZE), closed_icon);
        QSignalSpy toggled(panels.table.get(), &HistoryTablePanel::filters_toggled);
        panels.table->show();
        QVERIFY(QTest::qWaitForWindowExposed(panels.table.get()));

        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.at(0).at(0).toBool(), true);
        panels.table->set_filter_panel_open(true); // the window answers the click
        QVERIFY(toggle->isChecked());
        QCOMPARE(icon_image(toggle->icon(), Cfg::FILTER_TOGGLE_ICON_SIZE), open_icon);

        panels.table->set_filter_panel_open(false); // the window's apply step closes the panel
        QVERIFY(!toggle->isChecked());
        QCOMPARE(icon_image(toggle->icon(), Cfg::FILTER_TOGGLE_ICON_SIZE), closed_icon);
        QCOMPARE(toggled.count(), 1);

        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(toggled.count(), 2);
        QCOMPARE(toggled.at(1).at(0).toBool(), true);
    }

    void missing_toggle_icons_leave_the_button_without_icon()
    {
        test::BuiltInTheme theme; // an empty view resource folder
        Panels panels;
        QVERIFY(panels.table->filter_toggle_button()->icon().isNull());
        panels.table->set_filter_panel_open(true);
        QVERIFY(panels.table->filter_toggle_button()->icon().isNull());
        QVERIFY(panels.table->filter_toggle_button()->isChecked());
    }
};

QTEST_MAIN(TestHistoryPanels)
#include "test_history_panels.moc"
