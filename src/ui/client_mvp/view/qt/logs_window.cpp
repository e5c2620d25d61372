/*
 * Shows the program's log in a dialog built from a window schema: the renderer makes the widgets,
 * build_layout places them, and while the window is shown a timer asks the presenter for what was
 * added since the last read. Text passes from the presenter into lines_, which decides what is
 * shown for the chosen level and reports lines dropped and appended. From there it goes into the
 * text area and into search_, whose matches are numbered by line serial. Showing the window reads
 * the tail afresh; hiding it empties lines_, search_ and the text area together.
 */
#include "ui/client_mvp/view/qt/logs_window.h"

#include "project_types.h"
#include "ui/client_mvp/desktop/resource_paths.h"
#include "ui/client_mvp/presenter/logs_presenter.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <iterator>
#include <utility>

namespace nolvar {

namespace {

// The placeholders follow the order of the arg() values: %1 bg, %2 text, %3 muted, %4 panel, %5
// border, %6 accent, %7 selected text, %8 the focus mark colour, %9 the arrow icon's path.
QString logs_style_sheet(const UIThemeTokens &theme)
{
    return QStringLiteral("QWidget { background: %1; color: %2; font-size: 13px; }\n"
                          "QLabel { color: %3; font-weight: 600; }\n"
                          "QPlainTextEdit { background: %4; color: %2; border: 1px solid %5; border-radius: 6px; "
                          "padding: 6px 8px; selection-background-color: %6; selection-color: %7; }\n"
                          "QPushButton { min-height: 30px; border: 1px solid %5; border-radius: 6px; "
                          "background: %4; color: %2; padding: 0 10px; }\n"
                          "QPushButton:hover { background: %6; border-color: %6; color: %7; }\n"
                          "QLineEdit, QComboBox { min-height: 28px; border: 1px solid %5; border-radius: 6px; "
                          "background: %4; color: %2; padding: 0 8px; selection-background-color: %6; "
                          "selection-color: %7; }\n"
                          "QComboBox::drop-down { border: none; width: 22px; }\n"
                          "QComboBox::down-arrow { image: url(%9); width: 12px; height: 12px; }\n"
                          "QComboBox QAbstractItemView { border: 1px solid %5; background: %4; "
                          "selection-background-color: %6; selection-color: %7; outline: none; }\n"
                          "QLabel#kept_lines_note, QLabel#match_count_label { font-weight: 400; }\n"
                          "QPushButton:focus, QPlainTextEdit:focus, QLineEdit:focus, QComboBox:focus { "
                          "border-color: %8; }\n")
        .arg(theme.bg, theme.text, theme.muted, theme.panel, theme.border, theme.accent, theme.selected_text,
             focus_mark_color(theme),
             // Forward slashes whatever the platform: a style sheet's url() takes no backslashes.
             QDir::fromNativeSeparators(view_resource_path(QStringLiteral("icons/chevron_down.png"))));
}

// The default chooser: the constructor installs it, and set_save_file_chooser falls back to it
// when handed an empty chooser.
QString file_dialog_save_file(QWidget *parent, const QString &caption, const QString &proposed_name,
                              const QString &filters)
{
    return QFileDialog::getSaveFileName(parent, caption, proposed_name, filters);
}

} // namespace

LogsWindow::LogsWindow(LogsPresenter &presenter, const std::optional<WindowSchema> &recipe, QWidget *parent)
    : QDialog(parent), presenter_(presenter), recipe_(recipe), choose_save_file_(&file_dialog_save_file)
{
    // A recipe given to the constructor takes the place of the built-in logs schema.
    const WindowSchema schema = recipe_ ? *recipe_ : logs_schema();
    renderer_.make_all(schema);
    status_label_ = renderer_.get_as<QLabel>(QStringLiteral("status_label"));
    refresh_button_ = renderer_.get_as<QPushButton>(QStringLiteral("refresh_button"));
    export_button_ = renderer_.get_as<QPushButton>(QStringLiteral("export_button"));
    logs_text_ = renderer_.get_as<QPlainTextEdit>(QStringLiteral("logs_text"));
    search_input_ = renderer_.get_as<QLineEdit>(QStringLiteral("search_input"));
    find_previous_button_ = renderer_.get_as<QPushButton>(QStringLiteral("find_previous_button"));
    find_next_button_ = renderer_.get_as<QPushButton>(QStringLiteral("find_next_button"));
    match_count_label_ = renderer_.get_as<QLabel>(QStringLiteral("match_count_label"));
    level_label_ = renderer_.get_as<QLabel>(QStringLiteral("level_label"));
    level_selector_ = renderer_.get_as<QComboBox>(QStringLiteral("level_selector"));
    kept_lines_note_ = renderer_.get_as<QLabel>(QStringLiteral("kept_lines_note"));

    setWindowTitle(schema.title);
    setWindowIcon(themed_app_icon());
    resize(760, 480);
    setWindowFlags(windowFlags() | Qt::Window);

    build_layout();
    apply_style_sheet();

    connect(refresh_button_, &QPushButton::clicked, this, &LogsWindow::refresh);
    connect(export_button_, &QPushButton::clicked, this, &LogsWindow::export_logs);
    connect(search_input_, &QLineEdit::textChanged, this, &LogsWindow::search_for);
    connect(find_next_button_, &QPushButton::clicked, this, &LogsWindow::find_next);
    connect(find_previous_button_, &QPushButton::clicked, this, &LogsWindow::find_previous);
    // The selector's index is mapped onto kChoices in choose_level, so the selector's items must
    // come in the order All, warnings and errors, errors.
    connect(level_selector_, &QComboBox::currentIndexChanged, this, &LogsWindow::choose_level);
    // Lets Enter, Shift+Enter and Escape in the search field act on the search (see eventFilter)
    // before the field or the dialog sees them.
    search_input_->installEventFilter(this);
    add_shortcuts();

    // Runs only while the window is shown: a tray that runs for weeks with the window never
    // opened reads nothing and holds no lines for it.
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(kRefreshIntervalMs);
    // Each tick asks the presenter only for what changed since its last read (append_new).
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

    auto *search_row = new QHBoxLayout();
    search_input_->setClearButtonEnabled(true);
    search_input_->setMinimumWidth(180);
    search_row->addWidget(search_input_, 1);
    search_row->addWidget(find_previous_button_);
    search_row->addWidget(find_next_button_);
    // Wide enough for "12345 of 20000", so that the row does not jump while the count changes.
    match_count_label_->setMinimumWidth(
        match_count_label_->fontMetrics().horizontalAdvance(QStringLiteral("12345 of 20000")) + 8);
    search_row->addWidget(match_count_label_);
    search_row->addSpacing(8);
    search_row->addWidget(level_label_);
    // The label's mnemonic then moves the focus to the selector.
    level_label_->setBuddy(level_selector_);
    level_selector_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    search_row->addWidget(level_selector_);
    layout->addLayout(search_row);

    logs_text_->setReadOnly(true);
    // Nobody edits a log: an undo history would only hold every appended chunk a second time.
    logs_text_->setUndoRedoEnabled(false);
    layout->addWidget(logs_text_, 1);
    kept_lines_note_->setWordWrap(true);
    layout->addWidget(kept_lines_note_);

    refresh_button_->setAccessibleName(refresh_button_->text());
    export_button_->setAccessibleName(export_button_->text());
    logs_text_->setAccessibleName(windowTitle());
    search_input_->setAccessibleName(QStringLiteral("Find in the log"));
    find_previous_button_->setAccessibleName(QStringLiteral("Previous match"));
    find_next_button_->setAccessibleName(QStringLiteral("Next match"));
    match_count_label_->setAccessibleName(QStringLiteral("Matches"));
    level_selector_->setAccessibleName(QStringLiteral("Show lines"));
    // Tab runs through the top row, then the search row, and ends in the text area.
    setTabOrder(refresh_button_, export_button_);
    setTabOrder(export_button_, search_input_);
    setTabOrder(search_input_, find_previous_button_);
    setTabOrder(find_previous_button_, find_next_button_);
    setTabOrder(find_next_button_, level_selector_);
    setTabOrder(level_selector_, logs_text_);
}

void LogsWindow::add_shortcuts()
{
    auto *find = new QShortcut(QKeySequence::Find, this);
    // Selecting the old query means typing replaces it at once.
    connect(find, &QShortcut::activated, this, [this] {
        search_input_->setFocus(Qt::ShortcutFocusReason);
        search_input_->selectAll();
    });
    auto *next = new QShortcut(QKeySequence::FindNext, this);
    connect(next, &QShortcut::activated, this, &LogsWindow::find_next);
    auto *previous = new QShortcut(QKeySequence::FindPrevious, this);
    connect(previous, &QShortcut::activated, this, &LogsWindow::find_previous);
}

void LogsWindow::apply_style_sheet()
{
    const UIThemeTokens theme = resolve_ui_theme();
    match_background_ = theme.accent;
    match_text_color_ = theme.selected_text;
    setStyleSheet(logs_style_sheet(theme));
}

// The initial snapshot replaces the whole text. On a read error the text stays as it was and the
// status shows the error.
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
    // The status goes through status_hold_ as the outcome of a user action; timer ticks pass
    // theirs as live_status instead.
    status_label_->setText(status_hold_.action_outcome(status_label_->text()));
}

