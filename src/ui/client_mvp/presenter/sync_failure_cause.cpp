/*
 * Turns the free texts that the cloud client, the download worker and libcurl leave behind into
 * short sentences for the user, and decides which window the user should open. Private matchers
 * each test one family of texts, by case-insensitive substring, by prefix or by regular
 * expression. describe_failure_reason rewrites a single reason, classify_sync_failure weighs every
 * text of a failed sync, and refused_as_unauthorized reads the status a refusal names. All three
 * test for a failed proxy first, so a proxy's 401, 403 or 407 is never read as the service
 * refusing the sign-in. No state is shared; the static regular expressions are built once and only
 * read afterwards.
 */
#include "ui/client_mvp/presenter/sync_failure_cause.h"

#include <QList>
#include <QRegularExpression>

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
    // The test ignores case, so "unauthorized" in lower case also counts.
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
    // "malformed" counts wherever it appears in the text, in any case.
    return mentions_any(text, {QStringLiteral("without http:// or https://"), QStringLiteral("URL using bad"),
                               QStringLiteral("Unsupported protocol"), QStringLiteral("malformed")});
}

// The transport's texts for a service that does not answer at all.
bool unreachable(const QString &text)
{
    // "connect" is broad and also matches "Couldn't connect" or "Failed to connect";
    // classify_sync_failure applies this test only after the sign-in, details and address tests.
    return mentions_any(text, {QStringLiteral("Authentication request failed"), QStringLiteral("connect"),
                               QStringLiteral("resolve"), QStringLiteral("timed out"), QStringLiteral("timeout"),
                               QStringLiteral("unreachable")});
}

// The HTTP status a refusal names, as the cloud client and the download worker write it; 0 when it
// names none.
int refusal_status(const QString &text)
{
    // The pattern takes exactly three digits after "with status " or "(HTTP ", and \b rejects a
    // longer number. The first match wins, so "download_stream returned no content (HTTP 404)"
    // gives 404.
    static const QRegularExpression status(QStringLiteral(R"((?:with status |\(HTTP )(\d{3})\b)"));
    const QRegularExpressionMatch match = status.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString with_status(const QString &sentence, int status)
{
    // A status of 0 means the text named none, so the sentence is returned bare instead of with
    // "(HTTP 0)".
    if (status <= 0)
        return sentence;
    QString text = sentence + QStringLiteral(" (HTTP %1)").arg(status);
    // For example, with_status("the cloud refused the download", 403) gives "the cloud refused the
    // download (HTTP 403), which often means the sign-in failed".
    if (status == 401 || status == 403)
        text += QStringLiteral(", which often means the sign-in failed");
    return text;
}

// What a refused listing was asked for, by the client's text of it.
QString listing_refused(const QString &text)
{
    // The marks are matched as case-sensitive prefixes, in list order. The two version fetches
    // share one sentence, and the status comes from refusal_status.
    static const QList<std::pair<QString, QString>> listings{
        {QStringLiteral("Project fetch failed"), QStringLiteral("the cloud refused to list the projects")},
        {QStringLiteral("Project version fetch failed"), QStringLiteral("the cloud refused to list the versions")},
        {QStringLiteral("Project versions-after fetch failed"),
         QStringLiteral("the cloud refused to list the versions")},
        {QStringLiteral("Supported filter options fetch failed"),
         QStringLiteral("the cloud refused to list the vendors and IDEs")},
    };
    for (const auto &[mark, sentence] : listings) {
        if (text.startsWith(mark))
            return with_status(sentence, refusal_status(text));
    }
    return QString();
}

// The client's text for a proxy that failed ("The proxy http://host:port could not be reached: ..."),
// as a sentence without libcurl's details; empty for any other text.
QString proxy_failure(const QString &text)
{
    static const QRegularExpression proxy(QStringLiteral(
        R"(The proxy (.+?) (could not be reached|could not be found|refused the connection \(HTTP \d+\)|)"
        R"(asks for a user name and password it was not given or did not accept \(HTTP \d+\)))"));
    const QRegularExpressionMatch match = proxy.match(text);
    if (!match.hasMatch())
        return QString();
    return QStringLiteral("the proxy %1 %2").arg(match.captured(1), match.captured(2));
}

bool names_a_failed_proxy(const QString &text)
{
    return !proxy_failure(text).isEmpty();
}

// The transport's own texts (libcurl's and the client's) for a service that did not answer, or not
// in time.
QString transport_failure(const QString &text)
{
    // This case is tested first so that the seconds survive: "No data received for 30 s" becomes
    // "the cloud sent no data for 30 s". The later tests run in order: a transfer given up, a
    // timeout, a failed connect or resolve, and then "Transfer stopped", which counts only as a
    // prefix.
    static const QRegularExpression no_data(QStringLiteral(R"(No data received for (\d+) s)"));
    if (const QRegularExpressionMatch match = no_data.match(text); match.hasMatch())
        return QStringLiteral("the cloud sent no data for %1 s").arg(match.captured(1));
    if (text.contains(QStringLiteral("Transfer abandoned: fewer than")))
        return QStringLiteral("the download was too slow and was given up");
    if (mentions_any(text, {QStringLiteral("Timeout was reached"), QStringLiteral("timed out")}))
        return QStringLiteral("the cloud did not answer in time");
    if (mentions_any(text, {QStringLiteral("Couldn't connect"), QStringLiteral("Failed to connect"),
                            QStringLiteral("Could not resolve"), QStringLiteral("Couldn't resolve")}))
        return QStringLiteral("the cloud could not be reached");
    if (text.startsWith(QStringLiteral("Transfer stopped")))
        return QStringLiteral("the download was stopped");
    return QString();
}

} // namespace

