#pragma once

#include "ui/client_mvp/model/ui_schema.h"
#include "ui/client_mvp/view/qt/renderer.h"

#include <QDialog>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace nolvar {

class NotStoredPresenter;

// Lists the versions a sync set aside after they failed, one row each (project, version, file,
// cause, attempts, next try), with "Retry Now" and "Open Logs". Reads through its presenter when it
// opens and after each sync while it is shown, never on the UI thread; the rows of the last read
// stay until the next one is in. Retry Now is available when Sync Now is (no sync running). Built
// once from its schema and kept: closing it only hides it. UI thread only.
class NotStoredWindow : public QDialog {
    Q_OBJECT

public:
    // The presenter must outlive the window. `recipe`, when given, replaces the Not Stored schema;
    // it must hold the five components the window looks up.
    explicit NotStoredWindow(NotStoredPresenter &presenter, const std::optional<WindowSchema> &recipe = std::nullopt,
                             QWidget *parent = nullptr);
    ~NotStoredWindow() override;

    // A sync ended: reads again while shown.
    void refresh_after_sync();
    // Whether a sync can start now (the tray's Sync Now is enabled).
    void set_sync_available(bool available);

    QLabel *summary_label() const { return summary_label_; }
    QTableWidget *table() const { return table_; }
    QPushButton *retry_button() const { return retry_button_; }
    QPushButton *open_logs_button() const { return open_logs_button_; }
    QLabel *retry_status_label() const { return retry_status_label_; }

signals:
    void open_logs_requested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build_layout();
    void apply_style_sheet();
    void show_rows();
    void fit_columns();
    void retry();

    NotStoredPresenter &presenter_;
    QtSchemaRenderer renderer_;
    // The widgets below are children of this window once laid out.
    QLabel *summary_label_ = nullptr;
    QTableWidget *table_ = nullptr;
    QPushButton *retry_button_ = nullptr;
    QPushButton *open_logs_button_ = nullptr;
    QLabel *retry_status_label_ = nullptr;
};

} // namespace nolvar
