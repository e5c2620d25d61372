/*
 * Gives the History window's interface a plain text window. The filter setters accept their
 * arguments and do nothing. set_history() sums up the entries in one line of text.
 */
#include "ui/client_mvp/view/qt/projects_view/placeholder_history_window.h"

#include "ui/client_mvp/presenter/history_presenter.h"

namespace nolvar {

PlaceholderHistoryWindow::PlaceholderHistoryWindow(QWidget *parent)
    : PlaceholderWindow(QStringLiteral("History"), QStringLiteral("No versions stored yet."), parent)
{
}

void PlaceholderHistoryWindow::set_filters_applied_callback(FiltersAppliedCallback /*callback*/)
{
}

void PlaceholderHistoryWindow::set_filter_options(const QStringList & /*ides*/, const QStringList & /*vendors*/,
                                                  const QStringList & /*ide_ids*/, const QStringList & /*vendor_ids*/)
{
}

void PlaceholderHistoryWindow::set_filter_projects(const QVariantList & /*projects*/)
{
}

void PlaceholderHistoryWindow::apply_sync_policy(const QVariantMap & /*policy*/)
{
}

void PlaceholderHistoryWindow::set_history(const QList<HistoryEntry> &entries)
{
    // An empty list puts back the same text the constructor starts with.
    if (entries.isEmpty()) {
        set_text(QStringLiteral("No versions stored yet."));
        return;
    }
    // Counts projects by the size of the presenter's grouping of the entries; for example 7
    // entries grouped under 3 projects read "7 stored versions in 3 projects.".
    const qsizetype projects = HistoryPresenter::group_by_project(entries).size();
    set_text(QStringLiteral("%1 stored versions in %2 projects.").arg(entries.size()).arg(projects));
}

} // namespace nolvar
