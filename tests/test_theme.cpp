/*
 * Tests the desktop theme module. It covers reading colour tokens from palette files, choosing a
 * brand from an environment variable or marker files, dark-mode detection, diagnostics logging and
 * themed icons. Most tests build a ThemeFixture, which points resource lookup at a fresh temporary
 * folder tree and gives the module its own environment, colour-scheme and logger hooks. The tests
 * then call the module's free functions and check both the results and the decision lines written
 * to the fixture's log. Each data-driven slot is paired with a _data slot that fills its rows, and
 * the last slot opens this process's application log for good, so it must stay last.
 */
#include "helpers/logger.h"
#include "support/test_paths.h"
#include "ui/client_mvp/desktop/brand_markers.h"
#include "ui/client_mvp/desktop/resource_paths.h"
#include "ui/client_mvp/desktop/scoped_theme_override.h"
#include "ui/client_mvp/desktop/theme_file_patterns.h"
#include "ui/client_mvp/desktop/theme_token_table.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>

using namespace nolvar;

// Registers UIThemeTokens with Qt's meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(nolvar::UIThemeTokens)

namespace {

// Gives each call its own name, test_theme_0, test_theme_1 and so on, so the log files and named
// loggers of different fixtures never share a name within this process; the static atomic counter
// keeps counting across calls.
QString unique_log_name()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("test_theme_%1").arg(counter++);
}

// A palette file in the installed form whose colours carry a tag: "#<tag>0001" for primary.main,
// "#<tag>0002" for primary.light and so on, so that every token shows where it came from.
QString palette_file(const QString &tag)
{
    // The text keeps the layout of an installed palette, with the export wrapper, nested sections,
    // single quotes and trailing commas, so the parser is exercised against that form; the
    // falls-back rows remove lines from it by their exact text, indentation included.
    return QStringLiteral("// Test palette\n"
                          "export const palette = {\n"
                          "  mode: 'dark',\n"
                          "  primary: {\n"
                          "    main: '#TAG001',\n"
                          "    light: '#TAG002',\n"
                          "    contrastText: '#TAG003',\n"
                          "  },\n"
                          "  background: {\n"
                          "    default: '#TAG004',\n"
                          "    paper: '#TAG005',\n"
                          "    selectedPaper: '#TAG006',\n"
                          "  },\n"
                          "  text: {\n"
                          "    primary: '#TAG007',\n"
                          "    secondary: '#TAG008',\n"
                          "  },\n"
                          "  divider: '#TAG009',\n"
                          "};\n")
        .replace(QStringLiteral("TAG"), tag);
}

// Builds the tokens that read_theme_file_tokens should give for palette_file(tag), in this
// argument order: the accent from the given digits, then contrastText (3), background default,
// paper and selectedPaper (4 to 6), divider (9), and text primary and secondary (7, 8). Example:
// tag "AA0" with accent_digit "002" gives accent "#AA0002", the primary.light value, and c(9)
// gives "#AA0009".
UIThemeTokens tagged_tokens(const QString &tag, const QString &accent_digit)
{
    // Pads n to three decimal digits with zeros, so c(4) with tag "AA0" is "#AA0004".
    const auto c = [&tag](int n) { return QStringLiteral("#%1%2").arg(tag).arg(n, 3, 10, QLatin1Char('0')); };
    return {QStringLiteral("#%1%2").arg(tag, accent_digit), c(3), c(4), c(5), c(6), c(9), c(7), c(8)};
}

// Colour tags of the default brand's file and the drelk brand's file; any token seen in a result
// tells which of the two files it was read from.
const QString kDefaultTag = QStringLiteral("AA0");
const QString kDrelkTag = QStringLiteral("BB0");

// Creates missing parent folders, then replaces the file's whole content; returns true only when
// the file opened and every byte was written.
bool write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// One image with an opaque block, a half-transparent pixel and transparency elsewhere.
QImage shape_image(const QColor &color)
{
    // ARGB32 keeps straight alpha per pixel, so the tinting test can check fully transparent and
    // half-transparent pixels.
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Columns 0 to 3 of every row are opaque: the tinting test reads (0,0) and (3,7) from this
    // block and (5,1) from the transparent half.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixelColor(x, y, color);
    QColor half = color;
    half.setAlpha(128);
    // Alpha 128 at (6,6) lets a test check that tinting keeps partial transparency.
    image.setPixelColor(6, 6, half);
    return image;
}

// One parsed log entry: the level field, and the message with any continuation lines joined back
// on.
struct LogRecord {
    QString level;
    QString message;
};

// A folder tree for one test: <root>/l1/.../l8/view is the view resource folder (so that it
// has seven ancestors inside the tree), l8/themes its themes folder, <root>/bin the program.
// The theme module sees only this tree, the fixture's environment and colour scheme, and a
// log of its own.
class ThemeFixture {
public:
    // Members are built in declaration order, so root_ and logs_dir_ exist before the log and the
    // resource location use their paths. The hook lambdas capture this and read environment_ and
    // color_scheme_ on every call, so set_env and set_color_scheme after construction affect all
    // later calls into the theme module. A name absent from environment_ gives nullopt, while a
    // name set to an empty string gives an empty value, which keeps unset and set-but-empty apart.
    explicit ThemeFixture(bool packaged_run = false)
        : log_name_(unique_log_name()), log_(log_name_, logs_dir_.path()),
          location_(ResourceLocation{view_dir(), exe_dir(), packaged_run}),
          theme_(ThemeHooks{[this](const QString &name) -> std::optional<QString> {
                                if (!environment_.contains(name))
                                    return std::nullopt;
                                return environment_.value(name);
                            },
                            [this] { return color_scheme_; }, Logger::named(log_name_)})
    {
    }

    QString root() const { return root_.path(); }
    QString path(const QString &relative) const { return QDir(root_.path()).filePath(relative); }
    // Builds the folder l1/l2/.../l<level> under the root. ancestor(8) is the data folder that
    // holds view; ancestor(2), root/l1/l2, is the seventh ancestor of view.
    QString ancestor(int level) const
    {
        QString relative;
        for (int i = 1; i <= level; ++i)
            relative += QStringLiteral("l%1/").arg(i);
        // chopped(1) drops the trailing slash left by the loop.
        return path(relative.chopped(1));
    }
    // data_dir holds both view and the themes folder that write_themes fills.
    QString data_dir() const { return ancestor(8); }
    QString view_dir() const { return QDir(data_dir()).filePath(QStringLiteral("view")); }
    // The program folder sits directly under the root, outside the l1 chain, so only searches that
    // look beside the program can find files there.
    QString exe_dir() const { return path(QStringLiteral("bin")); }

    void set_env(const QString &name, const QString &value) { environment_.insert(name, value); }
    void set_color_scheme(const QString &scheme) { color_scheme_ = scheme; }
    // On failure QVERIFY2 prints the path that could not be written.
    void write(const QString &absolute_path, const QByteArray &content) const
    {
        QVERIFY2(write_file(absolute_path, content), qPrintable(absolute_path));
    }
    void write_view_file(const QString &relative, const QByteArray &content) const
    {
        write(QDir(view_dir()).filePath(relative), content);
    }
    // Writes the default brand's file as themes/dark-theme.ts and drelk's as
    // themes/drelk/dark-theme.ts next to view. Only these dark files are written, yet the token
    // tests expect their tokens under a light scheme as well.
    void write_themes(const QString &default_text, const QString &drelk_text) const
    {
        write(QDir(data_dir()).filePath(QStringLiteral("themes/dark-theme.ts")), default_text.toUtf8());
        write(QDir(data_dir()).filePath(QStringLiteral("themes/drelk/dark-theme.ts")), drelk_text.toUtf8());
    }
    void write_tagged_themes() const { write_themes(palette_file(kDefaultTag), palette_file(kDrelkTag)); }
    // Creates subfolders such as icons first, then saves the image as PNG under the view folder.
    void save_view_image(const QString &relative, const QImage &image) const
    {
        const QString target = QDir(view_dir()).filePath(relative);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QVERIFY(image.save(target, "PNG"));
    }

