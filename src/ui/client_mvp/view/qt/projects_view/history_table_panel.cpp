#include "ui/client_mvp/view/qt/projects_view/history_table_panel.h"

#include "helpers/logger.h"
#include "ui/client_mvp/desktop/resource_paths.h"
#include "ui/client_mvp/view/qt/projects_view/history_cell_delegate.h"
#include "ui/client_mvp/view/qt/projects_view/history_header_view.h"
#include "ui/client_mvp/view/qt/projects_view/history_table_model.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace nolvar {

namespace {

QIcon view_icon(const QString &file_name)
{
    // A missing file gives a null icon (QIcon of a missing file would not be null): the button
    // then shows no icon, and nothing is reported.
    const QString path = view_resource_path(QStringLiteral("icons/") + file_name);
    return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

QStringList header_texts(const QTableWidget &table)
{
    QStringList texts;
    for (int column = 0; column < table.columnCount(); ++column) {
        const QTableWidgetItem *item = table.horizontalHeaderItem(column);
        texts.append(item ? item->text() : QString());
    }
    return texts;
}

void open_with_desktop(const QUrl &file_address)
{
    // Whether the desktop found an application is not ours to report: the user sees it.
    QDesktopServices::openUrl(file_address);
}

} // namespace

HistoryTablePanel::HistoryTablePanel(QLabel *entries_label, QTableWidget *schema_table,
                                     const HistoryWindowUiConfig &config, QWidget *parent)
    : QWidget(parent), config_(config), entries_label_(entries_label),
      entries_model_(new HistoryTableModel(header_texts(*schema_table), config.TABLE_PAGE_ROWS, this)),
      entries_table_(new QTableView(this)), filter_toggle_(new QToolButton(this)),
      collapsed_icon_(view_icon(config.FILTER_ICON_COLLAPSED_FILE)),
      expanded_icon_(view_icon(config.FILTER_ICON_EXPANDED_FILE)), base_title_(entries_label->text()),
      open_file_(&open_with_desktop)
{
    entries_table_->setObjectName(schema_table->objectName());
    entries_table_->setModel(entries_model_);
    // The schema's table was only the description of the columns: it is ours to end.
    delete schema_table;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(config_.PANEL_SPACING);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(config_.MAIN_SPACING);
    header->addWidget(entries_label_, 1);
    // A long project name must not hold the window wider than a small screen: the title takes
    // the width the row leaves and is shortened to it.
    entries_label_->setSizePolicy(QSizePolicy::Ignored, entries_label_->sizePolicy().verticalPolicy());
    entries_label_->installEventFilter(this);
    title_ = base_title_;
    header->addWidget(filter_toggle_, 0, Qt::AlignRight);

    configure_filter_toggle();
    configure_table();

    layout->addLayout(header);
    layout->addWidget(entries_table_);
}

void HistoryTablePanel::configure_filter_toggle()
{
    filter_toggle_->setObjectName(config_.OBJECT_NAME_FILTER_TOGGLE);
    filter_toggle_->setCheckable(true);
    filter_toggle_->setAutoRaise(true);
    filter_toggle_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    filter_toggle_->setToolTip(QStringLiteral("Filters"));
    filter_toggle_->setAccessibleName(QStringLiteral("Filters"));
    filter_toggle_->setIconSize(config_.FILTER_TOGGLE_ICON_SIZE);
    filter_toggle_->setIcon(collapsed_icon_);
    filter_toggle_->setChecked(false);
    connect(filter_toggle_, &QToolButton::toggled, this, &HistoryTablePanel::filters_toggled);
}

void HistoryTablePanel::configure_table()
{
    QTableView *table = entries_table_;
    table->setItemDelegate(new HistoryCellDelegate(config_.TABLE_PATH_COLUMN, table)); // the table owns it
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setAlternatingRowColors(true);
    table->setShowGrid(true);
    // One line per cell: a wrapped path breaks at its slashes and loses its end below the row,
    // and the delegate's middle elision never comes into play.
    table->setWordWrap(false);
    // The view owns the header it is given.
    auto *header = new HistoryHeaderView(Qt::Horizontal, config_.STYLE_ITEM_PADDING_H, table);
    header->setSectionsClickable(true);
    table->setHorizontalHeader(header);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(config_.TABLE_ROW_HEIGHT);
    QHeaderView *columns = table->horizontalHeader();
    columns->setHighlightSections(false);
    // Only the rows on screen are measured, however many the project has.
    columns->setResizeContentsPrecision(0);
    for (const int column : config_.TABLE_RESIZE_TO_CONTENTS_COLUMNS)
        columns->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    columns->setMinimumSectionSize(config_.TABLE_SHARED_COLUMN_MIN_WIDTH);
    columns->setSectionResizeMode(config_.TABLE_PATH_COLUMN, QHeaderView::Stretch);
    columns->setSectionResizeMode(config_.TABLE_STRETCH_COLUMN, QHeaderView::Stretch);
    columns->moveSection(columns->visualIndex(config_.TABLE_PATH_COLUMN), config_.TABLE_PATH_VISUAL_INDEX);
    table->setAccessibleName(base_title_);
    connect(table, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { open_version_file_for_cell(index.row(), index.column()); });
    connect(entries_model_, &QAbstractItemModel::rowsInserted, this,
            &HistoryTablePanel::keep_rows_on_screen_after_insert);
    table->installEventFilter(this);
    configure_entry_menu();
}

void HistoryTablePanel::configure_entry_menu()
{
    entry_menu_ = new QMenu(this);
    show_in_folder_action_ = entry_menu_->addAction(QStringLiteral("Show in Folder"));
    connect(show_in_folder_action_, &QAction::triggered, this,
            [this] { show_version_file_in_folder(entry_menu_row_); });
    entries_table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(entries_table_, &QWidget::customContextMenuRequested, this, &HistoryTablePanel::pop_up_entry_menu);
}

QMenu *HistoryTablePanel::entry_menu_at(const QPoint &position)
{
    const QModelIndex index = entries_table_->indexAt(position);
    if (!index.isValid())
        return nullptr;
    entry_menu_row_ = index.row();
    show_in_folder_action_->setEnabled(!version_path_of_row(entry_menu_row_).isEmpty());
    return entry_menu_;
}

void HistoryTablePanel::pop_up_entry_menu(const QPoint &position)
{
    // Item views report the position in their viewport's coordinates.
    if (QMenu *menu = entry_menu_at(position))
        menu->popup(entries_table_->viewport()->mapToGlobal(position));
}

int HistoryTablePanel::width_for_columns() const
{
    const QHeaderView *columns = entries_table_->horizontalHeader();
    int width = 2 * entries_table_->frameWidth();
    for (int column = 0; column < columns->count(); ++column) {
        const bool shared = column == config_.TABLE_PATH_COLUMN || column == config_.TABLE_STRETCH_COLUMN;
        width += shared ? config_.TABLE_SHARED_COLUMN_ROOM : columns->sectionSize(column);
    }
    if (const QScrollBar *bar = entries_table_->verticalScrollBar(); bar->isVisibleTo(entries_table_))
        width += bar->width();
    return width;
}

// The Path and the Commit Message share what the other columns leave in equal parts, so the
// Path ends at before + (width - before - after) / 2, which must be left of the covered part.
int HistoryTablePanel::width_to_show_path_beside(int covered) const
{
    const QHeaderView *columns = entries_table_->horizontalHeader();
    int before = entries_table_->frameWidth();
    int after = entries_table_->frameWidth();
    bool past_path = false;
    for (int visual = 0; visual < columns->count(); ++visual) {
        const int column = columns->logicalIndex(visual);
        if (column == config_.TABLE_PATH_COLUMN || column == config_.TABLE_STRETCH_COLUMN) {
            past_path = past_path || column == config_.TABLE_PATH_COLUMN;
            continue;
        }
        (past_path ? after : before) += columns->sectionSize(column);
    }
    if (const QScrollBar *bar = entries_table_->verticalScrollBar(); bar->isVisibleTo(entries_table_))
        after += bar->width();
    return std::max(before - after + 2 * covered, before + after + 2 * config_.TABLE_PATH_BESIDE_OVERLAY_ROOM);
}

void HistoryTablePanel::set_covered_width(int covered)
{
    const int before = covered_;
    covered_ = std::max(0, covered);
    QHeaderView *columns = entries_table_->horizontalHeader();
    if (covered_ == 0) {
        if (before != 0)
            columns->setSectionResizeMode(config_.TABLE_PATH_COLUMN, QHeaderView::Stretch);
        return;
    }
    columns->setSectionResizeMode(config_.TABLE_PATH_COLUMN, QHeaderView::Fixed);
    fit_path_beside_cover();
}

void HistoryTablePanel::fit_path_beside_cover()
{
    QHeaderView *columns = entries_table_->horizontalHeader();
    const int start = columns->sectionPosition(config_.TABLE_PATH_COLUMN);
    const int in_sight = entries_table_->viewport()->width() - (covered_ - entries_table_->frameWidth());
    const int width = std::max(config_.TABLE_SHARED_COLUMN_MIN_WIDTH, in_sight - start);
    if (columns->sectionSize(config_.TABLE_PATH_COLUMN) != width)
        columns->resizeSection(config_.TABLE_PATH_COLUMN, width);
}

QString HistoryTablePanel::version_path_of_row(int row) const
{
    return entries_model_->index(row, config_.TABLE_PATH_COLUMN).data().toString().trimmed();
}

// Newer versions arrive above the rows the user is looking at: unless the view is at the top,
// where the newest rows belong in sight, it moves down with them.
void HistoryTablePanel::keep_rows_on_screen_after_insert(const QModelIndex &, int first, int last)
{
    QScrollBar *bar = entries_table_->verticalScrollBar();
    if (first != 0 || bar->value() == 0)
        return;
    const int rows = last - first + 1;
    const bool per_pixel = entries_table_->verticalScrollMode() == QAbstractItemView::ScrollPerPixel;
    bar->setValue(bar->value() + (per_pixel ? rows * entries_table_->verticalHeader()->defaultSectionSize() : rows));
}

void HistoryTablePanel::show_version_file_in_folder(int row)
{
    const QString path = version_path_of_row(row);
    if (path.isEmpty())
        return;
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir()) {
        Logger::named(QStringLiteral("nolvar_sync"))
            ->warning(QStringLiteral("Cannot show version file in folder; folder not found: %s"), folder.filePath());
        return;
    }
    open_file_(QUrl::fromLocalFile(folder.absoluteFilePath()));
}

