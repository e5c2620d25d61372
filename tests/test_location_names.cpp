// How the service's names become file names, and when two locations count as one file: the rules
// that must hold on every file system a storage folder may live on, checked without one.

#include "helpers/location_key.h"
#include "helpers/stored_name.h"
#include "local_storage_strategy.h"
#include "location_claims.h"
#include "version_locations.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace nolvar;

namespace {

// Appends the text to itself the given number of times, so a count of zero or less gives an empty
// string; the rows use it to build names whose byte length is a known multiple.
QString repeated(const QString &text, int times)
{
    QString out;
    for (int k = 0; k < times; ++k)
        out += text;
    return out;
}

// Ninety copies make 270 UTF-8 bytes, over the 255 that a name may keep unchanged.
const QString kCjk = QStringLiteral("\u6587");        // three bytes in UTF-8
// Two UTF-16 units that show as one letter, so a byte cut between them would leave a bare "e".
const QString kAccentedE = QStringLiteral("e\u0301"); // "é" as a letter and its accent (NFD)

// Only the id and the name are set, since the store reads nothing else of a project in these
// tests.
ProjectData project_named(const QString &id, const QString &name)
{
    ProjectData project;
    project.id = id;
    project.name = name;
    return project;
}

// Sets only the id, number and file name; the tests that need an extension set it on the result.
ProjectVersion version_of(const QString &id, const QString &number, const QString &file_name)
{
    ProjectVersion version;
    version.id = id;
    version.version = number;
    version.file_name = file_name;
    return version;
}

} // namespace

// Each data slot feeds the test slot of the same name with its rows, and each row runs as a
// separate case.
class TestLocationNames : public QObject {
    Q_OBJECT

private slots:
    // Names within the byte budget: refused characters each become one underscore, device names
    // get a leading underscore, and everything else is kept.
    void names_that_fit_are_kept_or_only_cleaned_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");

