#pragma once

#include <QString>

struct sqlite3_stmt;

namespace nolvar {

class SqliteConnection;

// One prepared statement, finalized when the object goes. Parameters are
// bound by position (1-based), so no outside text ever becomes SQL.
class SqliteStatement {
public:
    SqliteStatement(SqliteConnection &connection, const char *sql);
    ~SqliteStatement();

    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    void bind(int index, const QString &value);
    void bind(int index, qint64 value);

    // Advances to the next row: true while there is one, false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    // Column values of the current row (0-based); NULL reads as empty text or 0.
    QString text(int column) const;
    qint64 integer(int column) const;
    // The number of columns each row has.
    int column_count() const;

    // Back to before the first step with no parameters bound, whatever the last step did (a
    // row, the end, an error); a read stopped early ends its read transaction here.
    void reset() noexcept;

private:
    SqliteConnection &connection_;
    sqlite3_stmt *stmt_ = nullptr;
};

} // namespace nolvar
