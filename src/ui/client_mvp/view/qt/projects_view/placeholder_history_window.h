#pragma once

#include "ui/client_mvp/view/qt/placeholder_window.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_contract.h"

namespace nolvar {

// Stands in for the History window until it lands: a plain window titled "History" that says how
// much history is stored. It has no filter controls, so it never applies a policy and never calls
// the filters-applied callback; the stored policy therefore stays as it is.
class PlaceholderHistoryWindow : public PlaceholderWindow, public HistoryWindowContract {
    Q_OBJECT

public:
    explicit PlaceholderHistoryWindow(QWidget *parent = nullptr);

    void set_filters_applied_callback(FiltersAppliedCallback callback) override;
    void set_filter_options(const QStringList &ides, const QStringList &vendors, const QStringList &ide_ids,
                            const QStringList &vendor_ids) override;
    void set_filter_projects(const QVariantList &projects) override;
    void apply_sync_policy(const QVariantMap &policy) override;
    void set_history(const QList<HistoryEntry> &entries) override;
    void show() override { QWidget::show(); }
    bool isVisible() const override { return QWidget::isVisible(); }
};

} // namespace nolvar
