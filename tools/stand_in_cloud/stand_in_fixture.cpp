#include "stand_in_cloud/stand_in_fixture.h"

#include <QDateTime>
#include <QUrl>
#include <algorithm>

namespace nolvar::standin {

// Numbers use 17 significant digits in 'g' form so that a double keeps its value; 123 gives "123"
// and 1.5 gives "1.5". Booleans, null, arrays and objects give an empty string, which sorts below
// any text in the comparisons here.
QString fixture_text(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return {};
}

namespace {

const QString kVersions = QStringLiteral("versions");
const QString kProjects = QStringLiteral("projects");

// A double is truncated toward zero, so 2.9 gives 2. Text that is not a whole number gives 0,
// because toLongLong returns 0 when it fails, and any other type gives 0 too.
qint64 whole_of(const QJsonValue &value)
{
    if (value.isDouble())
        return static_cast<qint64>(value.toDouble());
    if (value.isString())
        return value.toString().toLongLong();
    return 0;
}

// A present contentSize wins even when it is null or unreadable, and then gives 0; only when it is
// absent is projectFile.fileSize used. Negative values clamp to 0, so the result is never
// negative.
qint64 served_size(const QJsonObject &version)
{
    if (version.contains(QStringLiteral("contentSize")))
        return std::max<qint64>(0, whole_of(version.value(QStringLiteral("contentSize"))));
    return std::max<qint64>(
        0, whole_of(version.value(QStringLiteral("projectFile")).toObject().value(QStringLiteral("fileSize"))));
}

// Text maximum of the versions' creationTimestamp values. It starts from an empty string, which
// compares lowest, so it stays empty when there are no versions or when no timestamp is text or a
// number.
QString latest_creation(const QJsonObject &project)
{
    QString latest;
    for (const QJsonValue &version : project.value(kVersions).toArray())
        latest = std::max(latest, fixture_text(version.toObject().value(QStringLiteral("creationTimestamp"))));
    return latest;
}

// Second precision with a literal Z, the same shape the fixtures use, so text comparison orders
// these times correctly.
QString iso_utc(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

} // namespace

// Goes through replace so that construction indexes the data exactly as a later swap does.
StandInFixture::StandInFixture(const QJsonObject &fixture)
{
    replace(fixture);
}

// An empty file_name falls back to <version_id>.bin. The extension is taken from the last dot and
// keeps the dot, so "a.tar.gz" gives ".gz", and a name with no dot gets an empty extension.
// contentSize and contentKind are left out, so the served size comes from fileSize.
QJsonObject StandInFixture::make_version(const QString &version_id, const QString &number, const QString &created,
                                         qint64 size, const QString &file_name)
{
    const QString name = file_name.isEmpty() ? QString(version_id + QStringLiteral(".bin")) : file_name;
    const qsizetype dot = name.lastIndexOf(u'.');
    return QJsonObject{
        {QStringLiteral("versionId"), version_id},
        {QStringLiteral("versionNumber"), number},
        {QStringLiteral("commitMessage"), QString(QStringLiteral("Version ") + number)},
        {QStringLiteral("projectFile"),
         QJsonObject{{QStringLiteral("fileName"), name},
                     {QStringLiteral("fileExtension"), dot >= 0 ? name.mid(dot) : QString()},
                     {QStringLiteral("fileSize"), size}}},
        {QStringLiteral("creationTimestamp"), created},
    };
}

QJsonObject StandInFixture::default_fixture()
{
    // Builds a project with a fixed type and group; the caller supplies the ids, the name and the
    // versions.
    auto project = [](const QString &id, const QString &name, const QString &vendor, const QString &ide,
                      const QJsonArray &versions) {
        return QJsonObject{{QStringLiteral("projectId"), id},
                           {QStringLiteral("projectType"), QStringLiteral("automation")},
                           {QStringLiteral("groupId"), QStringLiteral("group-1")},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("description"), QString(name + QStringLiteral(" project"))},
                           {QStringLiteral("vendorId"), vendor},
                           {QStringLiteral("ideConfigId"), ide},
                           {kVersions, versions}};
    };
    // One user, two vendors with one IDE each, and two projects whose versions all have distinct
    // creation times.
    return QJsonObject{
        {QStringLiteral("users"), QJsonArray{QJsonObject{{QStringLiteral("username"), QStringLiteral("sync-user")},
                                                         {QStringLiteral("password"), QStringLiteral("sync-pass")}}}},
        {QStringLiteral("vendors"),
         QJsonArray{
             QJsonObject{{QStringLiteral("vendorId"), QStringLiteral("vendor-acme")},
                         {QStringLiteral("name"), QStringLiteral("Acme")},
                         {QStringLiteral("ides"),
                          QJsonArray{QJsonObject{{QStringLiteral("ideConfigId"), QStringLiteral("ide-acme-studio")},
                                                 {QStringLiteral("name"), QStringLiteral("Acme Studio")}}}}},
             QJsonObject{{QStringLiteral("vendorId"), QStringLiteral("vendor-bolt")},
                         {QStringLiteral("name"), QStringLiteral("Bolt")},
                         {QStringLiteral("ides"),
                          QJsonArray{QJsonObject{{QStringLiteral("ideConfigId"), QStringLiteral("ide-bolt-code")},
                                                 {QStringLiteral("name"), QStringLiteral("Bolt Code")}}}}}}},
        {kProjects, QJsonArray{project(QStringLiteral("proj-alpha"), QStringLiteral("Alpha"),
                                       QStringLiteral("vendor-acme"), QStringLiteral("ide-acme-studio"),
                                       QJsonArray{make_version(QStringLiteral("alpha-v1"), QStringLiteral("1"),
                                                               QStringLiteral("2024-01-01T10:00:00Z"), 1000,
                                                               QStringLiteral("alpha.zip")),
                                                  make_version(QStringLiteral("alpha-v2"), QStringLiteral("2"),
                                                               QStringLiteral("2024-02-01T10:00:00Z"), 2500,
                                                               QStringLiteral("alpha.zip"))}),
                               project(QStringLiteral("proj-beta"), QStringLiteral("Beta"),
                                       QStringLiteral("vendor-bolt"), QStringLiteral("ide-bolt-code"),
                                       QJsonArray{make_version(QStringLiteral("beta-v1"), QStringLiteral("1"),
                                                               QStringLiteral("2024-01-15T08:30:00Z"), 70000,
                                                               QStringLiteral("beta.bin"))})}},
    };
}

// Keeps the default users and vendors and replaces only the projects. Ids are zero-padded to four
// digits, so up to 9999 they sort as text in number order; project 1, version 2 is
// "proj-0001-v0002".
QJsonObject StandInFixture::generated(int projects, int versions, qint64 size, ContentKind kind)
{
    QJsonObject fixture = default_fixture();
    const QDateTime start = QDateTime::fromString(QStringLiteral("2024-01-01T00:00:00Z"), Qt::ISODate);
    QJsonArray project_list;
    for (int p = 0; p < projects; ++p) {
        const QString project_id = QStringLiteral("proj-%1").arg(p + 1, 4, 10, QLatin1Char('0'));
        QJsonArray version_list;
        for (int v = 0; v < versions; ++v) {
            const QString version_id = project_id + QStringLiteral("-v%1").arg(v + 1, 4, 10, QLatin1Char('0'));
            // Interleaved across projects, one minute apart, so that times never repeat.
            const QDateTime created = start.addSecs(60LL * (static_cast<qint64>(v) * projects + p));
            // With 3 projects, v=1 and p=2 give 60*(1*3+2) = 300 seconds after start; each (v, p)
            // pair maps to its own minute.
            QJsonObject version = make_version(version_id, QString::number(v + 1), iso_utc(created), size);
            // Only the compressible kind is written down; reindex reads a missing contentKind as
            // random.
            if (kind == ContentKind::Compressible)
                version.insert(QStringLiteral("contentKind"), QStringLiteral("compressible"));
            version_list.append(version);
        }
        // Even rows go to the first default vendor and its IDE, odd rows to the second, so every
        // project names a vendor the fixture lists.
        const bool acme = p % 2 == 0;
        project_list.append(QJsonObject{
            {QStringLiteral("projectId"), project_id},
            {QStringLiteral("projectType"), QStringLiteral("automation")},
            {QStringLiteral("groupId"), QStringLiteral("group-1")},
            {QStringLiteral("name"), QStringLiteral("Project %1").arg(p + 1, 4, 10, QLatin1Char('0'))},
            {QStringLiteral("description"), QStringLiteral("Generated project")},
            {QStringLiteral("vendorId"), acme ? QStringLiteral("vendor-acme") : QStringLiteral("vendor-bolt")},
            {QStringLiteral("ideConfigId"), acme ? QStringLiteral("ide-acme-studio") : QStringLiteral("ide-bolt-code")},
            {kVersions, version_list}});
    }
    // insert overwrites the two default projects with the generated list.
    fixture.insert(kProjects, project_list);
    return fixture;
}

// The indexes are rebuilt under the same lock, so no reader sees them out of step with fixture_.
void StandInFixture::replace(const QJsonObject &fixture)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fixture_ = fixture;
    reindex();
}

