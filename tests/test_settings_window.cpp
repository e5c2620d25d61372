#include "helpers/logger.h"
#include "support/log_records.h"
#include "support/paint_counter.h"
#include "ui/client_mvp/presenter/data_sources/credential_store.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/presenter/settings_presenter.h"
#include "ui/client_mvp/view/qt/accent_spin_box_style.h"
#include "ui/client_mvp/view/qt/settings_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyleOptionSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <thread>

using namespace nolvar;

namespace {

// Hands out what a test stored and keeps what the window saves; a save can be made to fail.
class RecordingPresenter : public SettingsPresenter {
public:
    explicit RecordingPresenter(QtSettingsStore &store) : SettingsPresenter(store) {}

    SyncSettings load() override
    {
        ++loads;
        return stored;
    }
    void save(const SyncSettings &payload) override
    {
        if (save_failure)
            throw CredentialStoreError(*save_failure);
        ++saves;
        stored = payload;
    }

    SyncSettings stored;
    std::optional<QString> save_failure;
    int loads = 0;
    int saves = 0;
};

template <typename W> W *child(const QWidget &window, const QString &name)
{
    W *found = window.findChild<W *>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

void type_into(QWidget &window, const QString &field, const QString &text)
{
    auto *edit = child<QLineEdit>(window, field);
    edit->clear();
    QTest::keyClicks(edit, text);
}

void click_save(QWidget &window)
{
    QTest::mouseClick(child<QPushButton>(window, QStringLiteral("primaryButton")), Qt::LeftButton);
}

} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    std::unique_ptr<LoggingManager> log_;
    std::unique_ptr<QtSettingsStore> unused_store_;

    QString log_path() const { return log_->get_log_file_path(); }
    qint64 log_size() const { return QFileInfo(log_path()).size(); }
    QStringList log_since(qint64 offset) const { return test::read_log_records(log_path(), offset); }

    // Settings the window accepts as they are: an account and an existing folder.
    SyncSettings valid_settings() const
    {
        SyncSettings settings;
        settings.username = QStringLiteral("alice");
        settings.password = QStringLiteral("secret");
        settings.api_url = QStringLiteral("https://cloud.example.com");
        settings.local_path = dir_.filePath(QStringLiteral("storage"));
        settings.sync_interval = 15;
        return settings;
    }

    RecordingPresenter presenter_with(const SyncSettings &stored)
    {
        RecordingPresenter presenter(*unused_store_);
        presenter.stored = stored;
        return presenter;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        log_ = std::make_unique<LoggingManager>(QStringLiteral("nolvar_sync"), dir_.filePath(QStringLiteral("logs")));
        // The presenters of these tests never reach the store.
        unused_store_ = std::make_unique<QtSettingsStore>(dir_.filePath(QStringLiteral("unused.ini")),
                                                          QSettings::IniFormat, QStringLiteral("NOLVAR-test/unused"));
    }

