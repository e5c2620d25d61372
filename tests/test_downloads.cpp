/*
 * Exercises GraphQLManager's three download calls (download_stream, download_content and
 * download_file) against a StandInCloud server that each test gets fresh, together with a
 * LoggingManager whose log file the tests count lines in. init builds the cloud, the log and the
 * client in that order, and cleanup drops the client before the cloud. A test first sets up how
 * the server answers (refusing, dropping, stalling, gzip, trickling, truncated gzip) and then
 * reads. read_all drains a ByteChunkStream through a ContentVerifier to check the length, the
 * chunk sizes and every byte. RateBudget is tested alone on a ManualClock, shared by threads, and
 * shared by two real downloads.
 */
#include "graphql_api_manager.h"
#include "helpers/http_client.h"
#include "helpers/logger.h"
#include "helpers/rate_budget.h"
#include "stand_in_cloud/stand_in_cloud.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace nolvar;
using nolvar::standin::RecordedRequest;
using nolvar::standin::StandInCloud;
using nolvar::standin::StandInFixture;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// Over 3 MiB and not a whole number of MiB, so the body spans several chunks of at most 1 MiB and
// ends with a partial one.
constexpr qint64 kBigSize = 3 * kMiB + 12345;
// 50 MiB gives enough chunks to check that they stay near the 1 MiB limit rather than arriving in
// small pieces.
constexpr qint64 kHugeSize = 50 * kMiB;
// Sixteen files of just over 2 MiB each, shared out among the eight workers in
// serves_eight_downloads_and_listings_at_once.
constexpr qint64 kParallelSize = 2 * kMiB + 777;
constexpr int kParallelFiles = 16;
// 40 KiB per limited file; two of them make 80 KiB drawn through one 16 KiB/s budget.
constexpr qint64 kLimitedSize = 40 * 1024;
constexpr int kLimitedFiles = 2;
// Past the 64 MiB that libcurl holds for a paused reader before it gives up with "Out of memory".
constexpr qint64 kCompressibleSize = 96 * kMiB;

// Gives par-0 to par-15; the fixture and the requests build ids through this same function, so
// they always match.
QString parallel_id(int index)
{
    return QStringLiteral("par-%1").arg(index);
}

QString limited_id(int index)
{
    return QStringLiteral("lim-%1").arg(index);
}

// A clock that moves only when the test says so.
struct ManualClock {
    // Shared through reader() by reference, so every advance() is seen by the RateBudget at once.
    RateBudget::Clock::time_point now = RateBudget::Clock::time_point() + std::chrono::hours(1);

    RateBudget::Now reader()
    {
        // Captures this: the clock must outlive any RateBudget that reads it.
        return [this] { return now; };
    }
    void advance(std::chrono::milliseconds by) { now += by; }
};

// Adds a proj-files project to the default fixture, holding the big, huge and compressible
// versions plus the 16 parallel and 2 limited ones, each with its own version number (1, 2, 20, 3
// to 18 and 100 to 101).
QJsonObject download_fixture()
{
    QJsonObject fixture = StandInFixture::default_fixture();
    QJsonArray versions{
        StandInFixture::make_version(QStringLiteral("big-v1"), QStringLiteral("1"),
                                     QStringLiteral("2024-03-01T00:00:00Z"), kBigSize),
        StandInFixture::make_version(QStringLiteral("huge-v1"), QStringLiteral("2"),
                                     QStringLiteral("2024-03-02T00:00:00Z"), kHugeSize),
    };
    QJsonObject compressible = StandInFixture::make_version(QStringLiteral("zeros-v1"), QStringLiteral("20"),
                                                            QStringLiteral("2024-05-01T00:00:00Z"), kCompressibleSize);
    // Makes the server send the compressible content; read_all must be given
    // ContentKind::Compressible for the same version, or the verifier would reject it.
    compressible.insert(QStringLiteral("contentKind"), QStringLiteral("compressible"));
    versions.append(compressible);
    for (int i = 0; i < kParallelFiles; ++i)
        versions.append(StandInFixture::make_version(parallel_id(i), QString::number(i + 3),
                                                     QStringLiteral("2024-04-01T00:00:00Z"), kParallelSize));
    for (int i = 0; i < kLimitedFiles; ++i)
        versions.append(StandInFixture::make_version(limited_id(i), QString::number(i + 100),
                                                     QStringLiteral("2024-06-01T00:00:00Z"), kLimitedSize));
    // value() hands back a copy, so the array is changed and then inserted back under the same
    // key.
    QJsonArray projects = fixture.value(QStringLiteral("projects")).toArray();
    projects.append(QJsonObject{{QStringLiteral("projectId"), QStringLiteral("proj-files")},
                                {QStringLiteral("name"), QStringLiteral("Files")},
                                {QStringLiteral("versions"), versions}});
    fixture.insert(QStringLiteral("projects"), projects);
    return fixture;
}