    // Parses the fixture's log file. Each line is split on " | ": field 1 is the level, and fields
    // 2 onward are joined again as the message, so a message that itself contains " | " survives.
    // A line with fewer than three fields continues the previous record's message. A log file that
    // cannot be opened gives an empty list.
    QList<LogRecord> records() const
    {
        QFile file(log_.get_log_file_path());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        QList<LogRecord> records;
        QString text = QString::fromUtf8(file.readAll());
        // Dropping the final line break keeps split from producing an empty last line, which would
        // otherwise be appended to the previous message.
        if (text.endsWith(u'\n'))
            text.chop(1);
        for (const QString &line : text.split(u'\n')) {
            const QStringList parts = line.split(QStringLiteral(" | "));
            if (parts.size() >= 3)
                records.append({parts[1].trimmed(), parts.mid(2).join(QStringLiteral(" | "))});
            else if (!records.isEmpty())
                records.last().message += u'\n' + line; // a value that held a line break
        }
        return records;
    }
    // Returns every message that begins with prefix, in log order. Tests compare these lists
    // whole, so an extra or duplicated decision line makes them fail.
    QStringList messages_starting(const QString &prefix) const
    {
        QStringList found;
        for (const LogRecord &record : records())
            if (record.message.startsWith(prefix))
                found.append(record.message);
        return found;
    }
    // Collects messages whose level field is exactly WARNING; the fallback and brand tests compare
    // against exact warning lists.
    QStringList warnings() const
    {
        QStringList found;
        for (const LogRecord &record : records())
            if (record.level == QStringLiteral("WARNING"))
                found.append(record.message);
        return found;
    }

private:
    // Declared before the logger and the overrides, so the folders are destroyed after them;
    // members are destroyed in reverse order.
    QTemporaryDir root_;
    QTemporaryDir logs_dir_;
    QString log_name_;
    // Owns the log file that records() reads. It is opened in logs_dir_, outside the resource
    // tree.
    LoggingManager log_;
    // The environment the theme module sees through the hooks; a name never inserted reads as
    // unset.
    QMap<QString, QString> environment_;
    // The colour scheme the hook reports: "Dark" unless a test sets another.
    QString color_scheme_ = QStringLiteral("Dark");
    // Declared last, so both overrides are built after everything their paths and lambdas use, and
    // are destroyed first.
    ScopedResourceLocation location_;
    ScopedThemeOverride theme_;
};

