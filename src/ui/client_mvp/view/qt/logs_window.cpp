#include "ui/client_mvp/view/qt/logs_window.h"

#include "project_types.h"
#include "ui/client_mvp/presenter/logs_presenter.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <utility>

namespace nolvar {

namespace {

QString logs_style_sheet(const UIThemeTokens &theme)
{
    return QStringLiteral("QWidget { background: %1; color: %2; font-size: 13px; }\n"
                          "QLabel { color: %3; font-weight: 600; }\n"
                          "QPlainTextEdit { background: %4; color: %2; border: 1px solid %5; border-radius: 6px; "
                          "padding: 6px 8px; selection-background-color: %6; selection-color: %7; }\n"
                          "QPushButton { min-height: 30px; border: 1px solid %5; border-radius: 6px; "
                          "background: %4; color: %2; padding: 0 10px; }\n"
                          "QPushButton:hover { background: %6; border-color: %6; color: %7; }\n"
                          "QPushButton:focus, QPlainTextEdit:focus { border-color: %8; }\n")
        .arg(theme.bg, theme.text, theme.muted, theme.panel, theme.border, theme.accent, theme.selected_text,
             focus_mark_color(theme));
}

QString file_dialog_save_file(QWidget *parent, const QString &caption, const QString &proposed_name,
                              const QString &filters)
{
    return QFileDialog::getSaveFileName(parent, caption, proposed_name, filters);
}

// Where the last `count` lines of the text begin, counting the line after the final break (empty
// when the text ends with one), as the text area counts its lines.
qsizetype start_of_last_lines(const QString &text, int count)
{
    qsizetype position = text.size();
    for (int breaks = 0; breaks < count; ++breaks) {
        if (position == 0)
            return 0;
        position = text.lastIndexOf(QLatin1Char('\n'), position - 1);
        if (position < 0)
            return 0;
    }
    return position + 1;
}

} // namespace

LogsWindow::LogsWindow(LogsPresenter &presenter, const std::optional<WindowSchema> &recipe, QWidget *parent)
    : QDialog(parent), presenter_(presenter), recipe_(recipe), choose_save_file_(&file_dialog_save_file)
{
    const WindowSchema schema = recipe_ ? *recipe_ : logs_schema();
    renderer_.make_all(schema);
    status_label_ = renderer_.get_as<QLabel>(QStringLiteral("status_label"));
    refresh_button_ = renderer_.get_as<QPushButton>(QStringLiteral("refresh_button"));
    export_button_ = renderer_.get_as<QPushButton>(QStringLiteral("export_button"));
    logs_text_ = renderer_.get_as<QPlainTextEdit>(QStringLiteral("logs_text"));

    setWindowTitle(schema.title);
    setWindowIcon(themed_app_icon());
    resize(760, 480);
    setWindowFlags(windowFlags() | Qt::Window);

    build_layout();
    apply_style_sheet();

    connect(refresh_button_, &QPushButton::clicked, this, &LogsWindow::refresh);
    connect(export_button_, &QPushButton::clicked, this, &LogsWindow::export_logs);

    // Runs only while the window is shown: a tray that runs for weeks with the window never
    // opened reads nothing and holds no lines for it.
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(kRefreshIntervalMs);
    connect(refresh_timer_, &QTimer::timeout, this, &LogsWindow::append_new);
}

LogsWindow::~LogsWindow() = default;

void LogsWindow::build_layout()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto *top_row = new QHBoxLayout();
    top_row->addWidget(status_label_, 1);
    top_row->addWidget(refresh_button_);
    top_row->addWidget(export_button_);
    layout->addLayout(top_row);

    logs_text_->setReadOnly(true);
    logs_text_->setMaximumBlockCount(kMaxShownLines);
    // Nobody edits a log: an undo history would only hold every appended chunk a second time.
    logs_text_->setUndoRedoEnabled(false);
    layout->addWidget(logs_text_, 1);

