/*
 * Tests, with Qt Test, how the HTTP client's network options decide the route to the service: a
 * manual proxy on the loopback address, environment proxy variables, going direct, and extra
 * trusted certificates added to a CA bundle. Each test starts a StandInCloud, and often a
 * LoopbackProxy, then builds a GraphQLManager through client_for. It judges the result from the
 * client's token or error and from the requests the cloud and the proxy logged. initTestCase must
 * run first: it initialises the HTTP library and writes the two self-signed certificate sets that
 * the certificate tests share.
 */
#include "graphql_api_manager.h"
#include "helpers/http_client.h"
#include "helpers/sync_errors.h"
#include "stand_in_cloud/stand_in_cloud.h"
#include "stand_in_cloud/test_certificate.h"
#include "support/loopback_proxy.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/runtime/sync_runtime.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace nolvar;
using nolvar::standin::CertificateFiles;
using nolvar::standin::StandInCloud;
using nolvar::standin::StandInFixture;
using nolvar::test::LoopbackProxy;

namespace {

const QString kUser = QString::fromLatin1(StandInCloud::kUsername);
const QString kPassword = QString::fromLatin1(StandInCloud::kPassword);

// Builds options for ProxyMode::Manual pointing at url; leaving username and password at their
// empty defaults gives the client no proxy credentials.
NetworkOptions manual_proxy(const QString &url, const QString &username = {}, const QString &password = {})
{
    NetworkOptions network;
    network.proxy_mode = ProxyMode::Manual;
    network.proxy_url = url;
    network.proxy_username = username;
    network.proxy_password = password;
    return network;
}

// The tests read access_token() and last_error() straight after this returns, and treat an empty
// token as a failed sign-in.
std::unique_ptr<GraphQLManager> client_for(const QString &url, const HttpClientOptions &options)
{
    return std::make_unique<GraphQLManager>(kUser, kPassword, QString(), url, nullptr, options);
}

// Sets proxy variables for one test and puts back what was there before.
class ProxyEnvironment {
public:
    // Each variable's old value goes into saved_ at the same index as its name in kNames, so the
    // destructor can restore them pairwise; the no_proxy lists are cleared so no exclusion can
    // send loopback requests around the proxy.
    explicit ProxyEnvironment(const QString &proxy)
    {
        for (const char *name : kNames) {
            saved_.append(qgetenv(name));
            qputenv(name, proxy.toUtf8());
        }
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
    }
    ~ProxyEnvironment()
    {
        // qgetenv gives an empty array both for an unset and for an empty variable, so either case
        // ends unset here.
        for (qsizetype k = 0; k < saved_.size(); ++k) {
            if (saved_.at(k).isEmpty())
                qunsetenv(kNames[k]);
            else
                qputenv(kNames[k], saved_.at(k));
        }
    }
    // Copying is forbidden because every copy would restore the same saved values again when
    // destroyed.
    ProxyEnvironment(const ProxyEnvironment &) = delete;
    ProxyEnvironment &operator=(const ProxyEnvironment &) = delete;

private:
    // The index of each name here is the index of its saved value in saved_.
    static constexpr const char *kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    QList<QByteArray> saved_;
};

} // namespace

// Needed so ProxyMode can be a QTest data column, as addColumn<ProxyMode> and QFETCH require a
// registered metatype.
Q_DECLARE_METATYPE(nolvar::ProxyMode)

// How requests reach the service on a company network: through a real proxy on the loopback
// address, or past it, and with a company's own certificate authority trusted besides the roots.
class TestNetworkOptions : public QObject {
    Q_OBJECT

private:
    // Lives for the whole test run, so the certificate and note files written into it stay
    // readable by every test.
    QTemporaryDir scratch_;
    CertificateFiles cloud_certificate_;
    CertificateFiles other_certificate_;

