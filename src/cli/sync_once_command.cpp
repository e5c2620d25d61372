/*
 * Runs one sync from the command line and turns its outcome into output lines and an exit status.
 * It first refuses when settings are missing, then takes the per-user sync lock (waiting a bounded
 * time) and checks that the history database opens, and only then builds a SyncEngine. While
 * sync_now runs, the engine calls print_progress for each event; when a ProgressLine is active,
 * each event is written above it. refused_as_unauthorized_ is set by those events and read by
 * print_summary, so the summary must come after sync_now. After the sync, the versions set aside
 * are read back from the history database, and their count picks the status only when nothing
 * failed.
 */
#include "cli/sync_once_command.h"

#include "cli/command_context.h"
#include "cli/command_parser.h"
#include "cli/exit_codes.h"
#include "cli/progress_line.h"
#include "cli/settings_printer.h"
#include "helpers/control_characters.h"
#include "helpers/logger.h"
#include "helpers/sync_errors.h"
#include "helpers/sync_lock.h"
#include "history_query.h"
#include "project_manager.h"
#include "sqlite_project_database.h"
#include "sync_progress.h"
#include "ui/client_mvp/presenter/data_sources/credential_store.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/sync_engine.h"
#include "ui/client_mvp/presenter/not_stored_texts.h"
#include "ui/client_mvp/presenter/sync_failure_cause.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QTextStream>
#include <algorithm>

