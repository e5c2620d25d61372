/*
 * Checks the version files recorded in the history database against what lies in the storage
 * folder, and then reports, records missing checksums or repairs. run checks the option
 * combinations and requires a storage folder. It then either hands over to repair, or takes the
 * sync lock, runs a LocalCopyCheck and passes the LocalCopyReport to record or report. repair also
 * needs the full sync settings, and gives LocalCopyRepair a callback that asks a SyncEngine to
 * refetch the chosen versions and runs one sync. show_progress and clear_progress share
 * progress_shown_, and clear_progress is called after every check or repair, and when one throws,
 * before other output.
 */
#include "cli/verify_command.h"

#include "cli/command_context.h"
#include "cli/command_parser.h"
#include "cli/exit_codes.h"
#include "cli/settings_printer.h"
#include "cli/usage_error.h"
#include "helpers/control_characters.h"
#include "helpers/logger.h"
#include "helpers/sync_errors.h"
#include "helpers/sync_lock.h"
#include "local_copy_check.h"
#include "local_copy_repair.h"
#include "project_manager.h"
#include "sqlite_project_database.h"
#include "sync_progress_text.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"
#include "ui/client_mvp/presenter/data_sources/sync_engine.h"
#include "ui/client_mvp/presenter/data_sources/sync_readiness.h"
#include "ui/client_mvp/presenter/local_copy_texts.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTextStream>
#include <utility>

namespace nolvar::cli {

namespace {

// Text from the history database or the disk is escaped before it is printed to a terminal.
QString shown(const QString &text)
{
    return escape_control_characters(text);
}

// Falls back to ids when names are empty. For example, an empty project name with project id p1
// and version v2 gives "p1 / v2".
QString version_name(const RecordedCopy &copy)
{
    const QString project = copy.project_name.isEmpty() ? copy.project_id : copy.project_name;
    return project + QStringLiteral(" / ") + (copy.version.isEmpty() ? copy.version_id : copy.version);
}

// A fixed English locale makes the digit grouping independent of the user's locale: 1234 of 5000
// versions prints as "1,234 of 5,000".
QString progress_text(const LocalCopyCheck::Progress &progress)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("Verifying: %1 of %2 versions, %3 of %4")
        .arg(english.toString(progress.versions_done), english.toString(progress.versions_total),
             byte_count_text(progress.bytes_done), byte_count_text(progress.bytes_total));
}

// Gives each problem the same fields in the JSON output. The error key appears only when the
// finding carries an error.
QJsonObject finding_object(const CopyFinding &finding)
{
    QJsonObject object;
    object.insert(QStringLiteral("version_id"), finding.copy.version_id);
    object.insert(QStringLiteral("project_id"), finding.copy.project_id);
    object.insert(QStringLiteral("project_name"), finding.copy.project_name);
    object.insert(QStringLiteral("version"), finding.copy.version);
    object.insert(QStringLiteral("location"), finding.copy.location);
    object.insert(QStringLiteral("state"), local_copy_texts::state_key(finding.state));
    object.insert(QStringLiteral("recorded_size"), finding.copy.file_size);
    object.insert(QStringLiteral("actual_size"), finding.actual_size);
    object.insert(QStringLiteral("recorded_sha256"), finding.copy.sha256);
    object.insert(QStringLiteral("actual_sha256"), finding.actual_sha256);
    if (!finding.error.isEmpty())
        object.insert(QStringLiteral("error"), finding.error);
    return object;
}

} // namespace

VerifyCommand::VerifyCommand(CommandContext &context) : context_(context)
{
}

