/*
 * Tests the settings store, which keeps sync settings in an INI or native QSettings file and
 * passwords in a credential store under a per-store service name. The tests cover round trips,
 * moving a legacy plain-text password, the kept-password cache and its clock, all-or-nothing saves
 * with rollback, cleaning of the history sync policy on load and save, and concurrent use from
 * several threads. init() gives every test and data row a fresh settings file and service, so no
 * entry carries over between rows. main() has two roles: with the flag and a path it runs
 * run_without_credential_store as a child process; otherwise it runs the test class, whose
 * absent_credential_store_reports_clear_error starts that child and checks its output and files.
 */
#include "helpers/logger.h"
#include "ui/client_mvp/presenter/data_sources/credential_store.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/data_sources/settings_keys.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace nolvar;

namespace nolvar {
// Readable QCOMPARE failures; the record's own printer hides the password.
char *toString(const SyncSettings &settings)
{
    // QTest finds this overload by argument-dependent lookup because it sits in the record's own
    // namespace; QDebug writes the record's printed form into the string.
    QString text;
    QDebug(&text) << settings;
    // QTest::toString hands back a new[] buffer, which QTest frees after printing the failed
    // comparison.
    return QTest::toString(text);
}
} // namespace nolvar

namespace {

// The test binary runs itself with this argument, in a session without any credential store.
constexpr char kNoCredentialStoreFlag[] = "--run-without-credential-store";

// Secrets the process without a credential store is given; none may land in any file.
const QString kTypedWithoutUser = QStringLiteral("typed-without-user-5F2A");
// Given together with a user name, so storing it must fail; it must appear in no file.
const QString kUnstorableSecret = QStringLiteral("unstorable-secret-9C1E");
// Written straight into the file under the legacy key, so it is the one secret expected to remain
// in the file after the child's failed move.
const QString kLegacySecret = QStringLiteral("legacy-plain-text-7D3B");

// Opens the file directly, bypassing the store, to plant or check raw keys; the pointer lets a
// caller end the handle's life, and with it flush its writes, before a store reads the file.
std::unique_ptr<QSettings> open_raw(const QString &file)
{
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// Gives an empty string when the file cannot be opened, so a missing file reads as holding no
// secret.
QString read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Builds the map load_history_sync_policy returns, keyed by the history_policy names;
// policy_record({}, "all", 3, false, "") is the default seen on a first run.
QVariantMap policy_record(const QStringList &ids, const QString &policy, int last_n, bool delete_older,
                          const QString &updated_after)
{
    return {{history_policy::kSelectedProjectIds, ids},
            {history_policy::kVersionPolicy, policy},
            {history_policy::kLastNVersions, last_n},
            {history_policy::kDeleteOlderVersions, delete_older},
            {history_policy::kUpdatedAfterTimeUtc, updated_after}};
}

// Runs in a child process whose D-Bus session address leads nowhere. Prints one line per step
// and exits 0 only when every step behaved: no credential store needed without a user name,
// a CredentialStoreError for everything else.
int run_without_credential_store(const QString &settings_file)
{
    // The parent reads stdout and stderr together and looks for the "save: " and "load: " lines.
    QTextStream out(stdout);
    {
        // All or nothing: the password goes first, so its failure leaves no settings behind.
        QtSettingsStore atomic(settings_file + QStringLiteral(".atomic"), QSettings::IniFormat,
                               QStringLiteral("NOLVAR-test/absent"));
        // A user name makes the password need the credential store, which this process cannot
        // reach.
        SyncSettings settings;
        settings.username = QStringLiteral("alice");
        settings.password = kUnstorableSecret;
        try {
            // A CredentialStoreError is expected; reaching the next line means the save succeeded
            // without a credential store, so the child exits with 3 at once.
            atomic.save_all_or_nothing(settings, QtSettingsStore::PasswordChange::Store);
            out << "save all or nothing: no error\n";
            return 3;
        } catch (const CredentialStoreError &) {
        }
        // The settings file must not exist after the failed save: the password's failure has to
        // stop the settings write.
        if (QFile::exists(settings_file + QStringLiteral(".atomic"))) {
            out << "save all or nothing: the settings were written\n";
            return 3;
        }
    }
    // A second store, on the file the parent inspects afterwards, for the remaining steps.
    QtSettingsStore store(settings_file, QSettings::IniFormat, QStringLiteral("NOLVAR-test/absent"));
    // Counts the steps that did not behave; any count above zero becomes exit code 3.
    int failures = 0;

    // Runs one step and expects exactly a CredentialStoreError; success or any other
    // std::exception counts as a failure. Each outcome prints one line that names the step.
    const auto expect_credential_error = [&](const char *step, const std::function<void()> &action) {
        try {
            action();
            out << step << ": no error\n";
            ++failures;
        } catch (const CredentialStoreError &error) {
            // The parent matches this message against the clear error text.
            out << step << ": " << error.message() << '\n';
        } catch (const std::exception &error) {
            out << step << ": wrong error type: " << error.what() << '\n';
            ++failures;
        }
    };

    // Without a user name the password has no account to go under, so save and load must not need
    // the credential store; any exception here counts as a failure.
    try {
        SyncSettings without_user;
        without_user.password = kTypedWithoutUser;
        store.save(without_user);
        store.load();
        out << "without user name: ok\n";
    } catch (const std::exception &error) {
        out << "without user name: " << error.what() << '\n';
        ++failures;
    }

    // local_path is not secret; the parent later finds "/data/alice" in the file, which shows the
    // non-secret part of the plain save was written although the password was not.
    SyncSettings settings;
    settings.username = QStringLiteral("alice");
    settings.password = kUnstorableSecret;
    settings.local_path = QStringLiteral("/data/alice");
    expect_credential_error("save", [&] { store.save(settings); });

    // Plants a legacy plain-text password so that load tries to move it into the credential store;
    // that move fails, and the parent checks the plain copy is still there.
    open_raw(settings_file)->setValue(settings_keys::kLegacyPassword.name, kLegacySecret);
    expect_credential_error("load", [&] { store.load(); });
    // A save over the legacy key must fail the same way and leave the legacy copy in place.
    expect_credential_error("save over legacy", [&] { store.save(settings); });

    // Flushes the buffered lines to the pipe before the process returns.
    out.flush();
    return failures == 0 ? 0 : 3;
}

} // namespace

// Each slot builds its stores with make_store() on the per-test file and service; raw() and
// keyring() reach the file and the credential store behind the store's back.
class TestSettingsStore : public QObject {
    Q_OBJECT

private:
    // Holds the logs, the numbered settings files and the redirected native settings for the whole
    // run.
    QTemporaryDir dir_;
    // Created once in initTestCase; save_logs_its_timing_without_the_password reads its file.
    std::unique_ptr<LoggingManager> log_;
    // Only grows, so each test and data row gets a settings-N.ini of its own.
    int fixture_counter_ = 0;
    QString settings_file_;
    // A new UUID per test, so passwords one row writes never show up in another row's reads.
    QString service_;

