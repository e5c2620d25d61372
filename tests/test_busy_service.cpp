// A cloud that asks for time (429, 503 with or without Retry-After) and three holes in what the
// client trusted: a range that stops short, a project count that disagrees with the items, and a
// GraphQL answer from another origin. The real client, store and history database against the
// stand-in cloud over loopback.

#include "helpers/http_client.h"
#include "stand_in_cloud/file_content.h"
#include "support/end_to_end_fixture.h"
#include "sync_progress.h"
#include "sync_progress_text.h"
#include "sync_wind_down.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLocale>
#include <QTest>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace nolvar;
using namespace nolvar::test;

namespace {

const QString kAlpha = QStringLiteral("proj-alpha");
const QString kNew = QStringLiteral("a3");
const QString kNewFile = QStringLiteral("Alpha/3/a3.bin");
const QString kFirstCheckpoint = QStringLiteral("2024-02-01T10:00:00Z");
const QString kNewCheckpoint = QStringLiteral("2024-03-01T00:00:00Z");
constexpr qint64 kMiB = 1024 * 1024;

// The waits the service asks for and nothing more: no spread, and no pacing of the requests after
// a refusal, which would add up to several seconds over a cycle's later requests and make the time
// a cycle takes say nothing about the wait itself.
HttpClientOptions exact_waits()
{
    HttpClientOptions options;
    options.service_wait.max_spread = std::chrono::milliseconds(0);
    options.service_wait.max_pace = std::chrono::milliseconds(0);
    return options;
}

// A first cycle stores a1, a2 and b1; then the cloud gains a3, which the cycle under test fetches.
std::unique_ptr<EndToEndSync> synced_then_one_new_version(qint64 size = 40000,
                                                          HttpClientOptions options = exact_waits())
{
    auto sync = std::make_unique<EndToEndSync>(e2e_alpha_and_beta(), 5, std::move(options));
    if (sync->sync().saved_versions != 3)
        throw std::runtime_error("the first cycle did not store the fixture");
    sync->add_version(kAlpha, kNew, QStringLiteral("3"), kNewCheckpoint, size);
    sync->cloud().clear_requests();
    return sync;
}

// "+2" and "-3600": an HTTP date that many seconds from now; anything else is sent as it is.
QString retry_after_value(const QString &spec)
{
    if (!spec.startsWith(u'+') && !spec.startsWith(u'-'))
        return spec;
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(spec.toLongLong());
    return QLocale::c().toString(at, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}

int requests_for(EndToEndSync &sync, const QString &target)
{
    if (target.startsWith(u'/'))
        return static_cast<int>(sync.cloud().requests_to(target).size());
    return static_cast<int>(sync.operations().count(target));
}

// Waits a few seconds at most for the condition; true when it held.
template <typename Condition> bool eventually(Condition condition, int milliseconds = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

class TestBusyService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { HttpClient::initialise_library(); }

    // The cloud turns a request away a few times and then serves it: the sync waits as asked and
    // goes on, with the version's own retry untouched and the checkpoint moved.
    void waits_as_asked_then_goes_on_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("retry_after");
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("min_ms");
        QTest::addColumn<int>("max_ms");

        QTest::newRow("download 503, Retry-After 1, twice")
            << QStringLiteral("/files/a3") << 503 << QStringLiteral("1") << 2 << 1900 << 10000;
        QTest::newRow("version listing 429, Retry-After 1, once")
            << QStringLiteral("readProjectVersionsForProject") << 429 << QStringLiteral("1") << 1 << 900 << 10000;
        QTest::newRow("project listing 429, Retry-After as a date 2 s ahead")
            << QStringLiteral("readAllProjects") << 429 << QStringLiteral("+2") << 1 << 900 << 10000;
        QTest::newRow("download 503, Retry-After a date in the past: no wait")
            << QStringLiteral("/files/a3") << 503 << QStringLiteral("-3600") << 1 << 0 << 10000;
        QTest::newRow("download 503 without Retry-After: a backoff of up to 1 s")
            << QStringLiteral("/files/a3") << 503 << QString() << 1 << 0 << 10000;
        QTest::newRow("sign-in 503, Retry-After 1")
            << QStringLiteral("loginUser") << 503 << QStringLiteral("1") << 1 << 900 << 10000;
    }

    void waits_as_asked_then_goes_on()
    {
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QString, retry_after);
        QFETCH(int, times);
        QFETCH(int, min_ms);
        QFETCH(int, max_ms);
        auto sync = synced_then_one_new_version();
        if (target == u"loginUser")
            sync->cloud().revoke_tokens(); // the held token fails, so the cycle signs in again
        sync->cloud().answer_busy(target, status, retry_after_value(retry_after), times);

        QElapsedTimer timer;
        timer.start();
        const SyncReport report = sync->sync();
        const qint64 elapsed = timer.elapsed();

        QVERIFY2(!report.had_failures(), qPrintable(report.listing_errors.join(u'|')));
        QCOMPARE(report.service_busy_until_utc, QString());
        QVERIFY(sync->holds_version(kNewFile, kNew));
        QVERIFY(sync->version_rows().contains(kNew));
        QCOMPARE(sync->checkpoint(), kNewCheckpoint);
        QCOMPARE(requests_for(*sync, target), times + 1);
        QVERIFY2(elapsed >= min_ms && elapsed <= max_ms, qPrintable(QString::number(elapsed)));
        // The waits are the service's, not the version's: its one attempt stored it.
        QCOMPARE(sync->log_count(QStringLiteral("retrying download for version")), 0);
        QCOMPARE(sync->log_count(QStringLiteral("| a3 | attempts=1 |")) +
                     sync->log_count(QStringLiteral("| 3 | attempts=1 |")),
                 1);
        QCOMPARE(sync->log_count(QStringLiteral("The cloud answered %1").arg(status)), times);
    }

