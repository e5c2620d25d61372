/*
 * Wraps one prepared statement on a connection and finalizes it on destruction. Binding, stepping
 * and column reads map onto SQLite calls, and errors are thrown through the connection so they
 * carry its current message. Parameters are numbered from 1 and columns from 0, as in SQLite.
 */
#include "helpers/sqlite_statement.h"

#include "helpers/sqlite_connection.h"
#include "helpers/sync_errors.h"

#include <sqlite3.h>

namespace nolvar {

SqliteStatement::SqliteStatement(SqliteConnection &connection, const char *sql) : connection_(connection)
{
    if (sqlite3_prepare_v2(connection_.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK)
        connection_.throw_error(QStringLiteral("Could not prepare a statement"));
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

void SqliteStatement::bind(int index, const QString &value)
{
    // A null QString binds as empty text, never as NULL: the columns are NOT NULL.
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the text, so the local UTF-8 buffer may go when the
    // method returns.
    if (sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        connection_.throw_error(QStringLiteral("Could not bind parameter %1").arg(index));
}

void SqliteStatement::bind(int index, qint64 value)
{
    if (sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value)) != SQLITE_OK)
        connection_.throw_error(QStringLiteral("Could not bind parameter %1").arg(index));
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // throw_error never returns, so no value follows; the message has no context.
    connection_.throw_error(QString());
}

void SqliteStatement::run()
{
    // Steps to the end and discards any rows, for statements whose results are not read.
    while (step()) {
    }
}

QString SqliteStatement::text(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
    // A NULL column reads as a null QString.
    if (!data)
        return {};
    // The byte count after sqlite3_column_text is the UTF-8 length of that text.
    return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column));
}

int SqliteStatement::column_count() const
{
    return sqlite3_column_count(stmt_);
}

qint64 SqliteStatement::integer(int column) const
{
    // SQLite reads a NULL column as 0.
    return static_cast<qint64>(sqlite3_column_int64(stmt_, column));
}

void SqliteStatement::reset() noexcept
{
    // The return value repeats the last step's error, which that step has already reported.
    sqlite3_reset(stmt_);
    // Clearing the bindings stops the last use's parameters from carrying into the next one.
    sqlite3_clear_bindings(stmt_);
}

} // namespace nolvar
