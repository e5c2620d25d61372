// nolvar-stand-in-cloud: the local stand-in of the cloud service as a program,
// for the demo and the benchmarks. Prints "STAND_IN_CLOUD_URL=<url>" once it
// serves, and runs until interrupted.
#include "stand_in_cloud/control_endpoint.h"
#include "stand_in_cloud/stand_in_cloud.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

using nolvar::standin::StandInCloud;
using nolvar::standin::StandInFixture;

namespace {

// Both are set from signal handlers and polled by the main loop; atomics let a handler write them
// without a lock.
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_uploads_paused{false};

// Only stores a flag. The loop in main notices it after its next sleep, which is at most 100 ms.
void on_signal(int)
{
    g_interrupted.store(true);
}

#ifdef SIGUSR1
// Pausing skips the uploads that fall due while paused rather than queueing them, because the
// schedule in main still advances.
void on_pause_signal(int)
{
    g_uploads_paused.store(true);
}

void on_resume_signal(int)
{
    g_uploads_paused.store(false);
}
#endif

// Adds one version to each project in turn, as a team that keeps uploading while syncs run. Each
// new version is created now, so that it is newer than every version before it.
class Uploader {
public:
    // The cloud is held by reference and must outlive the uploader; size_ is the byte count of
    // every version this adds.
    Uploader(StandInCloud &cloud, qint64 size) : cloud_(cloud), size_(size) {}

    void upload_next()
    {
        // The project list is read afresh on each call, so projects added meanwhile join the
        // rotation. With no projects, nothing is uploaded and the counter does not advance.
        const QJsonArray projects = cloud_.fixture().snapshot().value(QStringLiteral("projects")).toArray();
        if (projects.isEmpty())
            return;
        // Round robin: count_ is read before it is incremented, so with 3 projects, calls 1, 2, 3
        // and 4 pick indexes 0, 1, 2 and 0.
        const QString project_id =
            projects.at(count_ % projects.size()).toObject().value(QStringLiteral("projectId")).toString();
        ++count_;
        // The call number is padded to five digits. For example, project p1 on the 7th call gives
        // "p1-u00007", and the label passed below is "u7".
        const QString version_id = QStringLiteral("%1-u%2").arg(project_id).arg(count_, 5, 10, QLatin1Char('0'));
        // Whole seconds, one apart at least: the listings compare times as text, and a client's
        // checkpoint goes out to the whole second.
        QDateTime created = QDateTime::currentDateTimeUtc();
        // Drops the milliseconds, keeping hour, minute and second.
        created.setTime(QTime(created.time().hour(), created.time().minute(), created.time().second()));
        // Two uploads within one second, both at 12:00:05, get 12:00:05 and 12:00:06, which keeps
        // creation times strictly increasing. When uploads come faster than one a second, later
        // times run ahead of the clock.
        if (last_created_.isValid() && created <= last_created_)
            created = last_created_.addSecs(1);
        last_created_ = created;
        cloud_.fixture().add_version(project_id,
                                     StandInFixture::make_version(version_id, QStringLiteral("u%1").arg(count_),
                                                                  created.toString(Qt::ISODate), size_));
        // Each upload is announced on standard output as a project id and a version id, for a
        // driver reading the output.
        QTextStream(stdout) << "STAND_IN_UPLOAD=" << project_id << ' ' << version_id << Qt::endl;
    }

private:
    StandInCloud &cloud_;
    const qint64 size_;
    int count_ = 0;
    QDateTime last_created_;
};

// One shared stream on standard error, created on first use.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Assigns fixture only on success. If the file cannot be read, does not parse, or holds a
// top-level value that is not an object, it prints why and leaves fixture unchanged.
bool load_fixture(const QString &path, QJsonObject &fixture)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err() << "cannot read " << path << ": " << file.errorString() << Qt::endl;
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        err() << path << " is not a JSON object: " << error.errorString() << Qt::endl;
        return false;
    }
    fixture = document.object();
    return true;
}

