/*
 * Opens one SQLite handle with flags taken from the mode, keeps prepared statements keyed by their
 * SQL text, and turns failures into DatabaseError with SQLite's message. The cached statements
 * refer to this connection and its handle, so they are cleared before the handle closes.
 */
#include "helpers/sqlite_connection.h"

#include "helpers/sync_errors.h"

#include <sqlite3.h>
#include <string_view>

namespace nolvar {

SqliteConnection::SqliteConnection(const QString &path, OpenMode mode)
{
    // A connection is used by one thread at a time (its owner serialises the use), so SQLite's
    // own mutexes only cost time.
    int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    // ReadWriteCreate gives READWRITE | NOMUTEX | CREATE, and ReadOnly gives READONLY | NOMUTEX.
    if (mode == OpenMode::ReadWriteCreate)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite hands out a handle even when opening fails; it carries the message and must be closed.
        const QString message = db_ ? error_message() : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseError(QStringLiteral("Could not open the database %1: %2").arg(path, message));
    }
}

SqliteConnection::~SqliteConnection()
{
    // Statements first: each is finalized against the handle that is closed next.
    statements_.clear();
    sqlite3_close_v2(db_);
}

void SqliteConnection::set_busy_timeout(int milliseconds)
{
    sqlite3_busy_timeout(db_, milliseconds);
}

void SqliteConnection::execute(const char *sql)
{
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw_error(QString::fromUtf8(sql));
}

SqliteConnection::CachedStatement SqliteConnection::cached(const char *sql)
{
    // The transparent comparator looks the text up without building a std::string; a key is copied
    // only when the SQL is new. Equal text from different pointers shares one statement.
    const std::string_view text(sql);
    auto found = statements_.find(text);
    if (found == statements_.end())
        found = statements_.emplace(std::string(text), std::make_unique<SqliteStatement>(*this, sql)).first;
    return CachedStatement(*found->second);
}

bool SqliteConnection::file_has_moved() const
{
    int moved = 0;
    // A failed file-control call counts as not moved.
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK)
        return false;
    return moved != 0;
}

void SqliteConnection::skip_checkpoint_on_close()
{
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

QString SqliteConnection::error_message() const
{
    return QString::fromUtf8(sqlite3_errmsg(db_));
}

void SqliteConnection::throw_error(const QString &context) const
{
    // An empty context yields SQLite's message alone.
    if (context.isEmpty())
        throw DatabaseError(error_message());
    throw DatabaseError(context + QStringLiteral(": ") + error_message());
}

} // namespace nolvar