namespace nolvar::cli {

// The context is held by reference and must outlive the command.
SyncOnceCommand::SyncOnceCommand(CommandContext &context) : context_(context)
{
}

// Defaulted here rather than in the header, because unique_ptr<ProgressLine> needs the complete
// ProgressLine type where it is destroyed and the header only declares it.
SyncOnceCommand::~SyncOnceCommand() = default;

// Returns an exit_code value. The checks run in a fixed order (settings, lock, database, engine),
// so that order decides which status is returned when several things are wrong at once.
int SyncOnceCommand::run(const QStringList &arguments)
{
    CommandParser parser(QString::fromLatin1(kName),
                         QStringLiteral("Runs one sync now, as a timed sync does, with the saved settings and "
                                        "policy, and prints a line per stored or failed version and a summary; on "
                                        "a terminal also one progress line, rewritten in place. Exit status: 0 when "
                                        "every listing and version succeeded, 1 when sign-in, a listing, a version "
                                        "or the sync failed, 3 when the sync is not configured, 4 when versions set "
                                        "aside after they failed still wait to be tried again (listed after the "
                                        "summary)."));
    const QCommandLineOption wait(QStringLiteral("wait"),
                                  QStringLiteral("How long to wait for another sync of this user to end before giving "
                                                 "up with exit status 1 (default %1).")
                                      .arg(kDefaultWaitSeconds),
                                  QStringLiteral("SECONDS"));
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("List every project whole, whatever its time, and store what the "
                                                 "policy selects and the history lacks (a timed sync does this at "
                                                 "most once per full-check-hours)."));
    parser.add_option(wait);
    parser.add_option(full);
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("No progress line: only the line per version and the summary. "
                                                  "On a terminal sync-once otherwise keeps one line of progress "
                                                  "(versions done of those chosen so far, bytes, rate, and the time "
                                                  "left once every listing is in) rewritten in place; output to a "
                                                  "file or pipe never has it."));
    parser.add_option(quiet);
    const QCommandLineOption retry(QStringLiteral("retry"),
                                   QStringLiteral("Try every version set aside after it failed now, whatever its next "
                                                  "try says (a timed sync leaves each to its time; the tray's Sync Now "
                                                  "tries them all, as this does)."));
    parser.add_option(retry);
    // A true result from parse ends the command with success before any setting is loaded or any
    // lock is taken.
    if (parser.parse(arguments, context_.out()))
        return exit_code::kSuccess;
    // Without --wait the wait is kDefaultWaitSeconds (600 s); with it, the value must lie between
    // 0 and kMaxWaitSeconds, which is 24 × 60 × 60 = 86400 s.
    const int wait_seconds = parser.is_set(wait) ? parser.integer_value(wait, 0, kMaxWaitSeconds) : kDefaultWaitSeconds;

    // What is missing is said before anything is opened: an unconfigured sync leaves no log folder
    // and no history database behind.
    const QStringList missing = missing_settings(context_.settings_store().load());
    if (!missing.isEmpty())
        return report_not_configured(missing);

    LoggingManager &log = context_.log();
    log.info(QStringLiteral("SyncFlow [CommandLine -> Engine]: sync-once requested."));
    // The lock is tied to the home directory, so it is shared by every sync of the same user,
    // whether timed or run from here.
    SyncLock lock(context_.home_dir());
    if (!take_sync_lock(lock, wait_seconds))
        return lock.error().isEmpty() ? exit_code::kSyncFailed : exit_code::kUnusable;
    // This check runs only once the lock is held, and before any engine exists.
    if (!history_database_usable())
        return exit_code::kUnusable;
    SyncEngine engine(context_.settings_store(), &log);
    // The callback captures this, so it runs on this command while sync_now is in progress; every
    // progress event becomes a printed line.
    engine.set_sync_progress_callback([this](const SyncProgressEvent &event) { print_progress(event); });
    // Both requests change what the next sync_now does, so they must be made before it is called.
    if (parser.is_set(full))
        engine.request_full_reconciliation();
    if (parser.is_set(retry))
        engine.request_retry_not_stored();
    // The engine and the progress line share this progress state. The scope guard below is
    // declared after it, so on every return the guard resets progress_line_ before progress is
    // released here.
    const auto progress = std::make_shared<SyncProgress>();
    engine.set_sync_progress(progress);
    // A progress line appears only on a terminal that takes one and only without --quiet. Output
    // to a file or pipe gets plain lines.
    if (context_.out_is_terminal() && !parser.is_set(quiet)) {
        progress_line_ = std::make_unique<ProgressLine>(context_.out(), *progress);
        progress_line_->start();
    }
    // Whatever comes next (the summary, a failure) starts on a line of its own.
    const auto line_taken_away = qScopeGuard([this] { progress_line_.reset(); });

    // sync_now fills this report. Its ran flag tells whether the engine actually synced.
    SyncReport report;
    try {
        engine.sync_now(&report);
    } catch (const CredentialStoreError &) {
        throw; // the caller reports an unusable credential store as bad input
    } catch (const std::exception &error) {
        log.exception(QStringLiteral("Sync from the command line failed"));
        context_.err() << "nolvar-sync: the sync failed: " << escape_control_characters(QString::fromUtf8(error.what()))
                       << '\n'
                       << "Log: " << log.get_log_file_path() << Qt::endl;
        return exit_code::kSyncFailed;
    }

    // The progress line is removed before the summary, and out is flushed, so the final lines
    // follow every event line already written.
    progress_line_.reset();
    context_.out().flush();
    // When the engine did not run, report_not_ready tells apart a runtime it could not build from
    // settings that went missing after the check above.
    if (!report.ran)
        return report_not_ready(engine);
    // A storage folder problem is printed ahead of the summary, as its own line.
    if (!report.storage_folder_error.isEmpty())
        context_.out() << escape_control_characters(report.storage_folder_error) << '\n';
    print_summary(report);
    // The count is taken from the history database after the sync, not from the report, unless
    // that database cannot be read.
    const int not_stored = print_not_stored(report);
    context_.out() << "Log: " << log.get_log_file_path() << '\n';
    context_.out().flush();
    // Failures take precedence over versions set aside. For example, 3 stored, 0 failed and 2 set
    // aside gives kVersionsNotStored, while 1 failed and 2 set aside gives kSyncFailed.
    const int status = report.had_failures() ? exit_code::kSyncFailed
                       : not_stored > 0      ? exit_code::kVersionsNotStored
                                             : exit_code::kSuccess;
    log.info(QStringLiteral("SyncFlow [CommandLine]: sync-once finished | saved_versions=%s failed_versions=%s "
                            "failed_listings=%s not_stored_versions=%s exit_status=%s"),
             report.saved_versions, report.failed_versions, report.failed_listings, not_stored, status);
    return status;
}

