#pragma once

#include "ui/client_mvp/model/ui_schema.h"
#include "ui/client_mvp/presenter/action_status_hold.h"
#include "ui/client_mvp/view/qt/renderer.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace nolvar {

class LogsPresenter;

// Follows the application log live while it is shown: opening it shows the tail the presenter
// gives, then what the presenter reports as new is appended once a second; hiding it stops the
// reads and drops the lines. It also exports the file to a place the user picks. The presenter keeps the read position
// and words the status line; this window only places text and status. Built once and kept: closing it only hides it. UI
// thread only.
class LogsWindow : public QDialog {
    Q_OBJECT

public:
    // The oldest lines are dropped beyond this many, so that a program running for weeks does
    // not grow without bound through this window.
    static constexpr int kMaxShownLines = 20000;
    static constexpr int kRefreshIntervalMs = 1000;

    // Asks where to save the export: (parent, caption, proposed file name, filters) -> the chosen
    // path, empty when the user cancels. QFileDialog::getSaveFileName unless replaced.
    using SaveFileChooser = std::function<QString(QWidget *parent, const QString &caption, const QString &proposed_name,
                                                  const QString &filters)>;

    // The presenter must outlive the window. `recipe`, when given, replaces the logs schema; it
    // must hold the four components the window looks up.
    explicit LogsWindow(LogsPresenter &presenter, const std::optional<WindowSchema> &recipe = std::nullopt,
                        QWidget *parent = nullptr);
    ~LogsWindow() override;

    // Replaces the whole text with the tail of the log (on opening).
    void load_log();
    // "Refresh": load_log, and its outcome stays readable over the live status for a while.
    void refresh();
    // Appends what is new since the last read, or replaces the text after a rotation (timer).
    void append_new();
    // Asks for a destination and copies the log there.
    void export_logs();

    void set_save_file_chooser(SaveFileChooser chooser);
    // Replaces the monotonic clock that times how long an action's outcome stays.
    void set_status_clock(ActionStatusHold::Clock clock) { status_hold_.set_clock(std::move(clock)); }

    QLabel *status_label() const { return status_label_; }
    QPushButton *refresh_button() const { return refresh_button_; }
    QPushButton *export_button() const { return export_button_; }
    QPlainTextEdit *logs_text() const { return logs_text_; }
    QTimer *refresh_timer() const { return refresh_timer_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void start_following();
    void stop_following();
    void build_layout();
    void apply_style_sheet();
    void replace_text(const QString &text);
    void append_text(const QString &text);
    void show_read_failure(const std::exception &error);

    LogsPresenter &presenter_;
    std::optional<WindowSchema> recipe_;
    QtSchemaRenderer renderer_;
    // The widgets below are children of this window once laid out.
    QLabel *status_label_ = nullptr;
    QPushButton *refresh_button_ = nullptr;
    QPushButton *export_button_ = nullptr;
    QPlainTextEdit *logs_text_ = nullptr;
    QTimer *refresh_timer_ = nullptr;
    SaveFileChooser choose_save_file_;
    ActionStatusHold status_hold_;
};

} // namespace nolvar