// Counts the log lines whose text ends in " | " followed by message, so any prefix before the
// separator is ignored; an unreadable or missing log counts as 0.
int count_lines(const QString &path, const QString &message)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n'))
        count += line.endsWith(QStringLiteral(" | ") + message) ? 1 : 0;
    return count;
}

// Reads a whole stream, checking every chunk's size and every byte.
struct ReadResult {
    qint64 bytes = 0;
    qint64 largest_chunk = 0;
    // Set once any chunk arrives with no bytes, and never cleared after that.
    bool empty_chunk = false;
    // Taken from the verifier after the last chunk, so one wrong byte anywhere makes the whole
    // stream not intact.
    bool intact = true;
};

// Reads until next() returns nothing. An exception from next() is passed on to the caller, and the
// timeout and dropped-connection tests rely on that. bytes counts what the verifier saw, not a sum
// of the chunk sizes.
ReadResult read_all(ByteChunkStream &stream, const QString &version_id,
                    standin::ContentKind kind = standin::ContentKind::Random)
{
    ReadResult result;
    standin::ContentVerifier verifier(version_id, kind);
    while (std::optional<QByteArray> chunk = stream.next()) {
        result.empty_chunk = result.empty_chunk || chunk->isEmpty();
        result.largest_chunk = std::max<qint64>(result.largest_chunk, chunk->size());
        verifier.feed(*chunk);
    }
    result.bytes = verifier.bytes_seen();
    result.intact = verifier.intact();
    return result;
}

} // namespace

class TestDownloads : public QObject {
    Q_OBJECT

private:
    // Lives for the whole test case and holds the log folder and the download targets of every
    // test.
    QTemporaryDir scratch_;
    std::unique_ptr<StandInCloud> cloud_;
    std::unique_ptr<LoggingManager> log_;
    std::unique_ptr<GraphQLManager> client_;

    // Leaves the host empty, so the absolute download URL from the cloud is used as it is.
    APIRequestData request_for(const QString &version_id) const
    {
        return APIRequestData{cloud_->download_url(version_id), QString(), QString()};
    }

    // Reads the current client's log file, whose name init changes for each test.
    int log_count(const QString &message) const { return count_lines(log_->get_log_file_path(), message); }

private slots:
    void initTestCase()
    {
        HttpClient::initialise_library();
        QVERIFY(scratch_.isValid());
    }

    void init()
    {
        // Static counter: every test writes a log file of its own, so counts never include lines
        // from an earlier test.
        static int counter = 0;
        cloud_ = std::make_unique<StandInCloud>(download_fixture());
        cloud_->start();
        log_ = std::make_unique<LoggingManager>(QStringLiteral("downloads_test_%1").arg(counter++),
                                                scratch_.filePath(QStringLiteral("logs")), LogLevel::Debug);
        // The client logs into log_, which must therefore stay alive while client_ exists.
        client_ = std::make_unique<GraphQLManager>(QString::fromLatin1(StandInCloud::kUsername),
                                                   QString::fromLatin1(StandInCloud::kPassword), QString(),
                                                   cloud_->url(), log_.get());
    }