// Accepts exactly three comma-separated whole numbers, none negative: "2,3,1048576" means 2
// projects with 3 versions each, 1 MiB per file. Anything else, such as "2,3" or "2,-1,5", prints
// the usage and fails.
bool parse_generate(const QString &text, nolvar::standin::ContentKind kind, QJsonObject &fixture)
{
    const QStringList parts = text.split(u',');
    bool ok[3] = {false, false, false};
    if (parts.size() == 3) {
        const int projects = parts[0].toInt(&ok[0]);
        const int versions = parts[1].toInt(&ok[1]);
        const qint64 size = parts[2].toLongLong(&ok[2]);
        if (ok[0] && ok[1] && ok[2] && projects >= 0 && versions >= 0 && size >= 0) {
            fixture = StandInFixture::generated(projects, versions, size, kind);
            return true;
        }
    }
    err() << "--generate wants P,V,S (projects, versions per project, bytes per file)" << Qt::endl;
    return false;
}

// A version id becomes a file name; refuse any that could leave the folder.
bool safe_file_name(const QString &name)
{
    // Rejects empty, "." and ".." names, and any name containing a slash, a backslash or a NUL, so
    // the joined path stays directly inside the files folder.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\') &&
           !name.contains(QChar(0));
}

// Each file is created or truncated under folder/files and named by its version id. An unfit id is
// skipped with a message. Failing to create the folder, to open a file or to write stops the whole
// run with false.
bool write_files(const StandInFixture &fixture, const QString &folder)
{
    const QDir files(QDir(folder).filePath(QStringLiteral("files")));
    if (!QDir().mkpath(files.path())) {
        err() << "cannot create " << files.path() << Qt::endl;
        return false;
    }
    // One 1 MiB buffer is reused for every file, so memory stays flat whatever the file sizes.
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (const auto &[version_id, served] : fixture.files()) {
        const qint64 size = served.size;
        if (!safe_file_name(version_id)) {
            err() << "skipping version id unfit for a file name: " << version_id << Qt::endl;
            continue;
        }
        QFile file(files.filePath(version_id));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            err() << "cannot write " << file.fileName() << ": " << file.errorString() << Qt::endl;
            return false;
        }
        // Bytes are generated at each offset, so they match what the server sends. A 2.5 MiB file
        // is written as 1 MiB, 1 MiB and 0.5 MiB. A zero-size file gets an empty file and no
        // write.
        for (qint64 offset = 0; offset < size; offset += block.size()) {
            const qint64 count = std::min<qint64>(block.size(), size - offset);
            nolvar::standin::fill_content(version_id, offset, block.data(), count, served.kind);
            if (file.write(block.constData(), count) != count) {
                err() << "cannot write " << file.fileName() << ": " << file.errorString() << Qt::endl;
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Parses the options, builds the fixture and optionally writes the files. It then starts the
// server and, if asked, the control endpoint, and loops until SIGINT or SIGTERM, adding versions
// on a timer. It returns 2 for bad options, 1 for a start or write failure, and 0 otherwise.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nolvar-stand-in-cloud"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A local stand-in of the NOLVAR cloud service."));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any)."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption fixture_option(QStringLiteral("fixture"), QStringLiteral("Fixture JSON file."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption generate_option(QStringLiteral("generate"),
                                             QStringLiteral("Generate P projects x V versions of S bytes."),
                                             QStringLiteral("P,V,S"));
    const QCommandLineOption base_option(QStringLiteral("download-base"),
                                         QStringLiteral("Base of the download addresses (default: this server)."),
                                         QStringLiteral("URL"));
    const QCommandLineOption write_option(QStringLiteral("write-files"),
                                          QStringLiteral("Write every file to DIR/files/<versionId>."),
                                          QStringLiteral("DIR"));
    const QCommandLineOption exit_option(QStringLiteral("exit-after-write"),
                                         QStringLiteral("Stop after --write-files instead of serving."));
    const QCommandLineOption user_option(QStringLiteral("user"), QStringLiteral("The one user name accepted."),
                                         QStringLiteral("NAME"));
    const QCommandLineOption password_option(QStringLiteral("password"), QStringLiteral("That user's password."),
                                             QStringLiteral("TEXT"));
    const QCommandLineOption cert_option(QStringLiteral("tls-cert"), QStringLiteral("Serve HTTPS with this PEM."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption key_option(QStringLiteral("tls-key"), QStringLiteral("Private key of --tls-cert."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption latency_option(QStringLiteral("latency-ms"),
                                            QStringLiteral("Wait N ms before answering each request."),
                                            QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption compressible_option(
        QStringLiteral("compressible"), QStringLiteral("Generated files compress well (zeros, a marker every 4 KiB)."));
    const QCommandLineOption gzip_option(QStringLiteral("gzip-downloads"),
                                         QStringLiteral("Send every download gzip-compressed."));
    const QCommandLineOption upload_option(
        QStringLiteral("upload-every-ms"),
        QStringLiteral("Add a version to the next project every N ms (SIGUSR1 pauses, SIGUSR2 resumes)."),
        QStringLiteral("N"));
    const QCommandLineOption upload_size_option(QStringLiteral("upload-size"),
                                                QStringLiteral("Bytes of each uploaded version (default 1 MiB)."),
                                                QStringLiteral("BYTES"), QStringLiteral("1048576"));
    const QCommandLineOption capacity_option(
        QStringLiteral("capacity"),
        QStringLiteral("Serve N requests per second; answer the rest 429 with Retry-After (0: no limit)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption capacity_retry_option(QStringLiteral("capacity-retry-after"),
                                                   QStringLiteral("Retry-After seconds of those 429 answers."),
                                                   QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption stats_option(
        QStringLiteral("capacity-stats"),
        QStringLiteral("At the end, write per second \"<second> <received> <served> <refused>\" to FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption threads_option(
        QStringLiteral("threads"), QStringLiteral("Threads serving connections (default 48; many clients need more)."),
        QStringLiteral("N"), QStringLiteral("48"));
    const QCommandLineOption control_option(
        QStringLiteral("control-port"),
        QStringLiteral(
            "Also listen on 127.0.0.1:N (0: any) for a driver that changes faults and versions at run time."),
        QStringLiteral("N"));
    parser.addOptions({control_option,     port_option,     fixture_option,        generate_option, base_option,
                       write_option,       exit_option,     user_option,           password_option, cert_option,
                       key_option,         latency_option,  compressible_option,   gzip_option,     upload_option,
                       upload_size_option, capacity_option, capacity_retry_option, stats_option,    threads_option});
    // process prints and exits by itself on --help or on an option it does not know.
    parser.process(app);

    // The default fixture is the starting point. --fixture replaces it, and --generate, checked
    // after, replaces whatever came before, so giving both leaves the generated one.
    QJsonObject fixture = StandInFixture::default_fixture();
    if (parser.isSet(fixture_option) && !load_fixture(parser.value(fixture_option), fixture))
        return 2;
    const auto kind = parser.isSet(compressible_option) ? nolvar::standin::ContentKind::Compressible
                                                        : nolvar::standin::ContentKind::Random;
    if (parser.isSet(generate_option) && !parse_generate(parser.value(generate_option), kind, fixture))
        return 2;

    StandInCloud::Options options;
    // A port that is not a number reads as 0, which the server treats as "any free port".
    options.port = parser.value(port_option).toInt();
    bool latency_ok = false;
    const int latency_ms = parser.value(latency_option).toInt(&latency_ok);
    if (!latency_ok || latency_ms < 0) {
        err() << "--latency-ms wants a whole number of milliseconds, 0 or more" << Qt::endl;
        return 2;
    }
    options.latency = std::chrono::milliseconds(latency_ms);
    options.gzip_downloads = parser.isSet(gzip_option);
    // Unparsable or negative values are clamped: capacity and retry to 0, where capacity 0 means
    // no limit, and threads to at least 1.
    options.capacity_per_second = std::max(0, parser.value(capacity_option).toInt());
    options.capacity_retry_after = std::max(0, parser.value(capacity_retry_option).toInt());
    options.server_threads = std::max(1, parser.value(threads_option).toInt());
    options.download_base = parser.value(base_option);
    while (options.download_base.endsWith(u'/'))
        options.download_base.chop(1);
    // A certificate or key given alone is an error rather than a silent fall back to plain HTTP.
    if (parser.isSet(cert_option) != parser.isSet(key_option)) {
        err() << "--tls-cert and --tls-key go together" << Qt::endl;
        return 2;
    }
    if (parser.isSet(cert_option)) {
        options.https = true;
        options.tls = {parser.value(cert_option), parser.value(key_option)};
    }

    // The cloud and its fixture exist before anything is written, so --write-files writes the same
    // files the server serves.
    StandInCloud cloud(fixture, options);
    // Either option alone still sets the user, with the other value empty.
    if (parser.isSet(user_option) || parser.isSet(password_option))
        cloud.fixture().set_user(parser.value(user_option), parser.value(password_option));
    // With --exit-after-write the program ends here; without it, serving follows the write.
    if (parser.isSet(write_option)) {
        if (!write_files(cloud.fixture(), parser.value(write_option)))
            return 1;
        if (parser.isSet(exit_option))
            return 0;
    }

    // Handlers are installed before start, so an interrupt during startup sets the flag and the
    // loop below ends at once, instead of the default action ending the process.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    try {
        cloud.start();
    } catch (const std::exception &error) {
        err() << error.what() << Qt::endl;
        return 1;
    }
    // The endpoint is constructed whether or not a control port is given, but it is started only
    // with --control-port.
    nolvar::standin::ControlEndpoint control(cloud);
    if (parser.isSet(control_option)) {
        try {
            control.start(parser.value(control_option).toInt());
        } catch (const std::exception &error) {
            err() << error.what() << Qt::endl;
            return 1;
        }
        // The control address is printed before the cloud address, so a driver that waits for
        // STAND_IN_CLOUD_URL already has both.
        QTextStream(stdout) << "STAND_IN_CONTROL_URL=" << control.url() << Qt::endl;
    }
    QTextStream(stdout) << "STAND_IN_CLOUD_URL=" << cloud.url() << Qt::endl;
    // A value of 0 or less turns timed uploads off, and the loop then only watches for an
    // interrupt.
    const int upload_every_ms = parser.isSet(upload_option) ? parser.value(upload_option).toInt() : 0;
    // An unparsable --upload-size reads as 0 bytes.
    Uploader uploader(cloud, parser.value(upload_size_option).toLongLong());
#ifdef SIGUSR1
    std::signal(SIGUSR1, on_pause_signal);
    std::signal(SIGUSR2, on_resume_signal);
#endif
    // The first upload falls due one period after start, not at once.
    auto next_upload = std::chrono::steady_clock::now() + std::chrono::milliseconds(upload_every_ms);
    while (!g_interrupted.load()) {
        // The sleep is at most 100 ms, so an interrupt ends the loop quickly, and shorter when the
        // period is shorter.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(upload_every_ms > 0 ? std::min(upload_every_ms, 100) : 100));
        if (upload_every_ms <= 0 || std::chrono::steady_clock::now() < next_upload)
            continue;
        // The due time advances by whole periods from the schedule, not from now, so a late wake
        // does not shift later uploads. Every 250 ms with 100 ms sleeps, uploads happen on the
        // wakes at 300 and 500 ms and keep their 250-ms due times.
        next_upload += std::chrono::milliseconds(upload_every_ms);
        if (!g_uploads_paused.load())
            uploader.upload_next();
    }
    // The control endpoint is stopped before the cloud. The capacity table is read only after both
    // have stopped, so no request arrives after it is written.
    control.stop();
    cloud.stop();
    if (parser.isSet(stats_option)) {
        QFile stats(parser.value(stats_option));
        if (!stats.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            err() << "cannot write " << stats.fileName() << ": " << stats.errorString() << Qt::endl;
            return 1;
        }
        stats.write(cloud.capacity_table().toUtf8());
    }
    return 0;
}
