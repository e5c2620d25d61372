/*
 * Implements the history command. run parses the options and rejects --not-stored when it is
 * combined with a filter. It then turns --project, --since and --limit into a HistoryFilter and
 * hands it to one of three writers. write_json and write_table stream rows through read, which
 * calls SQLiteProjectDatabase::read_history with a per-row callback; each row passes through
 * SyncEngine::to_display_row so its texts match the History window. write_not_stored instead loads
 * the whole set-aside list through HistoryQuery. A DatabaseError from a writer becomes a message
 * on the error stream and the kUnusable exit code, while usage errors thrown before the writers
 * leave run uncaught.
 */
#include "cli/history_command.h"

#include "cli/command_context.h"
#include "cli/command_parser.h"
#include "cli/exit_codes.h"
#include "cli/usage_error.h"
#include "helpers/control_characters.h"
#include "helpers/iso_timestamp.h"
#include "history_query.h"
#include "project_manager.h"
#include "sqlite_project_database.h"
#include "ui/client_mvp/presenter/data_sources/sync_engine.h"
#include "ui/client_mvp/presenter/not_stored_texts.h"
#include "ui/client_mvp/presenter/sync_failure_cause.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <algorithm>
#include <array>
#include <limits>

namespace nolvar::cli {

namespace {

using TableLine = std::array<QString, 5>;

// A JSON string as QJsonDocument writes it: quotes, backslashes and control characters escaped,
// everything else as UTF-8.
void append_json_string(QString &text, const QString &value)
{
    static const char hex[] = "0123456789abcdef";
    // Fast path: when no character needs escaping, the value is wrapped in quotes with one append
    // and the per-character loop is skipped.
    const bool plain = std::none_of(value.cbegin(), value.cend(),
                                    [](QChar c) { return c.unicode() < 0x20 || c == u'"' || c == u'\\'; });
    if (plain) {
        text += u'"' + value + u'"';
        return;
    }
    text += u'"';
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'"':
            text += QStringLiteral("\\\"");
            break;
        case u'\\':
            text += QStringLiteral("\\\\");
            break;
        case u'\b':
            text += QStringLiteral("\\b");
            break;
        case u'\f':
            text += QStringLiteral("\\f");
            break;
        case u'\n':
            text += QStringLiteral("\\n");
            break;
        case u'\r':
            text += QStringLiteral("\\r");
            break;
        case u'\t':
            text += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                text +=
                    QStringLiteral("\\u00") + QLatin1Char(hex[c.unicode() >> 4]) + QLatin1Char(hex[c.unicode() & 0xf]);
            else
                text += c;
        }
    }
    text += u'"';
}

// One element of the array: the display row plus the stored values a script would rather compare
// than the display texts, keys sorted and indented as a whole indented QJsonDocument writes them.
// Written by hand: building a JSON object per row costs more than reading the row.
QString json_element(const QVariantMap &row)
{
    const QVariantMap display = SyncEngine::to_display_row(row);
    const auto text_of = [](const QVariantMap &map, const char *key) {
        return map.value(QString::fromLatin1(key)).toString();
    };
    // Keys are listed in alphabetical order because QJsonDocument sorts object keys and this
    // hand-written text must match its output. file_size holds an empty placeholder because the
    // loop writes it at index 1 as a number, so moving it in this list means changing the k == 1
    // test too.
    const std::array<std::pair<const char *, QString>, 13> fields{{
        {"commit_message", text_of(display, "commit_message")},
        {"file_size", QString()},
        {"ide_type", text_of(display, "ide_type")},
        {"ide_version", text_of(display, "ide_version")},
        {"path", text_of(display, "path")},
        {"project", text_of(display, "project")},
        {"project_id", text_of(row, "project_id")},
        {"sha256", text_of(row, "sha256")},
        {"size", text_of(display, "size")},
        {"timestamp", text_of(display, "timestamp")},
        {"updated_time", text_of(row, "updated_time")},
        {"version", text_of(display, "version")},
        {"version_id", text_of(row, "version_id")},
    }};
    // Four spaces before the braces and eight before each key reproduce the indentation of an
    // object nested one level inside an indented array.
    QString text = QStringLiteral("    {\n");
    for (std::size_t k = 0; k < fields.size(); ++k) {
        text += QStringLiteral("        \"") + QLatin1String(fields[k].first) + QStringLiteral("\": ");
        // file_size is taken from the stored row, not the display row, and is written unquoted as
        // an integer; a missing value converts to 0.
        if (k == 1)
            text += QString::number(row.value(QStringLiteral("file_size")).toLongLong());
        else
            append_json_string(text, fields[k].second);
        // A comma follows every field but the last, since JSON allows no trailing comma.
        text += k + 1 < fields.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
    }
    // No newline follows the closing brace: the separator or the array's end, written by the
    // callers, supplies it.
    return text + QStringLiteral("    }");
}