// Returns a copy; later changes to the fixture do not show in it.
QJsonObject StandInFixture::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fixture_;
}

// Must run with mutex_ held, after every change to the projects. When a versionId repeats
// anywhere, the last one met wins, because QHash::insert replaces. A repeated project id collects
// all of its rows. Ids that are neither text nor numbers index under the empty string.
void StandInFixture::reindex()
{
    files_.clear();
    project_rows_.clear();
    const QJsonArray projects = fixture_.value(kProjects).toArray();
    for (qsizetype row = 0; row < projects.size(); ++row) {
        const QJsonObject project = projects.at(row).toObject();
        project_rows_[fixture_text(project.value(QStringLiteral("projectId")))].append(row);
        for (const QJsonValue &version : project.value(kVersions).toArray()) {
            const QJsonObject object = version.toObject();
            // Anything other than the exact text "compressible" means random content.
            const bool compressible = object.value(QStringLiteral("contentKind")).toString() == u"compressible";
            files_.insert(fixture_text(object.value(QStringLiteral("versionId"))),
                          ServedFile{served_size(object),
                                     compressible ? ContentKind::Compressible : ContentKind::Random,
                                     fixture_text(object.value(QStringLiteral("creationTimestamp")))});
        }
    }
}

// Appends without checking for a duplicate projectId; a repeated id gets a second row in
// project_rows_.
void StandInFixture::add_project(const QJsonObject &project)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The array is copied out, changed and written back, because QJsonObject::value returns a
    // value rather than a reference.
    QJsonArray projects = fixture_.value(kProjects).toArray();
    projects.append(project);
    fixture_.insert(kProjects, projects);
    reindex();
}

