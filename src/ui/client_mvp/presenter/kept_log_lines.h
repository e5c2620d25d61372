#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <deque>

namespace nolvar {

// Which lines of the log the Logs window shows.
enum class LogLevelChoice { All, WarningsAndErrors, Errors };

// What an append did to the shown text: remove the first `dropped_lines` shown lines, then add
// `appended` at the end; or, with `replaced`, show `appended` instead of everything. Shown lines
// from `first_changed_line` on (numbered after the drop) are new or were continued.
struct ShownLinesChange {
    bool replaced = false;
    int dropped_lines = 0;
    QString appended;
    int first_changed_line = 0;
};

// The newest lines of the log that the Logs window keeps, and which of them it shows under the
// level choice. The shown text is the shown lines, each ending in a line break, then (under "All")
// the line still being written; the text area holds exactly that, so a shown line's number is its
// block number there. Shown lines are also numbered by a serial that does not change while the
// line is shown, so that a search can keep its matches across appends.
//
// A record's level is read from the logger's layout ("2024-05-01 10:00:00,000 | WARNING | ...");
// the lines under it that do not start a record (a failure's trace) belong to it.
class KeptLogLines {
public:
    static constexpr int kMaxLines = 20000;

    explicit KeptLogLines(int max_lines = kMaxLines);

    // Keeps the newest lines of `text` instead of everything; returns the shown text.
    QString replace(const QString &text);
    // Adds the text read since (it may finish the line that was being written).
    ShownLinesChange append(const QString &text);
    // Shows another level; returns the shown text.
    QString set_choice(LogLevelChoice choice);
    void clear();

    LogLevelChoice choice() const { return choice_; }
    QString shown_text() const;
    // Lines kept, the line being written included when it has begun.
    int kept_lines() const;
    // Shown lines, the text area's last line (the one being written, or empty) included: so
    // always at least 1, as the text area's blocks.
    int shown_lines() const { return static_cast<int>(shown_.size()) + 1; }
    qint64 first_shown_serial() const { return first_shown_serial_; }
    // The text of shown line `index` (0 to shown_lines() - 1).
    QString shown_line(int index) const;
    // From shown line `index` to the last.
    QStringList shown_lines_from(int index) const;

private:
    enum class Level { Unknown, Debug, Info, Warning, Error };
    struct Line {
        QString text;
        Level level;
    };

    static Level level_of_record(QStringView line);
    bool passes(Level level) const;
    QString tail_text() const;
    void add_line(QString text);
    // Drops the oldest kept lines beyond the limit; returns how many shown lines went with them.
    int drop_oldest();
    void rebuild_shown();

    int max_lines_;
    LogLevelChoice choice_ = LogLevelChoice::All;
    std::deque<Line> kept_; // whole lines, oldest first, without their line breaks
    qint64 first_kept_number_ = 0;
    QString partial_; // the line still being written
    Level last_level_ = Level::Unknown;
    std::deque<qint64> shown_; // numbers of the kept lines shown, in order
    qint64 first_shown_serial_ = 0;
};

} // namespace nolvar
