/*
 * Tests the About dialog and the lookup of its third-party notice. A NoticeTree fixture makes a
 * temporary folder tree and, while it lives, points the resource location at the view folder
 * inside it, so each dialog built under it searches that tree. Tests place notice files at chosen
 * levels, then compare the dialog's details text and notice browser with the expected path and
 * text, or with the built-in notice when none can be used. The last test builds the dialog with no
 * fixture and checks the notice shipped with the build.
 */
#include "project_types.h"
#include "ui/client_mvp/desktop/licence_notice.h"
#include "ui/client_mvp/desktop/resource_paths.h"
#include "ui/client_mvp/view/qt/about_dialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <memory>

using namespace nolvar;

namespace {

// The file name both searched for and written by put_notice().
const QString kNoticeName = QStringLiteral("THIRD_PARTY_NOTICES.txt");

// A folder tree with the view resource folder at root/install/share/nolvar-sync/view; the dialog
// looks there for its notice while the fixture lives.
class NoticeTree {
public:
    // root_ is declared before location_, so the temporary folder exists when view_dir() is called
    // in the initializer; the view folder itself is only created in the body.
    NoticeTree() : location_(location_for(view_dir())) { QVERIFY(QDir().mkpath(view_dir())); }

    QString path(const QString &relative) const { return QDir(root_.path()).filePath(relative); }
    QString view_dir() const { return path(QStringLiteral("install/share/nolvar-sync/view")); }

    // Puts a notice with the given bytes into the folder (relative to the root).
    QString put_notice(const QString &relative_dir, const QByteArray &bytes) const
    {
        const QString dir = path(relative_dir);
        // QVERIFY and QCOMPARE expand to a plain return, so they sit in lambdas inside this
        // QString method; a failure only leaves the lambda and the path is still returned.
        [&] { QVERIFY(QDir().mkpath(dir)); }();
        QFile file(QDir(dir).filePath(kNoticeName));
        [&] {
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A short write fails the test, since the written count must equal the whole size.
            QCOMPARE(file.write(bytes), bytes.size());
        }();
        return file.fileName();
    }

private:
    // The view resource folder and the executable folder are both set to the view folder, so
    // neither points outside the tree.
    static ResourceLocation location_for(const QString &view_dir)
    {
        ResourceLocation location;
        location.view_resource_dir = view_dir;
        location.executable_dir = view_dir;
        return location;
    }

    QTemporaryDir root_;
    // Declared after root_, so it is destroyed first: the location override ends before the folder
    // tree is deleted.
    ScopedResourceLocation location_;
};

// The four details lines expected for a found notice: its path as given, then the two licence
// files in a licenses folder beside it, e.g. a notice in /t/install gives
// /t/install/licenses/GPL-3.0.txt.
QStringList found_locations(const QString &notice_path)
{
    const QString dir = QFileInfo(notice_path).absolutePath();
    return {QStringLiteral("License files location:"), QStringLiteral("- THIRD_PARTY_NOTICES.txt: ") + notice_path,
            QStringLiteral("- licenses/GPL-3.0.txt: ") + dir + QStringLiteral("/licenses/GPL-3.0.txt"),
            QStringLiteral("- licenses/LGPL-3.0.txt: ") + dir + QStringLiteral("/licenses/LGPL-3.0.txt")};
}

QStringList details_lines(const AboutDialog &dialog)
{
    // One entry per details line, for checks by position.
    return dialog.details_label()->text().split(QLatin1Char('\n'));
}

} // namespace