void LogsWindow::append_new()
{
    try {
        const LogsUpdate update = presenter_.refresh();
        status_label_->setText(status_hold_.live_status(update.status));
        // reset means the update's text stands for the whole log, so it replaces what is shown;
        // otherwise only the new text is appended, and an empty update changes nothing but the
        // status.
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
    // An empty path is a cancelled dialog: nothing is written and the status stays.
    if (path.isEmpty())
        return;
    try {
        // Only StorageError is turned into a status message; any other exception leaves this slot.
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
    // Only a hide made by the program or the window's closing stops following; a spontaneous hide
    // such as minimising keeps the timer and the lines.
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
    lines_.clear();
    logs_text_->clear();
    // Reset over no lines, so the count and any current match refer to nothing.
    search_.reset(lines_.first_shown_serial(), {});
    match_count_label_->setText(search_.count_text());
    status_label_->clear();
}

void LogsWindow::set_save_file_chooser(SaveFileChooser chooser)
{
    // An empty chooser restores the file dialog, so export_logs always has one to call.
    choose_save_file_ = chooser ? std::move(chooser) : SaveFileChooser(&file_dialog_save_file);
}

void LogsWindow::replace_text(const QString &text)
{
    // replace returns the text to show for the chosen level, not necessarily all of the given
    // text.
    show_whole(lines_.replace(text));
}

void LogsWindow::show_whole(const QString &shown)
{
    logs_text_->setPlainText(shown);
    // Matches are numbered by line serial, counted from first_shown_serial; for example with first
    // serial 1000 and 50 lines shown, select_near(1049) looks for the match nearest the newest
    // line.
    search_.reset(lines_.first_shown_serial(), lines_.shown_lines_from(0));
    // The newest lines are the ones a reader of a log wants first, and so is the newest match.
    search_.select_near(lines_.first_shown_serial() + lines_.shown_lines() - 1);
    match_count_label_->setText(search_.count_text());
    // With a match it is marked and brought into view; without one the cursor goes to the end so
    // the newest lines are in sight.
    if (search_.current())
        show_current_match(true);
    else
        logs_text_->moveCursor(QTextCursor::End);
}

void LogsWindow::append_text(const QString &text)
{
    const ShownLinesChange change = lines_.append(text);
    // When lines_ rebuilt its shown text as a whole, change.appended holds all of it, so the
    // document is replaced rather than edited.
    if (change.replaced) {
        show_whole(change.appended);
        return;
    }
    QTextDocument *document = logs_text_->document();
    QScrollBar *bar = logs_text_->verticalScrollBar();
    // Read before the edit: removing the oldest lines and inserting new ones changes both the
    // scroll bar's value and its maximum.
    const bool at_end = bar->value() >= bar->maximum();
    const int position = bar->value();
    if (change.dropped_lines > 0) {
        QTextCursor oldest(document);
        // From the document's start, KeepAnchor across dropped_lines block moves selects the
        // oldest lines with their line breaks; with 3, blocks 0 to 2 are selected and the old
        // block 3 becomes the first, in step with the new first_shown_serial.
        oldest.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, change.dropped_lines);
        oldest.removeSelectedText();
    }
    if (!change.appended.isEmpty()) {
        // A cursor of its own: the user's cursor and selection stay where they are.
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        end.insertText(change.appended);
    }
    if (search_.active()) {
        const qint64 first = lines_.first_shown_serial();
        // search_ gets the new first serial, the serial where the change begins and the shown
        // lines from there on; with first serial 1000 and first_changed_line 40 it gets 1040 and
        // the lines from index 40.
        search_.update(first, first + change.first_changed_line, lines_.shown_lines_from(change.first_changed_line));
        match_count_label_->setText(search_.count_text());
        // false: the mark follows the current match, but the view is not moved away from where the
        // user is reading.
        show_current_match(false);
    }
    // New lines go at the end. The view follows them only while it shows the end and no match is
    // being looked at: a user who scrolled up to read keeps the lines in sight.
    if (at_end && follows_end())
        bar->setValue(bar->maximum());
    else
        bar->setValue(position);
}

bool LogsWindow::follows_end() const
{
    // While a match is selected the view holds still, so appended lines do not scroll the match
    // out of sight.
    return !search_.current();
}

void LogsWindow::search_for(const QString &text)
{
    // Each change of the query runs the search again over all shown lines.
    search_.set_query(text);
    search_.reset(lines_.first_shown_serial(), lines_.shown_lines_from(0));
    // From where the user is reading: the first match on the screen or below it.
    search_.select_near(lines_.first_shown_serial() + first_visible_line());
    match_count_label_->setText(search_.count_text());
    show_current_match(true);
}

void LogsWindow::find_next()
{
    // With no query the key only puts the focus in the search field.
    if (!search_.active()) {
        search_input_->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    search_.select_next();
    match_count_label_->setText(search_.count_text());
    show_current_match(true);
}

void LogsWindow::find_previous()
{
    if (!search_.active()) {
        search_input_->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    search_.select_previous();
    match_count_label_->setText(search_.count_text());
    show_current_match(true);
}

void LogsWindow::choose_level(int index)
{
    static const LogLevelChoice kChoices[] = {LogLevelChoice::All, LogLevelChoice::WarningsAndErrors,
                                              LogLevelChoice::Errors};
    // An index of -1, as an emptied combo box reports, or one past the choices leaves the shown
    // lines unchanged.
    if (index < 0 || index >= static_cast<int>(std::size(kChoices)))
        return;
    // The new level changes which lines are shown, so the text, the matches and the count are all
    // rebuilt.
    show_whole(lines_.set_choice(kChoices[index]));
}

void LogsWindow::show_current_match(bool bring_into_view)
{
    const std::optional<LogSearch::Match> match = search_.current();
    if (!match) {
        logs_text_->setExtraSelections({});
        return;
    }
    const QTextBlock block =
        logs_text_->document()->findBlockByNumber(static_cast<int>(match->line - lines_.first_shown_serial()));
    if (!block.isValid())
        return;
    QTextCursor found(block);
    // The anchor goes at the match's start and the position at its end, so the selection spans
    // exactly the query's length in the same units as QString's size.
    found.setPosition(block.position() + match->column);
    found.setPosition(block.position() + match->column + static_cast<int>(search_.query().size()),
                      QTextCursor::KeepAnchor);
    // Marked in the accent even while the focus is in the search field, where the text area's own
    // selection would be drawn as inactive.
    QTextEdit::ExtraSelection mark;
    mark.cursor = found;
    mark.format.setBackground(QColor(match_background_));
    mark.format.setForeground(QColor(match_text_color_));
    logs_text_->setExtraSelections({mark});
    // Only then does the text area's own cursor move; otherwise the user's cursor and scroll
    // position stay.
    if (bring_into_view) {
        logs_text_->setTextCursor(found);
        logs_text_->ensureCursorVisible();
    }
}

int LogsWindow::first_visible_line() const
{
    // The point (0, 0) of the viewport is its top-left corner, so this is the block of the topmost
    // line on screen.
    return logs_text_->cursorForPosition(QPoint(0, 0)).blockNumber();
}

bool LogsWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == search_input_ && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers().testFlag(Qt::ShiftModifier))
                find_previous();
            else
                find_next();
            // Consumed so the dialog does not also act on Enter, for example by pressing a default
            // button.
            return true;
        }
        // Escape in an empty field is left to the dialog, which then closes; with text in the
        // field it only clears it, which in turn reruns search_for with an empty query.
        if (key->key() == Qt::Key_Escape && !search_input_->text().isEmpty()) {
            search_input_->clear();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LogsWindow::show_read_failure(const std::exception &error)
{
    // The text stays as it was: the next tick or Refresh reads again.
    status_label_->setText(status_hold_.live_status(QString::fromUtf8(error.what())));
}

} // namespace nolvar