void HistoryTablePanel::show_title(const QString &title)
{
    title_ = title;
    fit_title();
}

// Shortened only while on screen, where the label has its real width; the tool tip tells the
// title whole whenever it is shortened.
void HistoryTablePanel::fit_title()
{
    const int width = entries_label_->contentsRect().width();
    const QFontMetrics metrics = entries_label_->fontMetrics();
    const bool fits = !entries_label_->isVisible() || metrics.horizontalAdvance(title_) <= width;
    entries_label_->setText(fits ? title_ : metrics.elidedText(title_, Qt::ElideRight, width));
    entries_label_->setToolTip(fits ? QString() : title_);
}

bool HistoryTablePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == entries_label_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fit_title();
    if (watched == entries_table_ && event->type() == QEvent::Resize && covered_ > 0)
        fit_path_beside_cover();
    if (watched == entries_table_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const QModelIndex current = entries_table_->currentIndex();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
            open_version_file_for_cell(current.row(), current.column());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HistoryTablePanel::set_filter_panel_open(bool open)
{
    const QSignalBlocker blocker(filter_toggle_);
    filter_toggle_->setIcon(open ? expanded_icon_ : collapsed_icon_);
    filter_toggle_->setChecked(open);
}

void HistoryTablePanel::clear_entries()
{
    entries_model_->set_entries({});
    show_title(base_title_);
}

void HistoryTablePanel::set_entries_title_for_project(const QString &project)
{
    show_title(base_title_ + QStringLiteral(" - ") + project);
}

void HistoryTablePanel::populate_entries(const QList<HistoryEntry> &entries)
{
    entries_model_->set_entries(entries);
}

void HistoryTablePanel::show_entry_pages(HistoryPageSource source, qint64 total_rows)
{
    entries_model_->set_source(std::move(source), total_rows);
}

void HistoryTablePanel::add_newest_entries(const QList<HistoryEntry> &entries)
{
    entries_model_->insert_newest(entries);
}

void HistoryTablePanel::set_desktop_file_opener(DesktopFileOpener opener)
{
    open_file_ = opener ? std::move(opener) : DesktopFileOpener(&open_with_desktop);
}

void HistoryTablePanel::open_version_file_for_cell(int row, int /*column*/)
{
    const QString path = version_path_of_row(row);
    if (path.isEmpty())
        return;
    const QFileInfo file(path);
    if (!file.exists()) {
        Logger::named(QStringLiteral("nolvar_sync"))
            ->warning(QStringLiteral("Cannot open version file; path not found: %s"), path);
        return;
    }
    // Only ever a file address: a path text such as "https://..." or one with "#" or "?" in it
    // must name a file on disk, never a web page or a command for the desktop to run.
    open_file_(QUrl::fromLocalFile(file.absoluteFilePath()));
}

} // namespace nolvar
