#include "ui/client_mvp/view/qt/projects_view/history_projects_panel.h"

#include "ui/client_mvp/view/qt/projects_view/viewport_width_delegate.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QAbstractItemView>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace nolvar {

namespace {

// Beside the name and the icon a row holds the style sheet's item padding on both sides, the gap
// between icon and text, and the view's own margins.
constexpr int kRowChrome = 2 * HistoryWindowUiConfig::STYLE_ITEM_PADDING_H + 16;

} // namespace

HistoryProjectsPanel::HistoryProjectsPanel(QLabel *projects_label, QListWidget *project_list,
                                           const HistoryWindowUiConfig &config, QWidget *parent)
    : QWidget(parent), projects_label_(projects_label), project_list_(project_list)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(config.PANEL_SPACING);
    layout->addWidget(projects_label_);
    layout->addWidget(project_list_);

    project_list_->setIconSize(config.PROJECT_ICON_SIZE);
    project_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    project_list_->setObjectName(config.OBJECT_NAME_LEFT_PROJECT_LIST);
    // The panel gives up width to the entries table: a name longer than the panel is wide takes
    // more lines, so that it still shows whole, and the list never scrolls sideways.
    project_list_->setWordWrap(true);
    new ViewportWidthDelegate(project_list_, ViewportWidthDelegate::Fit::Wrap,
                              2 * config.STYLE_ITEM_PADDING_H); // the list owns it
    project_list_->setAccessibleName(projects_label_->text());
    projects_label_->setBuddy(project_list_);

    connect(project_list_, &QListWidget::currentItemChanged, this, &HistoryProjectsPanel::project_selection_changed);
}

QString HistoryProjectsPanel::project_row_text(const QString &project, qsizetype entry_count)
{
    return project + QStringLiteral(" (") + QString::number(entry_count) + u')';
}

QList<HistoryListing::ProjectCount> HistoryProjectsPanel::counts_of(const GroupedHistory &history_by_project)
{
    QList<HistoryListing::ProjectCount> counts;
    counts.reserve(history_by_project.size());
    for (const auto &[project, entries] : history_by_project)
        counts.append({project, entries.size()});
    return counts;
}

void HistoryProjectsPanel::populate_projects(const GroupedHistory &history_by_project)
{
    populate_project_counts(counts_of(history_by_project));
}

void HistoryProjectsPanel::populate_project_counts(const QList<HistoryListing::ProjectCount> &projects)
{
    const QIcon icon = accent_folder_icon();
    const QSignalBlocker blocker(project_list_);
    // Painting and layout wait until every row is in: a history of hundreds of projects fills
    // in one pass instead of one relayout per row.
    project_list_->setUpdatesEnabled(false);
    project_list_->clear();
    for (const auto &[project, versions] : projects) {
        auto *item = new QListWidgetItem(icon, project_row_text(project, versions));
        // The panel is narrow and elides long names: the tool tip tells the row whole.
        item->setToolTip(item->text());
        item->setData(Qt::UserRole, project);
        project_list_->addItem(item); // the list owns the item
    }
    project_list_->setUpdatesEnabled(true);
}

void HistoryProjectsPanel::update_project_counts(const GroupedHistory &history_by_project)
{
    update_project_counts(counts_of(history_by_project));
}

void HistoryProjectsPanel::update_project_counts(const QList<HistoryListing::ProjectCount> &projects)
{
    QHash<QString, qint64> listed;
    for (const auto &[project, versions] : projects)
        listed.insert(project, versions);
    const QSignalBlocker blocker(project_list_);
    QSet<QString> shown;
    for (int row = project_list_->count() - 1; row >= 0; --row) {
        QListWidgetItem *item = project_list_->item(row);
        const QString project = item->data(Qt::UserRole).toString();
        const auto found = listed.constFind(project);
        if (found == listed.constEnd()) {
            delete project_list_->takeItem(row);
            continue;
        }
        shown.insert(project);
        if (const QString text = project_row_text(project, *found); item->text() != text) {
            item->setText(text);
            item->setToolTip(text);
        }
    }
    int added = 0;
    for (const auto &[project, versions] : projects) {
        if (shown.contains(project))
            continue;
        auto *item = new QListWidgetItem(accent_folder_icon(), project_row_text(project, versions));
        item->setToolTip(item->text());
        item->setData(Qt::UserRole, project);
        project_list_->insertItem(added++, item); // the list owns the item
    }
}

void HistoryProjectsPanel::select_first_row()
{
    if (project_list_->count() > 0)
        project_list_->setCurrentRow(0);
}

// The accent where it stands out on the panel, else the muted colour; on a selected row, whose
// background is the accent, the selected-text colour, so that the icon never melts into it.
QIcon HistoryProjectsPanel::accent_folder_icon() const
{
    const UIThemeTokens tokens = resolve_ui_theme();
    const QIcon folder = project_list_->style()->standardIcon(QStyle::SP_DirIcon, nullptr, project_list_);
    const QPixmap shape = folder.pixmap(project_list_->iconSize());
    if (shape.isNull())
        return folder;
    QIcon icon(tinted_pixmap(shape, QColor(row_icon_color(tokens))));
    icon.addPixmap(tinted_pixmap(shape, QColor(tokens.selected_text)), QIcon::Selected);
    return icon;
}

int HistoryProjectsPanel::width_for_names() const
{
    const QFontMetrics metrics = project_list_->fontMetrics();
    int widest = 0;
    for (int row = 0; row < project_list_->count(); ++row)
        widest = std::max(widest, metrics.horizontalAdvance(project_list_->item(row)->text()));
    const int scroll_bar = project_list_->verticalScrollBar()->sizeHint().width();
    return widest + project_list_->iconSize().width() + kRowChrome + 2 * project_list_->frameWidth() + scroll_bar;
}

} // namespace nolvar
