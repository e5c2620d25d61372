#pragma once

#include "ui/client_mvp/model/entities.h"
#include "ui/client_mvp/presenter/history_listing.h"

#include <QList>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace nolvar {

// Receives the history sync policy record the History window built from its controls.
using FiltersAppliedCallback = std::function<void(const QVariantMap &policy)>;

// What the History window controller needs of the History window. The controller calls every
// operation on the UI thread only, and the window calls the callback on the UI thread.
//
// A QWidget-based window implements show() and isVisible() by forwarding to QWidget's own:
//     void show() override { QWidget::show(); }
//     bool isVisible() const override { return QWidget::isVisible(); }
class HistoryWindowContract {
public:
    virtual ~HistoryWindowContract() = default;

    // Stores the receiver of policy records (the controller sets it once, at construction).
    // The window calls it with its current policy each time it applies its filters: when the
    // user applies them, and at the end of every set_history.
    virtual void set_filters_applied_callback(FiltersAppliedCallback callback) = 0;

    // Replaces the IDE and vendor choices. The i-th id belongs to the i-th name.
    virtual void set_filter_options(const QStringList &ides, const QStringList &vendors, const QStringList &ide_ids,
                                    const QStringList &vendor_ids) = 0;

    // Replaces the project choices: project option records (maps of the seven texts "id", "name",
    // "vendor_id", "ide_config_id", "vendor_name", "ide_name", "updated_time") or plain names.
    virtual void set_filter_projects(const QVariantList &projects) = 0;

    // Shows a stored history sync policy record in the filter controls.
    virtual void apply_sync_policy(const QVariantMap &policy) = 0;

    // Replaces the projects and entries shown.
    virtual void set_history(const QList<HistoryEntry> &entries) = 0;

    // Adds entries newer than every one shown (newest first), as a sync stores them: the counts
    // and the shown project's rows grow, and the selection, scroll position and the filter
    // controls' edits stay as they are.
    virtual void add_newer_history(const QList<HistoryEntry> &entries) = 0;

    // Replaces the projects and entries shown with those `listing` reads; the window keeps it and
    // reads only the rows it shows.
    virtual void set_history_listing(std::shared_ptr<HistoryListing> listing) = 0;
    // The listing's history changed (a sync stored or removed versions): the counts and the shown
    // project's rows follow it, and the selection, scroll position and the filter controls' edits
    // stay as they are.
    virtual void refresh_history_listing() = 0;

    // Makes the window visible; an already visible window stays where it is.
    virtual void show() = 0;
    virtual bool isVisible() const = 0;
};

} // namespace nolvar
