#include "cli/history_command.h"

#include "cli/command_context.h"
#include "cli/command_parser.h"
#include "cli/exit_codes.h"
#include "helpers/control_characters.h"
#include "helpers/logger.h"
#include "history_row_keys.h"
#include "project_manager.h"
#include "project_types.h"
#include "sqlite_project_database.h"
#include "ui/client_mvp/presenter/data_sources/sync_engine.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <algorithm>
#include <array>

namespace nolvar::cli {

namespace {

// The display row plus the stored values a script would rather compare than the display texts.
QJsonObject json_row(const QVariantMap &row)
{
    QJsonObject object = QJsonObject::fromVariantMap(SyncEngine::to_display_row(row));
    object.insert(QStringLiteral("project_id"), row.value(history_row::kProjectId).toString());
    object.insert(QStringLiteral("version_id"), row.value(history_row::kVersionId).toString());
    object.insert(QStringLiteral("updated_time"), row.value(history_row::kUpdatedTime).toString());
    object.insert(QStringLiteral("file_size"), row.value(history_row::kFileSize).toLongLong());
    return object;
}

void print_table(QTextStream &out, const QList<QVariantMap> &rows)
{
    static const std::array<QString, 5> keys{QStringLiteral("timestamp"), QStringLiteral("project"),
                                             QStringLiteral("version"), QStringLiteral("size"), QStringLiteral("path")};
    static const std::array<QString, 5> titles{QStringLiteral("Updated"), QStringLiteral("Project"),
                                               QStringLiteral("Version"), QStringLiteral("Size"),
                                               QStringLiteral("Path")};
    QList<std::array<QString, 5>> lines{titles};
    for (const QVariantMap &row : rows) {
        const QVariantMap display = SyncEngine::to_display_row(row);
        std::array<QString, 5> line;
        for (size_t k = 0; k < keys.size(); ++k)
            line[k] = escape_control_characters(display.value(keys[k]).toString());
        lines.append(line);
    }
    std::array<qsizetype, 5> widths{};
    for (const auto &line : lines)
        for (size_t k = 0; k < line.size(); ++k)
            widths[k] = std::max(widths[k], line[k].size());
    for (const auto &line : lines) {
        QString text;
        for (size_t k = 0; k + 1 < line.size(); ++k)
            text += line[k].leftJustified(widths[k]) + QStringLiteral("  ");
        text += line.back();
        out << text << '\n';
    }
}

} // namespace

HistoryCommand::HistoryCommand(CommandContext &context) : context_(context)
{
}

int HistoryCommand::run(const QStringList &arguments)
{
    CommandParser parser(QString::fromLatin1(kName),
                         QStringLiteral("Lists the stored versions, newest first, as the History window shows "
                                        "them."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print a JSON array: the shown texts plus project_id, version_id, "
                                                 "updated_time (ISO 8601 UTC) and file_size (bytes)."));
    parser.add_option(json);
    if (parser.parse(arguments, context_.out()))
        return exit_code::kSuccess;

    // Listing only reads: an absent or empty database is no history, and nothing is created or
    // changed on disk (no log either).
    const QString database_path = ProjectManager::history_database_path(context_.home_dir());
    QList<QVariantMap> rows;
    try {
        rows = SQLiteProjectDatabase::read_history(database_path);
    } catch (const DatabaseError &error) {
        context_.err() << "nolvar-sync: the history database cannot be used: "
                       << escape_control_characters(error.message()) << Qt::endl;
        return exit_code::kUnusable;
    }

    QTextStream &out = context_.out();
    if (parser.is_set(json)) {
        QJsonArray array;
        for (const QVariantMap &row : rows)
            array.append(json_row(row));
        out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    } else if (rows.isEmpty()) {
        out << "No versions stored yet.\n";
    } else {
        print_table(out, rows);
    }
    out.flush();
    return exit_code::kSuccess;
}

} // namespace nolvar::cli