// Returns an exit_code value. Invalid option combinations throw UsageError before anything is
// opened.
int VerifyCommand::run(const QStringList &arguments)
{
    CommandParser parser(
        QString::fromLatin1(kName),
        QStringLiteral("Checks every recorded version's file against the history: there, the recorded size, the "
                       "recorded SHA-256 checksum; lists the files in the storage folder that no version names, and "
                       "those a repair moved aside. Waits for a running sync first. Writes nothing. Exit status: 0 "
                       "when everything is whole, 5 when problems were found (or, with --repair, remain), 2 when the "
                       "history database or the sync lock cannot be used, 3 when no storage folder is set (for "
                       "--repair: the sync is not configured), 1 when another sync still ran after %1 s.")
            .arg(kWaitSeconds));
    const QCommandLineOption project(QStringLiteral("project"),
                                     QStringLiteral("Only the versions of the project with this id or exact name."),
                                     QStringLiteral("ID"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object: the counts, each problem, the files no version "
                                                 "names and those a repair moved aside."));
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Record the checksum of the versions that have none (recorded "
                                                   "before checksums were), from their files as they are, and say "
                                                   "how many."));
    const QCommandLineOption repair(QStringLiteral("repair"),
                                    QStringLiteral("Fetch every missing or changed version again through an ordinary "
                                                   "sync (its project listed again), moving a changed file aside to "
                                                   "'<name>.changed-<date>' first. Files no version names are left "
                                                   "alone."));
    for (const QCommandLineOption &option : {project, json, record, repair})
        parser.add_option(option);
    if (parser.parse(arguments, context_.out()))
        return exit_code::kSuccess;
    // The two writing modes exclude each other, and --json can only report.
    if (parser.is_set(record) && parser.is_set(repair))
        throw UsageError(QStringLiteral("verify takes --record or --repair, not both"));
    if (parser.is_set(json) && (parser.is_set(record) || parser.is_set(repair)))
        throw UsageError(QStringLiteral("verify --json only reports; run --record or --repair without it"));
    // The value is trimmed, so --project with only spaces counts as empty and is refused. Without
    // --project the value is empty and every project is checked.
    const QString only_project = parser.value(project).trimmed();
    if (parser.is_set(project) && only_project.isEmpty())
        throw UsageError(QStringLiteral("--project needs a project id or name"));

    // A check needs only the storage folder. repair checks the full sync settings itself.
    const QString storage_folder = saved_storage_folder(context_.settings_store());
    if (storage_folder.isEmpty()) {
        context_.err() << "nolvar-sync: no storage folder is set; set it up with 'nolvar-sync configure "
                          "--local-path DIR'."
                       << Qt::endl;
        return exit_code::kNotConfigured;
    }
    // repair is reached before this function takes the lock, because repair takes its own.
    if (parser.is_set(repair))
        return this->repair(storage_folder, only_project);

    // Waits for a running sync so the check does not read files or records that sync is still
    // writing.
    SyncLock lock(context_.home_dir());
    if (!take_sync_lock(lock))
        return lock.error().isEmpty() ? exit_code::kSyncFailed : exit_code::kUnusable;
    LocalCopyReport found;
    try {
        // A DatabaseError may come partway through a progress display, so the line is cleared
        // before the error is written.
        found = check(storage_folder, only_project);
    } catch (const DatabaseError &error) {
        clear_progress();
        context_.err() << "nolvar-sync: the history database cannot be used: " << shown(error.message()) << Qt::endl;
        return exit_code::kUnusable;
    }
    // The lock taken above is still held while record writes the checksums.
    if (parser.is_set(record))
        return this->record(found);
    return report(found, parser.is_set(json));
}

// Unlike sync-once, the wait here is always kWaitSeconds. A lock error on the first try skips the
// wait.
bool VerifyCommand::take_sync_lock(SyncLock &lock)
{
    if (lock.acquire())
        return true;
    if (lock.error().isEmpty()) {
        context_.err() << "nolvar-sync: a sync is running for this user (process " << lock.holder_pid()
                       << "); waiting up to " << kWaitSeconds << " s for it to end before checking..." << Qt::endl;
        if (lock.acquire(std::chrono::seconds(kWaitSeconds)))
            return true;
    }
    if (!lock.error().isEmpty())
        context_.err() << "nolvar-sync: the sync lock cannot be used: " << shown(lock.error())
                       << "; nothing was checked." << Qt::endl;
    else
        context_.err() << "nolvar-sync: gave up after " << kWaitSeconds
                       << " s: a sync is still running for this user; nothing was checked." << Qt::endl;
    return false;
}

// The progress handler is set only on a terminal; otherwise it stays empty and the check reports
// no progress. The line is cleared once the check returns.
LocalCopyReport VerifyCommand::check(const QString &storage_folder, const QString &project)
{
    const LocalCopyCheck check(ProjectManager::history_database_path(context_.home_dir()), storage_folder, project);
    LocalCopyCheck::ProgressHandler on_progress;
    if (context_.out_is_terminal())
        on_progress = [this](const LocalCopyCheck::Progress &progress) { show_progress(progress_text(progress)); };
    LocalCopyReport found = check.run(on_progress);
    clear_progress();
    return found;
}

// "\r" returns to the start of the line and "\x1b[K" clears to its end. The text is written
// without a newline, so the next call overwrites it.
void VerifyCommand::show_progress(const QString &text)
{
    context_.out() << "\r\x1b[K" << text;
    context_.out().flush();
    progress_shown_ = true;
}

// Does nothing if no progress was shown, so output to a file or pipe never gets the escape.
void VerifyCommand::clear_progress()
{
    if (!progress_shown_)
        return;
    context_.out() << "\r\x1b[K";
    context_.out().flush();
    progress_shown_ = false;
}