// Only the first project whose id matches gets the version, even when the id repeats.
bool StandInFixture::add_version(const QString &project_id, const QJsonObject &version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QJsonArray projects = fixture_.value(kProjects).toArray();
    for (qsizetype i = 0; i < projects.size(); ++i) {
        QJsonObject project = projects.at(i).toObject();
        if (fixture_text(project.value(QStringLiteral("projectId"))) != project_id)
            continue;
        QJsonArray versions = project.value(kVersions).toArray();
        versions.append(version);
        project.insert(kVersions, versions);
        projects.replace(i, project);
        fixture_.insert(kProjects, projects);
        reindex();
        return true;
    }
    return false;
}

// Removes the first matching version from the first project that has it. The search goes on
// through later projects with the same id when an earlier one lacks the version. After reindex the
// id leaves files_ unless another version still carries it.
bool StandInFixture::remove_version(const QString &project_id, const QString &version_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QJsonArray projects = fixture_.value(kProjects).toArray();
    for (qsizetype i = 0; i < projects.size(); ++i) {
        QJsonObject project = projects.at(i).toObject();
        if (fixture_text(project.value(QStringLiteral("projectId"))) != project_id)
            continue;
        QJsonArray versions = project.value(kVersions).toArray();
        for (qsizetype v = 0; v < versions.size(); ++v) {
            if (fixture_text(versions.at(v).toObject().value(QStringLiteral("versionId"))) != version_id)
                continue;
            versions.removeAt(v);
            project.insert(kVersions, versions);
            projects.replace(i, project);
            fixture_.insert(kProjects, projects);
            reindex();
            return true;
        }
    }
    return false;
}

// Replaces every user with this single pair. No reindex is needed, since no index covers users.
void StandInFixture::set_user(const QString &username, const QString &password)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fixture_.insert(QStringLiteral("users"), QJsonArray{QJsonObject{{QStringLiteral("username"), username},
                                                                    {QStringLiteral("password"), password}}});
}

// Compares the exact text with each listed user and returns true on the first pair that matches
// both members.
bool StandInFixture::accepts(const QString &username, const QString &password) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const QJsonValue &user : fixture_.value(QStringLiteral("users")).toArray()) {
        const QJsonObject object = user.toObject();
        if (object.value(QStringLiteral("username")).toString() == username &&
            object.value(QStringLiteral("password")).toString() == password)
            return true;
    }
    return false;
}

// Returned as stored, with no shaping.
QJsonArray StandInFixture::vendors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fixture_.value(QStringLiteral("vendors")).toArray();
}

// Called by projects() with mutex_ held. The copy drops the versions array. With no stored value
// and versions created at t1 < t2, the served value is t2. With neither a stored value nor
// versions, the member stays absent.
QJsonObject StandInFixture::served_project(const QJsonObject &project) const
{
    QJsonObject served = project;
    served.remove(kVersions);
    const QJsonValue given = project.value(QStringLiteral("updateTimestamp"));
    // A value that is not text was put there on purpose to test the client; keep it.
    if (given.isUndefined() || given.isString()) {
        // given.toString() is empty when the member is absent, so only the versions count then.
        const QString latest = std::max(given.toString(), latest_creation(project));
        if (!latest.isEmpty())
            served.insert(QStringLiteral("updateTimestamp"), latest);
    }
    return served;
}