// Returns the last resolve_brand decision line, or an empty string when none was logged, so the
// startsWith checks on it fail instead of indexing an empty list.
QString brand_decision(const ThemeFixture &fixture)
{
    const QStringList lines = fixture.messages_starting(QStringLiteral("Theme decision [resolve_brand]:"));
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace

// QtTest runs these private slots in declaration order. Each slot ending in _data supplies the
// rows for the slot of the same name without that suffix.
class TestTheme : public QObject {
    Q_OBJECT

private slots:
    // --- Theme file patterns ---

    void file_patterns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("section"); // empty: a plain key
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // empty: not found

        QTest::newRow("plain key, single quotes") << "divider: '#424754',"
                                                  << ""
                                                  << "divider"
                                                  << "#424754";
        QTest::newRow("plain key, double quotes") << "divider: \"#424754\","
                                                  << ""
                                                  << "divider"
                                                  << "#424754";
        // The opening and closing quotes need not match: a value opened with ' and closed with "
        // is still taken.
        QTest::newRow("plain key, quotes of both kinds") << "divider: '#424754\","
                                                         << ""
                                                         << "divider"
                                                         << "#424754";
        // A line break and spaces may sit between the key and the colon, and the quote may follow
        // the colon directly.
        QTest::newRow("plain key, no space and a line break") << "divider\n  :'#424754'"
                                                              << ""
                                                              << "divider"
                                                              << "#424754";
        // Six to eight hex digits are accepted and returned exactly as written, letter case
        // included; the next rows show that three and nine digits are refused.
        QTest::newRow("seven digits") << "divider: '#4247541'"
                                      << ""
                                      << "divider"
                                      << "#4247541";
        QTest::newRow("eight digits keep their case") << "divider: '#AbCdEf80'"
                                                      << ""
                                                      << "divider"
                                                      << "#AbCdEf80";
        QTest::newRow("three digits refused") << "divider: '#fff'"
                                              << ""
                                              << "divider"
                                              << "";
        QTest::newRow("nine digits refused") << "divider: '#123456789'"
                                             << ""
                                             << "divider"
                                             << "";
        QTest::newRow("unquoted colour refused") << "divider: #424754,"
                                                 << ""
                                                 << "divider"
                                                 << "";
        // A refused literal does not end the search: the matcher moves on to the next occurrence
        // of the key.
        QTest::newRow("three digits passed over for a later literal") << "divider: '#fff', divider: '#101010'"
                                                                      << ""
                                                                      << "divider"
                                                                      << "#101010";
        // Matches are not anchored to a word start, so "subdivider" is met first and its colour is
        // returned.
        QTest::newRow("key that is the end of a longer word") << "subdivider: '#0A0B0C', divider: '#424754'"
                                                              << ""
                                                              << "divider"
                                                              << "#0A0B0C";
        QTest::newRow("keys are case-sensitive") << "Divider: '#0A0B0C'"
                                                 << ""
                                                 << "divider"
                                                 << "";

        // Palette rows look for the key after a section opened by "section: {".
        const QString palette = QStringLiteral("primary: {\n  main: '#112233',\n  light: \"#445566\",\n}");
        QTest::newRow("palette value, single quotes") << palette << "primary"
                                                      << "main"
                                                      << "#112233";
        QTest::newRow("palette value, double quotes") << palette << "primary"
                                                      << "light"
                                                      << "#445566";
        // Of two matching keys, the first one after the section is taken.
        QTest::newRow("nearest key within the section") << "primary: { light: '#111111', light: '#222222' }"
                                                        << "primary"
                                                        << "light"
                                                        << "#111111";
        // The section's closing brace does not bound the search. With no light key inside primary,
        // the nearest light after it, in secondary, is returned.
        QTest::newRow("shortest run crosses into another block")
            << "primary: { main: '#111111' },\nsecondary: { light: '#222222' }"
            << "primary"
            << "light"
            << "#222222";
        // Section names are not anchored either: "context" ends in "text", so the primary under
        // context is taken.
        QTest::newRow("section that is the end of a longer word")
            << "context: { primary: '#333333' }, text: { primary: '#444444' }"
            << "text"
            << "primary"
            << "#333333";
        // A section name followed by a value instead of a brace is passed over, so the match
        // starts at the second text.
        QTest::newRow("section needs a brace") << "text: '#555555', text: { primary: '#666666' }"
                                               << "text"
                                               << "primary"
                                               << "#666666";
        // A key whose value is not a quoted colour is skipped, and the search continues past it,
        // here into another block.
        QTest::newRow("key without a colour passed over")
            << "primary: { light: lighten(main) }, other: { light: '#ABCDEF' }"
            << "primary"
            << "light"
            << "#ABCDEF";
        QTest::newRow("three-digit palette value refused") << "primary: { light: '#fff' }"
                                                           << "primary"
                                                           << "light"
                                                           << "";
        // Only text after the section is searched; a matching key earlier in the file is ignored.
        QTest::newRow("key before its section not taken") << "light: '#123456', primary: { main: '#654321' }"
                                                          << "primary"
                                                          << "light"
                                                          << "";
    }

    // An empty section column selects find_plain_key_value, and any other value selects
    // find_palette_value. A not-found result compares as an empty string.
    void file_patterns()
    {
        QFETCH(QString, text);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const std::optional<QString> found =
            section.isEmpty() ? find_plain_key_value(text, key) : find_palette_value(text, section, key);
        QCOMPARE(found.value_or(QString()), expected);
    }

    // The second argument names the primary key used as the accent. "light" gives the default
    // file's #AA0002 and "main" gives the drelk file's #BB0001; the other seven tokens come from
    // the same keys in both cases.
    void reads_the_eight_tokens_in_order()
    {
        QCOMPARE(read_theme_file_tokens(palette_file(kDefaultTag), QStringLiteral("light")),
                 tagged_tokens(kDefaultTag, QStringLiteral("002")));
        QCOMPARE(read_theme_file_tokens(palette_file(kDrelkTag), QStringLiteral("main")),
                 tagged_tokens(kDrelkTag, QStringLiteral("001")));
    }

    // --- Loading the token table ---

    void falls_back_when_the_files_cannot_give_every_token_data()
    {
        // Each row removes one line from an otherwise complete pair of files, or leaves a file
        // out, and gives the reason that both fallback warnings must name.
        QTest::addColumn<QString>("default_text"); // "<none>": file absent
        QTest::addColumn<QString>("drelk_text");
        QTest::addColumn<QString>("reason"); // %1: the themes folder

        const QString good_default = palette_file(kDefaultTag);
        const QString good_drelk = palette_file(kDrelkTag);
        // Removes the line together with its line break. The text must match the palette_file
        // layout exactly, or nothing is removed and the row would not fail to load.
        const auto without = [](const QString &text, const QString &line) {
            QString copy = text;
            copy.remove(line + u'\n');
            return copy;
        };
        // Rows on the default file remove primary.light, its accent key, and each of the other
        // seven tokens; the drelk row removes primary.main, the accent key for drelk.
        QTest::newRow("primary.light missing") << without(good_default, QStringLiteral("    light: '#AA0002',"))
                                               << good_drelk << "Theme key 'primary.light' not found";
        QTest::newRow("primary.contrastText missing")
            << without(good_default, QStringLiteral("    contrastText: '#AA0003',")) << good_drelk
            << "Theme key 'primary.contrastText' not found";
        QTest::newRow("background.default missing") << without(good_default, QStringLiteral("    default: '#AA0004',"))
                                                    << good_drelk << "Theme key 'background.default' not found";
        QTest::newRow("background.paper missing") << without(good_default, QStringLiteral("    paper: '#AA0005',"))
                                                  << good_drelk << "Theme key 'background.paper' not found";
        QTest::newRow("background.selectedPaper missing")
            << without(good_default, QStringLiteral("    selectedPaper: '#AA0006',")) << good_drelk
            << "Theme key 'background.selectedPaper' not found";
        QTest::newRow("divider missing") << without(good_default, QStringLiteral("  divider: '#AA0009',")) << good_drelk
                                         << "Theme key 'divider' not found";
        QTest::newRow("text.primary missing") << without(good_default, QStringLiteral("    primary: '#AA0007',"))
                                              << good_drelk << "Theme key 'text.primary' not found";
        QTest::newRow("text.secondary missing") << without(good_default, QStringLiteral("    secondary: '#AA0008',"))
                                                << good_drelk << "Theme key 'text.secondary' not found";
        QTest::newRow("drelk primary.main missing")
            << good_default << without(good_drelk, QStringLiteral("    main: '#BB0001',"))
            << "Theme key 'primary.main' not found";
        // With divider and text.secondary both missing, divider is the key named. So divider is
        // read before the text section, the same order tagged_tokens uses.
        QTest::newRow("first missing key in reading order named")
            << without(without(good_default, QStringLiteral("  divider: '#AA0009',")),
                       QStringLiteral("    secondary: '#AA0008',"))
            << good_drelk << "Theme key 'divider' not found";
        // A three-digit colour counts as a missing key, as in the pattern rows.
        QTest::newRow("three-digit colour only")
            << QString(good_default).replace(QStringLiteral("'#AA0009'"), QStringLiteral("'#fff'")) << good_drelk
            << "Theme key 'divider' not found";
        // A failed read names the full file path and the system's error text; the test fills %1
        // with the themes folder.
        QTest::newRow("drelk file absent") << good_default << "<none>"
                                           << "Cannot read %1/drelk/dark-theme.ts: No such file or directory";
        // With neither file written, the themes folder is never created, so the search for it
        // fails.
        QTest::newRow("no themes folder") << "<none>"
                                          << "<none>"
                                          << "themes directory not found";
    }

    void falls_back_when_the_files_cannot_give_every_token()
    {
        QFETCH(QString, default_text);
        QFETCH(QString, drelk_text);
        QFETCH(QString, reason);
        ThemeFixture fixture;
        const QString themes = QDir(fixture.data_dir()).filePath(QStringLiteral("themes"));
        if (default_text != QStringLiteral("<none>"))
            fixture.write(QDir(themes).filePath(QStringLiteral("dark-theme.ts")), default_text.toUtf8());
        if (drelk_text != QStringLiteral("<none>"))
            fixture.write(QDir(themes).filePath(QStringLiteral("drelk/dark-theme.ts")), drelk_text.toUtf8());
        if (reason.contains(QStringLiteral("%1")))
            reason = reason.arg(themes);

        // Both fallback tables are checked in one fixture: the default brand under a light scheme
        // gets the light table, then drelk gets its single table.
        fixture.set_color_scheme(QStringLiteral("Light"));
        QCOMPARE(resolve_ui_theme(), ThemeTokenTable::built_in_default_light());
        fixture.set_env(QStringLiteral("NOLVAR_BRAND"), QStringLiteral("drelk"));
        QCOMPARE(resolve_ui_theme(), ThemeTokenTable::built_in_drelk());

        // Only two warnings after two resolve_ui_theme calls show that the table is loaded, and
        // its failure reported, only once per fixture.
        QCOMPARE(
            fixture.warnings(),
            QStringList({QStringLiteral("Using fallback theme tokens; failed to load themes/*.ts (%1)").arg(reason),
                         QStringLiteral("Theme token source: fallback (reason=%1)").arg(reason)}));
    }

    void accent_key_differs_by_brand_for_the_same_file()
    {
        ThemeFixture fixture;
        // A file without the export wrapper still yields every token, because only the key
        // patterns are matched.
        const QString text = QStringLiteral("primary: {\n  main: '#112233',\n  light: \"#445566\",\n"
                                            "  contrastText: '#FFFFFF' },\n"
                                            "background: { default: '#000001', paper: '#000002', selectedPaper: "
                                            "'#000003' },\ntext: { primary: '#000004', secondary: '#000005' },\n"
                                            "divider: '#000006'\n");
        fixture.write_themes(text, text);
        // The same file gives the accent primary.light (#445566) for the default brand and
        // primary.main (#112233) for drelk.
        QCOMPARE(resolve_ui_theme().accent, QStringLiteral("#445566"));
        fixture.set_env(QStringLiteral("NOLVAR_BRAND"), QStringLiteral("drelk"));
        QCOMPARE(resolve_ui_theme().accent, QStringLiteral("#112233"));
    }

    void themes_folder_search_data()
    {
        QTest::addColumn<QString>("themes_at"); // relative to the fixture root
        QTest::addColumn<bool>("packaged_run");
        QTest::addColumn<bool>("found");

        // The themes folder is found inside view and in an ancestor as far up as l1, the eighth
        // ancestor of view. Beside the program it is found, plain or under ui, only in a packaged
        // run.
        QTest::newRow("inside the view resource folder") << "l1/l2/l3/l4/l5/l6/l7/l8/view/themes" << false << true;
        QTest::newRow("in a far ancestor") << "l1/themes" << false << true;
        QTest::newRow("beside a packaged program") << "bin/themes" << true << true;
        QTest::newRow("ui/themes beside a packaged program") << "bin/ui/themes" << true << true;
        // A build-tree run does not look in bin/themes, so the load falls back.
        QTest::newRow("beside the program of a build tree") << "bin/themes" << false << false;
    }

    void themes_folder_search()
    {
        QFETCH(QString, themes_at);
        QFETCH(bool, packaged_run);
        QFETCH(bool, found);
        ThemeFixture fixture(packaged_run);
        const QString themes = fixture.path(themes_at);
        fixture.write(QDir(themes).filePath(QStringLiteral("dark-theme.ts")), palette_file(kDefaultTag).toUtf8());
        fixture.write(QDir(themes).filePath(QStringLiteral("drelk/dark-theme.ts")), palette_file(kDrelkTag).toUtf8());
        // view is created even when themes lies elsewhere, so the view resource folder that the
        // search starts from exists.
        QDir().mkpath(fixture.view_dir());

        // Loads the table directly with a separate logger rather than through the module; only the
        // table itself is checked.
        const ThemeTokenTable table = ThemeTokenTable::load(resource_location(), *Logger::named(QStringLiteral("x")));
        QCOMPARE(table.source(), found ? QStringLiteral("files") : QStringLiteral("fallback"));
        if (found)
            QCOMPARE(table.detail(), QFileInfo(themes).canonicalFilePath());
    }

    // --- The tokens a window gets ---

    void tokens_by_brand_mode_and_source_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("color_scheme");
        QTest::addColumn<bool>("files");
        QTest::addColumn<UIThemeTokens>("expected");

        // File tokens come only from the dark files, so every scheme gets them. The fallback gives
        // the default brand separate dark and light tables and gives drelk one table for both.
        const UIThemeTokens default_file = tagged_tokens(kDefaultTag, QStringLiteral("002"));
        const UIThemeTokens drelk_file = tagged_tokens(kDrelkTag, QStringLiteral("001"));
        QTest::newRow("default, dark, files") << "default"
                                              << "Dark" << true << default_file;
        QTest::newRow("default, light, files: the dark file") << "default"
                                                              << "Light" << true << default_file;
        // Any scheme other than "Dark" is treated as light.
        QTest::newRow("default, unknown scheme, files") << "default"
                                                        << "Unknown" << true << default_file;
        QTest::newRow("drelk, dark, files") << "drelk"
                                            << "Dark" << true << drelk_file;
        QTest::newRow("drelk, light, files") << "drelk"
                                             << "Light" << true << drelk_file;
        QTest::newRow("default, dark, fallback") << "default"
                                                 << "Dark" << false << ThemeTokenTable::built_in_default_dark();
        QTest::newRow("default, light, fallback: the light table")
            << "default"
            << "Light" << false << ThemeTokenTable::built_in_default_light();
        QTest::newRow("drelk, dark, fallback") << "drelk"
                                               << "Dark" << false << ThemeTokenTable::built_in_drelk();
        QTest::newRow("drelk, light, fallback") << "drelk"
                                                << "Light" << false << ThemeTokenTable::built_in_drelk();
    }

    void tokens_by_brand_mode_and_source()
    {
        QFETCH(QString, brand);
        QFETCH(QString, color_scheme);
        QFETCH(bool, files);
        QFETCH(UIThemeTokens, expected);
        ThemeFixture fixture;
        // Without files the themes folder is absent, and the fallback tables apply.
        if (files)
            fixture.write_tagged_themes();
        fixture.set_env(QStringLiteral("NOLVAR_BRAND"), brand);
        fixture.set_color_scheme(color_scheme);

        QCOMPARE(resolve_ui_theme(), expected);
        QCOMPARE(accent_color(), expected.accent);

        // Only "Dark" maps to mode dark; "Light" and "Unknown" both log mode light.
        const QString mode = color_scheme == QStringLiteral("Dark") ? QStringLiteral("dark") : QStringLiteral("light");
        const QString source = files ? QStringLiteral("files") : QStringLiteral("fallback");
        const QString decision =
            QStringLiteral("Theme decision [resolve_ui_theme]: brand=%1 mode=%2 source=%3 accent=%4 bg=%5 panel=%6")
                .arg(brand, mode, source, expected.accent, expected.bg, expected.panel);
        // Two identical lines are expected after one direct call, so accent_color adds a
        // resolve_ui_theme decision of its own besides its accent_color line.
        QCOMPARE(fixture.messages_starting(QStringLiteral("Theme decision [resolve_ui_theme]:")),
                 QStringList({decision, decision}));
        QCOMPARE(fixture.messages_starting(QStringLiteral("Theme decision [accent_color]:")),
                 QStringList{QStringLiteral("Theme decision [accent_color]: color=%1").arg(expected.accent)});
    }

    void token_source_is_logged_once()
    {
        ThemeFixture fixture;
        fixture.write_tagged_themes();
        resolve_ui_theme();
        resolve_ui_theme();
        // The source line names the canonical themes path. It appears once, although
        // resolve_ui_theme runs twice, and no warning is logged.
        const QString themes =
            QFileInfo(QDir(fixture.data_dir()).filePath(QStringLiteral("themes"))).canonicalFilePath();
        QCOMPARE(fixture.messages_starting(QStringLiteral("Theme token source:")),
                 QStringList{QStringLiteral("Theme token source: files (themes_dir=%1)").arg(themes)});
        QVERIFY(fixture.warnings().isEmpty());
    }

    void token_table_is_kept_when_files_change()
    {
        ThemeFixture fixture;
        fixture.write_tagged_themes();
        // load_theme_tokens loads the table now. The files rewritten afterwards with tags CC0 and
        // DD0 are not read again, so the accent stays at the first default file's #AA0002.
        load_theme_tokens();
        fixture.write_themes(palette_file(QStringLiteral("CC0")), palette_file(QStringLiteral("DD0")));
        QCOMPARE(resolve_ui_theme().accent, QStringLiteral("#AA0002"));
    }

    // --- Brand resolution ---

    void resolves_the_brand_data()
    {
        QTest::addColumn<QString>("env");       // "<unset>": not set
        QTest::addColumn<QByteArray>("marker"); // .nolvar-brand in the view resource folder; empty: none
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("unknown_raw"); // the raw value the warning names; "<none>": no warning

        // The three UTF-8 byte-order-mark bytes, prepended to some markers below.
        const QByteArray bom("\xEF\xBB\xBF");
        QTest::newRow("nothing set") << "<unset>" << QByteArray() << "default"
                                     << "default"
                                     << "<none>";
        // The variable is trimmed and lower-cased before the brand is matched, and the decision
        // names env as the source.
        QTest::newRow("variable with spaces, capitals and a line break") << "  DRELK \n"
                                                                         << QByteArray() << "drelk"
                                                                         << "env"
                                                                         << "<none>";
        // A set variable wins over any marker, even when it names the default brand.
        QTest::newRow("variable beats a marker") << "default" << QByteArray("drelk") << "default"
                                                 << "env"
                                                 << "<none>";
        // A variable of only spaces, like an empty one, counts as unset, so the marker decides.
        QTest::newRow("variable of spaces counts as unset") << "   " << QByteArray("drelk") << "drelk"
                                                            << "marker"
                                                            << "<none>";
        QTest::newRow("empty variable counts as unset") << "" << QByteArray("drelk") << "drelk"
                                                        << "marker"
                                                        << "<none>";
        // An unknown name falls back to default, with one warning that names the raw value.
        QTest::newRow("unknown brand in the variable") << "blue" << QByteArray() << "default"
                                                       << "env"
                                                       << "blue";
        QTest::newRow("marker in capitals") << "<unset>" << QByteArray("DRELK") << "drelk"
                                            << "marker"
                                            << "<none>";
        // A byte-order mark directly before the name is accepted, and the trailing line break is
        // trimmed.
        QTest::newRow("marker with a byte-order mark and a line break") << "<unset>" << bom + "drelk\n"
                                                                        << "drelk"
                                                                        << "marker"
                                                                        << "<none>";
        // A byte-order mark before spaces stays in the raw value, which is then an unknown brand;
        // the warning shows the value with the mark and the spaces.
        QTest::newRow("marker with a byte-order mark before spaces") << "<unset>" << bom + "  drelk"
                                                                     << "default"
                                                                     << "marker" << QStringLiteral("\uFEFF  drelk");
        QTest::newRow("marker of a byte-order mark only") << "<unset>" << bom << "default"
                                                          << "marker" << QStringLiteral("\uFEFF");
        QTest::newRow("unknown brand in a marker") << "<unset>" << QByteArray("blue\n") << "default"
                                                   << "marker"
                                                   << "blue";
        // UTF-16 little-endian text with its byte-order mark. The length 12 is passed because the
        // zero bytes would end a plain C string after "d". Such a marker is skipped entirely: no
        // warning, and the source stays default.
        QTest::newRow("marker that is not UTF-8 is skipped") << "<unset>"
                                                             << QByteArray("\xFF\xFE"
                                                                           "d\0r\0e\0l\0k\0",
                                                                           12)
                                                             << "default"
                                                             << "default"
                                                             << "<none>";
    }

    void resolves_the_brand()
    {
        QFETCH(QString, env);
        QFETCH(QByteArray, marker);
        QFETCH(QString, brand);
        QFETCH(QString, source);
        QFETCH(QString, unknown_raw);
        ThemeFixture fixture;
        if (env != QStringLiteral("<unset>"))
            fixture.set_env(QStringLiteral("NOLVAR_BRAND"), env);
        if (!marker.isEmpty())
            fixture.write_view_file(QStringLiteral(".nolvar-brand"), marker);

        QCOMPARE(resolve_brand(), brand);
        // The decision line must start with the expected source and the raw value and end with the
        // chosen brand; on failure the actual line is printed.
        QVERIFY2(brand_decision(fixture).startsWith(
                     QStringLiteral("Theme decision [resolve_brand]: source=%1 raw=").arg(source)),
                 qPrintable(brand_decision(fixture)));
        QVERIFY(brand_decision(fixture).endsWith(QStringLiteral(" brand=") + brand));
        // The expected warnings are an empty list unless the row names an unknown raw value.
        const QStringList expected_warnings =
            unknown_raw == QStringLiteral("<none>")
                ? QStringList()
                : QStringList{QStringLiteral("Unknown brand '%1'; falling back to 'default'. Supported brands: "
                                             "default, drelk")
                                  .arg(unknown_raw)};
        QCOMPARE(fixture.warnings(), expected_warnings);
    }

    void marker_search_data()
    {
        QTest::addColumn<QStringList>("markers"); // "<path relative to the root>=<content>"
        QTest::addColumn<bool>("packaged_run");
        QTest::addColumn<QString>("hit"); // relative to the root; empty: no marker value

        // "VIEW/" stands for the view resource folder.
        const auto files = [](std::initializer_list<const char *> entries) {
            QStringList list;
            for (const char *entry : entries)
                list.append(QString::fromUtf8(entry).replace(QStringLiteral("VIEW/"),
                                                             QStringLiteral("l1/l2/l3/l4/l5/l6/l7/l8/view/")));
            return list;
        };
        const auto in_view = [](const char *name) -> QString {
            return QStringLiteral("l1/l2/l3/l4/l5/l6/l7/l8/view/") + QString::fromUtf8(name);
        };
        // Within one folder the names are tried in the order .nolvar-brand, NOLVAR_BRAND,
        // brand.txt. Here NOLVAR_BRAND is a file name, not the variable.
        QTest::newRow(".nolvar-brand beats NOLVAR_BRAND")
            << files({"VIEW/NOLVAR_BRAND=drelk", "VIEW/.nolvar-brand=default"}) << false << in_view(".nolvar-brand");
        QTest::newRow("NOLVAR_BRAND beats brand.txt")
            << files({"VIEW/brand.txt=default", "VIEW/NOLVAR_BRAND=drelk"}) << false << in_view("NOLVAR_BRAND");
        // Folders come before names: any marker in view wins over every marker in its parent.
        QTest::newRow("view resource folder beats its parent")
            << files({"l1/l2/l3/l4/l5/l6/l7/l8/.nolvar-brand=drelk", "VIEW/brand.txt=default"}) << false
            << in_view("brand.txt");
        // A marker holding only whitespace is passed over and not logged as a hit.
        QTest::newRow("empty marker does not stop the search")
            << files({"VIEW/.nolvar-brand= \n", "VIEW/brand.txt=drelk"}) << false << in_view("brand.txt");
        // l1/l2 is the seventh ancestor of view and the last one searched; l1, the eighth, is not.
        QTest::newRow("seventh ancestor is searched") << files({"l1/l2/brand.txt=drelk"}) << false << "l1/l2/brand.txt";
        QTest::newRow("eighth ancestor is not searched") << files({"l1/brand.txt=drelk"}) << false << "";
        // In a packaged run the program folder is searched before view.
        QTest::newRow("beside a packaged program first")
            << files({"VIEW/.nolvar-brand=default", "bin/brand.txt=drelk"}) << true << "bin/brand.txt";
        // A build-tree run never searches the program folder.
        QTest::newRow("beside the program of a build tree: not searched")
            << files({"bin/.nolvar-brand=drelk"}) << false << "";
    }

    void marker_search()
    {
        QFETCH(QStringList, markers);
        QFETCH(bool, packaged_run);
        QFETCH(QString, hit);
        ThemeFixture fixture(packaged_run);
        for (const QString &marker : markers) {
            // Text before the first '=' is the path. Everything after it, including any further
            // '=', is the file content.
            const QString relative = marker.section(u'=', 0, 0);
            fixture.write(fixture.path(relative), marker.section(u'=', 1).toUtf8());
        }
        const QString hit_path = hit.isEmpty() ? QString() : fixture.path(hit);
        QString expected_value;
        // The expected value is the hit's content trimmed, the same form the decision line logs.
        for (const QString &marker : markers)
            if (marker.section(u'=', 0, 0) == hit)
                expected_value = marker.section(u'=', 1).trimmed();

        resolve_brand();
        const QStringList hits = fixture.messages_starting(QStringLiteral("Theme decision [resolve_brand_marker]:"));
        if (hit.isEmpty()) {
            QVERIFY2(hits.isEmpty(), qPrintable(hits.join(u'\n')));
            QVERIFY(
                brand_decision(fixture).startsWith(QStringLiteral("Theme decision [resolve_brand]: source=default")));
        } else {
            // Exactly one marker line is expected: the search stops at the first marker with a
            // value and logs only that one.
            QCOMPARE(hits, QStringList{QStringLiteral("Theme decision [resolve_brand_marker]: path=%1 value=%2")
                                           .arg(hit_path, expected_value)});
        }
    }

    void unreadable_marker_is_skipped()
    {
        ThemeFixture fixture;
        // A folder under the marker's name cannot be read as a file. The search passes over it
        // without a warning and uses brand.txt.
        QDir().mkpath(QDir(fixture.view_dir()).filePath(QStringLiteral(".nolvar-brand"))); // a folder, not a file
        fixture.write_view_file(QStringLiteral("brand.txt"), "drelk");
        QCOMPARE(resolve_brand(), QStringLiteral("drelk"));
        QVERIFY(fixture.warnings().isEmpty());
    }

    void marker_candidates_stop_at_the_root()
    {
        const QString root = QDir::rootPath();
        // These paths do not exist; the candidate list is built from the paths alone.
        ResourceLocation location{root + QStringLiteral("nolvar-nowhere/view"), root + QStringLiteral("bin"), true};
        const QStringList candidates = brand_marker_candidates(location);
        // 12 is four folders times three names: the ancestor walk from view stops at the root
        // after one step. Index 3 is the first name in view, after the three names beside the
        // program, and index 11 is the last name in the root.
        QCOMPARE(candidates.size(), 12); // beside the program, then view, its parent and the root
        QCOMPARE(candidates.at(0), root + QStringLiteral("bin/.nolvar-brand"));
        QCOMPARE(candidates.at(3), root + QStringLiteral("nolvar-nowhere/view/.nolvar-brand"));
        QCOMPARE(candidates.at(11), root + QStringLiteral("brand.txt"));
    }

    void at_most_twenty_seven_marker_candidates()
    {
        ThemeFixture fixture(true);
        const QStringList candidates = brand_marker_candidates(resource_location());
        // 27 is three names in each of nine folders: bin, view, and seven ancestors from l8 up to
        // l2. The last candidate is brand.txt in ancestor(2), root/l1/l2.
        QCOMPARE(candidates.size(), 27);
        QCOMPARE(candidates.last(), QDir(fixture.ancestor(2)).filePath(QStringLiteral("brand.txt")));
    }

    // --- Dark mode and diagnostics ---

    void dark_mode_follows_the_color_scheme_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << "Dark" << true;
        QTest::newRow("light") << "Light" << false;
        QTest::newRow("unknown") << "Unknown" << false;
    }

    void dark_mode_follows_the_color_scheme()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, dark);
        ThemeFixture fixture;
        fixture.set_color_scheme(scheme);
        QCOMPARE(is_dark_theme(), dark);
        // The decision logs the scheme as given and the result as True or False, exactly one line
        // per call.
        QCOMPARE(fixture.messages_starting(QStringLiteral("Theme decision [is_dark_theme]:")),
                 QStringList{QStringLiteral("Theme decision [is_dark_theme]: color_scheme=%1 dark=%2")
                                 .arg(scheme, dark ? QStringLiteral("True") : QStringLiteral("False"))});
    }

    void dark_mode_from_the_palette_before_qt_6_5()
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        QSKIP("Qt reports the colour scheme itself");
#else
        ThemeFixture fixture;
        // Qt's own answer this time: no colour-scheme hook (and a log that writes nowhere).
        ThemeHooks hooks;
        hooks.logger = Logger::named(QStringLiteral("test_theme_palette"));
        ScopedThemeOverride real_scheme(hooks);
        // The original palette is kept so it can be restored before the checks; a failing QVERIFY
        // returns at once and would otherwise leave the changed palette for the later tests.
        const QPalette original = QGuiApplication::palette();
        QPalette dark = original;
        // A dark window with light text is expected to read as dark; the light palette below is
        // its reverse.
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
        dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
        QGuiApplication::setPalette(dark);
        const bool with_dark_palette = is_dark_theme();
        QPalette light = original;
        light.setColor(QPalette::Window, QColor(0xF4, 0xF4, 0xF4));
        light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
        QGuiApplication::setPalette(light);
        const bool with_light_palette = is_dark_theme();
        QGuiApplication::setPalette(original);
        QVERIFY(with_dark_palette);
        QVERIFY(!with_light_palette);