// Intact findings are skipped. Each label is padded to 12 columns, so the names line up under one
// another.
void VerifyCommand::print_problems(const LocalCopyReport &report)
{
    QTextStream &out = context_.out();
    for (const CopyFinding &finding : report.findings) {
        if (finding.state == CopyFinding::State::Intact)
            continue;
        out << local_copy_texts::state_label(finding.state).leftJustified(12) << shown(version_name(finding.copy))
            << ": " << shown(finding.copy.location) << " (" << shown(local_copy_texts::detail(finding)) << ")\n";
    }
    for (const QString &path : report.unnamed_files)
        out << QStringLiteral("UNNAMED").leftJustified(12) << shown(path) << " (no recorded version names it)\n";
    for (const QString &path : report.set_aside_files)
        out << QStringLiteral("SET ASIDE").leftJustified(12) << shown(path)
            << " (moved aside by a repair; perhaps your own edit)\n";
}

// The exit status depends only on whole(), whichever format was printed.
int VerifyCommand::report(const LocalCopyReport &found, bool as_json)
{
    if (as_json) {
        print_json(found);
    } else {
        print_problems(found);
        context_.out() << local_copy_texts::summary(found) << " (" << found.versions_checked << " checked, "
                       << byte_count_text(found.bytes_read) << " read).\n";
        // The repair hint appears only when repair has something to fetch.
        if (found.repairable() > 0)
            context_.out() << "'nolvar-sync verify --repair' fetches the missing and changed versions again.\n";
    }
    context_.out().flush();
    return found.whole() ? exit_code::kSuccess : exit_code::kLocalCopyProblems;
}