    void cleanup()
    {
        // The client goes first, while the server it is connected to is still running.
        client_.reset();
        cloud_.reset();
    }

    void joins_the_address_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        // {base} is filled in by joins_the_address, because the cloud's address is only known once
        // it has started.
        QTest::newRow("absolute address ignores host") << "{base}/files/alpha-v1"
                                                       << "http://unused.invalid";
        QTest::newRow("relative address joins host") << "files/alpha-v1"
                                                     << "{base}";
        // Three leading slashes on the path and two trailing ones on the host must still give the
        // single path /files/alpha-v1.
        QTest::newRow("slashes on both sides collapse to one") << "///files/alpha-v1"
                                                               << "{base}//";
    }

    void joins_the_address()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        const QString base = cloud_->url();
        // Every row must end in the same request path and the same 1000-byte alpha-v1 content.
        url.replace(QStringLiteral("{base}"), base);
        host.replace(QStringLiteral("{base}"), base);
        const std::optional<QByteArray> content = client_->download_content(APIRequestData{url, QString(), host});
        QVERIFY(content);
        QCOMPARE(*content, standin::file_content(QStringLiteral("alpha-v1"), 1000));
        QCOMPARE(cloud_->requests().last().path, QStringLiteral("/files/alpha-v1"));
    }

    void refuses_a_path_only_address()
    {
        // A path with neither a scheme nor a host throws NetworkError instead of returning
        // nothing.
        QVERIFY_THROWS_EXCEPTION(NetworkError, client_->download_content(APIRequestData{
                                                   QStringLiteral("/files/alpha-v1"), QString(), QString()}));
    }

    void refused_download_returns_nothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("not found") << 404;
        QTest::newRow("server error") << 500;
    }

    void refused_download_returns_nothing()
    {
        QFETCH(int, status);
        // Each refusal logs one line, so the count goes to 1, 2 and then 3 across the three calls,
        // which shows that each entry point logs it once.
        cloud_->fail_download(QStringLiteral("alpha-v1"), status);
        const QString line = QStringLiteral("File download failed with status %1").arg(status);
        QVERIFY(!client_->download_stream(request_for(QStringLiteral("alpha-v1"))));
        QCOMPARE(log_count(line), 1);
        QVERIFY(!client_->download_content(request_for(QStringLiteral("alpha-v1"))));
        QCOMPARE(log_count(line), 2);
        const QString target = scratch_.filePath(QStringLiteral("refused/alpha.zip"));
        QVERIFY(!client_->download_file(request_for(QStringLiteral("alpha-v1")), target));
        QCOMPARE(log_count(line), 3);
        // A refused download_file creates no target file, even though the folder did not exist
        // before.
        QVERIFY(!QFile::exists(target));
    }

    void dropped_connection_reaches_the_reader()
    {
        // The connection is cut just past the first MiB, so the reader has already had data before
        // the error.
        cloud_->drop_download(QStringLiteral("big-v1"), kMiB + 100);
        std::unique_ptr<ByteChunkStream> stream = client_->download_stream(request_for(QStringLiteral("big-v1")));
        QVERIFY(stream);
        try {
            while (stream->next()) {
            }
            QFAIL("a body cut short must not end like a complete one");
        } catch (const TimeoutError &) {
            QFAIL("a dropped connection is no time-out");
        } catch (const NetworkError &) {
        }
        // Once the stream has failed, further reads return nothing instead of throwing again.
        QVERIFY(!stream->next());
    }

    void stall_ends_in_a_timeout_data()
    {
        QTest::addColumn<qint64>("after_bytes");
        QTest::newRow("before the first byte") << qint64(0);
        QTest::newRow("in the middle of the body") << kMiB + 5000;
    }

    void stall_ends_in_a_timeout()
    {
        QFETCH(qint64, after_bytes);
        // Row 0 stalls before any byte is sent; the other row stalls part way through the second
        // MiB.
        cloud_->stall_download(QStringLiteral("big-v1"), after_bytes);
        client_->set_download_idle_timeout_seconds(1);
        std::unique_ptr<ByteChunkStream> stream = client_->download_stream(request_for(QStringLiteral("big-v1")));
        QVERIFY(stream);
        QElapsedTimer timer;
        timer.start();
        QVERIFY_THROWS_EXCEPTION(TimeoutError, [&] {
            while (stream->next()) {
            }
        }());
        // Far above the one second idle limit: only catches a wait that never ends.
        QVERIFY(timer.elapsed() < 15000);
        // Lets go of the server's stalled response before cleanup shuts the cloud down.
        cloud_->release_stalls();
    }

    void stopped_client_ends_a_waiting_download()
    {
        // The stall comes after the first chunk, so the first next() succeeds and the loop below
        // is waiting on a silent server.
        cloud_->stall_download(QStringLiteral("big-v1"), kMiB + 5000);
        std::unique_ptr<ByteChunkStream> stream = client_->download_stream(request_for(QStringLiteral("big-v1")));
        QVERIFY(stream);
        QVERIFY(stream->next());
        // stop_transfers is called from another thread 300 ms later, while the main thread is
        // blocked in next().
        std::thread stopper([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            client_->stop_transfers();
        });
        QElapsedTimer timer;
        timer.start();
        try {
            while (stream->next()) {
            }
            QFAIL("a stopped download must not end like a complete one");
        } catch (const TimeoutError &) {
            QFAIL("stopping is no time-out");
        } catch (const NetworkError &) {
        }
        stopper.join();
        // Well within the 20 s idle time-out.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        // Stopping lasts: a new download on the same client is refused with NetworkError.
        QVERIFY_THROWS_EXCEPTION(NetworkError, client_->download_stream(request_for(QStringLiteral("alpha-v1"))));
        cloud_->release_stalls();
    }

    void undoes_gzip_encoding()
    {
        cloud_->gzip_download(QStringLiteral("big-v1"));
        std::unique_ptr<ByteChunkStream> stream = client_->download_stream(request_for(QStringLiteral("big-v1")));
        QVERIFY(stream);
        const ReadResult result = read_all(*stream, QStringLiteral("big-v1"));
        QCOMPARE(result.bytes, kBigSize);
        QVERIFY(result.intact);
        // The gzip-decoded output is still handed over in chunks of no more than 1 MiB.
        QVERIFY(result.largest_chunk <= kMiB);
        // The client itself asks for gzip, and the server only compresses because of that.
        QVERIFY(cloud_->requests().last().header(QStringLiteral("Accept-Encoding")).contains(QStringLiteral("gzip")));
    }

    void decodes_a_well_compressed_download_chunk_by_chunk_data()
    {
        QTest::addColumn<bool>("all_downloads_compressed");
        QTest::newRow("one download compressed") << false;
        QTest::newRow("every download compressed") << true;
    }

    // A few hundred kilobytes on the wire that expand to 96 MiB: decoded a chunk at a time, not
    // all at once into a buffer for a paused reader.
    void decodes_a_well_compressed_download_chunk_by_chunk()
    {
        QFETCH(bool, all_downloads_compressed);
        if (all_downloads_compressed)
            cloud_->set_gzip_downloads(true);
        else
            cloud_->gzip_download(QStringLiteral("zeros-v1"));
        std::unique_ptr<ByteChunkStream> stream = client_->download_stream(request_for(QStringLiteral("zeros-v1")));
        QVERIFY(stream);
        const ReadResult result = read_all(*stream, QStringLiteral("zeros-v1"), standin::ContentKind::Compressible);
        QCOMPARE(result.bytes, kCompressibleSize);
        QVERIFY(result.intact);
        // Decoding a highly compressible body may never yield a chunk with no bytes.
        QVERIFY(!result.empty_chunk);
        QVERIFY2(result.largest_chunk <= kMiB, qPrintable(QString::number(result.largest_chunk)));
    }

    // The stream ends cleanly, half-way and without the gzip trailer: no complete body.
    void compressed_body_cut_short_is_an_error()
    {
        // The server sends part of a gzip body and then closes cleanly, so only the missing
        // trailer shows the body is incomplete.
        cloud_->serve_truncated_gzip(QStringLiteral("big-v1"));
        std::unique_ptr<ByteChunkStream> stream = client_->download_stream(request_for(QStringLiteral("big-v1")));
        QVERIFY(stream);
        qint64 bytes = 0;
        QVERIFY_THROWS_EXCEPTION(NetworkError, [&] {
            while (std::optional<QByteArray> chunk = stream->next())
                bytes += chunk->size();
        }());
        // Shows that the error came before the full body was delivered.
        QVERIFY(bytes < kBigSize);
    }

    void slow_transfers_data()
    {
        QTest::addColumn<int>("server_interval_ms");
        QTest::addColumn<int>("reader_pause_ms");
        QTest::addColumn<bool>("abandoned");
        // Row one: the server sends a byte every 100 ms. Row two: the server runs at full speed
        // and the reader sleeps 700 ms after each chunk.
        QTest::newRow("a byte every 100 ms is abandoned") << 100 << 0 << true;
        QTest::newRow("a reader that takes its time is no slow server") << 0 << 700 << false;
    }

    // With a two-second window: a server that trickles never trips the idle time-out but is given
    // up on; a reader that writes slowly (the download then waits, paused) is not a slow server.
    void slow_transfers()
    {
        QFETCH(int, server_interval_ms);
        QFETCH(int, reader_pause_ms);
        QFETCH(bool, abandoned);
        HttpClientOptions options;
        // Only the window is changed; the minimum speed stays the default of HttpClientOptions.
        options.minimum_speed_window = std::chrono::seconds(2);
        GraphQLManager client(QString::fromLatin1(StandInCloud::kUsername),
                              QString::fromLatin1(StandInCloud::kPassword), QString(), cloud_->url(), log_.get(),
                              options);
        if (server_interval_ms > 0)
            cloud_->trickle(QStringLiteral("/files/big-v1"), std::chrono::milliseconds(server_interval_ms));
        std::unique_ptr<ByteChunkStream> stream = client.download_stream(request_for(QStringLiteral("big-v1")));
        QVERIFY(stream);
        QElapsedTimer timer;
        timer.start();
        qint64 bytes = 0;
        try {
            while (std::optional<QByteArray> chunk = stream->next()) {
                bytes += chunk->size();
                // Sleeps zero milliseconds in the trickle row, so only the server's pace counts
                // there.
                std::this_thread::sleep_for(std::chrono::milliseconds(reader_pause_ms));
            }
            QVERIFY2(!abandoned, "a trickling download must be abandoned");
            QCOMPARE(bytes, kBigSize);
        } catch (const TimeoutError &error) {
            QVERIFY2(abandoned, qPrintable(error.message()));
            // Giving up on a slow server is reported as a TimeoutError whose message mentions
            // bytes per second.
            QVERIFY2(error.message().contains(QStringLiteral("bytes per second")), qPrintable(error.message()));
            // At least about one 2 s window must pass before giving up; 1900 ms leaves 100 ms of
            // slack for timing.
            QVERIFY2(timer.elapsed() >= 1900 && timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        }
    }

    // The budget saves up at most its burst while nobody draws, lets a read run it into debt, and
    // holds every reader back until time has paid the debt.
    void rate_budget_pays_its_debt_back_over_time()
    {
        ManualClock clock;
        // Rate 100 KiB/s; the burst checked next, 25 KiB, is a quarter of a second's worth.
        RateBudget budget(100 * 1024, clock.reader());
        QCOMPARE(budget.burst_bytes(), qint64(25 * 1024));
        QVERIFY(budget.available());

        // Spends 25 KiB + 50 KiB, a debt of 50 KiB, which at 100 KiB/s takes 500 ms to pay back.
        budget.spend(budget.burst_bytes() + 50 * 1024); // half a second's worth beyond the burst
        QVERIFY(!budget.available());
        QCOMPARE(budget.time_until_available(), std::chrono::milliseconds(500));
        // At 499 ms one millisecond of debt remains, and one more makes the budget available again
        // with no wait left.
        clock.advance(std::chrono::milliseconds(499));
        QVERIFY(!budget.available());
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(budget.available());
        QCOMPARE(budget.time_until_available(), std::chrono::milliseconds(0));

        // An hour of quiet saves up no more than the burst.
        clock.advance(std::chrono::hours(1));
        // After an hour the saving is capped at 25 KiB: spending exactly that leaves it available,
        // and one byte more puts it back in debt.
        budget.spend(budget.burst_bytes());
        QVERIFY(budget.available());
        budget.spend(1);
        QVERIFY(!budget.available());
    }

    void rate_budget_shared_by_threads_holds_the_rate_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("two threads") << 2;
        QTest::newRow("eight threads") << 8;
    }

    // Threads that each read whenever the budget allows take together no more than the rate (plus
    // the burst and one read each) over the run, and the budget is not starved either.
    void rate_budget_shared_by_threads_holds_the_rate()
    {
        QFETCH(int, threads);
        // Each reader draws 16 KiB at a time from a shared 512 KiB/s budget.
        constexpr qint64 rate = 512 * 1024;
        constexpr qint64 read = 16 * 1024;
        RateBudget budget(rate);
        std::atomic<qint64> taken{0};
        std::atomic<bool> stop{false};
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> readers;
        for (int t = 0; t < threads; ++t)
            readers.emplace_back([&] {
                while (!stop.load()) {
                    // Checking and spending are two separate steps, so several threads may each
                    // spend one read past the balance; that is why threads * read is added to the
                    // limit.
                    if (!budget.available()) {
                        std::this_thread::sleep_for(
                            std::max(budget.time_until_available(), std::chrono::milliseconds(1)));
                        continue;
                    }
                    budget.spend(read);
                    taken += read;
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stop = true;
        for (std::thread &reader : readers)
            reader.join();
        // Measured from before the threads start until after they join, so the seconds cover every
        // read.
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

        // Upper limit: the rate over the measured time, plus the burst, plus one overdrawn read
        // per thread.
        const double allowed = rate * seconds + static_cast<double>(budget.burst_bytes() + threads * read);
        QVERIFY2(static_cast<double>(taken.load()) <= allowed,
                 qPrintable(QStringLiteral("%1 bytes in %2 s").arg(taken.load()).arg(seconds)));
        // Generous: a loaded machine may wake the readers late, never early.
        QVERIFY2(static_cast<double>(taken.load()) >= 0.3 * rate * seconds,
                 qPrintable(QStringLiteral("%1 bytes in %2 s").arg(taken.load()).arg(seconds)));
    }

    // Two downloads sharing a limit far below the minimum speed: each is held back most of the
    // time, which the minimum-speed rule does not count, so both arrive whole; and they take at
    // least the time the limit allows for what the burst and the first reads do not cover.
    void limited_downloads_arrive_whole_below_the_minimum_speed()
    {
        HttpClientOptions options;
        // 256 KiB/s over one second is far above the 16 KiB/s the budget allows, so only the rule
        // that time held back is not counted keeps these downloads alive.
        options.minimum_speed_bytes_per_second = 256 * 1024;
        options.minimum_speed_window = std::chrono::seconds(1);
        GraphQLManager client(QString::fromLatin1(StandInCloud::kUsername),
                              QString::fromLatin1(StandInCloud::kPassword), QString(), cloud_->url(), log_.get(),
                              options);
        constexpr qint64 rate = 16 * 1024;
        const auto budget = std::make_shared<RateBudget>(rate);
        QElapsedTimer timer;
        timer.start();
        std::vector<ReadResult> results(kLimitedFiles);
        std::vector<QString> errors(kLimitedFiles);
        std::vector<std::thread> downloads;
        for (int i = 0; i < kLimitedFiles; ++i)
            downloads.emplace_back([&, i] {
                try {
                    APIRequestData request = request_for(limited_id(i));
                    // Both threads attach the same budget, so together they share the 16 KiB/s.
                    request.rate_budget = budget;
                    std::unique_ptr<ByteChunkStream> stream = client.download_stream(request);
                    // A null stream leaves the result at zero bytes, which the length check after
                    // the join catches.
                    if (stream)
                        results[static_cast<std::size_t>(i)] = read_all(*stream, limited_id(i));
                } catch (const std::exception &error) {
                    // Errors are stored per thread and checked on the main thread after the join,
                    // where the test macros run.
                    errors[static_cast<std::size_t>(i)] = QString::fromUtf8(error.what());
                }
            });
        for (std::thread &download : downloads)
            download.join();
        const qint64 elapsed_ms = timer.elapsed();

        for (int i = 0; i < kLimitedFiles; ++i) {
            QVERIFY2(errors[static_cast<std::size_t>(i)].isEmpty(), qPrintable(errors[static_cast<std::size_t>(i)]));
            QCOMPARE(results[static_cast<std::size_t>(i)].bytes, kLimitedSize);
            QVERIFY(results[static_cast<std::size_t>(i)].intact);
        }
        // Under a limit a read is at most 16 KiB here: what is left after the burst and one read
        // per download comes at the rate.
        const qint64 paced = kLimitedFiles * kLimitedSize - budget->burst_bytes() - kLimitedFiles * 16 * 1024;
        // Multiplies by 1000 before dividing by the rate to keep millisecond precision, and then
        // accepts 80% of that time.
        QVERIFY2(elapsed_ms >= paced * 1000 / rate * 8 / 10, qPrintable(QString::number(elapsed_ms)));
    }

    void streams_a_large_file_in_chunks()
    {
        std::unique_ptr<ByteChunkStream> stream = client_->download_stream(request_for(QStringLiteral("huge-v1")));
        QVERIFY(stream);
        const ReadResult result = read_all(*stream, QStringLiteral("huge-v1"));
        QCOMPARE(result.bytes, kHugeSize);
        QVERIFY(result.intact);
        QVERIFY(!result.empty_chunk);
        QVERIFY2(result.largest_chunk <= kMiB, qPrintable(QString::number(result.largest_chunk)));
        // Chunks near the limit, not a trickle of small ones.
        QVERIFY(result.largest_chunk > kMiB / 2);
    }

    void writes_a_file()
    {
        // None of the nested folders exist beforehand; download_file must create them.
        const QString target = scratch_.filePath(QStringLiteral("new/deep/folder/big.bin"));
        QFile::remove(target);
        QVERIFY(client_->download_file(request_for(QStringLiteral("big-v1")), target));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), standin::file_content(QStringLiteral("big-v1"), kBigSize));
        // Exactly one success line, with the full target path.
        QCOMPARE(log_count(QStringLiteral("Downloaded file to ") + target), 1);

        // A second download replaces the file.
        QVERIFY(client_->download_file(request_for(QStringLiteral("alpha-v1")), target));
        // Closed and reopened so the second read starts at the beginning of the replaced file.
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), standin::file_content(QStringLiteral("alpha-v1"), 1000));
    }

    void failed_download_leaves_the_old_file()
    {
        const QString target = scratch_.filePath(QStringLiteral("kept/big.bin"));
        QDir().mkpath(QFileInfo(target).absolutePath());
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("previous content");
        }
        cloud_->drop_download(QStringLiteral("big-v1"), kMiB + 100);
        // A dropped body throws NetworkError from download_file as well, instead of returning
        // false.
        QVERIFY_THROWS_EXCEPTION(NetworkError, client_->download_file(request_for(QStringLiteral("big-v1")), target));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("previous content"));
        // The folder holds only big.bin afterwards, so no partial or temporary file is left
        // behind.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("big.bin")});
    }

    void abandoned_stream_releases_its_connection()
    {
        {
            std::unique_ptr<ByteChunkStream> stream = client_->download_stream(request_for(QStringLiteral("huge-v1")));
            QVERIFY(stream);
            QVERIFY(stream->next());
            // The server counts one download still open while the stream is mid-body.
            QCOMPARE(cloud_->open_downloads(), 1);
        }
        // Destroying the stream must close the connection on the server; QTRY polls for up to 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(cloud_->open_downloads(), 0, 5000);
        // The same client must still download normally after a stream was dropped.
        const std::optional<QByteArray> content = client_->download_content(request_for(QStringLiteral("alpha-v1")));
        QVERIFY(content);
        QCOMPARE(content->size(), 1000);
    }

    void reuses_connections()
    {
        client_->get_all_projects(std::nullopt);
        for (int i = 0; i < 4; ++i)
            QVERIFY(client_->download_content(request_for(QStringLiteral("alpha-v2"))));
        client_->get_vendors_filters_list();
        std::set<int> ports;
        for (const RecordedRequest &request : cloud_->requests())
            ports.insert(request.remote_port);
        // All seven recorded requests come from a single client port, so one connection carried
        // every listing and download.
        QCOMPARE(ports.size(), std::size_t(1));
        QCOMPARE(cloud_->requests().size(), 7);
    }

    void serves_eight_downloads_and_listings_at_once()
    {
        std::atomic<int> next_file{0};
        std::atomic<int> intact_files{0};
        std::atomic<int> listings{0};
        std::atomic<bool> downloading{true};
        std::mutex errors_mutex;
        QStringList errors;
        // Worker and lister threads add to errors under the mutex, and the list is only read after
        // every thread has joined.
        auto note = [&](const QString &error) {
            std::lock_guard<std::mutex> lock(errors_mutex);
            errors << error;
        };

        std::vector<std::thread> workers;
        for (int w = 0; w < 8; ++w) {
            workers.emplace_back([&] {
                // Each fetch-and-increment hands out a distinct index, so every file is downloaded
                // by exactly one worker and each worker stops once the index reaches 16.
                for (int i = next_file++; i < kParallelFiles; i = next_file++) {
                    try {
                        std::unique_ptr<ByteChunkStream> stream = client_->download_stream(request_for(parallel_id(i)));
                        const ReadResult result = read_all(*stream, parallel_id(i));
                        // A file only counts when its bytes are intact, its length is exact and no
                        // chunk is over 1 MiB.
                        if (result.intact && result.bytes == kParallelSize && result.largest_chunk <= kMiB)
                            ++intact_files;
                    } catch (const std::exception &error) {
                        note(QString::fromUtf8(error.what()));
                    }
                }
            });
        }
        std::thread lister([&] {
            // The sync thread and the filter refresh share the client with the workers.
            while (downloading.load() || listings.load() < 4) {
                try {
                    // Expects the 3 projects and 4 vendor filter options that the fixture serves;
                    // anything else counts as an incomplete listing.
                    const bool projects_ok = client_->get_all_projects(QString()).items.size() == 3;
                    const bool options_ok = client_->get_vendors_filters_list().size() == 4;
                    if (projects_ok && options_ok)
                        ++listings;
                    else
                        note(QStringLiteral("a listing came back incomplete"));
                } catch (const std::exception &error) {
                    note(QString::fromUtf8(error.what()));
                }
            }
        });
        for (std::thread &worker : workers)
            worker.join();
        // Set only after every worker has joined, so the lister then stops once it also has four
        // listings.
        downloading = false;
        lister.join();

        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        QCOMPARE(intact_files.load(), kParallelFiles);
        QVERIFY(listings.load() >= 4);
    }
};

// Runs the test class without a GUI application; the moc include that follows is needed because
// Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDownloads)
#include "test_downloads.moc"