#endif
    }

    void diagnostics_are_logged_once_per_signature()
    {
        ThemeFixture fixture;
        fixture.set_env(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3"));
        fixture.set_env(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        // Set to an empty string rather than left unset, so the line shows "DESKTOP_SESSION=",
        // while unset names show <unset>.
        fixture.set_env(QStringLiteral("DESKTOP_SESSION"), QString());

        is_dark_theme();
        is_dark_theme();
        // With an unchanged signature the bootstrap call logs nothing new, so the context name is
        // not part of the signature.
        log_theme_diagnostics(QStringLiteral("bootstrap")); // another context, same signature
        const QPalette palette = QGuiApplication::palette();
        // The expected line reads the real application palette and platform name, so it matches on
        // whatever platform the test runs.
        const QString expected =
            QStringLiteral("Theme diagnostics [is_dark_theme]: platform=%1 color_scheme=Dark palette(window=%2, "
                           "base=%3, text=%4, window_text=%5) env(QT_QPA_PLATFORMTHEME=gtk3 QT_STYLE_OVERRIDE=<unset> "
                           "GTK_THEME=<unset> XDG_CURRENT_DESKTOP=GNOME DESKTOP_SESSION=)")
                .arg(QGuiApplication::platformName(), palette.color(QPalette::Window).name(),
                     palette.color(QPalette::Base).name(), palette.color(QPalette::Text).name(),
                     palette.color(QPalette::WindowText).name());
        QCOMPARE(fixture.messages_starting(QStringLiteral("Theme diagnostics")), QStringList{expected});
        // Each is_dark_theme call still logs its own decision; only the diagnostics line is kept
        // to one per signature.
        QCOMPARE(fixture.messages_starting(QStringLiteral("Theme decision [is_dark_theme]:")).size(), 2);

        // Changing the colour scheme, and then GTK_THEME, changes the signature each time, which
        // gives the second and third lines under the bootstrap context.
        fixture.set_color_scheme(QStringLiteral("Light"));
        log_theme_diagnostics(QStringLiteral("bootstrap"));
        fixture.set_env(QStringLiteral("GTK_THEME"), QStringLiteral("Adwaita:dark"));
        log_theme_diagnostics(QStringLiteral("bootstrap"));
        const QStringList lines = fixture.messages_starting(QStringLiteral("Theme diagnostics"));
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].startsWith(QStringLiteral("Theme diagnostics [bootstrap]: platform=")));
        QVERIFY(lines[1].contains(QStringLiteral(" color_scheme=Light ")));
        QVERIFY(lines[2].contains(QStringLiteral(" GTK_THEME=Adwaita:dark ")));
    }

    // --- Icons ---

    void app_icon_by_brand_and_mode_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("icon");
        // The default brand picks icond.png on a dark desktop and iconw.png on a light one; drelk
        // uses its logo for both.
        QTest::newRow("default, dark desktop") << "default"
                                               << "Dark"
                                               << "icond.png";
        QTest::newRow("default, light desktop") << "default"
                                                << "Light"
                                                << "iconw.png";
        QTest::newRow("drelk, dark desktop") << "drelk"
                                             << "Dark"
                                             << "brands/drelk/DRELK_LOGO.svg";
        QTest::newRow("drelk, light desktop") << "drelk"
                                              << "Light"
                                              << "brands/drelk/DRELK_LOGO.svg";
    }

    void app_icon_by_brand_and_mode()
    {
        QFETCH(QString, brand);
        QFETCH(QString, scheme);
        QFETCH(QString, icon);
        ThemeFixture fixture;
        fixture.set_env(QStringLiteral("NOLVAR_BRAND"), brand);
        fixture.set_color_scheme(scheme);
        const QString path = QDir(fixture.view_dir()).filePath(icon);
        // The three-argument arg fills %1 to %3. The %4 slot, exists, stays open and is filled
        // below with False or True.
        const QString decision =
            QStringLiteral("Theme decision [themed_app_icon]: brand=%1 dark=%2 icon=%3 exists=%4")
                .arg(brand, scheme == QStringLiteral("Dark") ? QStringLiteral("True") : QStringLiteral("False"), path);

        // No icon file exists yet, so the icon is null and the decision records exists=False.
        QVERIFY(themed_app_icon().isNull());
        QCOMPARE(fixture.messages_starting(QStringLiteral("Theme decision [themed_app_icon]:")),
                 QStringList{decision.arg(QStringLiteral("False"))});

        QDir().mkpath(QFileInfo(path).absolutePath());
        // Copies the shipped file from the source tree into the fixture's view folder; the 32x32
        // pixmap check shows the file really loads, the SVG included.
        QVERIFY(QFile::copy(QDir(test::source_dir()).filePath(QStringLiteral("resources/view/") + icon), path));
        const QIcon found = themed_app_icon();
        QVERIFY(!found.isNull());
        QVERIFY(!found.pixmap(QSize(32, 32)).isNull());
        QCOMPARE(fixture.messages_starting(QStringLiteral("Theme decision [themed_app_icon]:")).last(),
                 decision.arg(QStringLiteral("True")));
    }

    void menu_icon_of_the_default_brand_is_the_dark_file()
    {
        ThemeFixture fixture;
        fixture.set_env(QStringLiteral("NOLVAR_BRAND"), QStringLiteral("default"));
        // The _dark file is light grey and the _light file dark grey, so the colour of one pixel
        // tells which file was used.
        fixture.save_view_image(QStringLiteral("icons/sync_dark.png"), shape_image(QColor(0xE6, 0xE9, 0xF2)));
        fixture.save_view_image(QStringLiteral("icons/sync_light.png"), shape_image(QColor(0x2B, 0x30, 0x3B)));

        const QImage image = themed_menu_icon(QStringLiteral("sync")).pixmap(QSize(8, 8)).toImage();
        // (1,1) lies in the opaque block and keeps the dark file's colour unchanged, so the
        // default brand's icon is not tinted.
        QCOMPARE(image.pixelColor(1, 1), QColor(0xE6, 0xE9, 0xF2));
        const QString dark_path = QDir(fixture.view_dir()).filePath(QStringLiteral("icons/sync_dark.png"));
        // No palette files are written, so accent=#801835 is the accent of the default brand's
        // fallback dark tokens.
        QCOMPARE(fixture.messages_starting(QStringLiteral("Theme decision [themed_menu_icon]:")),
                 QStringList{QStringLiteral("Theme decision [themed_menu_icon]: action=sync brand=default dark=True "
                                            "accent=#801835 icon=%1 exists=True")
                                 .arg(dark_path)});
    }

    void menu_icon_of_another_brand_is_tinted_in_the_accent()
    {
        ThemeFixture fixture;
        // Palette files are written, so the accent is primary.main from drelk's file, #BB0001.
        fixture.write_tagged_themes();
        fixture.set_env(QStringLiteral("NOLVAR_BRAND"), QStringLiteral("drelk"));
        fixture.save_view_image(QStringLiteral("icons/quit_dark.png"), shape_image(QColor(0xE6, 0xE9, 0xF2)));
        fixture.save_view_image(QStringLiteral("icons/quit_light.png"), shape_image(QColor(0x2B, 0x30, 0x3B)));

        const QIcon icon = themed_menu_icon(QStringLiteral("quit"));
        QVERIFY(!icon.isNull());
        // Converted to ARGB32 so pixelColor reads straight, not premultiplied, values.
        const QImage image = icon.pixmap(QSize(8, 8)).toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor accent(QStringLiteral("#BB0001"));
        // Opaque pixels of the block take the accent colour, while the transparent area stays
        // fully transparent.
        QCOMPARE(image.pixelColor(0, 0), accent);
        QCOMPARE(image.pixelColor(3, 7), accent);
        QCOMPARE(image.pixelColor(5, 1).alpha(), 0);
        const QColor half = image.pixelColor(6, 6);
        // The half-transparent pixel keeps its alpha and takes the accent's red and blue, with a
        // small tolerance for rounding.
        QVERIFY2(qAbs(half.alpha() - 128) <= 1, qPrintable(QString::number(half.alpha())));
        QVERIFY(qAbs(half.red() - accent.red()) <= 2 && qAbs(half.blue() - accent.blue()) <= 2);
    }

    // Every entry of the tray menu has an icon from the shipped set in both brands, and so do the
    // states and entries that come and go: "Resume syncing", "Not Stored (N)...", "Verify Local Copy".
    void shipped_menu_icons_cover_every_entry_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("icon");
        // These three names belong to entries shown only in some states; the remaining names come
        // from the tray schema's actions.
        QStringList icons{QStringLiteral("resume"), QStringLiteral("not_stored"), QStringLiteral("verify")};
        for (const MenuActionSchema &entry : tray_schema().actions)
            icons.append(entry.icon_name);
        for (const char *brand : {"default", "drelk"})
            for (const QString &icon : icons)
                QTest::addRow("%s: %s", brand, qPrintable(icon)) << QString::fromLatin1(brand) << icon;
    }
    void shipped_menu_icons_cover_every_entry()
    {
        QFETCH(QString, brand);
        QFETCH(QString, icon);
        ThemeFixture fixture;
        fixture.write_tagged_themes();
        fixture.set_env(QStringLiteral("NOLVAR_BRAND"), brand);
        const QDir shipped(QDir(test::source_dir()).filePath(QStringLiteral("resources/view/icons")));
        // Both variants must exist in the shipped set and are copied into the fixture's view
        // folder, because the missing-file rows show that drelk needs both.
        for (const QString &variant : {QStringLiteral("_dark.png"), QStringLiteral("_light.png")}) {
            const QString name = icon + variant;
            QVERIFY2(shipped.exists(name), qPrintable(name));
            QDir().mkpath(QDir(fixture.view_dir()).filePath(QStringLiteral("icons")));
            QVERIFY(QFile::copy(shipped.filePath(name),
                                QDir(fixture.view_dir()).filePath(QStringLiteral("icons/") + name)));
        }
        QVERIFY(!themed_menu_icon(icon).isNull());
    }

    void missing_menu_icon_files_give_empty_icons_data()
    {
        QTest::addColumn<QString>("brand");
        QTest::addColumn<bool>("dark_file");
        QTest::addColumn<bool>("light_file");
        // The default brand needs the dark file; drelk gives a null icon when either of the two
        // files is missing.
        QTest::newRow("default brand, no dark file") << "default" << false << true;
        QTest::newRow("drelk, no dark file although the light one exists") << "drelk" << false << true;
        QTest::newRow("drelk, no light file to tint") << "drelk" << true << false;
    }

    void missing_menu_icon_files_give_empty_icons()
    {
        QFETCH(QString, brand);
        QFETCH(bool, dark_file);
        QFETCH(bool, light_file);
        ThemeFixture fixture;
        fixture.set_env(QStringLiteral("NOLVAR_BRAND"), brand);
        if (dark_file)
            fixture.save_view_image(QStringLiteral("icons/info_dark.png"), shape_image(Qt::white));
        if (light_file)
            fixture.save_view_image(QStringLiteral("icons/info_light.png"), shape_image(Qt::black));

        QVERIFY(themed_menu_icon(QStringLiteral("info")).isNull());
        // value(0) gives an empty string when no line was logged, which fails the endsWith check.
        // exists reports the dark file, so it is True in the third row although the icon is null.
        const QString line = fixture.messages_starting(QStringLiteral("Theme decision [themed_menu_icon]:")).value(0);
        QVERIFY2(line.endsWith(dark_file ? QStringLiteral("exists=True") : QStringLiteral("exists=False")),
                 qPrintable(line));
    }

    // --- The installed data files ---

    void finds_the_data_files_beside_the_program_in_the_build_tree()
    {
        // Starting from this test program's folder, locate_resources finds the build tree's
        // share/nolvar-sync/view and marks the run as not packaged.
        const ResourceLocation location = locate_resources(QCoreApplication::applicationDirPath());
        QCOMPARE(
            QFileInfo(location.view_resource_dir).canonicalFilePath(),
            QFileInfo(QDir(test::binary_dir()).filePath(QStringLiteral("share/nolvar-sync/view"))).canonicalFilePath());
        QVERIFY(!location.packaged_run);
        // No override is active in this test, so resource_location() reports the same folder.
        QCOMPARE(resource_location().view_resource_dir, location.view_resource_dir);

        const QDir view(location.view_resource_dir);
        QStringList images{QStringLiteral("icons/tick.png"), QStringLiteral("icons/filter_arrow.png"),
                           QStringLiteral("icons/down_arrow.png"), QStringLiteral("icond.png"),
                           QStringLiteral("iconw.png")};
        // Six actions, each with its dark and light image, must load from the view folder.
        for (const char *name : {"settings", "history", "logs", "sync", "info", "quit"}) {
            images << QStringLiteral("icons/%1_dark.png").arg(QLatin1String(name))
                   << QStringLiteral("icons/%1_light.png").arg(QLatin1String(name));
        }
        for (const QString &image : images)
            QVERIFY2(!QImage(view.filePath(image)).isNull(), qPrintable(image));
        QVERIFY(!QIcon(view.filePath(QStringLiteral("brands/drelk/DRELK_LOGO.svg"))).pixmap(QSize(64, 64)).isNull());

        // The notices and licence texts sit in the parent of view and must be non-empty.
        QDir data(location.view_resource_dir);
        QVERIFY(data.cdUp());
        for (const QString &file : {QStringLiteral("THIRD_PARTY_NOTICES.txt"), QStringLiteral("licenses/GPL-3.0.txt"),
                                    QStringLiteral("licenses/LGPL-3.0.txt")})
            QVERIFY2(QFileInfo(data.filePath(file)).size() > 0, qPrintable(file));
    }

    void installed_palettes_give_every_token()
    {
        QTemporaryDir logs;
        const QString log_name = unique_log_name();
        LoggingManager log(log_name, logs.path());
        // Hooks without a fixture: the drelk brand, a dark scheme and a log in a temporary folder,
        // while resources come from the real build tree.
        ThemeHooks hooks;
        hooks.environment = [](const QString &name) -> std::optional<QString> {
            if (name == QStringLiteral("NOLVAR_BRAND"))
                return QStringLiteral("drelk");
            return std::nullopt;
        };
        hooks.color_scheme = [] { return QStringLiteral("Dark"); };
        hooks.logger = Logger::named(log_name);
        ScopedThemeOverride theme(hooks);

        const ThemeTokenTable table = ThemeTokenTable::load(resource_location(), *hooks.logger);
        QCOMPARE(table.source(), QStringLiteral("files"));
        QCOMPARE(table.detail(),
                 QFileInfo(QDir(test::binary_dir()).filePath(QStringLiteral("share/nolvar-sync/themes")))
                     .canonicalFilePath());
        // Values from the installed palette files: drelk's accent, and the default brand whose
        // single dark file serves both modes.
        QCOMPARE(table.tokens(kDrelkBrand, kDarkMode).accent, QStringLiteral("#3DA7E9"));
        QCOMPARE(table.tokens(kDefaultBrand, kLightMode), table.tokens(kDefaultBrand, kDarkMode));
        QCOMPARE(table.tokens(kDefaultBrand, kDarkMode).accent, QStringLiteral("#801835"));
        // Both icons load from the real shipped resources.
        QVERIFY(!themed_menu_icon(QStringLiteral("settings")).isNull());
        QVERIFY(!themed_app_icon().isNull());
    }

    // A prefix holding bin and share/nolvar-sync/view is taken as a packaged run, and both folders
    // are reported as paths built from the prefix.
    void installed_layout_is_a_packaged_run()
    {
        QTemporaryDir prefix;
        QDir(prefix.path()).mkpath(QStringLiteral("bin"));
        QDir(prefix.path()).mkpath(QStringLiteral("share/nolvar-sync/view"));
        const ResourceLocation location = locate_resources(QDir(prefix.path()).filePath(QStringLiteral("bin")));
        QVERIFY(location.packaged_run);
        QCOMPARE(location.view_resource_dir, QDir(prefix.path()).filePath(QStringLiteral("share/nolvar-sync/view")));
        QCOMPARE(location.executable_dir, QDir(prefix.path()).filePath(QStringLiteral("bin")));
    }

    // Last: it opens the application log of this process for good.
    void decisions_before_the_log_opens_reach_it_with_the_bootstrap_diagnostics()
    {
        // Skips when the application logger already has output, since the checks need the log to
        // open during this test.
        if (Logger::named(QStringLiteral("nolvar_sync"))->has_output())
            QSKIP("the application log of this process is already open");
        ThemeHooks hooks;
        hooks.environment = [](const QString &name) -> std::optional<QString> {
            if (name == u"NOLVAR_BRAND")
                return QStringLiteral("drelk");
            return std::nullopt;
        };
        hooks.color_scheme = [] { return QStringLiteral("Dark"); };
        ScopedThemeOverride theme(hooks);

        // The entry sets the window icon before it can open the log.
        themed_app_icon();
        // The log opens only now, after the icon decision; the checks expect that decision and the
        // brand decision to appear in the file before the start line.
        QTemporaryDir home;
        LoggingManager log(QStringLiteral("nolvar_sync"), home.path());
        log.info(QStringLiteral("NOLVAR Sync UI bootstrap starting"));
        // Token loading and the bootstrap diagnostics run after the start line is written.
        load_theme_tokens();
        log_theme_diagnostics(QStringLiteral("bootstrap"));

        QFile file(log.get_log_file_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        // Returns the index of the first line that contains text, or -1 when no line does.
        const auto index_of = [&lines](const QString &text) {
            for (qsizetype k = 0; k < lines.size(); ++k)
                if (lines[k].contains(text))
                    return k;
            return qsizetype(-1);
        };
        const qsizetype decision = index_of(QStringLiteral("Theme decision [themed_app_icon]: brand=drelk dark=True"));
        const qsizetype brand = index_of(QStringLiteral("Theme decision [resolve_brand]: source=env raw=drelk"));
        const qsizetype started = index_of(QStringLiteral("NOLVAR Sync UI bootstrap starting"));
        const qsizetype bootstrap = index_of(QStringLiteral("Theme diagnostics [bootstrap]: platform="));
        QVERIFY2(decision >= 0 && brand >= 0, qPrintable(lines.join(u'\n')));
        QVERIFY(decision < started);
        QVERIFY2(bootstrap > started, qPrintable(lines.join(u'\n')));
        // No diagnostics line under is_dark_theme may appear in this file; the bootstrap line is
        // the only diagnostics line expected.
        QCOMPARE(index_of(QStringLiteral("Theme diagnostics [is_dark_theme]")), qsizetype(-1));
    }
};

// Creates the application object and runs the slots of TestTheme in declaration order.
QTEST_MAIN(TestTheme)
#include "test_theme.moc"
