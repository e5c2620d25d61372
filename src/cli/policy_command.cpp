/*
 * Implements the policy command. With no options it prints the saved history sync policy.
 * Otherwise it starts from every saved value, overlays only the parts given on the command line
 * and checks how they combine. It then saves the result through QtSettingsStore and prints the
 * policy as reloaded from the store. utc_text normalises the --updated-after time before it is
 * kept. A failed check throws UsageError before anything is saved, and a failed save throws
 * SettingsWriteError.
 */
#include "cli/policy_command.h"

#include "cli/command_context.h"
#include "cli/command_parser.h"
#include "cli/exit_codes.h"
#include "cli/settings_printer.h"
#include "cli/usage_error.h"
#include "helpers/iso_timestamp.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"

#include <QTextStream>

namespace nolvar::cli {

namespace {

// The only names --version-policy accepts, compared after trimming.
const QStringList kVersionPolicies{history_policy::kPolicyAll, history_policy::kPolicyLastN,
                                   history_policy::kPolicyUpdatedAfterTime};

// The time in UTC as ISO 8601 text; sub-second digits only when there are any.
QString utc_text(const QString &value)
{
    // A blank value yields an empty time, which clears the saved one; the check further down
    // refuses it when the policy is updated_after_time.
    if (value.trimmed().isEmpty())
        return QString();
    const std::optional<UtcTimestamp> parsed = parse_utc_iso_timestamp(value);
    if (!parsed)
        throw UsageError(QStringLiteral("policy: --updated-after wants an ISO 8601 time such as "
                                        "2024-03-05T14:07:00Z, not '") +
                         value + u'\'');
    // A time with a fraction of a second, say 250000 microseconds past the second, keeps it
    // through to_iso_string. A time exactly on the second is written by Qt::ISODate, which adds no
    // fraction.
    if (parsed->microseconds_since_epoch % 1000000 != 0)
        return parsed->to_iso_string();
    return parsed->to_qdatetime().toString(Qt::ISODate);
}

} // namespace

PolicyCommand::PolicyCommand(CommandContext &context) : context_(context)
{
}

int PolicyCommand::run(const QStringList &arguments)
{
    CommandParser parser(QString::fromLatin1(kName),
                         QStringLiteral("Shows the history sync policy, or changes the given parts of it and saves "
                                        "it: which projects the sync handles and which of their versions."));
    const QCommandLineOption projects(QStringLiteral("projects"),
                                      QStringLiteral("Comma-separated cloud project ids; empty for every project."),
                                      QStringLiteral("ID,..."));
    const QCommandLineOption version_policy(
        QStringLiteral("version-policy"),
        QStringLiteral("all, last_n (the newest N versions) or updated_after_time (versions created at or after "
                       "--updated-after)."),
        QStringLiteral("POLICY"));
    const QCommandLineOption last_n(
        QStringLiteral("last-n"),
        QStringLiteral("N for last_n (1 to %1).").arg(history_policy_limits::kLastNVersionsMax), QStringLiteral("N"));
    const QCommandLineOption delete_older(QStringLiteral("delete-older"),
                                          QStringLiteral("With last_n: delete local versions older than the "
                                                         "newest N."));
    const QCommandLineOption keep_older(QStringLiteral("keep-older"),
                                        QStringLiteral("Keep older local versions (undoes --delete-older)."));
    const QCommandLineOption updated_after(QStringLiteral("updated-after"),
                                           QStringLiteral("ISO 8601 time for updated_after_time; without an "
                                                          "offset it is read as UTC."),
                                           QStringLiteral("ISO8601"));
    for (const QCommandLineOption &option : {projects, version_policy, last_n, delete_older, keep_older, updated_after})
        parser.add_option(option);
    if (parser.parse(arguments, context_.out()))
        return exit_code::kSuccess;

    QtSettingsStore &store = context_.settings_store();
    const QVariantMap saved = store.load_history_sync_policy();
    // No option at all means a query: the saved policy is printed and nothing is written.
    if (!parser.has_options()) {
        print_policy(context_.out(), saved);
        return exit_code::kSuccess;
    }

    // Each part starts from its saved value, so an option left out keeps the current setting.
    QStringList ids = saved.value(history_policy::kSelectedProjectIds).toStringList();
    QString policy = saved.value(history_policy::kVersionPolicy).toString();
    int newest = saved.value(history_policy::kLastNVersions).toInt();
    bool delete_older_versions = saved.value(history_policy::kDeleteOlderVersions).toBool();
    QString after = saved.value(history_policy::kUpdatedAfterTimeUtc).toString();

    // An empty --projects value splits to an empty list, which stands for every project.
    if (parser.is_set(projects))
        ids = parser.value(projects).split(u',', Qt::SkipEmptyParts); // the store trims and drops repeats
    if (parser.is_set(version_policy)) {
        // Trimmed before the check, while the error message quotes the value as typed.
        policy = parser.value(version_policy).trimmed();
        if (!kVersionPolicies.contains(policy))
            throw UsageError(QStringLiteral("policy: --version-policy is one of all, last_n, updated_after_time, "
                                            "not '") +
                             parser.value(version_policy) + u'\'');
    }
    // Read within the store's last_n bounds, the same ones the help text shows.
    if (parser.is_set(last_n))
        newest = parser.integer_value(last_n, history_policy_limits::kLastNVersionsMin,
                                      history_policy_limits::kLastNVersionsMax);
    // Giving both flags is refused rather than letting one of them win.
    if (parser.is_set(delete_older) && parser.is_set(keep_older))
        throw UsageError(QStringLiteral("policy: --delete-older and --keep-older contradict each other"));
    if (parser.is_set(delete_older))
        delete_older_versions = true;
    if (parser.is_set(keep_older))
        delete_older_versions = false;
    if (parser.is_set(updated_after))
        after = utc_text(parser.value(updated_after));

    // Deleting older versions only means something together with last_n.
    if (policy != history_policy::kPolicyLastN) {
        if (parser.is_set(delete_older))
            throw UsageError(QStringLiteral("policy: --delete-older applies only to --version-policy last_n"));
        // A saved true is reset silently whenever the policy is not last_n; only an explicit
        // --delete-older is an error.
        delete_older_versions = false;
    }
    // The time may come from this call or from the saved policy; either way it must not be blank.
    if (policy == history_policy::kPolicyUpdatedAfterTime && after.trimmed().isEmpty())
        throw UsageError(QStringLiteral("policy: --version-policy updated_after_time needs --updated-after"));

    // All five values are saved together, whether they changed or not.
    if (!store.save_history_sync_policy(ids, policy, newest, delete_older_versions, after))
        throw SettingsWriteError(QStringLiteral("The policy could not be written to ") + store.settings_location());
    context_.out() << "Policy saved.\n";
    // Printed from a fresh load, so the output shows what the store actually kept, such as project
    // ids trimmed and repeats dropped.
    print_policy(context_.out(), store.load_history_sync_policy());
    return exit_code::kSuccess;
}

} // namespace nolvar::cli
