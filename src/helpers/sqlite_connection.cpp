#include "helpers/sqlite_connection.h"

#include "project_types.h"

#include <sqlite3.h>

namespace nolvar {

SqliteConnection::SqliteConnection(const QString &path, OpenMode mode)
{
    // Each connection serves one operation on one thread, so SQLite's own mutexes only cost time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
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

QString SqliteConnection::error_message() const
{
    return QString::fromUtf8(sqlite3_errmsg(db_));
}

void SqliteConnection::throw_error(const QString &context) const
{
    if (context.isEmpty())
        throw DatabaseError(error_message());
    throw DatabaseError(context + QStringLiteral(": ") + error_message());
}

} // namespace nolvar