// The separator goes before every element except the first, so the caller never needs to know
// which row will be the last.
void write_json_element(QTextStream &out, const QVariantMap &row, bool first)
{
    if (!first)
        out << ",\n";
    out << json_element(row);
}

// Titles in the same column order as the texts table_line returns; the two must stay aligned.
TableLine table_titles()
{
    return {QStringLiteral("Updated"), QStringLiteral("Project"), QStringLiteral("Version"), QStringLiteral("Size"),
            QStringLiteral("Path")};
}

TableLine table_line(const QVariantMap &row)
{
    // The display row supplies the same formatted texts the JSON output and the History window
    // show.
    const QVariantMap display = SyncEngine::to_display_row(row);
    // Names come from the service: a control character must not move the terminal's cursor.
    const auto shown = [&](const QString &key) { return escape_control_characters(display.value(key).toString()); };
    return {shown(QStringLiteral("timestamp")), shown(QStringLiteral("project")), shown(QStringLiteral("version")),
            shown(QStringLiteral("size")), shown(QStringLiteral("path"))};
}

// Grows each column's width to the longest text seen so far, counted in QString characters; it is
// called on the titles and on every row before anything is printed.
void widen(std::array<qsizetype, 5> &widths, const TableLine &line)
{
    for (size_t k = 0; k < line.size(); ++k)
        widths[k] = std::max(widths[k], line[k].size());
}

// Every column but the last is padded to its width and followed by a two-space gap; the last is
// written as is, so lines carry no trailing blanks. With a first width of 19, the title Updated
// gets 12 spaces and then the gap.
void write_table_line(QTextStream &out, const TableLine &line, const std::array<qsizetype, 5> &widths)
{
    QString text;
    for (size_t k = 0; k + 1 < line.size(); ++k)
        text += line[k].leftJustified(widths[k]) + QStringLiteral("  ");
    text += line.back();
    out << text << '\n';
}

// A version set aside, as `history --not-stored --json` gives it: its stored fields, the cause as
// the user reads it.
QJsonObject not_stored_object(const NotStoredVersion &version)
{
    // Fields are copied straight from the NotStoredVersion, and only cause is turned into readable
    // text. Key order here does not matter, because QJsonDocument writes keys sorted.
    return {{QStringLiteral("version_id"), version.version_id},
            {QStringLiteral("project_id"), version.project_id},
            {QStringLiteral("project_name"), version.project_name},
            {QStringLiteral("version_label"), version.version_label},
            {QStringLiteral("file_name"), version.file_name},
            {QStringLiteral("updated_time"), version.updated_time},
            {QStringLiteral("file_size"), version.file_size},
            {QStringLiteral("cause"), describe_failure_reason(version.cause)},
            {QStringLiteral("attempts"), version.attempts},
            {QStringLiteral("first_failed_utc"), version.first_failed_utc},
            {QStringLiteral("next_attempt_utc"), version.next_attempt_utc}};
}

// The --since value as the history database compares it; a usage error when it is no time.
QString since_text(const QString &value)
{
    const std::optional<UtcTimestamp> parsed = parse_utc_iso_timestamp(value);
    // Thrown as a usage error, so a bad time is reported before the database is opened.
    if (!parsed)
        throw UsageError(QStringLiteral("history: --since wants an ISO 8601 time such as 2024-03-05T14:07:00Z, "
                                        "not '") +
                         value + u'\'');
    // Every accepted ISO 8601 form is reduced to this one layout; it has no zone suffix and no
    // fraction, so sub-second digits are dropped.
    return parsed->to_qdatetime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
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
    const QCommandLineOption project(QStringLiteral("project"),
                                     QStringLiteral("Only the versions of the project with this id or name."),
                                     QStringLiteral("NAME-or-ID"));
    const QCommandLineOption since(QStringLiteral("since"),
                                   QStringLiteral("Only the versions updated at or after this time."),
                                   QStringLiteral("ISO8601"));
    const QCommandLineOption limit(QStringLiteral("limit"), QStringLiteral("At most N versions, the newest."),
                                   QStringLiteral("N"));
    const QCommandLineOption not_stored(
        QStringLiteral("not-stored"),
        QStringLiteral("Instead: the versions set aside after they failed, the soonest next try first, with their "
                       "causes; with --json an array of objects with version_id, project_id, project_name, "
                       "version_label, file_name, updated_time, file_size, cause, attempts, first_failed_utc and "
                       "next_attempt_utc."));
    for (const QCommandLineOption &option : {json, project, since, limit, not_stored})
        parser.add_option(option);
    // A true result from parse ends the command successfully before any database is read.
    if (parser.parse(arguments, context_.out()))
        return exit_code::kSuccess;
    // Any of the three filters counts; the flag serves both the conflict check below and the
    // wording of the empty-result message.
    const bool filtered = parser.is_set(project) || parser.is_set(since) || parser.is_set(limit);
    if (parser.is_set(not_stored) && filtered)
        throw UsageError(QStringLiteral("history: --not-stored lists every version set aside; it takes no --project, "
                                        "--since or --limit"));

    SQLiteProjectDatabase::HistoryFilter filter;
    // Trimmed so that stray spaces around a name or id do not keep it from matching.
    filter.project = parser.value(project).trimmed();
    if (parser.is_set(since))
        filter.since_utc = since_text(parser.value(since));
    if (parser.is_set(limit))
        filter.limit = parser.integer_value(limit, 1, std::numeric_limits<int>::max());

    QTextStream &out = context_.out();
    // Only database failures are caught here; the option checks above have already thrown their
    // usage errors.
    try {
        if (parser.is_set(not_stored))
            write_not_stored(parser.is_set(json));
        else if (parser.is_set(json))
            write_json(filter);
        else if (!write_table(filter))
            out << (filtered ? "No stored versions match.\n" : "No versions stored yet.\n");
    } catch (const DatabaseError &error) {
        // Standard output is flushed before the message goes to standard error, so anything
        // already written there stays ahead of it.
        out.flush();
        context_.err() << "nolvar-sync: the history database cannot be used: "
                       << escape_control_characters(error.message()) << Qt::endl;
        // A distinct exit code lets a script tell an unusable database apart from an empty
        // history.
        return exit_code::kUnusable;
    }
    out.flush();
    return exit_code::kSuccess;
}