    // Returns an empty path when the file cannot be opened or is written short, so a failed write
    // shows up later as an unusable certificates file.
    QString write_file(const QString &name, const QByteArray &bytes) const
    {
        const QString path = scratch_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

private slots:
    void initTestCase()
    {
        // Initialises the HTTP library before any client in this test run is built.
        HttpClient::initialise_library();
        QVERIFY(scratch_.isValid());
        cloud_certificate_ = standin::make_self_signed_certificate(scratch_.filePath(QStringLiteral("cloud")));
        other_certificate_ = standin::make_self_signed_certificate(scratch_.filePath(QStringLiteral("other")));
    }

    // Sign-in, a listing and a download all go through the proxy, which tunnels each to the cloud.
    void manual_proxy_carries_every_request_data()
    {
        QTest::addColumn<bool>("needs_sign_in");
        QTest::newRow("open proxy") << false;
        QTest::newRow("proxy asking for a user name and password") << true;
    }

    void manual_proxy_carries_every_request()
    {
        QFETCH(bool, needs_sign_in);
        StandInCloud cloud;
        cloud.start();
        // When sign-in is needed, the proxy demands the same pair the client is given below, so
        // both data rows should get through.
        LoopbackProxy proxy(LoopbackProxy::Access::Open, needs_sign_in ? QStringLiteral("proxy-user") : QString(),
                            needs_sign_in ? QStringLiteral("proxy-pass") : QString());
        QVERIFY2(proxy.start(), qPrintable(proxy.problem()));

        HttpClientOptions options;
        options.network = manual_proxy(proxy.url(), needs_sign_in ? QStringLiteral("proxy-user") : QString(),
                                       needs_sign_in ? QStringLiteral("proxy-pass") : QString());
        const auto client = client_for(cloud.url(), options);
        QVERIFY2(!client->access_token().isEmpty(), qPrintable(client->last_error()));
        QCOMPARE(client->get_all_projects(std::nullopt).items.size(), 2);
        const std::optional<QByteArray> content =
            client->download_content(APIRequestData{cloud.download_url(QStringLiteral("beta-v1")), {}, {}});
        QVERIFY(content);
        // Compared byte for byte with standin::file_content for the same version name and size
        // argument, so a truncated or altered tunnelled download fails here.
        QCOMPARE(*content, standin::file_content(QStringLiteral("beta-v1"), 70000));
        // Each tunnel carries its connection's requests; at least one went through, none around it.
        QVERIFY2(proxy.requests_for_port(cloud.port()) >= 1, qPrintable(proxy.log_text()));
        // Proves the cloud itself got the requests; together with the proxy count this rules out
        // the proxy answering in the cloud's place.
        QVERIFY(!cloud.requests().isEmpty());
    }

    // A proxy that cannot be reached, that turns this client away, or that wants a sign-in it was
    // not given: the failure says it was the proxy, and names it.
    void refusing_proxy_fails_naming_it_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing listens") << "closed"
                                         << "could not be reached";
        QTest::newRow("client not allowed") << "forbidden"
                                            << "refused the connection (HTTP 403)";
        // tinyproxy answers a missing sign-in with 407 and a wrong one with 401.
        QTest::newRow("sign-in missing") << "sign-in"
                                         << "asks for a user name and password it was not given or did not accept";
        QTest::newRow("wrong password") << "wrong password"
                                        << "asks for a user name and password it was not given or did not accept";
    }

