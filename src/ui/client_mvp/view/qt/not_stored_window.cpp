/*
 * Shows the versions the presenter reports as not stored, in a six-column table under a summary
 * line, with a status text and two buttons below. The constructor builds the widgets from the
 * schema through the renderer, lays them out, styles them and fills the table once; after that,
 * every `changed` signal of the presenter refills it through show_rows. A real opening and
 * refresh_after_sync while shown both ask the presenter to reload. set_sync_available and retry
 * share the status label: retry puts the presenter's answer there, and a sync that becomes
 * available again empties it.
 */
#include "ui/client_mvp/view/qt/not_stored_window.h"

#include "ui/client_mvp/presenter/not_stored_presenter.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

namespace nolvar {

namespace {

// The order of the cells array in show_rows; kCause is the one stretched column and kAttempts the
// one aligned right.
enum Column { kProject, kVersion, kFile, kCause, kAttempts, kNextTry };

// Columns other than the cause give up width beyond this, so that a long file name does not leave
// the cause a sliver; the whole text is in the cell's tool tip.
constexpr int kMaxFittedColumnWidth = 240;

// %1 to %9 follow the order of the arg call: bg, text, muted, panel, border, accent, selected
// text, panel_alt, then the focus mark colour.
QString not_stored_style_sheet(const UIThemeTokens &theme)
{
    return QStringLiteral("QWidget { background: %1; color: %2; font-size: 13px; }\n"
                          "QLabel { color: %3; }\n"
                          "QLabel#summary_label { color: %2; font-weight: 600; }\n"
                          "QTableWidget { background: %4; color: %2; border: 1px solid %5; border-radius: 6px; "
                          "gridline-color: %5; selection-background-color: %6; selection-color: %7; }\n"
                          "QHeaderView::section { background: %8; color: %2; border: none; border-bottom: 1px solid "
                          "%5; border-right: 1px solid %5; padding: 4px 8px; font-weight: 600; }\n"
                          "QTableWidget::item { padding: 2px 6px; }\n"
                          "QPushButton { min-height: 30px; border: 1px solid %5; border-radius: 6px; "
                          "background: %4; color: %2; padding: 0 12px; }\n"
                          "QPushButton:hover { background: %6; border-color: %6; color: %7; }\n"
                          "QPushButton:disabled { color: %3; }\n"
                          "QPushButton:focus, QTableWidget:focus { border-color: %9; }\n")
        .arg(theme.bg, theme.text, theme.muted, theme.panel, theme.border, theme.accent, theme.selected_text,
             theme.panel_alt, focus_mark_color(theme));
}

// Wide enough for every column of a typical row; never wider or taller than the screen it opens on
// (at 150 % a 1280 x 800 screen is 853 x 533).
QSize opening_size()
{
    // boundedTo keeps the smaller of each dimension: with 853 x 533 available, room is 810 x 506
    // and the window opens at 810 x 420.
    const QSize wanted(900, 420);
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen the wanted size is used unbounded.
    if (!screen)
        return wanted;
    const QSize room = screen->availableGeometry().size() * 0.95;
    return wanted.boundedTo(room);
}

} // namespace

NotStoredWindow::NotStoredWindow(NotStoredPresenter &presenter, const std::optional<WindowSchema> &recipe,
                                 QWidget *parent)
    : QDialog(parent), presenter_(presenter)
{
    // The five lookups below name components of this schema, so a recipe must provide all of them.
    const WindowSchema schema = recipe ? *recipe : not_stored_schema();
    renderer_.make_all(schema);
    summary_label_ = renderer_.get_as<QLabel>(QStringLiteral("summary_label"));
    table_ = renderer_.get_as<QTableWidget>(QStringLiteral("not_stored_table"));
    retry_button_ = renderer_.get_as<QPushButton>(QStringLiteral("retry_button"));
    open_logs_button_ = renderer_.get_as<QPushButton>(QStringLiteral("open_logs_button"));
    retry_status_label_ = renderer_.get_as<QLabel>(QStringLiteral("retry_status_label"));

    setWindowTitle(schema.title);
    setWindowIcon(themed_app_icon());
    resize(opening_size());
    setWindowFlags(windowFlags() | Qt::Window);

    // The table is laid out before show_rows fills it with whatever the presenter holds now,
    // before any reload.
    build_layout();
    apply_style_sheet();
    show_rows();

    // Connected after the first fill; each later change of the presenter refills the whole table.
    connect(&presenter_, &NotStoredPresenter::changed, this, &NotStoredWindow::show_rows);
    connect(retry_button_, &QPushButton::clicked, this, &NotStoredWindow::retry);
    connect(open_logs_button_, &QPushButton::clicked, this, &NotStoredWindow::open_logs_requested);
}

NotStoredWindow::~NotStoredWindow() = default;

void NotStoredWindow::build_layout()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    summary_label_->setWordWrap(true);
    layout->addWidget(summary_label_);

