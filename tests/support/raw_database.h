#pragma once

#include <QString>
#include <QStringList>
#include <sqlite3.h>

namespace nolvar::test {

// A plain connection of the test's own, to build files as older or foreign programs made them, to
// fill files in bulk, to read query plans and to hold locks; independent of the wrappers under test.
class RawDatabase {
public:
    explicit RawDatabase(const QString &path) { sqlite3_open(path.toUtf8().constData(), &db_); }
    ~RawDatabase() { sqlite3_close(db_); }
    RawDatabase(const RawDatabase &) = delete;
    RawDatabase &operator=(const RawDatabase &) = delete;

    bool exec(const char *sql)
    {
        char *error = nullptr;
        const bool ok = sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK;
        if (!ok)
            qWarning("SQL failed: %s", error);
        sqlite3_free(error);
        return ok;
    }

    // One column (the first by default) of every row, as text.
    QStringList column(const char *sql, int index = 0)
    {
        QStringList values;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
            return {QStringLiteral("prepare failed")};
        while (sqlite3_step(stmt) == SQLITE_ROW)
            values.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, index))));
        sqlite3_finalize(stmt);
        return values;
    }

private:
    sqlite3 *db_ = nullptr;
};

} // namespace nolvar::test
