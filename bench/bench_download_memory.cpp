// Peak memory of downloads through the client's stream: signs in to a running stand-in cloud,
// lists the versions of its first project and reads each download to the end, writing nothing.
// Run by bench/download-memory, which starts the stand-in plain and with gzip-encoded downloads.
//
//   bench_download_memory <api url> [user] [password]

#include "graphql_api_manager.h"
#include "helpers/http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

using namespace nolvar;

namespace {

// The process's peak resident memory in KiB, from /proc; -1 where there is none.
qint64 peak_rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.size() < 2) {
        out << "usage: bench_download_memory <api url> [user] [password]\n";
        return 2;
    }
    HttpClient::initialise_library();
    GraphQLManager client(args.value(2, QStringLiteral("sync-user")), args.value(3, QStringLiteral("sync-pass")), {},
                          args.at(1));
    const Listing<ProjectData> projects = client.get_all_projects(std::nullopt);
    if (projects.failed || projects.items.isEmpty()) {
        out << "no projects: " << client.last_error() << "\n";
        return 1;
    }
    const Listing<ProjectVersion> versions = client.get_all_versions(projects.items.first().id, std::nullopt);
    const qint64 before = peak_rss_kib();
    qint64 bytes = 0;
    qint64 listed = 0;
    QElapsedTimer timer;
    timer.start();
    for (const ProjectVersion &version : versions.items) {
        listed += version.file_size;
        std::unique_ptr<ByteChunkStream> stream = client.download_stream(APIRequestData{version.download_url, {}, {}});
        if (!stream) {
            out << "download refused: " << version.id << "\n";
            return 1;
        }
        while (const std::optional<QByteArray> chunk = stream->next())
            bytes += chunk->size();
    }
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    out << "bytes=" << bytes << " listed=" << listed << " seconds=" << QString::number(seconds, 'f', 2)
        << " peak_rss_mib_before=" << QString::number(static_cast<double>(before) / 1024.0, 'f', 1)
        << " peak_rss_mib=" << QString::number(static_cast<double>(peak_rss_kib()) / 1024.0, 'f', 1) << "\n";
    return bytes == listed ? 0 : 1;
}