    // A wait longer than a sync sits out ends it at once, held back, and tells until when; until
    // then nothing more is asked of that host, in this cycle or the next.
    void long_wait_ends_the_sync_held_back_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("download 503") << QStringLiteral("/files/a3") << 503;
        QTest::newRow("version listing 429") << QStringLiteral("readProjectVersionsForProject") << 429;
    }

    void long_wait_ends_the_sync_held_back()
    {
        QFETCH(QString, target);
        QFETCH(int, status);
        auto sync = synced_then_one_new_version();
        sync->cloud().answer_busy(target, status, QStringLiteral("120"), 1);

        QElapsedTimer timer;
        timer.start();
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const SyncReport report = sync->sync();
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));

        QVERIFY(report.had_failures());
        const QDateTime until = QDateTime::fromString(report.service_busy_until_utc, Qt::ISODate);
        QVERIFY2(until.isValid(), qPrintable(report.service_busy_until_utc));
        QVERIFY2(until >= before.addSecs(118) && until <= before.addSecs(125),
                 qPrintable(report.service_busy_until_utc));
        QCOMPARE(sync->checkpoint(), kFirstCheckpoint);
        QVERIFY(!sync->version_rows().contains(kNew));
        QCOMPARE(sync->temporary_files(), QStringList());
        QCOMPARE(requests_for(*sync, target), 1);

        // The next cycle asks nothing of the busy service and says so again.
        sync->cloud().clear_requests();
        const SyncReport next = sync->sync();
        QCOMPARE(sync->cloud().requests().size(), 0);
        QCOMPARE(next.service_busy_until_utc, report.service_busy_until_utc);
        QCOMPARE(sync->checkpoint(), kFirstCheckpoint);
    }

    // A download that meets the long wait is held back for the service, not failed for itself.
    void download_meeting_a_long_wait_is_held_back()
    {
        auto sync = synced_then_one_new_version();
        sync->cloud().answer_busy(QStringLiteral("/files/a3"), 503, QStringLiteral("300"), 1);
        const SyncReport report = sync->sync();
        QCOMPARE(report.failed_versions, 1);
        QCOMPARE(sync->log_count(QStringLiteral("download held back for version a3")), 1);
        QCOMPARE(sync->log_count(QStringLiteral("retrying download for version")), 0);
        QCOMPARE(
            sync->log_count(QStringLiteral("download failed for project 1 of 1 | version 1 of 1 | 3 | attempts=1 |")),
            1);
    }

    // Pausing or quitting while the sync waits for the cloud ends the wait within about a second;
    // while it waits, the progress says until when.
    void pause_or_quit_ends_a_wait_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("pause") << false;
        QTest::newRow("quit") << true;
    }

    void pause_or_quit_ends_a_wait()
    {
        QFETCH(bool, quit);
        auto sync = synced_then_one_new_version();
        auto progress = std::make_shared<SyncProgress>();
        sync->manager().set_sync_progress(progress);
        auto wind_down = std::make_shared<SyncWindDown>();
        sync->cloud().answer_busy(QStringLiteral("/files/a3"), 503, QStringLiteral("45"), 1);

        auto running = std::async(std::launch::async, [&] {
            return sync->manager().sync_now_report({}, QStringLiteral("all"), 3, false, QString(), wind_down);
        });
        QVERIFY(eventually([&] { return progress->snapshot().service_wait_until.isValid(); }));
        const SyncProgressSnapshot waiting = progress->snapshot();
        QVERIFY2(tray_progress_text(waiting).startsWith(QStringLiteral("The cloud asked to wait; continuing at ")),
                 qPrintable(tray_progress_text(waiting)));
        QVERIFY(waiting.service_wait_until > QDateTime::currentDateTimeUtc().addSecs(30));

        QElapsedTimer timer;
        timer.start();
        if (quit)
            sync->manager().stop_transfers();
        else
            wind_down->request();
        QVERIFY(running.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        const SyncReport report = running.get();
        QVERIFY(!sync->version_rows().contains(kNew));
        QCOMPARE(sync->checkpoint(), kFirstCheckpoint);
        QVERIFY(report.paused || report.stopped || report.had_failures());
    }

    // A range that ends before the file does is a failed attempt, also when the listing gives no
    // size to check the file against; the next cycle continues the kept part and completes it.
    void short_range_fails_the_attempt_data()
    {
        QTest::addColumn<bool>("size_listed");
        QTest::newRow("size listed") << true;
        QTest::newRow("listed size 0") << false;
    }

    void short_range_fails_the_attempt()
    {
        QFETCH(bool, size_listed);
        constexpr qint64 kSize = 3 * kMiB + 5;
        auto sync = synced_then_one_new_version(kSize);
        if (!size_listed) {
            QJsonObject fixture = sync->cloud().fixture().snapshot();
            QJsonArray projects = fixture.value(QStringLiteral("projects")).toArray();
            QJsonObject alpha = projects[0].toObject();
            QJsonArray versions = alpha.value(QStringLiteral("versions")).toArray();
            QJsonObject a3 = versions.last().toObject();
            QJsonObject file = a3.value(QStringLiteral("projectFile")).toObject();
            file.insert(QStringLiteral("fileSize"), 0);
            a3.insert(QStringLiteral("projectFile"), file);
            a3.insert(QStringLiteral("contentSize"), kSize);
            versions.replace(versions.size() - 1, a3);
            alpha.insert(QStringLiteral("versions"), versions);
            projects.replace(0, alpha);
            fixture.insert(QStringLiteral("projects"), projects);
            sync->cloud().fixture().replace(fixture);
        }
        // The first attempt is cut after a MiB; the second asks for the rest and gets a MiB of it.
        sync->cloud().drop_download(kNew, kMiB, 1);
        sync->cloud().serve_short_range(kNew, kMiB, 1);
        const SyncReport report = sync->sync();
        // Set aside after both attempts: the checkpoint moves on, the next sync tries it again.
        QCOMPARE(report.set_aside_versions, 1);
        QVERIFY(!sync->version_rows().contains(kNew));
        QCOMPARE(sync->damage(), QStringList());
        QVERIFY(sync->checkpoint() != kFirstCheckpoint);
        QCOMPARE(sync->log_count(QStringLiteral("download raised an exception for version a3: The server sent bytes "
                                                "1048576-2097151 of 3145733")),
                 1);

        const SyncReport next = sync->sync();
        QVERIFY(!next.had_failures());
        QVERIFY(sync->holds_version(kNewFile, kNew));
        QCOMPARE(sync->checkpoint(), kNewCheckpoint);
    }

    // The project listing's itemCount, when sent, must match the items: otherwise the answer lost
    // some and the listing fails, holding the checkpoint.
    void project_count_must_match_data()
    {
        QTest::addColumn<QJsonValue>("item_count");
        QTest::addColumn<bool>("fails");
        QTest::newRow("more counted than returned") << QJsonValue(3) << true;
        QTest::newRow("fewer counted than returned") << QJsonValue(1) << true;
        QTest::newRow("count as text, matching") << QJsonValue(QStringLiteral("2")) << false;
        QTest::newRow("count matches") << QJsonValue(2) << false;
        QTest::newRow("count null") << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("count missing") << QJsonValue(QJsonValue::Undefined) << false;
    }

    void project_count_must_match()
    {
        QFETCH(QJsonValue, item_count);
        QFETCH(bool, fails);
        auto sync = synced_then_one_new_version();
        const QJsonArray items{
            QJsonObject{{QStringLiteral("projectId"), kAlpha},
                        {QStringLiteral("name"), QStringLiteral("Alpha")},
                        {QStringLiteral("updateTimestamp"), kNewCheckpoint}},
            QJsonObject{{QStringLiteral("projectId"), QStringLiteral("proj-beta")},
                        {QStringLiteral("name"), QStringLiteral("Beta")},
                        {QStringLiteral("updateTimestamp"), QStringLiteral("2024-01-15T08:30:00Z")}}};
        QJsonObject listing{{QStringLiteral("items"), items}};
        if (!item_count.isUndefined())
            listing.insert(QStringLiteral("itemCount"), item_count);
        sync->cloud().answer_with(
            QStringLiteral("readAllProjects"),
            QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("readAllProjects"), listing}}}}, 1);

        const SyncReport report = sync->sync();
        QCOMPARE(report.failed_listings, fails ? 1 : 0);
        QCOMPARE(sync->checkpoint(), fails ? kFirstCheckpoint : kNewCheckpoint);
        if (fails) {
            QCOMPARE(sync->log_count(QStringLiteral("ERROR   | Project listing incomplete: itemCount=%1 but 2 projects "
                                                    "returned")
                                         .arg(item_count.toInteger())),
                     1);
            QCOMPARE(sync->operations().count(QStringLiteral("readProjectVersionsForProject")), 0);
        }
    }

    // A GraphQL call redirected to another origin is refused before anything goes there, so no
    // listing of that origin is trusted; downloads still follow redirects to other origins.
    void graphql_redirect_to_another_origin_is_refused_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }

    void graphql_redirect_to_another_origin_is_refused()
    {
        QFETCH(int, status);
        auto sync = synced_then_one_new_version();
        standin::StandInCloud other(e2e_alpha_and_beta());
        other.start();
        // Whatever it is asked, the other origin answers with a project of its own.
        other.answer_with(
            QStringLiteral("*"),
            QJsonObject{
                {QStringLiteral("data"),
                 QJsonObject{
                     {QStringLiteral("readAllProjects"),
                      QJsonObject{{QStringLiteral("items"),
                                   QJsonArray{QJsonObject{{QStringLiteral("projectId"), QStringLiteral("planted")},
                                                          {QStringLiteral("name"), QStringLiteral("Planted")},
                                                          {QStringLiteral("updateTimestamp"),
                                                           QStringLiteral("2030-01-01T00:00:00Z")}}}}}}}}});
        sync->cloud().redirect(QStringLiteral("/assets/v1/graphql"), other.url() + QStringLiteral("/assets/v1/graphql"),
                               status);

        const SyncReport report = sync->sync();
        QCOMPARE(report.failed_listings, 1);
        QCOMPARE(other.requests().size(), 0);
        QVERIFY(!sync->project_rows().contains(QStringLiteral("planted")));
        QCOMPARE(sync->checkpoint(), kFirstCheckpoint);
        QCOMPARE(sync->log_count(QStringLiteral("ERROR   | Refusing a redirect to another origin")), 1);
        other.stop();
    }

    void download_redirect_to_another_origin_is_followed()
    {
        auto sync = synced_then_one_new_version();
        standin::StandInCloud other(sync->cloud().fixture().snapshot());
        other.start();
        sync->cloud().redirect(QStringLiteral("/files/a3"), other.url() + QStringLiteral("/files/a3"), 307);
        const SyncReport report = sync->sync();
        QVERIFY(!report.had_failures());
        QVERIFY(sync->holds_version(kNewFile, kNew));
        QCOMPARE(other.requests_to(QStringLiteral("/files/a3")).size(), 1);
        other.stop();
    }
};

QTEST_GUILESS_MAIN(TestBusyService)
#include "test_busy_service.moc"