    // Each call makes a new store over the same file and service; comparing a new store's load
    // with what an earlier store saved checks what reached the file and the credential store, not
    // what one object kept in memory.
    std::unique_ptr<QtSettingsStore> make_store() const
    {
        return std::make_unique<QtSettingsStore>(settings_file_, QSettings::IniFormat, service_);
    }
    // Direct access to the credential store, as another keyring tool would have.
    CredentialStore keyring() const { return CredentialStore(service_); }
    // A second QSettings on the same file, for planting or checking raw keys.
    std::unique_ptr<QSettings> raw() const { return open_raw(settings_file_); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // The log folder lies inside dir_, so it is removed with the rest after the run.
        log_ = std::make_unique<LoggingManager>(QStringLiteral("nolvar_sync"), dir_.filePath(QStringLiteral("logs")));
        // The native store of the named-store test lands here, never in the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath(QStringLiteral("native")));

        // A throwaway service with a random name: writing one entry proves the Secret Service is
        // unlocked before any test relies on it.
        const CredentialStore probe(QStringLiteral("NOLVAR-test-probe/") + QUuid::createUuid().toString());
        try {
            probe.write_password(QStringLiteral("probe"), QStringLiteral("probe"));
        } catch (const CredentialStoreError &error) {
            QFAIL(qPrintable(QStringLiteral("These tests need an unlocked Secret Service; run them through "
                                            "scripts/test. ") +
                             error.message()));
        }
    }

    // Each test (and data row) gets a settings file and a credential-store service of its own.
    void init()
    {
        ++fixture_counter_;
        // Numbered from the counter, so settings-1.ini, settings-2.ini, ... stay distinct across
        // rows.
        settings_file_ = dir_.filePath(QStringLiteral("settings-%1.ini").arg(fixture_counter_));
        // The UUID in Id128 form makes the service unique without braces or dashes.
        service_ = QStringLiteral("NOLVAR-test-%1/NOLVAR Sync").arg(QUuid::createUuid().toString(QUuid::Id128));
    }

    void first_run_gives_defaults()
    {
        const auto store = make_store();
        SyncSettings expected;
        // A first run gives an empty record except for the default cloud address.
        expected.api_url = DEFAULT_NOLVAR_API_URL;
        QCOMPARE(store->load(), expected);
        // The default history policy: no selected projects, "all", 3 versions, no deletion and no
        // time.
        QCOMPARE(store->load_history_sync_policy(), policy_record({}, QStringLiteral("all"), 3, false, QString()));
        QVERIFY(DEFAULT_NOLVAR_API_URL.startsWith(QStringLiteral("https://")));
    }

    void saved_settings_load_back_exactly()
    {
        SyncSettings saved;
        // Leading and trailing blanks in the user name and password, and the trailing blank in
        // local_path, must come back untouched.
        saved.username = QStringLiteral(" alice@example.com ");
        saved.password = QStringLiteral(" Pa55 wörd ");
        saved.api_url = QString(); // saved empty, loads empty: the engine then picks the default
        saved.storage_type = 1;
        saved.local_path = QStringLiteral("/home/alice/sync ");
        // The backslashes of the network path must come back exactly as saved.
        saved.network_path = QStringLiteral("\\\\server\\share\\projects");
        saved.cloud_site = QStringLiteral("https://site.example.com/sites/eng");
        saved.cloud_library = QStringLiteral("Shared Documents");
        saved.sync_interval = 5;

        make_store()->save(saved);

        QCOMPARE(make_store()->load(), saved); // a fresh store, as after a restart
        // The keyring entry is under the user name as saved, blanks included.
        QCOMPARE(keyring().read_password(saved.username), std::optional<QString>(saved.password));
        // No part of the password may appear in the settings file.
        QVERIFY(!read_all(settings_file_).contains(QStringLiteral("Pa55")));
    }