// Without a history database nothing was stored yet; listing must not create one (nor a log).
void HistoryCommand::read(const SQLiteProjectDatabase::HistoryFilter &filter,
                          const SQLiteProjectDatabase::HistoryRowHandler &on_row)
{
    // The database path derives from the context's home directory, and on_row is called once for
    // each matching row in turn.
    SQLiteProjectDatabase::read_history(ProjectManager::history_database_path(context_.home_dir()), filter, on_row);
}

// The array opens with its first row: a database that cannot be read fails before any row, and so
// before anything is written.
void HistoryCommand::write_json(const SQLiteProjectDatabase::HistoryFilter &filter)
{
    QTextStream &out = context_.out();
    bool first = true;
    read(filter, [&](const QVariantMap &row) {
        // Only on the first row: later rows get just their separator from write_json_element.
        if (first)
            out << "[\n";
        write_json_element(out, row, first);
        first = false;
        // Returning true keeps the reading going through every matching row.
        return true;
    });
    // With no row, first is still true and an empty array is written whole; otherwise the last
    // element gets its newline and the closing bracket. Two rows give the opening bracket, the
    // first element, a comma, the second element, then the closing bracket.
    out << (first ? "[\n]\n" : "\n]\n");
}

// A short list, read whole before anything is written.
void HistoryCommand::write_not_stored(bool as_json)
{
    // The whole list is read before any output, so a failure here leaves standard output empty.
    const QList<NotStoredVersion> versions =
        HistoryQuery(ProjectManager::history_database_path(context_.home_dir())).not_stored();
    QTextStream &out = context_.out();
    if (as_json) {
        QJsonArray array;
        for (const NotStoredVersion &version : versions)
            array.append(not_stored_object(version));
        // toJson yields UTF-8 bytes, which are decoded back to QString for the text stream.
        out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
        return;
    }
    if (versions.isEmpty()) {
        out << "No versions wait to be stored.\n";
        return;
    }
    // A heading built from the count comes first, followed by one line per version.
    out << not_stored_texts::could_not_be_stored(static_cast<int>(versions.size()))
        << "; each is tried again from its next try on ('nolvar-sync sync-once --retry' tries them now):\n";
    // Read once so that every line measures its next try against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const NotStoredVersion &version : versions) {
        // The whole composed line is escaped, so no name inside it can move the terminal's cursor.
        out << escape_control_characters(not_stored_texts::version_line(version, now));
        // Zero attempts adds nothing; 1 gives (1 attempt) and 3 gives (3 attempts).
        if (version.attempts > 0)
            out << " (" << version.attempts << (version.attempts == 1 ? " attempt" : " attempts") << ')';
        out << '\n';
    }
}

// The columns are as wide as their widest text: a first reading measures them, a second prints.
bool HistoryCommand::write_table(const SQLiteProjectDatabase::HistoryFilter &filter)
{
    const TableLine titles = table_titles();
    // Widths start at zero and are widened to the titles first, so no column is narrower than its
    // heading.
    std::array<qsizetype, 5> widths{};
    widen(widths, titles);
    // Counts the rows of the first reading; the second reading stops at this count.
    qint64 rows = 0;
    read(filter, [&](const QVariantMap &row) {
        widen(widths, table_line(row));
        ++rows;
        return true;
    });
    // No row matched: nothing, not even the titles, has been written, and run prints its own
    // message instead.
    if (rows == 0)
        return false;
    QTextStream &out = context_.out();
    write_table_line(out, titles, widths);
    qint64 written = 0;
    read(filter, [&](const QVariantMap &row) {
        write_table_line(out, table_line(row), widths);
        return ++written < rows; // rows stored since the first reading wait for the next listing
    });
    return true;
}

} // namespace nolvar::cli