// Each private slot is one test; a slot with a _data partner runs once per row added there.
class TestAboutDialog : public QObject {
    Q_OBJECT

private slots:
    // The fixture keeps any shipped notice out of reach; the test checks fixed window properties
    // and labels, that Close hides the dialog rather than destroying it, and that the same dialog
    // shows again.
    void dialog_is_a_modeless_top_level_window_that_closes_to_hidden()
    {
        NoticeTree tree;
        AboutDialog dialog;

        QCOMPARE(dialog.windowTitle(), QStringLiteral("About Sync Client"));
        QVERIFY(!dialog.isModal());
        QVERIFY(dialog.windowFlags().testFlag(Qt::Window));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.size(), QSize(640, 500));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("aboutTitle"))->text(), QStringLiteral("Sync Client"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("aboutSectionTitle"))->text(),
                 QStringLiteral("License Notice"));
        QCOMPARE(dialog.notice_browser()->objectName(), QStringLiteral("aboutNoticeText"));
        QVERIFY(dialog.notice_browser()->isReadOnly());
        QVERIFY(dialog.notice_browser()->openExternalLinks());
        QCOMPARE(dialog.close_button()->text(), QStringLiteral("Close"));
        QCOMPARE(dialog.close_button()->accessibleName(), QStringLiteral("Close"));
        QVERIFY(dialog.details_label()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

        const QStringList lines = details_lines(dialog);
        QCOMPARE(lines.value(0), QStringLiteral("Version: ") + application_version());
        QVERIFY(lines.contains(QStringLiteral("Qt: ") + QString::fromLatin1(qVersion())));
        QVERIFY(lines.contains(QStringLiteral("This product uses Qt under LGPL licensing terms.")));
        // The replacement note is the next-to-last line, so exactly one line follows it.
        QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("LGPL component replacement note:"));

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(dialog.close_button(), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        dialog.show();
        QVERIFY(dialog.isVisible());
    }

    // Rows list the folders that get a notice and the folder whose notice should be read: any
    // ancestor beats the view folder, the nearest ancestor beats farther ones, and subfolders of
    // the view folder are never searched.
    void notice_is_found_walking_up_from_the_view_folder_data()
    {
        QTest::addColumn<QStringList>("notice_dirs"); // relative to the tree's root
        QTest::addColumn<QString>("expected_dir");    // empty: none found

        const QString view = QStringLiteral("install/share/nolvar-sync/view");
        QTest::newRow("in the view folder only") << QStringList{view} << view;
        QTest::newRow("in the data folder beside the view folder")
            << QStringList{QStringLiteral("install/share/nolvar-sync")} << QStringLiteral("install/share/nolvar-sync");
        QTest::newRow("an ancestor wins over the view folder")
            << QStringList{view, QStringLiteral("install")} << QStringLiteral("install");
        QTest::newRow("the nearest ancestor wins")
            << QStringList{QStringLiteral("install"), QStringLiteral("install/share")}
            << QStringLiteral("install/share");
        QTest::newRow("inside the view folder's subfolders does not count")
            << QStringList{view + QStringLiteral("/icons")} << QString();
        QTest::newRow("none anywhere") << QStringList{} << QString();
    }

    void notice_is_found_walking_up_from_the_view_folder()
    {
        QFETCH(QStringList, notice_dirs);
        QFETCH(QString, expected_dir);
        NoticeTree tree;
        for (const QString &dir : notice_dirs)
            tree.put_notice(dir, "Notice in " + dir.toUtf8() + "\n");

        AboutDialog dialog;

        const QString details = dialog.details_label()->text();
        // An empty expected folder means nothing was found: all three paths read "not found at
        // runtime" and the browser falls back to the built-in notice.
        if (expected_dir.isEmpty()) {
            QVERIFY(details.contains(QStringList{QStringLiteral("License files location:"),
                                                 QStringLiteral("- THIRD_PARTY_NOTICES.txt: not found at runtime"),
                                                 QStringLiteral("- licenses/GPL-3.0.txt: not found at runtime"),
                                                 QStringLiteral("- licenses/LGPL-3.0.txt: not found at runtime")}
                                         .join(QLatin1Char('\n'))));
            QCOMPARE(dialog.notice_browser()->toPlainText(), LicenceNotice::built_in_notice());
        } else {
            const QString notice = QDir(tree.path(expected_dir)).filePath(kNoticeName);
            // The details text is printed when the check fails.
            QVERIFY2(details.contains(found_locations(notice).join(QLatin1Char('\n'))), qPrintable(details));
            QCOMPARE(dialog.notice_browser()->toPlainText(),
                     QStringLiteral("Notice in ") + expected_dir + QLatin1Char('\n'));
        }
    }

    // The search starts beside the link's target: a notice beside the link itself loses to one in
    // the target's parent, and the result is given as a canonical path.
    void view_folder_reached_through_a_link_looks_beside_its_target()
    {
        NoticeTree tree;
        const QString target = tree.view_dir();
        const QString link = tree.path(QStringLiteral("elsewhere/view"));
        QVERIFY(QDir().mkpath(tree.path(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(target, link));
        tree.put_notice(QStringLiteral("elsewhere"), "beside the link\n");
        const QString real = tree.put_notice(QStringLiteral("install/share/nolvar-sync"), "beside the target\n");

        // Called directly on the link path, with no dialog.
        const auto found = LicenceNotice::find_notice_file(link);

        // An empty result becomes an empty string, which fails against the real path.
        QCOMPARE(found.value_or(QString()), QFileInfo(real).canonicalFilePath());
    }

    // Rows of file bytes and whether they are shown unchanged: valid UTF-8, an empty file
    // included, is shown as is; bytes that are not valid UTF-8, such as Latin-1 text or a cut
    // multi-byte sequence, give the built-in notice.
    void notice_text_falls_back_when_the_file_cannot_be_used_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("shown_as_is");

        QTest::newRow("UTF-8 with non-ASCII text")
            << QByteArray("Caf\xc3\xa9 \xc2\xa9 2024 \xe2\x80\x94 notice\n") << true;
        // An empty file is shown as empty text, not replaced by the built-in notice.
        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("Latin-1 bytes") << QByteArray("Caf\xe9 \xa9 2024\n") << false;
        QTest::newRow("cut multi-byte character") << QByteArray("notice \xe2\x80") << false;
    }

    void notice_text_falls_back_when_the_file_cannot_be_used()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, shown_as_is);
        NoticeTree tree;
        const QString notice = tree.put_notice(QStringLiteral("install/share/nolvar-sync"), bytes);

        AboutDialog dialog;

        // The same expectation holds for notice_text() called directly and for the dialog's
        // browser.
        const QString expected = shown_as_is ? QString::fromUtf8(bytes) : LicenceNotice::built_in_notice();
        QCOMPARE(LicenceNotice::notice_text(notice), expected);
        QCOMPARE(dialog.notice_browser()->toPlainText(), expected);
        // The file was found, even when its text could not be shown.
        QVERIFY(dialog.details_label()->text().contains(found_locations(notice).join(QLatin1Char('\n'))));
    }

    // Checks the heading, the blank second line, the component, licence and source lines at
    // zero-based positions 3 to 5, the replacement sentence, the LGPL reference on the
    // next-to-last line and the closing line break.
    void built_in_notice_keeps_its_fixed_lines()
    {
        const QStringList lines = LicenceNotice::built_in_notice().split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("Sync Client - Third-Party Notice"));
        QCOMPARE(lines.value(1), QString());
        QVERIFY(lines.value(3).startsWith(QStringLiteral("- Component:")));
        QVERIFY(lines.value(4).startsWith(QStringLiteral("- License: LGPL v3 (")));
        QVERIFY(lines.value(5).startsWith(QStringLiteral("- Source:")));
        QVERIFY(lines.contains(
            QStringLiteral("Users may replace or modify LGPL-covered libraries in accordance with the LGPL.")));
        QVERIFY(lines.value(lines.size() - 2)
                    .startsWith(QStringLiteral("Refer to the LGPL text at: https://www.gnu.org/")));
        // split leaves an empty last element only when the text ends with a line break.
        QCOMPARE(lines.last(), QString()); // ends with a line break
    }

    void the_shipped_notice_is_found_from_the_build_tree()
    {
        // No override: the layout beside the test program, as an installed program finds it.
        AboutDialog dialog;
        // No line may read "not found at runtime", so the notice and both licence files must all
        // be found from the real resource location.
        QVERIFY(!dialog.details_label()->text().contains(QStringLiteral("not found at runtime")));
        QVERIFY(dialog.notice_browser()->toPlainText().startsWith(QStringLiteral("Sync Client - Third-Party Notice")));
        // The heading alone could also come from the built-in notice; the QtKeychain mention is
        // checked as well.
        QVERIFY(dialog.notice_browser()->toPlainText().contains(QStringLiteral("QtKeychain")));
    }
};

// QTEST_MAIN supplies main(), which creates the application object and runs every test slot; the
// moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestAboutDialog)
#include "test_about_dialog.moc"