    void refusing_proxy_fails_naming_it()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, expected);
        StandInCloud cloud;
        cloud.start();
        // Both sign-in rows give the proxy the password "right"; only the wrong-password row sends
        // credentials at all (with "wrong"), and the sign-in row sends none.
        const bool asks = refusal == u"sign-in" || refusal == u"wrong password";
        LoopbackProxy proxy(refusal == u"forbidden" ? LoopbackProxy::Access::RefuseClient : LoopbackProxy::Access::Open,
                            asks ? QStringLiteral("proxy-user") : QString(),
                            asks ? QStringLiteral("right") : QString());
        // For the "closed" row the URL points at a loopback port nothing listens on, and the proxy
        // object is built but never started.
        QString proxy_url = QStringLiteral("http://127.0.0.1:%1").arg(test::closed_loopback_port());
        if (refusal != u"closed") {
            QVERIFY2(proxy.start(), qPrintable(proxy.problem()));
            proxy_url = proxy.url();
        }
        HttpClientOptions options;
        options.network = refusal == u"wrong password"
                              ? manual_proxy(proxy_url, QStringLiteral("proxy-user"), QStringLiteral("wrong"))
                              : manual_proxy(proxy_url);
        const auto client = client_for(cloud.url(), options);
        QVERIFY(client->access_token().isEmpty());
        const QString error = client->last_error();
        // The trailing space after the URL makes the message name the exact proxy URL, followed
        // directly by the reason.
        QVERIFY2(error.contains(QStringLiteral("The proxy %1 ").arg(proxy_url)), qPrintable(error));
        QVERIFY2(error.contains(expected), qPrintable(error));
        // No request may reach the cloud directly when the proxy fails.
        QVERIFY(cloud.requests().isEmpty());
    }

    // "None" goes straight to the service whatever the environment names; "System" takes the
    // environment's proxy.
    void environment_proxy_only_for_system_data()
    {
        QTest::addColumn<ProxyMode>("mode");
        QTest::addColumn<bool>("through_proxy");
        QTest::newRow("system follows the environment") << ProxyMode::System << true;
        QTest::newRow("none ignores it") << ProxyMode::None << false;
    }

    void environment_proxy_only_for_system()
    {
        QFETCH(ProxyMode, mode);
        QFETCH(bool, through_proxy);
        StandInCloud cloud;
        cloud.start();
        LoopbackProxy proxy;
        QVERIFY2(proxy.start(), qPrintable(proxy.problem()));
        // Set only after the proxy has started so its URL is known; declared after the proxy, it
        // is destroyed first and the environment is restored before the proxy stops.
        const ProxyEnvironment environment(proxy.url());

        HttpClientOptions options;
        options.network.proxy_mode = mode;
        const auto client = client_for(cloud.url(), options);
        QVERIFY2(!client->access_token().isEmpty(), qPrintable(client->last_error()));
        QCOMPARE(client->get_all_projects(std::nullopt).items.size(), 2);
        // Under System the environment's proxy must have tunnelled to the cloud's port; under None
        // it must have seen nothing for it.
        QCOMPARE(proxy.requests_for_port(cloud.port()) > 0, through_proxy);
    }

    // The Save-time sign-in check reaches the service the way the sync will.
    void sign_in_check_goes_through_the_proxy()
    {
        StandInCloud cloud;
        cloud.start();
        QTemporaryDir home;
        // Settings go to an INI file in a throwaway home folder, so the test never touches the
        // user's own settings.
        auto store = std::make_shared<QtSettingsStore>(home.filePath(QStringLiteral("settings.ini")),
                                                       QSettings::IniFormat, QStringLiteral("NOLVAR-test/unused"));
        SyncRuntime runtime(store, nullptr, home.path());
        SyncSettings settings;
        settings.username = kUser;
        settings.password = kPassword;
        settings.api_url = cloud.url();
        // The first check uses a dead proxy and must name it as unreachable; the second, with a
        // working proxy, must succeed, which shows the check follows settings.network.
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(test::closed_loopback_port());
        settings.network = manual_proxy(closed);
        const QString problem = runtime.sign_in_problem(settings);
        QVERIFY2(problem.contains(QStringLiteral("The proxy %1 could not be reached").arg(closed)),
                 qPrintable(problem));

        LoopbackProxy proxy;
        QVERIFY2(proxy.start(), qPrintable(proxy.problem()));
        settings.network = manual_proxy(proxy.url());
        // An empty string is how sign_in_problem reports that sign-in worked.
        QCOMPARE(runtime.sign_in_problem(settings), QString());
        QVERIFY(proxy.requests_for_port(cloud.port()) > 0);
    }

    // A company's authority is trusted besides the roots, never instead of them.
    void trusted_certificates_add_to_the_roots_data()
    {
        QTest::addColumn<QString>("server");  // whose certificate the cloud shows
        QTest::addColumn<QString>("roots");   // what stands for the system's roots ("system": the real ones)
        QTest::addColumn<QString>("trusted"); // the setting
        QTest::addColumn<bool>("accepted");
        QTest::newRow("without the setting: refused") << "cloud"
                                                      << "other"
                                                      << "" << false;
        QTest::newRow("the setting trusts the company's authority") << "cloud"
                                                                    << "other"
                                                                    << "cloud" << true;
        QTest::newRow("the roots still count beside it") << "other"
                                                         << "other"
                                                         << "cloud" << true;
        QTest::newRow("with the system's own roots") << "cloud"
                                                     << "system"
                                                     << "cloud" << true;
        QTest::newRow("another authority does not help") << "cloud"
                                                         << "system"
                                                         << "other" << false;
    }

    void trusted_certificates_add_to_the_roots()
    {
        QFETCH(QString, server);
        QFETCH(QString, roots);
        QFETCH(QString, trusted);
        QFETCH(bool, accepted);
        // Any name other than "cloud", including "other", maps to other_certificate_.
        const auto certificate = [this](const QString &name) {
            return name == u"cloud" ? cloud_certificate_ : other_certificate_;
        };
        // The cloud presents the certificate chosen by the row's server column.
        StandInCloud cloud(StandInFixture::default_fixture(), StandInCloud::Options{0, true, certificate(server), {}});
        cloud.start();
        HttpClientOptions options;
        // A bundle holding one certificate stands in for the system roots; the "system" rows leave
        // it unset so the real roots apply.
        if (roots != u"system")
            options.ca_bundle_file = certificate(roots).certificate;
        if (!trusted.isEmpty())
            options.network.trusted_certificates_file = certificate(trusted).certificate;
        const auto client = client_for(cloud.url(), options);
        // Accepted exactly when a token came back. Trace for "the roots still count beside it":
        // server other, bundle other, trusted cloud, so other's certificate is still trusted
        // through the bundle and sign-in succeeds.
        QVERIFY2(client->access_token().isEmpty() != accepted, qPrintable(client->last_error()));
        // A refused TLS handshake means no request reached the cloud, so the request log is empty
        // exactly in the refused rows.
        QCOMPARE(cloud.requests().isEmpty(), !accepted);
    }

    // A certificates file that went missing or was swapped after it was chosen stops the client
    // from being built, with a reason, rather than silently trusting the roots alone.
    void unusable_certificates_file_is_reported_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<QString>("expected");
        QTest::newRow("gone") << QByteArray() << "cannot be read";
        QTest::newRow("no certificate in it") << QByteArray("just some notes\n") << "holds no PEM certificate";
    }

    void unusable_certificates_file_is_reported()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        // Empty content means the path names a file that was never written; otherwise a real file
        // with non-certificate text is written.
        const QString path = content.isEmpty() ? scratch_.filePath(QStringLiteral("missing.pem"))
                                               : write_file(QStringLiteral("notes.pem"), content);
        HttpClientOptions options;
        options.network.trusted_certificates_file = path;
        try {
            // Construction must throw NetworkError; reaching QFAIL means the bad file was
            // accepted.
            HttpClient client(options);
            QFAIL("a client was built with an unusable certificates file");
        } catch (const NetworkError &error) {
            QVERIFY2(error.message().contains(expected), qPrintable(error.message()));
            // The message must quote the path with native separators, for example backslashes on
            // Windows.
            QVERIFY2(error.message().contains(QDir::toNativeSeparators(path)), qPrintable(error.message()));
        }
    }
};

// Runs with a QCoreApplication and no widgets, as these tests show no UI.
QTEST_GUILESS_MAIN(TestNetworkOptions)
#include "test_network_options.moc"