    // Read-only, whole-row and single selection; Tab leaves the table instead of walking its
    // cells.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setTabKeyNavigation(false);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->setVisible(false);
    // Every column is sized by fit_columns or by the user, except the cause, which takes the width
    // left over.
    table_->horizontalHeader()->setStretchLastSection(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setSectionResizeMode(kCause, QHeaderView::Stretch);
    layout->addWidget(table_, 1);

    auto *button_row = new QHBoxLayout();
    // Stretch 1 lets the status text take the row's free width and pushes the buttons to the
    // right.
    retry_status_label_->setWordWrap(true);
    button_row->addWidget(retry_status_label_, 1);
    button_row->addWidget(retry_button_);
    button_row->addWidget(open_logs_button_);
    layout->addLayout(button_row);

    table_->setAccessibleName(QStringLiteral("Versions not stored"));
    summary_label_->setAccessibleName(QStringLiteral("Summary"));
    // The accessible names repeat the captions the schema gave the buttons.
    retry_button_->setAccessibleName(retry_button_->text());
    retry_button_->setAccessibleDescription(
        QStringLiteral("Starts a sync that tries every version listed here at once"));
    open_logs_button_->setAccessibleName(open_logs_button_->text());
    retry_status_label_->setAccessibleName(QStringLiteral("Retry status"));
    // Tab goes from the table to Retry Now, then to Open Logs.
    setTabOrder(table_, retry_button_);
    setTabOrder(retry_button_, open_logs_button_);
}

void NotStoredWindow::apply_style_sheet()
{
    setStyleSheet(not_stored_style_sheet(resolve_ui_theme()));
}

void NotStoredWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A restored minimised window still shows what it read; only a real opening reads again.
    if (!event->spontaneous())
        presenter_.reload();
}

void NotStoredWindow::refresh_after_sync()
{
    // A hidden window does not read; its next real opening reloads through showEvent.
    if (isVisible())
        presenter_.reload();
}

void NotStoredWindow::set_sync_available(bool available)
{
    // While a sync runs, the running note appears only over an empty label, so an outcome retry
    // has just shown stays readable.
    retry_button_->setEnabled(available);
    if (!available && retry_status_label_->text().isEmpty())
        retry_status_label_->setText(NotStoredPresenter::sync_running_note());
    // Once the sync has ended, the list read after it tells how it went.
    if (available)
        retry_status_label_->clear();
}

void NotStoredWindow::retry()
{
    // The text retry_now returns is shown as it is, as the outcome of the click.
    retry_status_label_->setText(presenter_.retry_now());
}

void NotStoredWindow::show_rows()
{
    summary_label_->setText(presenter_.summary());
    const QList<NotStoredRow> &rows = presenter_.rows();
    // Repaints are held back until the refill is done; sorting is off so that setItem puts each
    // cell at the row and column given.
    table_->setUpdatesEnabled(false);
    table_->setSortingEnabled(false);
    // Rows beyond the new count are dropped; setItem replaces any item already in a cell.
    table_->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const NotStoredRow &shown = rows.at(row);
        const QString cells[] = {shown.project, shown.version, shown.file, shown.cause, shown.attempts, shown.next_try};
        for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // The tool tip holds the whole text, since the table shortens cells in the middle.
            item->setToolTip(cells[column]);
            if (column == kAttempts)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(row, column, item);
        }
    }
    // Column widths are fitted to the new rows before repainting resumes.
    fit_columns();
    table_->setUpdatesEnabled(true);
}

void NotStoredWindow::fit_columns()
{
    QHeaderView *header = table_->horizontalHeader();
    // The cause is left out because it stretches; the others fit their contents but at most 240
    // pixels, so a file name needing 400 gets 240.
    for (const int column : {kProject, kVersion, kFile, kAttempts, kNextTry}) {
        table_->resizeColumnToContents(column);
        header->resizeSection(column, std::min(header->sectionSize(column), kMaxFittedColumnWidth));
    }
}

} // namespace nolvar