        QTest::newRow("plain name unchanged") << "Pump Station"
                                              << "Pump Station";
        QTest::newRow("accents, CJK and brackets unchanged") << QStringLiteral("Caf\u00e9 \u6587\u5b57 [v2] (copy)")
                                                             << QStringLiteral("Caf\u00e9 \u6587\u5b57 [v2] (copy)");
        QTest::newRow("dots inside and at the end unchanged") << "release.2."
                                                              << "release.2.";
        // The longest name kept as it is; one byte more and it falls into the shortening rows
        // below.
        QTest::newRow("name of exactly 255 bytes unchanged") << QString(255, u'n') << QString(255, u'n');
        QTest::newRow("colon") << "Line 3: Conveyor"
                               << "Line 3_ Conveyor";
        QTest::newRow("question mark and star") << "what?*"
                                                << "what__";
        QTest::newRow("angle brackets, quote and bar") << "<a>\"b\"|c"
                                                       << "_a__b__c";
        QTest::newRow("tab and line break inside") << "a\tb\nc"
                                                   << "a_b_c";
        // ESC and DEL are each replaced, but "[31m" stays because those are ordinary characters.
        QTest::newRow("escape and DEL") << QStringLiteral("a\x1b[31mb\x7f") << "a_[31mb_";
        // U+0085 and U+2028 break lines too, so they are replaced like tab and line break.
        QTest::newRow("C1 control and line separator") << QStringLiteral("a\u0085b\u2028c") << "a_b_c";
        QTest::newRow("device name") << "CON"
                                     << "_CON";
        QTest::newRow("device name in lower case with extension") << "nul.txt"
                                                                  << "_nul.txt";
        QTest::newRow("numbered device name") << "COM1"
                                              << "_COM1";
        // The device word is still recognised before a blank and an extension, so the name is
        // prefixed.
        QTest::newRow("device name with trailing blank") << "LPT9 .zip"
                                                         << "_LPT9 .zip";
        // Only the whole device word counts, not a word that begins with it.
        QTest::newRow("device name as a longer word unchanged") << "CONSOLE"
                                                                << "CONSOLE";
        // COM1 is prefixed above, while COM10 is kept, so a two-digit port number is not a device
        // name.
        QTest::newRow("device name with a tenth port unchanged") << "COM10"
                                                                 << "COM10";
    }

    // Both kinds must give the same result, since the kinds differ only in how an extension is
    // treated once a name is too long.
    void names_that_fit_are_kept_or_only_cleaned()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QCOMPARE(stored_name(name, NameKind::Folder), stored);
        QCOMPARE(stored_name(name, NameKind::File), stored);
    }

    // Cut at a character boundary, tagged with a hash of the whole name, under the byte budget.
    void long_names_are_shortened_data()
    {
        // "beginning" is the kept part before the "~" tag and "ending" is what must follow the
        // tag.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("beginning");
        QTest::addColumn<QString>("ending");

        // The kind is carried as an int column and cast back in the test slot.
        const int folder = static_cast<int>(NameKind::Folder);
        const int file = static_cast<int>(NameKind::File);
        // 191 bytes plus "~" plus eight hex digits makes 200 bytes.
        QTest::newRow("256 ASCII bytes") << QString(256, u'n') << folder << QString(191, u'n') << "";
        // 63 characters take 189 bytes; a 64th would need 192 and pass the 191 kept bytes, so the
        // cut falls on a character boundary.
        QTest::newRow("90 CJK characters: 270 bytes") << repeated(kCjk, 90) << folder << repeated(kCjk, 63) << "";
        // 187 + 1 + 8 + 4 = 200 bytes, since the extension is kept after the tag.
        QTest::newRow("file keeps its extension")
            << QString(300, u'f') + QStringLiteral(".zip") << file << QString(187, u'f') << ".zip";
        QTest::newRow("folder keeps no extension")
            << QString(300, u'f') + QStringLiteral(".zip") << folder << QString(191, u'f') << "";
        // A 100-byte extension is too long to keep apart, so the name is cut as a whole and
        // nothing follows the tag.
        QTest::newRow("over-long extension is part of the name")
            << QString(200, u'f') + u'.' + QString(100, u'e') << file << QString(191, u'f') << "";
        // 190 "n" plus one "e" would be 191 bytes, but its two-byte accent would not fit, so the
        // whole pair is dropped.
        QTest::newRow("letter and accent stay together")
            << QString(190, u'n') + repeated(kAccentedE, 40) << folder
            << QString(190, u'n') // the first "e" would fit, its accent would not
            << "";
        // The kept part shows "_" and not ":", so replacement happens before the cut; 95 pairs
        // plus one "a" is 191 bytes.
        QTest::newRow("refused characters replaced before the cut")
            << repeated(QStringLiteral("a:"), 150) << folder << repeated(QStringLiteral("a_"), 95) + u'a' << "";
    }

    void long_names_are_shortened()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(QString, beginning);
        QFETCH(QString, ending);

        const QString stored = stored_name(name, static_cast<NameKind>(kind));
        // The limit is on UTF-8 bytes, not on characters.
        QVERIFY2(stored.toUtf8().size() <= kShortenedNameBytes, qPrintable(stored));
        // Anchored, so the stored name must be exactly beginning, tag and ending; escaping keeps
        // the "." of ".zip" from matching any character.
        const QRegularExpression tagged(QRegularExpression::anchoredPattern(QRegularExpression::escape(beginning) +
                                                                            QStringLiteral("~[0-9a-f]{8}") +
                                                                            QRegularExpression::escape(ending)));
        QVERIFY2(tagged.match(stored).hasMatch(), qPrintable(stored));
        // A second call must give the same name, so the tag cannot depend on anything but the
        // input.
        QCOMPARE(stored_name(name, static_cast<NameKind>(kind)), stored);
    }

    // Files already stored under a shortened name are found again by the next build and on every
    // platform only while the tag stays what it is.
    void shortened_names_are_the_same_on_every_run()
    {
        // Pinned tags: any change to the hash makes these fail before stored files are lost.
        QCOMPARE(stored_name(QString(300, u'N'), NameKind::Folder), QString(191, u'N') + QStringLiteral("~227343bd"));
        QCOMPARE(stored_name(repeated(kCjk, 90), NameKind::Folder), repeated(kCjk, 63) + QStringLiteral("~35b55c6c"));
    }

    void long_names_sharing_a_beginning_stay_apart()
    {
        // Both names are cut to the same 191 "s", so only the tag, taken over the whole name, can
        // tell them apart.
        const QString shared(250, u's');
        QVERIFY(stored_name(shared + QStringLiteral("-one"), NameKind::Folder) !=
                stored_name(shared + QStringLiteral("-two"), NameKind::Folder));
    }

    // Each row gives two paths and whether location_key must treat them as one file.
    void locations_compare_as_one_file_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("one_file");

        // Case is folded in folder, file name and extension alike.
        QTest::newRow("letter case") << "/s/Proj/1/model.zip"
                                     << "/s/proj/1/MODEL.ZIP" << true;
        QTest::newRow("non-ASCII letter case")
            << QStringLiteral("/s/\u00c9tude/1/a") << QStringLiteral("/s/\u00e9tude/1/a") << true;
        // The NFD and NFC spellings must give one key.
        QTest::newRow("decomposed and composed accents")
            << QStringLiteral("/s/Caf") + kAccentedE + QStringLiteral("/1/a") << QStringLiteral("/s/Caf\u00e9/1/a")
            << true;
        // Trailing dots of a folder component are dropped from the key.
        QTest::newRow("trailing dot of a folder") << "/s/Proj/1./a"
                                                  << "/s/Proj/1/a" << true;
        QTest::newRow("trailing dots and blanks of a file") << "/s/Proj/1/a.zip. ."
                                                            << "/s/Proj/1/a.zip" << true;
        // "." components and empty components between doubled separators are dropped.
        QTest::newRow("dot folders and doubled separators") << "/s/./Proj//1/a"
                                                            << "/s/Proj/1/a" << true;
        // Only trailing dots are dropped, so a dot inside a name keeps "1.0" apart from "10".
        QTest::newRow("dot inside a name counts") << "/s/Proj/1.0/a"
                                                  << "/s/Proj/10/a" << false;
        // Leading blanks are kept, unlike trailing ones.
        QTest::newRow("leading blank counts") << "/s/Proj/ 1/a"
                                              << "/s/Proj/1/a" << false;
        QTest::newRow("other letters") << "/s/Proj/1/a"
                                       << "/s/Proj/1/b" << false;
        QTest::newRow("other folder") << "/s/Proj/1/a"
                                      << "/t/Proj/1/a" << false;
    }

    void locations_compare_as_one_file()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, one_file);
        // Keys are compared, not the file system, so these rows hold the same on every platform.
        QCOMPARE(location_key(first) == location_key(second), one_file);
    }

    // Two projects whose folders one file system keeps apart and another does not: the second
    // version takes its "[<version id>]" alternative on every platform.
    void projects_whose_folders_may_be_one_take_their_own_data()
    {
        QTest::addColumn<QString>("first_name");
        QTest::addColumn<QString>("second_name");
        QTest::addColumn<bool>("alternative");

        QTest::newRow("names differing in case") << "Proj"
                                                 << "proj" << true;
        QTest::newRow("decomposed and composed accents")
            << QStringLiteral("Caf") + kAccentedE << QStringLiteral("Caf\u00e9") << true;
        QTest::newRow("trailing dot") << "Proj."
                                      << "Proj" << true;
        // The colon is stored as "_", so the two stored folder names are the same.
        QTest::newRow("colon and underscore") << "A:B"
                                              << "A_B" << true;
        QTest::newRow("different names") << "Proj"
                                         << "Proj 2" << false;
    }

    void projects_whose_folders_may_be_one_take_their_own()
    {
        QFETCH(QString, first_name);
        QFETCH(QString, second_name);
        QFETCH(bool, alternative);

        // The directory is removed when the test returns.
        QTemporaryDir root;
        const LocalStorageStrategy store(root.path());
        const ProjectData first = project_named(QStringLiteral("p1"), first_name);
        const ProjectData second = project_named(QStringLiteral("p2"), second_name);
        // The versions differ only by id, so their default locations differ only in the project
        // folder.
        const ProjectVersion older = version_of(QStringLiteral("v1"), QStringLiteral("1"), QStringLiteral("model.zip"));
        const ProjectVersion newer = version_of(QStringLiteral("v2"), QStringLiteral("1"), QStringLiteral("model.zip"));

        // The first is recorded by an earlier sync; the clean-up of either must see the other.
        LocationClaims claims(
            QList<QVariantMap>{{{QStringLiteral("version_id"), older.id},
                                {QStringLiteral("location"), store.get_version_location(first, older)}}});
        // choose consults the claims, so the first project's recorded location is what pushes the
        // second aside.
        VersionLocations locations(store, claims);
        const QString chosen = locations.choose(second, newer);

        // Index 1 is the first alternative.
        const QString expected = alternative ? store.get_alternative_version_location(second, newer, 1)
                                             : store.get_version_location(second, newer);
        QCOMPARE(chosen, expected);
        // The default location counts as taken by another version exactly when the alternative was
        // chosen.
        QCOMPARE(claims.taken_by_other(store.get_version_location(second, newer), newer.id), alternative);
    }

    // Every location the store hands out has components a strict file system takes.
    void every_component_of_a_location_fits()
    {
        QTemporaryDir root;
        const LocalStorageStrategy store(root.path());
        // 300 UTF-8 bytes, over the limit.
        const ProjectData project = project_named(QStringLiteral("p1"), repeated(kCjk, 100));
        // Id, number and file name are each over the limit, and the file name also ends in a
        // refused colon.
        ProjectVersion version = version_of(QString(120, u'i'), QString(250, u'9'), QString(300, u'f') + u':');
        version.file_extension = QStringLiteral("zip");
        for (const QString &location :
             {store.get_version_location(project, version), store.get_alternative_version_location(project, version, 1),
              store.get_alternative_version_location(project, version, 2)}) {
            // Relative to the root, so only the components the store adds are checked;
            // SkipEmptyParts drops empty pieces.
            const QStringList components = QDir(root.path()).relativeFilePath(location).split(u'/', Qt::SkipEmptyParts);
            QCOMPARE(components.size(), 3);
            for (const QString &component : components) {
                // Each component is checked against kMaxNameBytes and must hold no colon.
                QVERIFY2(component.toUtf8().size() <= kMaxNameBytes, qPrintable(component));
                QVERIFY2(!component.contains(u':'), qPrintable(component));
            }
            // The extension must survive the shortening of a 301-character file name.
            QVERIFY2(components.last().endsWith(QStringLiteral(".zip")), qPrintable(components.last()));
        }
    }
};

// Runs the slots under a core application with no GUI.
QTEST_GUILESS_MAIN(TestLocationNames)
#include "test_location_names.moc"
