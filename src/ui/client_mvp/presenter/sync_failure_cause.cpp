#include "ui/client_mvp/presenter/sync_failure_cause.h"

#include <QList>

namespace nolvar {
namespace {

bool mentions_any(const QString &text, const QStringList &marks)
{
    for (const QString &mark : marks) {
        if (text.contains(mark, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The cloud client records a refused sign-in as the answer's status or its error list; a later
// listing repeats that text as its own reason.
bool sign_in_refused(const QString &text)
{
    return mentions_any(text, {QStringLiteral("Authentication failed"), QStringLiteral("missing token"),
                               QStringLiteral("username or password"), QStringLiteral("Unauthorized"),
                               QStringLiteral("Unauthenticated"), QStringLiteral("with status 401"),
                               QStringLiteral("with status 403")});
}

bool details_missing(const QString &text)
{
    return text.contains(QStringLiteral("missing credentials or api_url"), Qt::CaseInsensitive);
}

bool address_unusable(const QString &text)
{
    return mentions_any(text, {QStringLiteral("without http:// or https://"), QStringLiteral("URL using bad"),
                               QStringLiteral("Unsupported protocol"), QStringLiteral("malformed")});
}

// The transport's texts for a service that does not answer at all.
bool unreachable(const QString &text)
{
    return mentions_any(text, {QStringLiteral("Authentication request failed"), QStringLiteral("connect"),
                               QStringLiteral("resolve"), QStringLiteral("timed out"), QStringLiteral("timeout"),
                               QStringLiteral("unreachable")});
}

} // namespace

SyncFailureCause classify_sync_failure(const SyncFailureFacts &facts)
{
    QStringList texts = facts.listing_errors;
    if (!facts.thrown_error.isEmpty())
        texts.append(facts.thrown_error);
    const auto any_text = [&texts](bool (*test)(const QString &)) {
        for (const QString &text : texts) {
            if (test(text))
                return true;
        }
        return false;
    };

    if (any_text(&sign_in_refused))
        return {QStringLiteral("the cloud refused the sign-in; check the password in Settings"), UserWindow::Settings};
    if (any_text(&details_missing))
        return {QStringLiteral("the sign-in details are incomplete; fill them in in Settings"), UserWindow::Settings};
    if (any_text(&address_unusable))
        return {QStringLiteral("the cloud address is not usable; check it in Settings"), UserWindow::Settings};
    if (any_text(&unreachable))
        return {QStringLiteral("the cloud could not be reached; check the address in Settings and the network"),
                UserWindow::Settings};
    if (!facts.thrown_error.isEmpty())
        return {QStringLiteral("the sync stopped with an error (%1); the Logs window has the details")
                    .arg(facts.thrown_error.trimmed()),
                UserWindow::Logs};
    if (facts.failed_listings > 0 || !facts.listing_errors.isEmpty())
        return {QStringLiteral("the cloud refused to list the projects or versions; the Logs window has the details"),
                UserWindow::Logs};
    if (facts.failed_versions > 0)
        return {QStringLiteral("%1 version(s) could not be downloaded and the next sync tries them again; the Logs "
                               "window has the details")
                    .arg(facts.failed_versions),
                UserWindow::Logs};
    return {QStringLiteral("the sync stopped with an error; the Logs window has the details"), UserWindow::Logs};
}

} // namespace nolvar