// The first acquire does not wait. Only when another process holds the lock does it print who
// holds it and try again for up to wait_seconds. A lock error at either step is reported as an
// unusable lock.
bool SyncOnceCommand::take_sync_lock(SyncLock &lock, int wait_seconds)
{
    if (lock.acquire())
        return true;
    LoggingManager &log = context_.log();
    if (!lock.error().isEmpty())
        return report_unusable_lock(lock);
    // The holder's process id is printed so the user can tell which sync is in the way.
    const qint64 holder = lock.holder_pid();
    log.info(QStringLiteral("SyncFlow [CommandLine -> Lock]: another sync is running (process %s); waiting up to %s "
                            "s."),
             holder, wait_seconds);
    context_.err() << "nolvar-sync: another sync is running for this user (process " << holder << "); waiting up to "
                   << wait_seconds << " s for it to end..." << Qt::endl;
    if (lock.acquire(std::chrono::seconds(wait_seconds))) {
        log.info(QStringLiteral("SyncFlow [CommandLine -> Lock]: the other sync ended; starting."));
        return true;
    }
    // A timed acquire can also fail with an error, for example if the lock becomes unusable while
    // waiting. That case is told apart from a plain timeout.
    if (!lock.error().isEmpty())
        return report_unusable_lock(lock);
    log.warning(QStringLiteral("SyncFlow [CommandLine -> Lock]: gave up after %s s; the other sync is still running."),
                wait_seconds);
    context_.err() << "nolvar-sync: gave up after " << wait_seconds
                   << " s: another sync is still running for this user; nothing was synced. Try again later or "
                      "use --wait."
                   << Qt::endl;
    return false;
}

// Always returns false, so callers can return its result directly as a failed take of the lock.
bool SyncOnceCommand::report_unusable_lock(const SyncLock &lock)
{
    context_.log().error(QStringLiteral("SyncFlow [CommandLine -> Lock]: the sync lock cannot be used: %s"),
                         lock.error());
    context_.err() << "nolvar-sync: the sync lock cannot be used: " << escape_control_characters(lock.error())
                   << "; nothing was synced." << Qt::endl;
    return false;
}

// With a progress line, the event's printing is passed to print_above as a callback. Without one,
// the line is printed straight away.
void SyncOnceCommand::print_progress(const SyncProgressEvent &event)
{
    if (progress_line_)
        progress_line_->print_above([this, &event] { print_event(event); });
    else
        print_event(event);
}

// Prints one line per stored version, failed version or failed listing. Failures are printed with
// their cause instead of the raw error.
void SyncOnceCommand::print_event(const SyncProgressEvent &event)
{
    // Names, locations and errors come from the service: shown on a terminal, they are escaped.
    // Errors are said as their causes; the log keeps them as they came.
    const auto shown = [](const QString &text) { return escape_control_characters(text); };
    // The flag only ever goes from false to true. One 401 or 403 anywhere in the sync is enough
    // for the summary hint.
    if (refused_as_unauthorized(event.error))
        refused_as_unauthorized_ = true;
    // Computed for every event but used only by the two failure kinds.
    const QString cause = describe_failure_reason(event.error);
    QTextStream &out = context_.out();
    switch (event.kind) {
    case SyncProgressEvent::Kind::VersionStored:
        out << "stored  " << shown(event.project_name) << " / " << shown(event.version) << " -> "
            << shown(event.location) << '\n';
        break;
    case SyncProgressEvent::Kind::VersionFailed:
        out << "FAILED  " << shown(event.project_name) << " / " << shown(event.version) << ": " << shown(cause) << '\n';
        break;
    case SyncProgressEvent::Kind::ListingFailed:
        // An empty project id means the listing of projects itself failed, not the version listing
        // of one project.
        if (event.project_id.isEmpty())
            out << "FAILED  project listing: " << shown(cause) << '\n';
        else
            out << "FAILED  version listing of " << shown(event.project_name) << ": " << shown(cause) << '\n';
        break;
    }
    // Flushed after each event, so the lines appear as the sync goes, even into a pipe.
    out.flush();
}

// The counts come from the report. Any failure keeps the checkpoint message out, and a successful
// sync shows its new checkpoint only when the report carries one.
void SyncOnceCommand::print_summary(const SyncReport &report)
{
    QTextStream &out = context_.out();
    out << (report.had_failures() ? "Sync finished with failures: " : "Sync finished: ") << report.saved_versions
        << " version(s) stored, " << report.failed_versions << " failed, " << report.failed_listings
        << " listing(s) refused.";
    if (report.had_failures())
        out << " The checkpoint stays where it was, so the next sync asks again.";
    else if (!report.new_last_sync_timestamp.isEmpty())
        out << " Checkpoint: " << escape_control_characters(report.new_last_sync_timestamp) << '.';
    out << '\n';
    // The sign-in hint is shown if any event was refused as unauthorized, or if any listing error
    // in the report was.
    const bool unauthorized =
        refused_as_unauthorized_ || std::any_of(report.listing_errors.cbegin(), report.listing_errors.cend(),
                                                [](const QString &error) { return refused_as_unauthorized(error); });
    if (unauthorized)
        out << "A refusal with HTTP 401 or 403 often means the sign-in failed: check the user name, password and "
               "address with 'nolvar-sync configure'.\n";
    out.flush();
}