    refresh_button_->setAccessibleName(refresh_button_->text());
    export_button_->setAccessibleName(export_button_->text());
    logs_text_->setAccessibleName(windowTitle());
    setTabOrder(refresh_button_, export_button_);
    setTabOrder(export_button_, logs_text_);
}

void LogsWindow::apply_style_sheet()
{
    setStyleSheet(logs_style_sheet(resolve_ui_theme()));
}

void LogsWindow::load_log()
{
    try {
        const LogsSnapshot snapshot = presenter_.load_initial();
        replace_text(snapshot.text);
        status_label_->setText(snapshot.status);
    } catch (const std::exception &error) {
        show_read_failure(error);
    }
}

void LogsWindow::refresh()
{
    load_log();
    status_label_->setText(status_hold_.action_outcome(status_label_->text()));
}

void LogsWindow::append_new()
{
    try {
        const LogsUpdate update = presenter_.refresh();
        status_label_->setText(status_hold_.live_status(update.status));
        if (update.reset)
            replace_text(update.text);
        else if (!update.text.isEmpty())
            append_text(update.text);
    } catch (const std::exception &error) {
        show_read_failure(error);
    }
}

void LogsWindow::export_logs()
{
    const QString path =
        choose_save_file_(this, QStringLiteral("Export Logs"), QStringLiteral("nolvar_sync_export.log"),
                          QStringLiteral("Log Files (*.log);;Text Files (*.txt);;All Files (*)"));
    if (path.isEmpty())
        return;
    try {
        status_label_->setText(status_hold_.action_outcome(presenter_.export_to(path)));
    } catch (const StorageError &) {
        status_label_->setText(status_hold_.action_outcome(QStringLiteral("Failed to export logs")));
    }
}

void LogsWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A restored minimised window is still the one the user was reading: only a real opening
    // reads the tail afresh.
    if (event->spontaneous())
        return;
    start_following();
    // The text area had no size yet when the text moved to the end; once it has one, bring the
    // cursor (the end, unless the user put it elsewhere) into view.
    QTimer::singleShot(0, logs_text_, [text = logs_text_] { text->ensureCursorVisible(); });
}

void LogsWindow::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (!event->spontaneous())
        stop_following();
}

void LogsWindow::start_following()
{
    load_log();
    refresh_timer_->start();
}

void LogsWindow::stop_following()
{
    refresh_timer_->stop();
    // The next opening reads the tail afresh; until then the lines would only take memory.
    logs_text_->clear();
    status_label_->clear();
}

void LogsWindow::set_save_file_chooser(SaveFileChooser chooser)
{
    choose_save_file_ = chooser ? std::move(chooser) : SaveFileChooser(&file_dialog_save_file);
}

void LogsWindow::replace_text(const QString &text)
{
    logs_text_->setPlainText(text);
    // The newest lines are the ones a reader of a log wants first.
    logs_text_->moveCursor(QTextCursor::End);
}

void LogsWindow::append_text(const QString &text)
{
    // A burst longer than the window keeps would push everything shown out anyway; dropping the
    // oldest lines one by one costs far more than replacing the text with the burst's tail.
    if (text.count(QLatin1Char('\n')) >= kMaxShownLines) {
        replace_text(text.mid(start_of_last_lines(text, kMaxShownLines)));
        return;
    }
    // New lines go at the end. The view follows them only while it shows the end: a user who
    // scrolled up to read keeps the lines in sight, and the cursor and selection stay where the
    // user put them.
    QScrollBar *bar = logs_text_->verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum();
    const int position = bar->value();
    QTextCursor end(logs_text_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    if (at_end)
        bar->setValue(bar->maximum());
    else
        bar->setValue(position);
}

void LogsWindow::show_read_failure(const std::exception &error)
{
    // The text stays as it was: the next tick or Refresh reads again.
    status_label_->setText(status_hold_.live_status(QString::fromUtf8(error.what())));
}

} // namespace nolvar