// Only non-intact findings go into problems. The counts and the two file lists are written
// alongside them, as one indented document.
void VerifyCommand::print_json(const LocalCopyReport &found)
{
    QJsonArray problems;
    for (const CopyFinding &finding : found.findings)
        if (finding.state != CopyFinding::State::Intact)
            problems.append(finding_object(finding));
    QJsonObject object;
    object.insert(QStringLiteral("versions_checked"), found.versions_checked);
    object.insert(QStringLiteral("intact"), found.count(CopyFinding::State::Intact));
    object.insert(QStringLiteral("changed"), found.changed());
    object.insert(QStringLiteral("missing"), found.count(CopyFinding::State::Missing));
    object.insert(QStringLiteral("unreadable"), found.count(CopyFinding::State::Unreadable));
    object.insert(QStringLiteral("no_checksum"), found.count(CopyFinding::State::NoChecksum));
    object.insert(QStringLiteral("bytes_read"), found.bytes_read);
    object.insert(QStringLiteral("whole"), found.whole());
    object.insert(QStringLiteral("problems"), problems);
    object.insert(QStringLiteral("unnamed_files"), QJsonArray::fromStringList(found.unnamed_files));
    object.insert(QStringLiteral("set_aside_files"), QJsonArray::fromStringList(found.set_aside_files));
    context_.out() << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// Each version without a checksum is paired with the SHA-256 its file had during the check, and
// all are written in one call. With no such version, an empty list is recorded and "0 versions" is
// printed.
int VerifyCommand::record(const LocalCopyReport &found)
{
    QList<std::pair<QString, QString>> checksums;
    for (const CopyFinding &finding : found.findings)
        if (finding.state == CopyFinding::State::NoChecksum)
            checksums.append({finding.copy.version_id, finding.actual_sha256});
    LoggingManager &log = context_.log();
    try {
        SQLiteProjectDatabase(ProjectManager::history_database_path(context_.home_dir()), &log)
            .record_checksums(checksums);
    } catch (const DatabaseError &error) {
        context_.err() << "nolvar-sync: the checksums could not be recorded: " << shown(error.message()) << Qt::endl;
        return exit_code::kUnusable;
    }
    log.info(QStringLiteral("verify --record: recorded the checksum of %s version(s) that had none"), checksums.size());
    context_.out() << "Recorded the checksum of " << checksums.size()
                   << (checksums.size() == 1 ? " version" : " versions")
                   << " that had none, from the file as it is now.\n";
    // What else the check found still stands.
    LocalCopyReport rest = found;
    for (CopyFinding &finding : rest.findings)
        if (finding.state == CopyFinding::State::NoChecksum)
            finding.state = CopyFinding::State::Intact;
    if (!rest.whole()) {
        print_problems(rest);
        context_.out() << local_copy_texts::summary(rest) << ".\n";
    }
    context_.out().flush();
    return rest.whole() ? exit_code::kSuccess : exit_code::kLocalCopyProblems;
}

// Refetching needs the cloud, so the full sync settings are required, not just the storage folder.
// The lock is taken before the engine is built and held throughout.
int VerifyCommand::repair(const QString &storage_folder, const QString &project)
{
    const QStringList missing = missing_settings_words(context_.settings_store().load());
    if (!missing.isEmpty()) {
        context_.err() << "nolvar-sync: the sync is not configured; missing: " << missing.join(QStringLiteral(", "))
                       << ". A repair fetches versions from the cloud: set it up with 'nolvar-sync configure'."
                       << Qt::endl;
        return exit_code::kNotConfigured;
    }
    LoggingManager &log = context_.log();
    log.info(QStringLiteral("SyncFlow [CommandLine -> Engine]: verify --repair requested."));
    SyncLock lock(context_.home_dir());
    if (!take_sync_lock(lock))
        return lock.error().isEmpty() ? exit_code::kSyncFailed : exit_code::kUnusable;

    SyncEngine engine(context_.settings_store(), &log);
    // The callback captures the engine by reference. The engine is declared first, so it outlives
    // the repair that calls it.
    LocalCopyRepair repair(
        LocalCopyCheck(ProjectManager::history_database_path(context_.home_dir()), storage_folder, project),
        storage_folder, [&engine](const QList<RefetchVersion> &versions) {
            engine.request_refetch(versions);
            SyncReport report;
            engine.sync_now(&report);
            return report;
        });
    LocalCopyCheck::ProgressHandler on_progress;
    if (context_.out_is_terminal())
        on_progress = [this](const LocalCopyCheck::Progress &progress) { show_progress(progress_text(progress)); };
    LocalCopyRepairResult result;
    try {
        // The date names the moved-aside copies, as '<name>.changed-<date>'.
        result = repair.run(QDate::currentDate(), on_progress);
    } catch (const DatabaseError &error) {
        clear_progress();
        context_.err() << "nolvar-sync: the history database cannot be used: " << shown(error.message()) << Qt::endl;
        return exit_code::kUnusable;
    } catch (const std::exception &error) {
        clear_progress();
        log.exception(QStringLiteral("verify --repair failed"));
        context_.err() << "nolvar-sync: the repair failed: " << shown(QString::fromUtf8(error.what())) << '\n'
                       << "Log: " << log.get_log_file_path() << Qt::endl;
        return exit_code::kSyncFailed;
    }
    clear_progress();

    QTextStream &out = context_.out();
    // std::as_const keeps the range loops from taking non-const access to the result's lists.
    for (const QString &path : std::as_const(result.moved_aside)) {
        out << QStringLiteral("MOVED ASIDE").leftJustified(12) << shown(path) << '\n';
        log.info(QStringLiteral("verify --repair: moved a changed file aside to %s"), path);
    }
    for (const QString &why : std::as_const(result.not_moved)) {
        out << QStringLiteral("NOT MOVED").leftJustified(12) << shown(why) << '\n';
        log.warning(QStringLiteral("verify --repair: %s"), why);
    }
    for (const CopyFinding &finding : std::as_const(result.repaired))
        out << QStringLiteral("REPAIRED").leftJustified(12) << shown(version_name(finding.copy)) << ": "
            << shown(finding.copy.location) << '\n';
    for (const CopyFinding &finding : std::as_const(result.unrepaired)) {
        out << QStringLiteral("NOT REPAIRED").leftJustified(12) << shown(version_name(finding.copy)) << ": "
            << shown(finding.copy.location) << " (" << shown(local_copy_texts::detail(finding)) << ")\n";
        log.warning(QStringLiteral("verify --repair: version %s is still %s after the sync"), finding.copy.version_id,
                    local_copy_texts::state_key(finding.state));
    }
    // Files no version names are only counted here; plain verify lists them.
    if (!result.found.unnamed_files.isEmpty())
        out << "Left alone: " << result.found.unnamed_files.size()
            << (result.found.unnamed_files.size() == 1 ? " file" : " files")
            << " that no recorded version names ('nolvar-sync verify' lists them).\n";
    // Unreadable files and files without a checksum are not repaired, so each gets its own hint.
    const int unreadable = result.found.count(CopyFinding::State::Unreadable);
    const int no_checksum = result.found.count(CopyFinding::State::NoChecksum);
    if (unreadable > 0)
        out << "Not repaired: " << unreadable << " unreadable (check their permissions).\n";
    if (no_checksum > 0)
        out << "Not compared: " << no_checksum
            << " without a checksum yet ('nolvar-sync verify --record' records them).\n";
    // result.sync is tested first, because it may be empty.
    if (result.sync && result.sync->had_failures())
        out << "The sync that fetched them met failures; the log tells which.\n";
    const QString summary = local_copy_texts::repair_summary(result);
    out << summary << ".\n";
    out << "Log: " << log.get_log_file_path() << '\n';
    out.flush();
    log.info(QStringLiteral("verify --repair: %s"), summary);
    // The status depends on complete(), not on whether the sync had failures.
    return result.complete() ? exit_code::kSuccess : exit_code::kLocalCopyProblems;
}

} // namespace nolvar::cli
