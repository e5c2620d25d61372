#pragma once

#include "helpers/sqlite_statement.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct sqlite3;

namespace nolvar {

// One open SQLite connection, closed when the object goes. Failures throw
// DatabaseError with SQLite's own message, so that the caller sees why.
class SqliteConnection {
public:
    enum class OpenMode { ReadOnly, ReadWrite, ReadWriteCreate };

    // One use of a statement that the connection keeps prepared. Ending the use resets the
    // statement, also after an error: a kept connection then holds no read transaction while
    // idle, and the next use binds and steps a clean statement.
    class CachedStatement {
    public:
        explicit CachedStatement(SqliteStatement &statement) : statement_(statement) {}
        ~CachedStatement() { statement_.reset(); }
        CachedStatement(const CachedStatement &) = delete;
        CachedStatement &operator=(const CachedStatement &) = delete;

        SqliteStatement *operator->() const { return &statement_; }
        SqliteStatement &operator*() const { return statement_; }

    private:
        SqliteStatement &statement_;
    };

    SqliteConnection(const QString &path, OpenMode mode);
    ~SqliteConnection();

    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // How long a statement waits for a lock held by another connection before it fails.
    void set_busy_timeout(int milliseconds);
    // Runs SQL without parameters or results (pragmas, schema changes, transaction control).
    void execute(const char *sql);
    // The statement for `sql`, prepared on its first use on this connection and reused after.
    CachedStatement cached(const char *sql);
    // Whether the file opened has since been deleted, or renamed and another put at its path.
    bool file_has_moved() const;
    // Closing will leave the write-ahead log as it is: no checkpoint, no removal of the log.
    // For a connection whose file was replaced, the log at the path may be the new file's.
    void skip_checkpoint_on_close();
    // The current error of the connection as SQLite words it.
    QString error_message() const;
    // Throws DatabaseError with SQLite's message, after the context when one is given.
    [[noreturn]] void throw_error(const QString &context) const;

    sqlite3 *handle() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
    // Finalized before the connection closes (see the destructor).
    std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> statements_;
};

} // namespace nolvar