    void metrics_follow_the_screen_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<double>("dpi");
        QTest::addColumn<double>("ui_scale");
        QTest::addColumn<int>("margin_h");
        QTest::addColumn<int>("margin_v");
        QTest::addColumn<int>("section_spacing");
        QTest::addColumn<QSize>("preferred");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("full HD at 96 dpi: scale 1")
            << QSize(1920, 1080) << 96.0 << 1.0 << 22 << 18 << 14 << QSize(530, 540) << QSize(530, 540);
        QTest::newRow("full HD at 120 dpi: halves round to even")
            << QSize(1920, 1080) << 120.0 << 1.25 << 28 << 22 << 18 << QSize(662, 675) << QSize(662, 648);
        QTest::newRow("1280x720 at 96 dpi: geometry scale clamps to 0.85")
            << QSize(1280, 720) << 96.0 << 0.85 << 19 << 15 << 12 << QSize(450, 459) << QSize(450, 432);
        QTest::newRow("small screen: the window keeps its floor sizes")
            << QSize(600, 400) << 96.0 << 0.85 << 19 << 15 << 12 << QSize(450, 420) << QSize(450, 380);
        QTest::newRow("4K at 192 dpi: scale capped at 1.45")
            << QSize(3840, 2160) << 192.0 << 1.45 << 32 << 26 << 20 << QSize(768, 783) << QSize(768, 783);
    }

    void metrics_follow_the_screen()
    {
        QFETCH(QSize, available);
        QFETCH(double, dpi);
        QFETCH(double, ui_scale);
        QFETCH(int, margin_h);
        QFETCH(int, margin_v);
        QFETCH(int, section_spacing);
        QFETCH(QSize, preferred);
        QFETCH(QSize, minimum);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        const SettingsWindowMetrics metrics = SettingsWindowMetrics::compute(QRect(QPoint(0, 0), available), dpi, font);
        QCOMPARE(metrics.ui_scale, ui_scale);
        QCOMPARE(metrics.margin_h, margin_h);
        QCOMPARE(metrics.margin_v, margin_v);
        QCOMPARE(metrics.section_spacing, section_spacing);
        QCOMPARE(metrics.preferred_size, preferred);
        QCOMPARE(metrics.minimum_size, minimum);
    }

    // The label column fits the longest row label within its bounds, and controls grow with the font.
    void metrics_follow_the_font_data()
    {
        QTest::addColumn<int>("pixel_size");
        QTest::addColumn<int>("label_width");
        QTest::addColumn<bool>("control_height_from_font");
        QTest::newRow("tiny font: the column keeps its minimum") << 4 << 96 << false;
        QTest::newRow("huge font: the column stops at its maximum") << 40 << 160 << true;
    }

    void metrics_follow_the_font()
    {
        QFETCH(int, pixel_size);
        QFETCH(int, label_width);
        QFETCH(bool, control_height_from_font);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(pixel_size);
        const SettingsWindowMetrics metrics = SettingsWindowMetrics::compute(QRect(0, 0, 1920, 1080), 96.0, font);
        QCOMPARE(metrics.label_width, label_width);
        QCOMPARE(metrics.control_height, control_height_from_font ? QFontMetrics(font).height() + 12 : 28);
    }

    // The window takes its sizes from the primary screen and its own font.
    void window_is_sized_for_its_screen()
    {
        RecordingPresenter presenter = presenter_with(valid_settings());
        SettingsWindow window(presenter);
        const QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const SettingsWindowMetrics expected =
            SettingsWindowMetrics::compute(screen->availableGeometry(), screen->logicalDotsPerInch(), window.font());
        QCOMPARE(window.minimumSize(), expected.minimum_size);
        // Taller than preferred when the sections need it, up to what the screen allows; beyond
        // that they scroll.
        QCOMPARE(window.width(), expected.preferred_size.width());
        QVERIFY(window.height() >= expected.preferred_size.height());
        QVERIFY(window.height() <= expected.maximum_size.height());
        QCOMPARE(window.windowTitle(), QStringLiteral("Settings"));
        QVERIFY(window.windowFlags().testFlag(Qt::Window));
        QCOMPARE(window.layout()->contentsMargins(),
                 QMargins(expected.margin_h, expected.margin_v, expected.margin_h, expected.margin_v));
        QCOMPARE(child<QLineEdit>(window, QStringLiteral("api_url_input"))->height(), expected.control_height);
        QCOMPARE(child<QPushButton>(window, QStringLiteral("browse_button"))->width(), expected.small_button_width);
        QCOMPARE(child<QPushButton>(window, QStringLiteral("primaryButton"))->minimumWidth(),
                 expected.save_button_min_width);
        // Every widget of the schema is the window's own.
        for (const ComponentSpec &spec : settings_schema().components) {
            const QString name = spec.id == u"save_button" ? QStringLiteral("primaryButton") : spec.id;
            QVERIFY2(child<QWidget>(window, name)->window() == &window, qPrintable(name));
        }
    }

    void loading_fills_the_fields_within_range_data()
    {
        QTest::addColumn<int>("storage_type");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("shown_interval");
        QTest::newRow("stored values in range") << 0 << 45 << 45;
        QTest::newRow("storage type 2 selects the local folder") << 2 << 30 << 30;
        QTest::newRow("storage type -1 selects the local folder") << -1 << 30 << 30;
        QTest::newRow("interval 0 shows 1") << 0 << 0 << 1;
        QTest::newRow("interval 5000 shows 1440") << 0 << 5000 << 1440;
    }

    void loading_fills_the_fields_within_range()
    {
        QFETCH(int, storage_type);
        QFETCH(int, interval);
        QFETCH(int, shown_interval);
        SyncSettings stored = valid_settings();
        stored.storage_type = storage_type;
        stored.sync_interval = interval;
        stored.network_path = QStringLiteral("//server/share");
        stored.cloud_site = QStringLiteral("https://contoso.example/sites/p");
        stored.cloud_library = QStringLiteral("Documents");
        RecordingPresenter presenter = presenter_with(stored);
        SettingsWindow window(presenter);

        auto *selector = child<QComboBox>(window, QStringLiteral("storage_selector"));
        QCOMPARE(selector->currentText(), QStringLiteral("Local Filesystem"));
        QCOMPARE(child<QStackedWidget>(window, QStringLiteral("storage_stack"))->currentIndex(), 0);
        QCOMPARE(child<QSpinBox>(window, QStringLiteral("sync_interval_input"))->value(), shown_interval);
        QCOMPARE(child<QLineEdit>(window, QStringLiteral("username_input"))->text(), stored.username);
        QCOMPARE(child<QLineEdit>(window, QStringLiteral("password_input"))->echoMode(), QLineEdit::Password);
        QCOMPARE(child<QLineEdit>(window, QStringLiteral("local_path_input"))->text(), stored.local_path);
        QCOMPARE(child<QLineEdit>(window, QStringLiteral("network_path_input"))->text(), stored.network_path);
        QCOMPARE(child<QLineEdit>(window, QStringLiteral("cloud_site_input"))->text(), stored.cloud_site);
        QCOMPARE(child<QLineEdit>(window, QStringLiteral("cloud_library_input"))->text(), stored.cloud_library);
    }

    // Saved settings that cannot be read leave an empty window that says why.
    void unreadable_settings_open_an_empty_window()
    {
        class FailingLoad : public RecordingPresenter {
        public:
            using RecordingPresenter::RecordingPresenter;
            SyncSettings load() override
            {
                throw CredentialStoreError(QStringLiteral("No credential store available"));
            }
        };
        FailingLoad presenter(*unused_store_);
        SettingsWindow window(presenter);
        QVERIFY(window.status_text().contains(QStringLiteral("No credential store available")));
        QVERIFY(child<QLineEdit>(window, QStringLiteral("username_input"))->text().isEmpty());
    }

    // Typed values are saved as typed; without a refresh callback the window closes right away.
    void save_stores_the_fields_and_closes()
    {
        RecordingPresenter presenter = presenter_with(SyncSettings{});
        SettingsWindow window(presenter);
        window.show();
        const qint64 offset = log_size();
        type_into(window, QStringLiteral("username_input"), QStringLiteral(" bob "));
        type_into(window, QStringLiteral("password_input"), QStringLiteral("p w"));
        type_into(window, QStringLiteral("api_url_input"), QStringLiteral("http://127.0.0.1:9"));
        const QString folder = dir_.filePath(QStringLiteral("created/on/save"));
        type_into(window, QStringLiteral("local_path_input"), folder);
        auto *interval = child<QSpinBox>(window, QStringLiteral("sync_interval_input"));
        interval->setValue(7);
        // Typed as a user would: what is not a digit never gets in.
        auto *limit = child<QSpinBox>(window, QStringLiteral("download_limit_input"));
        limit->setFocus();
        limit->selectAll();
        QTest::keyClicks(limit, QStringLiteral("20k48"));
        click_save(window);

        QCOMPARE(presenter.saves, 1);
        QCOMPARE(presenter.stored.username, QStringLiteral(" bob "));
        QCOMPARE(presenter.stored.password, QStringLiteral("p w"));
        QCOMPARE(presenter.stored.api_url, QStringLiteral("http://127.0.0.1:9"));
        QCOMPARE(presenter.stored.local_path, folder);
        QCOMPARE(presenter.stored.sync_interval, 7);
        QCOMPARE(presenter.stored.download_limit_kib, 2048);
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!window.isVisible());
        const QStringList records = log_since(offset);
        QVERIFY(records.filter(QStringLiteral("Settings save diagnostics: presenter.save took ")).size() == 1);
        QVERIFY(records.filter(QStringLiteral("Settings save diagnostics: total click-to-close took ")).size() == 1);
    }

    // A refused value is marked at its field; nothing is saved, the window stays, and the marks go
    // once the values are put right.
    void refused_values_are_marked_and_not_saved()
    {
        RecordingPresenter presenter = presenter_with(valid_settings());
        int refreshes = 0;
        SettingsWindow window(presenter, std::nullopt, [&](const SyncSettings &s) {
            ++refreshes;
            return s;
        });
        window.show();
        type_into(window, QStringLiteral("username_input"), QStringLiteral("   "));
        type_into(window, QStringLiteral("api_url_input"), QStringLiteral("https://cloud.example.com/?tenant=2"));
        type_into(window, QStringLiteral("local_path_input"), QStringLiteral("relative/folder"));
        click_save(window);

        QCOMPARE(presenter.saves, 0);
        QCOMPARE(refreshes, 0);
        QVERIFY(window.isVisible());
        QVERIFY(!window.problem_text(SettingsProblem::Field::Username).isEmpty());
        QVERIFY(window.problem_text(SettingsProblem::Field::Password).isEmpty());
        QVERIFY(!window.problem_text(SettingsProblem::Field::ApiUrl).isEmpty());
        QVERIFY(!window.problem_text(SettingsProblem::Field::LocalPath).isEmpty());
        QVERIFY(!window.status_text().isEmpty());
        QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("relative/folder"))));

        type_into(window, QStringLiteral("username_input"), QStringLiteral("alice"));
        type_into(window, QStringLiteral("api_url_input"), QStringLiteral("https://cloud.example.com"));
        type_into(window, QStringLiteral("local_path_input"), dir_.filePath(QStringLiteral("storage")));
        click_save(window);
        QCOMPARE(presenter.saves, 1);
        QVERIFY(window.status_text().isEmpty());
        QVERIFY(window.problem_text(SettingsProblem::Field::Username).isEmpty());
        QTRY_VERIFY(!window.isVisible());
    }

    // A risky address is pointed out under the Host field while it is typed, and does not stop the
    // save; an address with a password in it is refused at its field, and a refused save leaves
    // the storage folder uncreated.
    void risky_addresses_are_warned_about_or_refused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("refused");
        QTest::newRow("https to a named host") << QStringLiteral("https://cloud.example.com") << false << false;
        QTest::newRow("http to the loopback address") << QStringLiteral("http://127.0.0.1:9") << false << false;
        QTest::newRow("http to a named host") << QStringLiteral("http://cloud.example.com") << true << false;
        QTest::newRow("password in the address")
            << QStringLiteral("https://bob:hunter2@cloud.example.com") << false << true;
    }

    void risky_addresses_are_warned_about_or_refused()
    {
        QFETCH(QString, address);
        QFETCH(bool, warned);
        QFETCH(bool, refused);
        RecordingPresenter presenter = presenter_with(valid_settings());
        SettingsWindow window(presenter);
        window.show();
        const QString folder =
            dir_.filePath(QStringLiteral("risky/%1").arg(QString::fromUtf8(QTest::currentDataTag())));
        type_into(window, QStringLiteral("local_path_input"), folder);
        type_into(window, QStringLiteral("api_url_input"), address);
        QCOMPARE(!window.address_warning_text().isEmpty(), warned);
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("fieldWarning"))->isVisibleTo(&window), warned);
        click_save(window);

        QCOMPARE(presenter.saves, refused ? 0 : 1);
        QCOMPARE(!window.problem_text(SettingsProblem::Field::ApiUrl).isEmpty(), refused);
        QVERIFY(!window.problem_text(SettingsProblem::Field::ApiUrl).contains(QStringLiteral("hunter2")));
        QCOMPARE(QFileInfo(folder).isDir(), !refused);
        QCOMPARE(window.isVisible(), refused);
    }

    // A save the store refuses is shown in the window; no refresh starts and Save stays usable.
    void failed_save_is_shown_and_logged_data()
    {
        QTest::addColumn<bool>("unwritable_settings_file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no usable credential store") << false << QStringLiteral("No credential store available");
        QTest::newRow("settings file cannot be written") << true << QStringLiteral("could not be written");
    }

    void failed_save_is_shown_and_logged()
    {
        QFETCH(bool, unwritable_settings_file);
        QFETCH(QString, reason);
        // The real store, over a settings file below a plain file: no write can succeed there.
        QtSettingsStore unwritable(dir_.filePath(QStringLiteral("not-a-folder.ini/settings.ini")), QSettings::IniFormat,
                                   QStringLiteral("NOLVAR-test/unreachable"));
        QFile(dir_.filePath(QStringLiteral("not-a-folder.ini"))).open(QIODevice::WriteOnly);
        RecordingPresenter recording = presenter_with(SyncSettings{});
        recording.save_failure = QStringLiteral("No credential store available");
        SettingsPresenter real(unwritable);
        SettingsPresenter &presenter = unwritable_settings_file ? real : static_cast<SettingsPresenter &>(recording);

        int refreshes = 0;
        SettingsWindow window(presenter, std::nullopt, [&](const SyncSettings &s) {
            ++refreshes;
            return s;
        });
        window.show();
        type_into(window, QStringLiteral("username_input"), QStringLiteral("alice"));
        type_into(window, QStringLiteral("password_input"), QStringLiteral("secret"));
        type_into(window, QStringLiteral("local_path_input"), dir_.filePath(QStringLiteral("storage")));
        const qint64 offset = log_size();
        click_save(window);

        QVERIFY2(window.status_text().contains(reason), qPrintable(window.status_text()));
        QVERIFY(window.isVisible());
        QCOMPARE(refreshes, 0);
        QVERIFY(child<QPushButton>(window, QStringLiteral("primaryButton"))->isEnabled());
        QCOMPARE(child<QLineEdit>(window, QStringLiteral("username_input"))->text(), QStringLiteral("alice"));
        const QStringList records = log_since(offset);
        const QStringList errors = records.filter(QStringLiteral("ERROR | Settings save failed"));
        QCOMPARE(errors.size(), 1);
        // The exception's type and message follow the record.
        QVERIFY(records.join(u'\n').contains(reason));
        QVERIFY(!records.join(u'\n').contains(QStringLiteral("secret")));
    }

    // The refresh runs on a worker; its result reaches on_save_done on the UI thread, then the
    // window closes, and each step's time is logged in order.
    void refresh_result_reaches_on_save_done()
    {
        RecordingPresenter presenter = presenter_with(valid_settings());
        std::atomic<bool> refreshed_on_ui_thread = true;
        std::optional<SyncSettings> done_with;
        bool done_on_ui_thread = false;
        SettingsWindow window(
            presenter, std::nullopt,
            [&](const SyncSettings &saved) {
                refreshed_on_ui_thread = QThread::currentThread() == qApp->thread();
                SyncSettings applied = saved;
                applied.sync_interval = 99;
                return applied;
            },
            [&](const SyncSettings &applied) {
                done_on_ui_thread = QThread::currentThread() == qApp->thread();
                done_with = applied;
            });
        window.show();
        const qint64 offset = log_size();
        click_save(window);
        QTRY_VERIFY(!window.isVisible());

        QVERIFY(!refreshed_on_ui_thread);
        QVERIFY(done_on_ui_thread);
        QVERIFY(done_with.has_value());
        QCOMPARE(done_with->sync_interval, 99);
        auto *save = child<QPushButton>(window, QStringLiteral("primaryButton"));
        QVERIFY(save->isEnabled());
        QCOMPARE(save->text(), QStringLiteral("Save"));
        const QString records = log_since(offset).join(u'\n');
        qsizetype at = 0;
        for (const QString &line :
             {QStringLiteral("presenter.save took "), QStringLiteral("on_save callback took "),
              QStringLiteral("on_save_done callback took "), QStringLiteral("total click-to-close took ")}) {
            const qsizetype found = records.indexOf(QStringLiteral("Settings save diagnostics: ") + line, at);
            QVERIFY2(found >= 0, qPrintable(line));
            at = found;
        }
        QTRY_VERIFY(!window.is_refreshing());
    }

    // While a slow refresh runs the window keeps painting and answering; a second click finds the
    // button disabled and starts nothing.
    void slow_refresh_keeps_the_window_answering()
    {
        RecordingPresenter presenter = presenter_with(valid_settings());
        std::atomic<int> refreshes = 0;
        std::binary_semaphore release(0);
        SettingsWindow window(presenter, std::nullopt, [&](const SyncSettings &s) {
            ++refreshes;
            // Held for up to 2 s, or until the test lets it go.
            release.try_acquire_for(std::chrono::seconds(2));
            return s;
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *save = child<QPushButton>(window, QStringLiteral("primaryButton"));
        click_save(window);
        QCOMPARE(save->text(), QStringLiteral("Saving..."));
        QVERIFY(!save->isEnabled());
        click_save(window);
        window.save_settings(); // even a Save that gets past the button starts no second refresh

        nolvar::test::PaintCounter counter;
        window.installEventFilter(&counter);
        window.update();
        QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 1000);
        auto *username = child<QLineEdit>(window, QStringLiteral("username_input"));
        username->end(false);
        QTest::keyClicks(username, QStringLiteral("-typed"));
        QCOMPARE(username->text(), QStringLiteral("alice-typed"));
        QVERIFY(window.is_refreshing());
        QVERIFY(window.isVisible());

        release.release();
        QTRY_VERIFY(!window.isVisible());
        QTRY_VERIFY(!window.is_refreshing());
        QCOMPARE(refreshes.load(), 1);
        QCOMPARE(save->text(), QStringLiteral("Save"));
    }

    // A refresh that fails leaves the window open, Save usable again, the values stored and the
    // reason on screen; the next Save clears it.
    void failed_refresh_is_shown_in_the_window()
    {
        RecordingPresenter presenter = presenter_with(valid_settings());
        bool fail = true;
        int done = 0;
        SettingsWindow window(
            presenter, std::nullopt,
            [&](const SyncSettings &s) {
                if (fail)
                    throw std::runtime_error("Signing in to https://cloud.example.com failed: refused");
                return s;
            },
            [&](const SyncSettings &) { ++done; });
        window.show();
        type_into(window, QStringLiteral("username_input"), QStringLiteral("carol"));
        const qint64 offset = log_size();
        click_save(window);
        auto *save = child<QPushButton>(window, QStringLiteral("primaryButton"));
        QTRY_VERIFY(!window.is_refreshing());

        QVERIFY(window.isVisible());
        QVERIFY(save->isEnabled());
        QCOMPARE(save->text(), QStringLiteral("Save"));
        QCOMPARE(presenter.stored.username, QStringLiteral("carol"));
        QCOMPARE(done, 0);
        QVERIFY2(window.status_text().contains(QStringLiteral("failed: refused")), qPrintable(window.status_text()));
        QCOMPARE(child<QLineEdit>(window, QStringLiteral("username_input"))->text(), QStringLiteral("carol"));
        QCOMPARE(log_since(offset)
                     .filter(QStringLiteral("ERROR | Settings save diagnostics: on_save callback failed after "))
                     .size(),
                 1);

        fail = false;
        click_save(window);
        QVERIFY(window.status_text().isEmpty());
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(done, 1);
    }

    // Closing without saving drops what was typed: the window opens again on the saved values,
    // without reading the store again (the credential store is never read on the UI thread here).
    // After a Save the saved values are what it opens on.
    void closing_without_saving_shows_the_saved_values()
    {
        RecordingPresenter presenter = presenter_with(valid_settings());
        SettingsWindow window(presenter);
        window.show();
        const QString saved = child<QLineEdit>(window, QStringLiteral("api_url_input"))->text();
        type_into(window, QStringLiteral("api_url_input"), QStringLiteral("https://edited.example.com"));
        QTest::keyClick(child<QLineEdit>(window, QStringLiteral("api_url_input")), Qt::Key_Escape);
        QVERIFY(!window.isVisible());
        window.show();
        QCOMPARE(child<QLineEdit>(window, QStringLiteral("api_url_input"))->text(), saved);
        QCOMPARE(presenter.loads, 1);
        QCOMPARE(presenter.saves, 0);

        // Enter in a field presses Save; the saved value is what the window shows from now on.
        type_into(window, QStringLiteral("api_url_input"), QStringLiteral("https://edited.example.com"));
        QTest::keyClick(child<QLineEdit>(window, QStringLiteral("api_url_input")), Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return presenter.saves == 1 && !window.is_refreshing(); }));
        window.close();
        window.show();
        QCOMPARE(child<QLineEdit>(window, QStringLiteral("api_url_input"))->text(),
                 QStringLiteral("https://edited.example.com"));
    }

    // A typed interval out of range is refused with a message beside the field, not silently cut.
    void out_of_range_interval_is_refused_visibly()
    {
        RecordingPresenter presenter = presenter_with(valid_settings());
        SettingsWindow window(presenter);
        window.show();
        auto *interval = child<QSpinBox>(window, QStringLiteral("sync_interval_input"));
        interval->setFocus();
        interval->selectAll();
        QTest::keyClicks(interval, QStringLiteral("5000"));
        QCOMPARE(interval->value(), 500);
        QCOMPARE(window.problem_text(SettingsProblem::Field::SyncInterval),
                 QStringLiteral("Sync Interval takes 1 to 1440; 5000 is out of range."));
        // The next accepted change clears it.
        QTest::keyClick(interval, Qt::Key_Backspace);
        QCOMPARE(interval->value(), 50);
        QCOMPARE(window.problem_text(SettingsProblem::Field::SyncInterval), QString());
    }

    // Keyboard users reach every control in reading order, and each has a name.
    void controls_have_names_and_reading_order()
    {
        RecordingPresenter presenter = presenter_with(valid_settings());
        SettingsWindow window(presenter);
        window.show();
        const QStringList order{QStringLiteral("username_input"),
                                QStringLiteral("password_input"),
                                QStringLiteral("api_url_input"),
                                QStringLiteral("storage_selector"),
                                QStringLiteral("local_path_input"),
                                QStringLiteral("browse_button"),
                                QStringLiteral("sync_interval_input"),
                                QStringLiteral("download_limit_input"),
                                QStringLiteral("trusted_certificates_input"),
                                QStringLiteral("trusted_certificates_browse_button"),
                                QStringLiteral("proxy_selector"),
                                QStringLiteral("primaryButton")};
        QWidget *current = child<QWidget>(window, order.first());
        for (qsizetype i = 1; i < order.size(); ++i) {
            QWidget *next = current->nextInFocusChain();
            // The spin box hands its focus to its own line edit; Tab passes over disabled fields.
            while (next != &window && (!next->isVisibleTo(&window) || !(next->focusPolicy() & Qt::TabFocus) ||
                                       !next->isEnabled() || qobject_cast<QAbstractSpinBox *>(next->parentWidget())))
                next = next->nextInFocusChain();
            QCOMPARE(next->objectName(), order.at(i));
            current = next;
        }
        for (const QString &name : order) {
            auto *widget = child<QWidget>(window, name);
            auto *button = qobject_cast<QPushButton *>(widget);
            QVERIFY2(!widget->accessibleName().isEmpty() || (button && !button->text().isEmpty()), qPrintable(name));
        }
        auto *limit = child<QSpinBox>(window, QStringLiteral("download_limit_input"));
        QCOMPARE(limit->accessibleName(), QStringLiteral("Download limit"));
        QCOMPARE(child<QLabel>(window, QStringLiteral("download_limit_hint"))->text(),
                 QStringLiteral("KiB/s (0 = unlimited)"));
        QVERIFY(child<QLabel>(window, QStringLiteral("download_limit_hint"))->isVisible());
        QCOMPARE(limit->minimum(), 0);
        QCOMPARE(limit->maximum(), 10000000);
    }

    // The Network section: the manual proxy's fields take input only when "Manual" is chosen, come
    // after the selector in reading order, and what is chosen there is saved; a certificates file
    // without a PEM certificate is refused at its field and nothing is saved.
    void network_section_saves_the_proxy_and_refuses_a_file_without_certificates()
    {
        RecordingPresenter presenter = presenter_with(valid_settings());
        SettingsWindow window(presenter);
        window.show();
        auto *selector = child<QComboBox>(window, QStringLiteral("proxy_selector"));
        auto *address = child<QLineEdit>(window, QStringLiteral("proxy_url_input"));
        QCOMPARE(selector->currentText(), QStringLiteral("System default"));
        QVERIFY(!address->isEnabled());
        selector->setCurrentIndex(selector->findText(QStringLiteral("Manual")));
        QVERIFY(address->isEnabled());
        QCOMPARE(address->nextInFocusChain()->objectName(), QStringLiteral("proxy_username_input"));
        for (const char *name : {"trusted_certificates_input", "proxy_selector", "proxy_url_input",
                                 "proxy_username_input", "proxy_password_input"})
            QVERIFY2(!child<QWidget>(window, QString::fromLatin1(name))->accessibleName().isEmpty(), name);
        QCOMPARE(child<QWidget>(window, QStringLiteral("trusted_certificates_input"))->accessibleName(),
                 QStringLiteral("Trusted certificates"));

        const QString notes = dir_.filePath(QStringLiteral("notes.pem"));
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("these are not certificates\n");
        file.close();
        type_into(window, QStringLiteral("trusted_certificates_input"), notes);
        type_into(window, QStringLiteral("proxy_url_input"), QStringLiteral("http://proxy.example.com:3128"));
        type_into(window, QStringLiteral("proxy_username_input"), QStringLiteral("carol"));
        type_into(window, QStringLiteral("proxy_password_input"), QStringLiteral("proxy pw"));
        click_save(window);
        QCOMPARE(presenter.saves, 0);
        QVERIFY2(window.problem_text(SettingsProblem::Field::TrustedCertificates)
                     .contains(QStringLiteral("holds no PEM certificate")),
                 qPrintable(window.problem_text(SettingsProblem::Field::TrustedCertificates)));
        QVERIFY(window.isVisible());

        type_into(window, QStringLiteral("trusted_certificates_input"), QString());
        click_save(window);
        QCOMPARE(presenter.saves, 1);
        QCOMPARE(presenter.stored.network.proxy_mode, ProxyMode::Manual);
        QCOMPARE(presenter.stored.network.proxy_url, QStringLiteral("http://proxy.example.com:3128"));
        QCOMPARE(presenter.stored.network.proxy_username, QStringLiteral("carol"));
        QCOMPARE(presenter.stored.network.proxy_password, QStringLiteral("proxy pw"));
        QCOMPARE(presenter.stored.network.trusted_certificates_file, QString());
    }

    // The interval's frame is drawn in the accent while hovered or focused, else in the border colour.
    void spin_box_frame_colour_follows_its_state_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("accent");
        QTest::newRow("idle") << int(QStyle::State_Enabled) << false;
        QTest::newRow("mouse over") << int(QStyle::State_Enabled | QStyle::State_MouseOver) << true;
        QTest::newRow("focused") << int(QStyle::State_Enabled | QStyle::State_HasFocus) << true;
    }

    void spin_box_frame_colour_follows_its_state()
    {
        QFETCH(int, state);
        QFETCH(bool, accent);
        AccentSpinBoxStyle style(nullptr, QColor(0x80, 0x18, 0x35), QColor(0x42, 0x47, 0x54), 6);
        QStyleOptionSpinBox option;
        option.state = QStyle::State(state);
        QCOMPARE(style.frame_color(&option, nullptr), accent ? QColor(0x80, 0x18, 0x35) : QColor(0x42, 0x47, 0x54));

        RecordingPresenter presenter = presenter_with(valid_settings());
        SettingsWindow window(presenter);
        QVERIFY(child<QSpinBox>(window, QStringLiteral("sync_interval_input"))->findChild<AccentSpinBoxStyle *>());
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