// The list is read again from the history database, so versions set aside by earlier syncs show as
// well. If that database cannot be read, the report's own count is returned, so the exit status
// still reflects them.
int SyncOnceCommand::print_not_stored(const SyncReport &report)
{
    QList<NotStoredVersion> versions;
    try {
        versions = HistoryQuery(ProjectManager::history_database_path(context_.home_dir())).not_stored();
    } catch (const DatabaseError &error) {
        context_.log().error(QStringLiteral("SyncFlow [CommandLine -> History]: the versions set aside could not be "
                                            "read: %s"),
                             error.message());
        context_.err() << "nolvar-sync: the versions set aside could not be read: "
                       << escape_control_characters(error.message()) << Qt::endl;
        return report.not_stored_versions;
    }
    // An empty list returns 0 even when the report counted versions set aside, because the
    // database is taken as the record.
    if (versions.isEmpty())
        return 0;
    QTextStream &out = context_.out();
    const int count = static_cast<int>(versions.size());
    out << not_stored_texts::could_not_be_stored(count) << (count == 1 ? "; it is" : "; they are")
        << " tried again later ('nolvar-sync sync-once --retry' tries now):\n";
    // One moment is taken for all lines, so every version line is measured against the same now.
    const QDateTime now = QDateTime::currentDateTime();
    for (const NotStoredVersion &version : versions)
        out << "NOT STORED  " << escape_control_characters(not_stored_texts::version_line(version, now)) << '\n';
    out.flush();
    return count;
}

// Opened once before the engine, which would take a broken file for a runtime it cannot build and
// end as a failed sync: a file the user has to replace is said as such.
bool SyncOnceCommand::history_database_usable()
{
    // This is the same path the engine will open, derived from the home directory.
    const QString path = ProjectManager::history_database_path(context_.home_dir());
    try {
        // Constructing the database and letting it go out of scope at once is the whole test. Any
        // DatabaseError while opening makes the file unusable.
        SQLiteProjectDatabase database(path, &context_.log());
        return true;
    } catch (const DatabaseError &error) {
        context_.log().error(QStringLiteral("SyncFlow [CommandLine -> History]: the history database cannot be used: "
                                            "%s: %s"),
                             path, error.message());
        context_.err() << "nolvar-sync: the history database cannot be used: " << escape_control_characters(path)
                       << ": " << escape_control_characters(error.message()) << Qt::endl;
        return false;
    }
}

// Called only when report.ran is false. It returns kSyncFailed or kNotConfigured.
int SyncOnceCommand::report_not_ready(const SyncEngine &engine)
{
    if (!engine.is_connected()) {
        // The engine could not build its sync runtime (history database or storage folder).
        QString cause = engine.last_runtime_failure();
        // An engine that gives no reason still gets a readable cause.
        if (cause.isEmpty())
            cause = QStringLiteral("the sync runtime could not be built");
        context_.err() << "nolvar-sync: the sync could not start: " << escape_control_characters(cause) << '\n'
                       << "Log: " << context_.log().get_log_file_path() << Qt::endl;
        return exit_code::kSyncFailed;
    }
    // The settings changed between the check above and the sync.
    return report_not_configured(missing_settings(context_.settings_store().load()));
}

// Static, so it can be used both before the engine exists and after it declined to run.
QStringList SyncOnceCommand::missing_settings(const SyncSettings &settings)
{
    return missing_settings_words(settings);
}

// Always returns kNotConfigured. With missing words a and b it prints "; missing: a, b" before
// pointing at configure, and with an empty list only the general sentence.
int SyncOnceCommand::report_not_configured(const QStringList &missing)
{
    QTextStream &err = context_.err();
    err << "nolvar-sync: the sync is not configured";
    if (!missing.isEmpty())
        err << "; missing: " << missing.join(QStringLiteral(", "));
    err << ". Set it up with 'nolvar-sync configure'." << Qt::endl;
    return exit_code::kNotConfigured;
}

} // namespace nolvar::cli
