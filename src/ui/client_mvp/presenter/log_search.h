#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <deque>
#include <optional>

namespace nolvar {

// Finds a text in the Logs window's shown lines, letters in either case, and keeps which match is
// current. Lines are known by their serials (KeptLogLines), so that matches stay put while older
// lines are dropped above them and new ones arrive below.
class LogSearch {
public:
    struct Match {
        qint64 line = 0; // serial of the shown line
        int column = 0;
        bool operator==(const Match &) const = default;
    };

    // Sets what to find, without line breaks; no match is current until one is selected. The lines
    // must be given again (reset).
    void set_query(const QString &query);
    const QString &query() const { return query_; }
    bool active() const { return !query_.isEmpty(); }
    // The shown lines afresh, the first one's serial `first_serial`.
    void reset(qint64 first_serial, const QStringList &lines);
    // Lines before `first_serial` are gone; from `changed_serial` on the lines are `changed`, new or
    // continued.
    void update(qint64 first_serial, qint64 changed_serial, const QStringList &changed);

    int count() const { return static_cast<int>(matches_.size()); }
    std::optional<Match> current() const;
    // Makes current the first match on line `serial` or below it; else the last match above it.
    void select_near(qint64 serial);
    // The match after (before) the current one, round from the last to the first (the first to the
    // last); with none current, the first (the last).
    void select_next();
    void select_previous();
    // "3 of 12", "12 matches", "No matches"; empty while nothing is searched.
    QString count_text() const;

private:
    void find_in(qint64 serial, const QString &line);

    QString query_;
    std::deque<Match> matches_;
    int current_ = -1;
};

} // namespace nolvar
