#pragma once

#include <QString>

struct sqlite3;

namespace nolvar {

// One open SQLite connection, closed when the object goes. Failures throw
// DatabaseError with SQLite's own message, so that the caller sees why.
class SqliteConnection {
public:
    enum class OpenMode { ReadWrite, ReadWriteCreate };

    SqliteConnection(const QString &path, OpenMode mode);
    ~SqliteConnection();

    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // How long a statement waits for a lock held by another connection before it fails.
    void set_busy_timeout(int milliseconds);
    // Runs SQL without parameters or results (pragmas, schema changes, transaction control).
    void execute(const char *sql);
    // The current error of the connection as SQLite words it.
    QString error_message() const;
    // Throws DatabaseError with SQLite's message, after the context when one is given.
    [[noreturn]] void throw_error(const QString &context) const;

    sqlite3 *handle() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
};

} // namespace nolvar