bool refused_as_unauthorized(const QString &reason)
{
    // A proxy's 403 or 407 says nothing about the service's sign-in.
    if (names_a_failed_proxy(reason))
        return false;
    // A text that names no status gives 0, and so false.
    const int status = refusal_status(reason);
    return status == 401 || status == 403;
}

QString describe_failure_reason(const QString &reason)
{
    // The text is trimmed once, so the prefix tests match despite leading spaces, and the fallback
    // at the end returns the trimmed text.
    const QString text = reason.trimmed();
    if (const QString proxy = proxy_failure(text); !proxy.isEmpty())
        return proxy;
    // This is tested before the listings and the sign-in texts. It goes through with_status, so a
    // 401 or 403 gets the sign-in hint.
    if (text.contains(QStringLiteral("returned no content")))
        return with_status(QStringLiteral("the cloud refused the download"), refusal_status(text));
    if (const QString listing = listing_refused(text); !listing.isEmpty())
        return listing;
    // This prefix is tested before the broader sign_in_refused so that the status stays in the
    // sentence; "Authentication failed with status 500" becomes "the cloud could not sign in (HTTP
    // 500)".
    if (text.startsWith(QStringLiteral("Authentication failed with status"))) {
        const int status = refusal_status(text);
        if (status == 401 || status == 403)
            return QStringLiteral("the cloud refused the sign-in (HTTP %1); check the user name and password")
                .arg(status);
        return QStringLiteral("the cloud could not sign in (HTTP %1)").arg(status);
    }
    // This covers the other wordings of a refused sign-in, such as a text that says only
    // "Unauthorized".
    if (sign_in_refused(text))
        return QStringLiteral("the cloud refused the sign-in; check the user name and password");
    if (details_missing(text))
        return QStringLiteral("the sign-in details are incomplete");
    if (address_unusable(text))
        return QStringLiteral("the cloud address is not usable");
    // The status is read from the text but does not go through with_status, so no sign-in hint is
    // added here.
    if (text.contains(QStringLiteral("a body that is not JSON")))
        return QStringLiteral("the cloud answered with something other than its data (HTTP %1)")
            .arg(refusal_status(text));
    if (const QString transport = transport_failure(text); !transport.isEmpty())
        return transport;
    return text;
}

SyncFailureCause classify_sync_failure(const SyncFailureFacts &facts)
{
    // The thrown error is appended last, so the proxy loop looks at the listing texts before it;
    // each later test looks at every text.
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

    // The first text that names a failed proxy decides the cause, in the proxy's own wording,
    // before any sign-in test can misread the proxy's refusal.
    for (const QString &text : std::as_const(texts)) {
        if (names_a_failed_proxy(text))
            return {proxy_failure(text) + QStringLiteral("; check the proxy in Settings"), UserWindow::Settings};
    }
    // The first family found in any text wins, in the order sign-in, missing details, address,
    // then unreachable. A listing text "Unauthorized" together with a thrown "timed out" gives the
    // sign-in sentence.
    if (any_text(&sign_in_refused))
        return {QStringLiteral("the cloud refused the sign-in; check the password in Settings"), UserWindow::Settings};
    if (any_text(&details_missing))
        return {QStringLiteral("the sign-in details are incomplete; fill them in in Settings"), UserWindow::Settings};
    if (any_text(&address_unusable))
        return {QStringLiteral("the cloud address is not usable; check it in Settings"), UserWindow::Settings};
    if (any_text(&unreachable))
        return {QStringLiteral("the cloud could not be reached; check the address in Settings and the network"),
                UserWindow::Settings};
    // This is reached only when no cause points to Settings. A thrown "download_stream returned no
    // content (HTTP 404)" becomes "the sync stopped with an error (the cloud refused the download
    // (HTTP 404)); ...".
    if (!facts.thrown_error.isEmpty())
        return {QStringLiteral("the sync stopped with an error (%1); the Logs window has the details")
                    .arg(describe_failure_reason(facts.thrown_error)),
                UserWindow::Logs};
    // The count is checked as well, because failed_listings may exceed the texts known; a count
    // with no texts still reports listings.
    if (facts.failed_listings > 0 || !facts.listing_errors.isEmpty())
        return {QStringLiteral("the cloud refused to list the projects or versions; the Logs window has the details"),
                UserWindow::Logs};
    // With 3 failed versions, the sentence begins "3 version(s) could not be downloaded".
    if (facts.failed_versions > 0)
        return {QStringLiteral("%1 version(s) could not be downloaded and the next sync tries them again; the Logs "
                               "window has the details")
                    .arg(facts.failed_versions),
                UserWindow::Logs};
    // This is reached when nothing was recorded, for example SyncOutcome::failed with an empty
    // text.
    return {QStringLiteral("the sync stopped with an error; the Logs window has the details"), UserWindow::Logs};
}

} // namespace nolvar
