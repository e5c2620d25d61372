/*
 * Unit tests for the plain record types: request and version fields left out of construction stay
 * empty, project records compare field by field, a failed listing is flagged and empty while a
 * default one is not, and the application version comes from the build.
 */
#include "project_types.h"

#include <QTest>

using namespace nolvar;

class TestRecords : public QObject {
    Q_OBJECT

private slots:
    void request_without_body_holds_an_empty_map()
    {
        // Only the URL and two empty strings are given; body is never set, so it keeps its
        // default.
        APIRequestData request{QStringLiteral("https://files/x"), QString(), QString()};
        QVERIFY(request.body.isEmpty());
        QCOMPARE(request.url, QStringLiteral("https://files/x"));
    }

    void version_defaults()
    {
        // file_extension and commitMessage are not among these six values, so they must take their
        // defaults.
        ProjectVersion version{QStringLiteral("v1"),           QStringLiteral("1"),
                               QStringLiteral("a.zap"),        10,
                               QStringLiteral("https://x/v1"), QStringLiteral("2026-01-01T00:00:00Z")};
        QVERIFY(version.file_extension.isEmpty());
        QVERIFY(version.commitMessage.isEmpty());
    }

    void records_compare_field_by_field()
    {
        ProjectData a{QStringLiteral("p1"), QStringLiteral("Pump"), QStringLiteral("vendor-1"), QStringLiteral("ide-7"),
                      QStringLiteral("2026-01-01T00:00:00Z")};
        ProjectData b = a;
        QCOMPARE(a, b);
        // Changing just this one field must make the records unequal, so the comparison covers it.
        b.ide_version = QStringLiteral("ide-8");
        QVERIFY(!(a == b));
    }

    void listing_failure_is_empty_and_flagged()
    {
        const auto failed = Listing<ProjectData>::failure(QStringLiteral("Project fetch failed with status 500"));
        QVERIFY(failed.failed);
        QVERIFY(failed.items.isEmpty());
        // A value-initialised listing counts as not failed.
        QCOMPARE(Listing<ProjectData>{}.failed, false);
    }

    void application_version_is_stamped_by_the_build()
    {
        const QString version = application_version();
        QVERIFY(!version.isEmpty());
        // 0.0.0+dev is refused, so a build that stamps no version fails here.
        QVERIFY(version != QStringLiteral("0.0.0+dev"));
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
