/*
 * Tests how VersionLocations picks a storage location for one project version from history rows
 * and in-cycle claims held by LocationClaims, over a FakeStorage rooted in a temporary directory.
 * Table rows describe locations in short forms that form_of resolves to paths. Each row builds
 * LocationClaims from recorded rows plus extra claims, then checks takes_usual_location, the path
 * choose returns, and that the chosen path is afterwards held for this version and against any
 * other id. A second test gives two versions the same derived folder and checks that they receive
 * the usual location and the first alternative.
 */
#include "location_claims.h"
#include "support/fake_sync_services.h"
#include "version_locations.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

using namespace nolvar;
using namespace nolvar::test;

namespace {

// The forms of one version's location the rows below speak of: "usual", "alt1", "alt2", or
// "elsewhere" (a file the store would never derive for it).
QString form_of(const FakeStorage &store, const ProjectData &project, const ProjectVersion &version,
                const QString &form)
{
    if (form == u"usual")
        return store.get_version_location(project, version);
    // "alt1" gives mid(3) "1" and so alternative 1; a suffix that is not a number gives 0.
    if (form.startsWith(u"alt"))
        return store.get_alternative_version_location(project, version, form.mid(3).toInt());
    // The "elsewhere" form is a path under the store root that neither derivation produces.
    return QDir(store.root).filePath(QStringLiteral("elsewhere/") + version.file_name);
}

} // namespace

class TestVersionLocations : public QObject {
    Q_OBJECT

private slots:
    void location_of_a_version_data()
    {
        QTest::addColumn<QStringList>("recorded"); // "version id:form" rows of the history database
        QTest::addColumn<QStringList>("claimed");  // "version id:form" handed out earlier in the cycle
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("takes_usual");

        // takes_usual is true only in the first two rows; rows that choose the usual path after a
        // different recorded one still expect false.
        QTest::newRow("nothing recorded takes the usual location") << QStringList() << QStringList() << "usual" << true;
        QTest::newRow("recorded at the usual location stays there")
            << strings({"v1:usual"}) << QStringList() << "usual" << true;
        QTest::newRow("usual location recorded by another takes the first alternative")
            << strings({"other:usual"}) << QStringList() << "alt1" << false;
        QTest::newRow("usual and first alternative held take the second")
            << strings({"other:usual", "third:alt1"}) << QStringList() << "alt2" << false;
        QTest::newRow("usual location handed out in this cycle counts as held")
            << QStringList() << strings({"other:usual"}) << "alt1" << false;
        QTest::newRow("recorded at an alternative keeps it although the usual one is free")
            << strings({"v1:alt2"}) << QStringList() << "alt2" << false;
        QTest::newRow("recorded at a place the store would not derive moves to the usual location")
            << strings({"v1:elsewhere"}) << QStringList() << "usual" << false;
        // Both v1 and another id record alternative 1, so v1 cannot keep it.
        QTest::newRow("recorded alternative that another now holds gives way to the usual location")
            << strings({"v1:alt1", "other:alt1"}) << QStringList() << "usual" << false;
    }

    void location_of_a_version()
    {
        QFETCH(QStringList, recorded);
        QFETCH(QStringList, claimed);
        QFETCH(QString, chosen);
        QFETCH(bool, takes_usual);

        // Each row gets a fresh temporary root that is removed afterwards, so rows do not share
        // files.
        QTemporaryDir root;
        const FakeStorage store(root.path());
        const ProjectData project = make_project(QStringLiteral("p1"), QStringLiteral("Alpha"), QString());
        const ProjectVersion version = make_version(QStringLiteral("v1"), QString());

        QList<QVariantMap> rows;
        // Every form is derived from v1's project and version, so "other:usual" means another id
        // holds v1's usual path; the part before the colon becomes version_id, the part after
        // becomes location.
        for (const QString &row : recorded)
            rows.append(
                QVariantMap{{QStringLiteral("version_id"), row.section(u':', 0, 0)},
                            {QStringLiteral("location"), form_of(store, project, version, row.section(u':', 1))}});
        LocationClaims claims(rows);
        for (const QString &claim : claimed)
            claims.claim(form_of(store, project, version, claim.section(u':', 1)), claim.section(u':', 0, 0));

        VersionLocations locations(store, claims);
        // Asked before choose, whose claim the last two checks confirm.
        QCOMPARE(locations.takes_usual_location(project, version), takes_usual);
        const QString location = locations.choose(project, version);
        QCOMPARE(location, form_of(store, project, version, chosen));
        QVERIFY(!claims.taken_by_other(location, version.id));
        // An unrelated id must see the location as taken, so choose leaves it claimed for v1.
        QVERIFY(claims.taken_by_other(location, QStringLiteral("someone else")));
    }

    // Two versions carrying one version number derive one folder: each gets a file of its own.
    void versions_deriving_one_location_get_their_own()
    {
        QTemporaryDir root;
        const FakeStorage store(root.path());
        const ProjectData project = make_project(QStringLiteral("p1"), QStringLiteral("Alpha"), QString());
        ProjectVersion first = make_version(QStringLiteral("a"), QString());
        ProjectVersion second = make_version(QStringLiteral("b"), QString());
        // The same version number and file name make both versions derive one usual path.
        first.version = second.version = QStringLiteral("7");
        first.file_name = second.file_name = QStringLiteral("f.zip");

        LocationClaims claims;
        VersionLocations locations(store, claims);
        const QString first_location = locations.choose(project, first);
        // After first's choose has claimed the usual path for "a", "b" no longer takes it.
        QVERIFY(!locations.takes_usual_location(project, second));
        const QString second_location = locations.choose(project, second);

        QCOMPARE(first_location, store.get_version_location(project, first));
        QCOMPARE(second_location, store.get_alternative_version_location(project, second, 1));
        // Asking again for a version settles on what it already has.
        QCOMPARE(locations.choose(project, first), first_location);
    }
};

QTEST_GUILESS_MAIN(TestVersionLocations)
#include "test_version_locations.moc"
