#pragma once

#include "ui/client_mvp/model/ui_schema.h"
#include "ui/client_mvp/presenter/action_status_hold.h"
#include "ui/client_mvp/presenter/kept_log_lines.h"
#include "ui/client_mvp/presenter/log_search.h"
#include "ui/client_mvp/view/qt/renderer.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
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
//
// Ctrl+F (or the search field) finds a text in the lines shown, with next/previous and the number of
// matches; a level choice shows only warnings and errors, or only errors. Both work on the lines the
// window keeps (KeptLogLines), which the window says; the export copies the whole file. While a
// match is current, new lines do not pull the view away from it.
class LogsWindow : public QDialog {
    Q_OBJECT

public:
    // The oldest lines are dropped beyond this many, so that a program running for weeks does
    // not grow without bound through this window.
    static constexpr int kMaxShownLines = KeptLogLines::kMaxLines;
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
    // The match after (before) the current one; the search field takes the focus while it is empty.
    void find_next();
    void find_previous();

    void set_save_file_chooser(SaveFileChooser chooser);
    // Replaces the monotonic clock that times how long an action's outcome stays.
    void set_status_clock(ActionStatusHold::Clock clock) { status_hold_.set_clock(std::move(clock)); }

    QLabel *status_label() const { return status_label_; }
    QPushButton *refresh_button() const { return refresh_button_; }
    QPushButton *export_button() const { return export_button_; }
    QPlainTextEdit *logs_text() const { return logs_text_; }
    QTimer *refresh_timer() const { return refresh_timer_; }
    QLineEdit *search_input() const { return search_input_; }
    QPushButton *find_previous_button() const { return find_previous_button_; }
    QPushButton *find_next_button() const { return find_next_button_; }
    QLabel *match_count_label() const { return match_count_label_; }
    QComboBox *level_selector() const { return level_selector_; }
    QLabel *kept_lines_note() const { return kept_lines_note_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    // Enter and Shift+Enter in the search field go to the next and previous match; Escape empties
    // it (and closes the window only once it is empty).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void start_following();
    void stop_following();
    void build_layout();
    void apply_style_sheet();
    void add_shortcuts();
    void replace_text(const QString &text);
    void append_text(const QString &text);
    // Shows `shown` (the kept lines' shown text) instead of everything, at its end.
    void show_whole(const QString &shown);
    void show_read_failure(const std::exception &error);
    void search_for(const QString &text);
    void choose_level(int index);
    // Marks the current match; with `bring_into_view`, also moves the cursor and the view to it.
    void show_current_match(bool bring_into_view);
    int first_visible_line() const;
    // The view follows new lines unless the user is looking at a match.
    bool follows_end() const;

    LogsPresenter &presenter_;
    std::optional<WindowSchema> recipe_;
    QtSchemaRenderer renderer_;
    // The widgets below are children of this window once laid out.
    QLabel *status_label_ = nullptr;
    QPushButton *refresh_button_ = nullptr;
    QPushButton *export_button_ = nullptr;
    QPlainTextEdit *logs_text_ = nullptr;
    QLineEdit *search_input_ = nullptr;
    QPushButton *find_previous_button_ = nullptr;
    QPushButton *find_next_button_ = nullptr;
    QLabel *match_count_label_ = nullptr;
    QLabel *level_label_ = nullptr;
    QComboBox *level_selector_ = nullptr;
    QLabel *kept_lines_note_ = nullptr;
    QTimer *refresh_timer_ = nullptr;
    KeptLogLines lines_;
    LogSearch search_;
    QString match_background_;
    QString match_text_color_;
    SaveFileChooser choose_save_file_;
    ActionStatusHold status_hold_;
};

} // namespace nolvar