    void store_names_decide_where_settings_live()
    {
        const QString organization = QStringLiteral("NOLVAR-test-org");
        const QString application = QStringLiteral("Sync Test App");
        // The application object's names must not matter.
        QCoreApplication::setOrganizationName(QStringLiteral("Elsewhere"));
        QCoreApplication::setApplicationName(QStringLiteral("Other App"));

        // With organization and application names, the store writes the native format under the
        // path set in initTestCase, and its service is "organization/application".
        QtSettingsStore store(organization, application);
        SyncSettings saved;
        saved.sync_interval = 17;
        store.save(saved);

        QCOMPARE(store.credential_service_name(), QStringLiteral("NOLVAR-test-org/Sync Test App"));
        const QString expected_file = dir_.filePath(QStringLiteral("native/NOLVAR-test-org/Sync Test App.conf"));
        QVERIFY2(read_all(expected_file).contains(QStringLiteral("sync_interval=17")), qPrintable(expected_file));
        // Nothing lands under the names the QCoreApplication was given.
        QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("native/Elsewhere"))));
        // A store built without arguments uses this service.
        QCOMPARE(QtSettingsStore().credential_service_name(), QStringLiteral("NOLVAR/NOLVAR Sync"));
    }

    void legacy_password_moves_into_credential_store()
    {
        {
            // The scope ends the raw handle, flushing its writes before the store opens the file.
            const auto stored = raw();
            stored->setValue(settings_keys::kUsername.name, QStringLiteral("alice"));
            stored->setValue(settings_keys::kLegacyPassword.name, QStringLiteral("legacy pw"));
        }

        // A load returns the legacy password and moves it: the keyring then holds it, and the key
        // and its text are gone from the file.
        QCOMPARE(make_store()->load().password, QStringLiteral("legacy pw"));

        QCOMPARE(keyring().read_password(QStringLiteral("alice")), std::optional<QString>(QStringLiteral("legacy pw")));
        QVERIFY(!raw()->contains(settings_keys::kLegacyPassword.name));
        QVERIFY(!read_all(settings_file_).contains(QStringLiteral("legacy pw")));
    }

    void stored_password_wins_and_legacy_waits_for_save()
    {
        // An entry already in the keyring for alice.
        keyring().write_password(QStringLiteral("alice"), QStringLiteral("current"));
        {
            const auto stored = raw();
            stored->setValue(settings_keys::kUsername.name, QStringLiteral("alice"));
            stored->setValue(settings_keys::kLegacyPassword.name, QStringLiteral("old"));
        }
        const auto store = make_store();

        const SyncSettings loaded = store->load();
        // The keyring's value wins over the legacy one, and the load leaves the legacy key in the
        // file.
        QCOMPARE(loaded.password, QStringLiteral("current"));
        QCOMPARE(raw()->value(settings_keys::kLegacyPassword.name).toString(), QStringLiteral("old"));

        // Only a save removes the legacy key, and it keeps the keyring's "current" rather than the
        // old text.
        store->save(loaded);
        QVERIFY(!raw()->contains(settings_keys::kLegacyPassword.name));
        QCOMPARE(keyring().read_password(QStringLiteral("alice")), std::optional<QString>(QStringLiteral("current")));
    }

    void new_user_name_keeps_old_entry()
    {
        const auto store = make_store();
        SyncSettings settings;
        settings.username = QStringLiteral("alice");
        settings.password = QStringLiteral("alice-pw");
        store->save(settings);
        settings.username = QStringLiteral("bob");
        settings.password = QStringLiteral("bob-pw");
        // Switching to bob writes bob's entry and leaves alice's untouched.
        store->save(settings);

        QCOMPARE(store->load(), settings);
        QCOMPARE(keyring().read_password(QStringLiteral("alice")), std::optional<QString>(QStringLiteral("alice-pw")));
    }

    void cleared_password_replaces_stored_one()
    {
        const auto store = make_store();
        SyncSettings settings;
        settings.username = QStringLiteral("alice");
        settings.password = QStringLiteral("old-pw");
        store->save(settings);
        settings.password.clear();
        // An empty password overwrites the entry with an empty value rather than removing it:
        // read_password gives an empty string, not nullopt.
        store->save(settings);

        QCOMPARE(store->load().password, QString());
        QCOMPARE(keyring().read_password(QStringLiteral("alice")), std::optional<QString>(QString()));
    }

    // The network settings come back as saved; the proxy's password lives in the credential store
    // under the proxy's own service and account, apart from the sign-in password of the same name,
    // never in the settings file.
    void network_settings_keep_the_proxy_password_apart()
    {
        SyncSettings saved;
        saved.username = QStringLiteral("alice");
        saved.password = QStringLiteral("sign-in-pw");
        saved.network.proxy_mode = ProxyMode::Manual;
        saved.network.proxy_url = QStringLiteral("http://proxy.example.com:3128");
        saved.network.proxy_username = QStringLiteral("alice");
        saved.network.proxy_password = QStringLiteral("Proxy-Secret-41");
        saved.network.trusted_certificates_file = QStringLiteral("/etc/company/root-ca.pem");
        make_store()->save(saved);

        QCOMPARE(make_store()->load(), saved);
        // The proxy entry lives under service_ plus PROXY_CREDENTIAL_SERVICE_SUFFIX; the next line
        // shows that suffix is " proxy". Both entries use the account "alice", yet each keeps its
        // own password.
        const CredentialStore proxy_keyring(service_ + PROXY_CREDENTIAL_SERVICE_SUFFIX);
        QCOMPARE(make_store()->proxy_credential_service_name(), service_ + QStringLiteral(" proxy"));
        QCOMPARE(proxy_keyring.read_password(QStringLiteral("alice")),
                 std::optional<QString>(QStringLiteral("Proxy-Secret-41")));
        QCOMPARE(keyring().read_password(QStringLiteral("alice")),
                 std::optional<QString>(QStringLiteral("sign-in-pw")));
        QVERIFY(!read_all(settings_file_).contains(QStringLiteral("Proxy-Secret-41")));
        // The mode is stored as lower-case text.
        QCOMPARE(raw()->value(settings_keys::kProxyMode.name).toString(), QStringLiteral("manual"));

        // Another choice keeps the manual proxy's values for later; an unknown stored mode reads as system.
        saved.network.proxy_mode = ProxyMode::None;
        make_store()->save(saved);
        QCOMPARE(make_store()->load().network, saved.network);
        // The capital letter and trailing blank keep "Manual " from matching "manual", so the
        // store treats it as unknown.
        raw()->setValue(settings_keys::kProxyMode.name, QStringLiteral("Manual "));
        QCOMPARE(make_store()->load().network.proxy_mode, ProxyMode::System);
    }

    // configure's save: the proxy's password is stored with the rest or not at all.
    void save_all_or_nothing_takes_the_proxy_password_along()
    {
        const auto store = make_store();
        SyncSettings settings;
        settings.network.proxy_mode = ProxyMode::Manual;
        settings.network.proxy_url = QStringLiteral("http://proxy:3128");
        settings.network.proxy_username = QStringLiteral("bob");
        settings.network.proxy_password = QStringLiteral("first");
        // The third argument asks to store the proxy password too.
        store->save_all_or_nothing(settings, QtSettingsStore::PasswordChange::Keep,
                                   QtSettingsStore::PasswordChange::Store);
        QCOMPARE(make_store()->load().network.proxy_password, QStringLiteral("first"));
        settings.network.proxy_password = QStringLiteral("not stored");
        // Without the third argument the new proxy password is not stored; the earlier "first"
        // stays.
        store->save_all_or_nothing(settings, QtSettingsStore::PasswordChange::Keep);
        QCOMPARE(make_store()->load().network.proxy_password, QStringLiteral("first"));
    }

    // The password is kept between loads, so that a sync a minute does not ask the credential store
    // each time; what may have changed it makes the next load ask again.
    void kept_password_data()
    {
        // Names what happens between the load that fills the cache and the next load.
        QTest::addColumn<QString>("between");
        QTest::addColumn<bool>("asks_again");
        QTest::newRow("nothing") << QString() << false;
        QTest::newRow("59 minutes") << QStringLiteral("59 minutes") << false;
        // A kept password lasts under an hour: at 59 minutes the cached "first" comes back, at 60
        // the keyring's "second".
        QTest::newRow("an hour") << QStringLiteral("an hour") << true;
        QTest::newRow("settings rewritten elsewhere") << QStringLiteral("rewritten") << true;
        QTest::newRow("forgotten") << QStringLiteral("forgotten") << true;
        // After doubt_kept_password the limit drops to five minutes: 4 keeps the cached value, 5
        // asks the keyring again.
        QTest::newRow("in doubt, 4 minutes") << QStringLiteral("doubt 4") << false;
        QTest::newRow("in doubt, 5 minutes") << QStringLiteral("doubt 5") << true;
    }

    void kept_password()
    {
        QFETCH(QString, between);
        QFETCH(bool, asks_again);
        // Held by reference in the clock lambda, so adding to it moves the store's time without
        // real waiting.
        auto now = std::chrono::steady_clock::now();
        const auto store = make_store();
        store->set_password_cache_clock([&now] { return now; });
        SyncSettings settings;
        settings.username = QStringLiteral("alice");
        settings.password = QStringLiteral("first");
        settings.sync_interval = 5;
        store->save(settings);
        // This load fills the cache with "first".
        QCOMPARE(store->load().password, QStringLiteral("first"));
        // Changed behind the store's back, as another keyring tool would.
        keyring().write_password(QStringLiteral("alice"), QStringLiteral("second"));

        if (between == QStringLiteral("59 minutes"))
            now += std::chrono::minutes(59);
        else if (between == QStringLiteral("an hour"))
            now += std::chrono::minutes(60);
        else if (between == QStringLiteral("rewritten")) {
            // `configure` in another process: the settings file and the password, both new.
            settings.password = QStringLiteral("second");
            settings.sync_interval = 15;
            // Another store writes the file with a new interval and the new password; the first
            // store's next load then asks the keyring again.
            make_store()->save(settings);
        } else if (between == QStringLiteral("forgotten")) {
            store->forget_kept_password();
        } else if (between.startsWith(QStringLiteral("doubt"))) {
            store->doubt_kept_password();
            now += std::chrono::minutes(between.section(u' ', 1).toInt());
        }

        // "second" only in rows that ask the keyring again; the others still see the cached
        // "first".
        QCOMPARE(store->load().password, asks_again ? QStringLiteral("second") : QStringLiteral("first"));
        // Its own save is never outdone by what it kept.
        settings.password = QStringLiteral("third");
        // A save replaces the kept value at once, whatever the clock says.
        store->save(settings);
        QCOMPARE(store->load().password, QStringLiteral("third"));
    }

    void password_without_user_name_is_stored_nowhere()
    {
        const auto store = make_store();
        SyncSettings settings;
        settings.password = QStringLiteral("lonely-pw");
        // With no user name the password goes into neither the keyring nor the file, and a load
        // gives it back empty.
        store->save(settings);

        QCOMPARE(store->load().password, QString());
        QVERIFY(!read_all(settings_file_).contains(QStringLiteral("lonely-pw")));
    }

    // save_all_or_nothing: either the settings and the password are both stored, or the
    // credential store and the settings file are left as they were.
    void save_all_or_nothing_data()
    {
        QTest::addColumn<bool>("settings_writable");
        QTest::addColumn<bool>("new_password");
        QTest::addColumn<QString>("username");
        // What the credential store holds for the saved user name afterwards; nothing: no entry.
        QTest::addColumn<std::optional<QString>>("expected_entry");

        // nullopt: the credential store holds no entry for that user name.
        const std::optional<QString> none;
        QTest::newRow("both stored") << true << true << QStringLiteral("alice")
                                     << std::optional(QStringLiteral("new-pw"));
        // The settings write fails after alice's password was replaced, so alice-pw is written
        // back.
        QTest::newRow("settings not writable: the earlier password is put back")
            << false << true << QStringLiteral("alice") << std::optional(QStringLiteral("alice-pw"));
        // carol had no entry before, so the rollback removes the one just written.
        QTest::newRow("settings not writable: a new account's entry is removed again")
            << false << true << QStringLiteral("carol") << none;
        // Keep with the new name bob: bob gets no entry built from alice's password.
        QTest::newRow("new user name kept without a password: the old account's password is not copied")
            << true << false << QStringLiteral("bob") << none;
        QTest::newRow("same user name kept without a password: its entry stays")
            << true << false << QStringLiteral("alice") << std::optional(QStringLiteral("alice-pw"));
    }

    void save_all_or_nothing()
    {
        QFETCH(bool, settings_writable);
        QFETCH(bool, new_password);
        QFETCH(QString, username);
        QFETCH(std::optional<QString>, expected_entry);

        const auto store = make_store();
        SyncSettings before;
        before.username = QStringLiteral("alice");
        before.password = QStringLiteral("alice-pw");
        before.local_path = QStringLiteral("/data/before");
        // The starting point in every row: alice with alice-pw and /data/before.
        store->save(before);

        SyncSettings after = before;
        after.username = username;
        after.password = QStringLiteral("new-pw");
        after.local_path = QStringLiteral("/data/after");
        if (!settings_writable) {
            // A folder where the settings file should be: nothing can write it, not even root.
            QVERIFY(QFile::remove(settings_file_));
            // A directory at the settings file's path makes every QSettings write fail.
            QVERIFY(QDir().mkpath(settings_file_));
        }
        // Store writes after.password; Keep leaves the credential store as it is.
        const auto change =
            new_password ? QtSettingsStore::PasswordChange::Store : QtSettingsStore::PasswordChange::Keep;
        if (settings_writable) {
            store->save_all_or_nothing(after, change);
            QCOMPARE(raw()->value(settings_keys::kLocalPath.name).toString(), after.local_path);
            QCOMPARE(raw()->value(settings_keys::kUsername.name).toString(), username);
        } else {
            // The failure surfaces as SettingsWriteError, after the password write has been
            // undone.
            QVERIFY_THROWS_EXCEPTION(SettingsWriteError, store->save_all_or_nothing(after, change));
        }
        QCOMPARE(keyring().read_password(username), expected_entry);
        // alice's entry is checked in every row: when the saved user is someone else, it must
        // still hold alice-pw.
        QCOMPARE(keyring().read_password(QStringLiteral("alice")),
                 username == QStringLiteral("alice") ? expected_entry : std::optional(QStringLiteral("alice-pw")));
    }

    void unwritten_policy_is_reported()
    {
        const auto store = make_store();
        // save_history_sync_policy reports whether the policy was written.
        QVERIFY(store->save_history_sync_policy({QStringLiteral("p1")}, history_policy::kPolicyAll, 3));
        QVERIFY(QDir().mkpath(settings_file_ + QStringLiteral(".blocked")));
        QtSettingsStore blocked(settings_file_ + QStringLiteral(".blocked"), QSettings::IniFormat, service_);
        // A directory at the file's path makes it return false.
        QVERIFY(!blocked.save_history_sync_policy({QStringLiteral("p1")}, history_policy::kPolicyAll, 3));
    }

    // Windows Credential Manager has one flat name per entry: it must carry the service.
    void keychain_entry_name_data()
    {
        // The backend is passed explicitly, so both entry shapes are checked on any platform.
        QTest::addColumn<KeychainBackend>("backend");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("key");

        QTest::newRow("Windows: the key names service and account, the service stays empty")
            << KeychainBackend::WindowsCredentialManager << QString() << QStringLiteral("alice@NOLVAR/NOLVAR Sync");
        QTest::newRow("elsewhere: service and account as they are")
            << KeychainBackend::Other << QStringLiteral("NOLVAR/NOLVAR Sync") << QStringLiteral("alice");
    }

    void keychain_entry_name()
    {
        QFETCH(KeychainBackend, backend);
        QFETCH(QString, service);
        QFETCH(QString, key);
        const KeychainEntryName name =
            nolvar::keychain_entry_name(QStringLiteral("NOLVAR/NOLVAR Sync"), QStringLiteral("alice"), backend);
        QCOMPARE(name.service, service);
        QCOMPARE(name.key, key);
    }

    void save_logs_its_timing_without_the_password()
    {
        SyncSettings settings;
        settings.username = QStringLiteral("timed-user");
        settings.password = QStringLiteral("timed-secret-pw");
        make_store()->save(settings);

        // The log file set up in initTestCase is shared by all tests, so the pattern only needs to
        // match one line anywhere in it.
        const QString log = read_all(log_->get_log_file_path());
        // Three timings in milliseconds with one decimal each; static, so the pattern is compiled
        // once.
        static const QRegularExpression line(QStringLiteral(
            R"(\| INFO +\| Settings save diagnostics: qsettings\.sync=\d+\.\d ms keyring=\d+\.\d ms total=\d+\.\d ms\n)"));
        QVERIFY2(line.match(log).hasMatch(), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("timed-secret-pw")));
    }

    void policy_loads_cleaned_data()
    {
        // An invalid QVariant means "not stored".
        QTest::addColumn<QVariant>("ids");
        QTest::addColumn<QVariant>("policy");
        QTest::addColumn<QVariant>("last_n");
        QTest::addColumn<QVariant>("delete_older");
        QTest::addColumn<QVariant>("updated_after");
        QTest::addColumn<QVariantMap>("expected");

        const QVariant none;
        const QString all = QStringLiteral("all");
        QTest::newRow("nothing stored gives defaults")
            << none << none << none << none << none << policy_record({}, all, 3, false, QString());
        // " a" trims to "a", which repeats the first id, so one "a" stays; the empty id drops and
        // "b " trims to "b".
        QTest::newRow("ids trimmed, blanks and repeats dropped")
            << QVariant(QStringList{QStringLiteral(" a"), QStringLiteral("a"), QString(), QStringLiteral("b ")}) << none
            << none << none << none
            << policy_record({QStringLiteral("a"), QStringLiteral("b")}, all, 3, false, QString());
        QTest::newRow("stored order kept")
            << QVariant(QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}) << none << none
            << none << none
            << policy_record({QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("b")}, all, 3, false, QString());
        // A single stored string reads as a list of one id.
        QTest::newRow("one id stored as a plain text")
            << QVariant(QStringLiteral("p1")) << none << none << none << none
            << policy_record({QStringLiteral("p1")}, all, 3, false, QString());
        QTest::newRow("last_n with 500 versions and deletion kept")
            << none << QVariant(QStringLiteral("last_n")) << QVariant(500) << QVariant(true) << none
            << policy_record({}, QStringLiteral("last_n"), 500, true, QString());
        QTest::newRow("updated_after_time kept, time trimmed")
            << none << QVariant(QStringLiteral("updated_after_time")) << none << none
            << QVariant(QStringLiteral(" 2024-03-05T14:07:00Z "))
            << policy_record({}, QStringLiteral("updated_after_time"), 3, false,
                             QStringLiteral("2024-03-05T14:07:00Z"));
        // Policy names match only exactly; other letter case, blanks or an unknown name fall back
        // to "all".
        QTest::newRow("policy in other letter case becomes all")
            << none << QVariant(QStringLiteral("Last_N")) << none << none << none
            << policy_record({}, all, 3, false, QString());
        QTest::newRow("policy with blanks becomes all") << none << QVariant(QStringLiteral(" last_n")) << none << none
                                                        << none << policy_record({}, all, 3, false, QString());
        QTest::newRow("unknown policy becomes all") << none << QVariant(QStringLiteral("newest")) << none << none
                                                    << none << policy_record({}, all, 3, false, QString());
        // A count below 1 is raised to 1, while text that is no number falls back to the default
        // 3.
        QTest::newRow("zero versions becomes 1")
            << none << none << QVariant(0) << none << none << policy_record({}, all, 1, false, QString());
        QTest::newRow("negative versions becomes 1")
            << none << none << QVariant(-4) << none << none << policy_record({}, all, 1, false, QString());
        QTest::newRow("versions that are no number read as the default")
            << none << none << QVariant(QStringLiteral("many")) << none << none
            << policy_record({}, all, 3, false, QString());
    }

    void policy_loads_cleaned()
    {
        QFETCH(QVariant, ids);
        QFETCH(QVariant, policy);
        QFETCH(QVariant, last_n);
        QFETCH(QVariant, delete_older);
        QFETCH(QVariant, updated_after);
        QFETCH(QVariantMap, expected);
        {
            // The scope ends this handle, flushing what it planted before the store reads.
            const auto stored = raw();
            // Writes only valid values, so an invalid QVariant leaves the key absent.
            const auto put = [&](const SettingKey &key, const QVariant &value) {
                if (value.isValid())
                    stored->setValue(key.name, value);
            };
            put(settings_keys::kHistorySelectedProjectIds, ids);
            put(settings_keys::kHistoryVersionPolicy, policy);
            put(settings_keys::kHistoryLastNVersions, last_n);
            put(settings_keys::kHistoryDeleteOlderVersions, delete_older);
            put(settings_keys::kHistoryUpdatedAfterTimeUtc, updated_after);
        }

        QCOMPARE(make_store()->load_history_sync_policy(), expected);
    }

    void policy_saves_cleaned_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<int>("last_n");
        QTest::addColumn<bool>("delete_older");
        QTest::addColumn<QString>("updated_after");
        QTest::addColumn<QVariantMap>("expected");

        const QString all = QStringLiteral("all");
        // Saving cleans values by the same rules loading does.
        QTest::newRow("valid values kept as given")
            << QStringList{QStringLiteral("p2"), QStringLiteral("p1")} << QStringLiteral("last_n") << 7 << true
            << QStringLiteral("2024-01-01T00:00:00Z")
            << policy_record({QStringLiteral("p2"), QStringLiteral("p1")}, QStringLiteral("last_n"), 7, true,
                             QStringLiteral("2024-01-01T00:00:00Z"));
        QTest::newRow("ids trimmed, blanks and repeats dropped")
            << QStringList{QStringLiteral(" a"), QStringLiteral("a"), QString(), QStringLiteral("b ")} << all << 3
            << false << QString()
            << policy_record({QStringLiteral("a"), QStringLiteral("b")}, all, 3, false, QString());
        QTest::newRow("unknown policy saved as all") << QStringList() << QStringLiteral("every") << 3 << false
                                                     << QString() << policy_record({}, all, 3, false, QString());
        QTest::newRow("policy in other letter case saved as all")
            << QStringList() << QStringLiteral("LAST_N") << 3 << false << QString()
            << policy_record({}, all, 3, false, QString());
        // -2 is raised to 1 before it is written.
        QTest::newRow("versions below 1 saved as 1")
            << QStringList() << QStringLiteral("last_n") << -2 << false << QString()
            << policy_record({}, QStringLiteral("last_n"), 1, false, QString());
        QTest::newRow("time trimmed") << QStringList() << QStringLiteral("updated_after_time") << 3 << false
                                      << QStringLiteral("  2024-03-05T14:07:00Z\t")
                                      << policy_record({}, QStringLiteral("updated_after_time"), 3, false,
                                                       QStringLiteral("2024-03-05T14:07:00Z"));
    }

    void policy_saves_cleaned()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, policy);
        QFETCH(int, last_n);
        QFETCH(bool, delete_older);
        QFETCH(QString, updated_after);
        QFETCH(QVariantMap, expected);
        const auto store = make_store();

        store->save_history_sync_policy(ids, policy, last_n, delete_older, updated_after);

        QCOMPARE(store->load_history_sync_policy(), expected);
        // The raw file is checked too, so cleaning happens before writing and not only on load.
        const auto stored = raw();
        QCOMPARE(stored->value(settings_keys::kHistoryVersionPolicy.name).toString(),
                 expected.value(history_policy::kVersionPolicy).toString());
        QCOMPARE(stored->value(settings_keys::kHistoryLastNVersions.name).toInt(),
                 expected.value(history_policy::kLastNVersions).toInt());
        QCOMPARE(stored->value(settings_keys::kHistoryUpdatedAfterTimeUtc.name).toString(),
                 expected.value(history_policy::kUpdatedAfterTimeUtc).toString());
    }

    void empty_selection_replaces_earlier_one()
    {
        const auto store = make_store();
        store->save_history_sync_policy({QStringLiteral("p1")}, QStringLiteral("all"), 3);
        // An empty selection must be written rather than skipped, or the earlier "p1" would load
        // again.
        store->save_history_sync_policy({}, QStringLiteral("all"), 3);

        QCOMPARE(store->load_history_sync_policy().value(history_policy::kSelectedProjectIds).toStringList(),
                 QStringList());
    }

    // The UI thread, the sync thread and the settings worker use one store at once. Every load must
    // give one whole saved record with its own user's password, never a mix.
    void concurrent_loads_and_saves_stay_consistent()
    {
        // Four threads, eight rounds each; every round saves its own record, then loads.
        constexpr int kThreads = 4;
        constexpr int kRounds = 8;
        std::vector<SyncSettings> records;
        for (int i = 0; i < kThreads; ++i) {
            SyncSettings record;
            record.username = QStringLiteral("user-%1").arg(i);
            record.password = QStringLiteral("pw-%1").arg(i);
            record.api_url = QStringLiteral("https://cloud-%1.example.com").arg(i);
            record.storage_type = i % 2;
            record.local_path = QStringLiteral("/data/%1").arg(i);
            record.sync_interval = 10 + i;
            records.push_back(record);
            // Each user's password is written up front as well, so any loaded record can be
            // matched with its own user's password.
            keyring().write_password(record.username, record.password);
        }
        const auto store = make_store();
        std::mutex problems_mutex;
        QStringList problems;
        // Threads append from several threads at once, so each append takes the lock.
        const auto report = [&](const QString &problem) {
            const std::lock_guard lock(problems_mutex);
            problems.append(problem);
        };

        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // i is copied per thread; everything else is captured by reference and outlives the
            // threads because they are joined below.
            threads.emplace_back([&, i] {
                try {
                    for (int round = 0; round < kRounds; ++round) {
                        store->save(records[i]);
                        const SyncSettings loaded = store->load();
                        // The loaded record must equal one of the four whole, password included; a
                        // mix of fields from two saves matches none.
                        if (std::find(records.begin(), records.end(), loaded) == records.end())
                            report(QStringLiteral("mixed record for %1: %2").arg(loaded.username, loaded.local_path));
                        // Policy writes need no credential store, so they overlap far more often.
                        for (int policy_round = 0; policy_round < 5; ++policy_round) {
                            // Thread i saves the ids {"p<i>"} with i + 1 versions, so a whole
                            // policy always has ids == {"p<last_n - 1>"}; e.g. last_n 3 must come
                            // with "p2".
                            store->save_history_sync_policy({QStringLiteral("p%1").arg(i)}, QStringLiteral("last_n"),
                                                            i + 1);
                            const QVariantMap policy = store->load_history_sync_policy();
                            const int last_n = policy.value(history_policy::kLastNVersions).toInt();
                            const QStringList ids = policy.value(history_policy::kSelectedProjectIds).toStringList();
                            if (ids != QStringList{QStringLiteral("p%1").arg(last_n - 1)})
                                report(QStringLiteral("mixed policy: %1 with %2").arg(ids.join(u',')).arg(last_n));
                        }
                    }
                } catch (const std::exception &error) {
                    // An exception is recorded here, since one escaping a std::thread would end
                    // the process.
                    report(QString::fromUtf8(error.what()));
                }
            });
        }
        // All threads are joined before problems is read.
        for (std::thread &thread : threads)
            thread.join();

        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void absent_credential_store_reports_clear_error()
    {
        QTemporaryDir sandbox;
        QVERIFY(sandbox.isValid());
        const QString settings_file = sandbox.filePath(QStringLiteral("settings.ini"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The session bus address points at a socket path that does not exist in the sandbox, so
        // the child finds no D-Bus session.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + sandbox.filePath(QStringLiteral("no-bus")));
        // Home and XDG folders move into the sandbox, so the child reads and writes nothing of the
        // user's own configuration.
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            environment.insert(QString::fromLatin1(name), sandbox.path());
        // The display and desktop variables are removed, so the child sees no desktop session.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION"})
            environment.remove(QString::fromLatin1(name));

        QProcess helper;
        helper.setProcessEnvironment(environment);
        // The binary runs itself with the flag and the file path; main routes that call to
        // run_without_credential_store.
        helper.start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(kNoCredentialStoreFlag), settings_file});
        QVERIFY(helper.waitForFinished(60'000));
        // Both streams together, so a failure message shows everything the child printed.
        const QString output = QString::fromUtf8(helper.readAllStandardOutput() + helper.readAllStandardError());

        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        // Exit code 0 means every step in the child behaved.
        QVERIFY2(helper.exitCode() == 0, qPrintable(output));
        const QString clear_error =
            QStringLiteral("No credential store available: install and unlock a Secret Service such as GNOME Keyring");
        QVERIFY2(output.contains(QStringLiteral("save: ") + clear_error), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("load: ") + clear_error), qPrintable(output));

        // The non-secret settings were stored; the legacy copy survived the failed move.
        const auto stored = open_raw(settings_file);
        QCOMPARE(stored->value(settings_keys::kLocalPath.name).toString(), QStringLiteral("/data/alice"));
        QCOMPARE(stored->value(settings_keys::kLegacyPassword.name).toString(), kLegacySecret);
        // Every file in the sandbox, including anything the child wrote under its HOME, is
        // searched for both secrets.
        QDirIterator files(sandbox.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString contents = read_all(files.next());
            QVERIFY2(!contents.contains(kUnstorableSecret), qPrintable(files.filePath()));
            QVERIFY2(!contents.contains(kTypedWithoutUser), qPrintable(files.filePath()));
        }
    }
};

int main(int argc, char **argv)
{
    // Created first in both modes, so applicationFilePath, QProcess and QSettings work.
    QCoreApplication app(argc, argv);
    // Exactly the flag and one path select the child's role.
    if (argc == 3 && qstrcmp(argv[1], kNoCredentialStoreFlag) == 0)
        return run_without_credential_store(QString::fromLocal8Bit(argv[2]));
    TestSettingsStore test;
    // Any other command line runs the tests as usual.
    return QTest::qExec(&test, argc, argv);
}

#include "test_settings_store.moc"