QJsonObject StandInFixture::served_version(const QJsonObject &version, const QString &download_base) const
{
    QJsonObject served = version;
    served.remove(QStringLiteral("contentSize"));
    served.remove(QStringLiteral("contentKind"));
    if (!served.contains(QStringLiteral("downloadUrl"))) {
        const QString id = fixture_text(version.value(QStringLiteral("versionId")));
        served.insert(QStringLiteral("downloadUrl"), QString(download_base + QStringLiteral("/files/") +
                                                             QString::fromUtf8(QUrl::toPercentEncoding(id))));
    }
    return served;
}

// Without a filter, every project is returned in fixture order. With one, only projects whose
// served updateTimestamp text is strictly greater pass. A project with no such member reads as
// empty and never passes.
QJsonArray StandInFixture::projects(const std::optional<QString> &updated_after) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QJsonArray result;
    for (const QJsonValue &project : fixture_.value(kProjects).toArray()) {
        const QJsonObject served = served_project(project.toObject());
        if (updated_after && !(fixture_text(served.value(QStringLiteral("updateTimestamp"))) > *updated_after))
            continue;
        result.append(served);
    }
    return result;
}

// Finds rows through project_rows_ instead of scanning every project, visiting the rows of a
// repeated id in fixture order. An unknown id gives an empty array. The filter is strict, so a
// version created exactly at created_after is left out.
QJsonArray StandInFixture::versions(const QString &project_id, const std::optional<QString> &created_after,
                                    const QString &download_base) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QJsonArray result;
    const QJsonArray projects = fixture_.value(kProjects).toArray();
    for (const qsizetype row : project_rows_.value(project_id)) {
        for (const QJsonValue &version : projects.at(row).toObject().value(kVersions).toArray()) {
            const QJsonObject item = version.toObject();
            if (created_after && !(fixture_text(item.value(QStringLiteral("creationTimestamp"))) > *created_after))
                continue;
            result.append(served_version(item, download_base));
        }
    }
    return result;
}

// Returns every version of every project created strictly after created_after, each tagged with
// the project's projectId, vendorId and ideConfigId.
QJsonArray StandInFixture::versions_created_after(const QString &created_after, const QString &download_base) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<QJsonObject> items;
    for (const QJsonValue &project : fixture_.value(kProjects).toArray()) {
        const QJsonObject object = project.toObject();
        for (const QJsonValue &version : object.value(kVersions).toArray()) {
            const QJsonObject item = version.toObject();
            if (!(fixture_text(item.value(QStringLiteral("creationTimestamp"))) > created_after))
                continue;
            QJsonObject served = served_version(item, download_base);
            // Copies the project's members as they stand. A member the project lacks is left out,
            // since inserting an undefined value into a QJsonObject removes the key.
            for (const char *key : {"projectId", "vendorId", "ideConfigId"})
                served.insert(QString::fromLatin1(key), object.value(QString::fromLatin1(key)));
            items.append(served);
        }
    }
    // Oldest first across projects, as a service listing by time would answer.
    std::stable_sort(items.begin(), items.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return fixture_text(a.value(QStringLiteral("creationTimestamp"))) <
               fixture_text(b.value(QStringLiteral("creationTimestamp")));
    });
    // Versions with equal creation text keep their fixture order, because the sort is stable.
    QJsonArray result;
    for (const QJsonObject &item : items)
        result.append(item);
    return result;
}

// Takes the lock through served_file, so it must not be called while mutex_ is held.
std::optional<qint64> StandInFixture::content_size(const QString &version_id) const
{
    const std::optional<ServedFile> file = served_file(version_id);
    if (!file)
        return std::nullopt;
    return file->size;
}

// Returns a copy, so the caller can use it after the lock is released.
std::optional<ServedFile> StandInFixture::served_file(const QString &version_id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = files_.constFind(version_id);
    if (found == files_.constEnd())
        return std::nullopt;
    return *found;
}

// The order follows QHash and is not fixed; a caller that needs an order must sort.
QList<QPair<QString, ServedFile>> StandInFixture::files() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<QPair<QString, ServedFile>> result;
    for (auto it = files_.constBegin(); it != files_.constEnd(); ++it)
        result.append({it.key(), it.value()});
    return result;
}

} // namespace nolvar::standin
