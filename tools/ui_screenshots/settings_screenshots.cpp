/*
 * Renders the Settings window for each brand and colour scheme and saves two PNGs of each: the
 * demo account as loaded, and the same form after a Save attempt with emptied and altered fields.
 * A presenter subclass supplies fixed demo values and ignores saves, while the settings store
 * lives in a temporary directory that is removed when the function returns. Each pass installs a
 * theme override whose environment hook answers NOLVAR_BRAND with that pass's brand and passes
 * every other variable through from the process environment. The result is the count of PNGs that
 * could not be written.
 */
#include "settings_screenshots.h"

#include "ui/client_mvp/desktop/scoped_theme_override.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/presenter/settings_presenter.h"
#include "ui/client_mvp/view/qt/settings_window.h"

#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <optional>

namespace {

// The demo's account as `scripts/demo` configures it, without touching any store.
class DemoSettingsPresenter : public nolvar::SettingsPresenter {
public:
    explicit DemoSettingsPresenter(nolvar::QtSettingsStore &store) : SettingsPresenter(store) {}

    nolvar::SyncSettings load() override
    {
        nolvar::SyncSettings settings;
        settings.username = QStringLiteral("demo@nolvar.example");
        settings.password = QStringLiteral("demo-password");
        settings.api_url = QStringLiteral("http://127.0.0.1:8765");
        settings.local_path = QDir::home().filePath(QStringLiteral("NOLVAR Demo"));
        settings.sync_interval = 30;
        // The Network section filled as on a company network; the file need not exist to be shown,
        // and a refused Save then marks it.
        settings.network.trusted_certificates_file = QStringLiteral("/etc/ssl/company/root-ca.pem");
        settings.network.proxy_mode = nolvar::ProxyMode::Manual;
        settings.network.proxy_url = QStringLiteral("http://proxy.example.com:3128");
        settings.network.proxy_username = QStringLiteral("demo-proxy");
        settings.network.proxy_password = QStringLiteral("demo-proxy-password");
        return settings;
    }
    // Discards whatever the window hands over, so nothing reaches the scratch store.
    void save(const nolvar::SyncSettings &) override {}
};

// Runs a nested event loop for ms milliseconds so pending layout and paint events are handled
// before the window is grabbed.
void let_it_paint(int ms = 300)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Renders the window's current contents to folder/name, reports the outcome on stdout and returns
// whether the file was written.
bool save_png(QWidget &window, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    const bool saved = window.grab().save(path);
    QTextStream(stdout) << (saved ? QStringLiteral("saved ") : QStringLiteral("could not save ")) << path << Qt::endl;
    return saved;
}

} // namespace

int save_settings_window_screenshots(const QString &folder)
{
    QTemporaryDir scratch;
    nolvar::QtSettingsStore store(scratch.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat,
                                  QStringLiteral("NOLVAR-screenshots/Settings"));
    DemoSettingsPresenter presenter(store);
    int failures = 0;
    for (const QString &brand : {QStringLiteral("default"), QStringLiteral("drelk")}) {
        for (const QString &scheme : {QStringLiteral("Light"), QStringLiteral("Dark")}) {
            nolvar::ThemeHooks hooks;
            hooks.environment = [brand](const QString &name) -> std::optional<QString> {
                if (name == u"NOLVAR_BRAND")
                    return brand;
                return qEnvironmentVariableIsSet(qPrintable(name))
                           ? std::optional(qEnvironmentVariable(qPrintable(name)))
                           : std::nullopt;
            };
            hooks.color_scheme = [scheme] { return scheme; };
            // The override lasts only for this iteration, and the window is built after it so it
            // is styled under this brand and scheme.
            const nolvar::ScopedThemeOverride theme(hooks);
            nolvar::SettingsWindow window(presenter);
            window.show();
            let_it_paint();
            // For brand "drelk" and scheme "Dark" this gives settings-window-drelk-dark.png and
            // settings-window-drelk-dark-refused.png.
            const QString stem = QStringLiteral("settings-window-%1-%2").arg(brand, scheme.toLower());
            failures += save_png(window, folder, stem + QStringLiteral(".png")) ? 0 : 1;

            // A refused Save: every checked field at fault, and the summary line under the form.
            for (const char *id : {"username_input", "password_input", "local_path_input"})
                window.findChild<QLineEdit *>(QString::fromLatin1(id))->clear();
            // These lookups rely on SettingsWindow giving its widgets exactly these object names.
            window.findChild<QLineEdit *>(QStringLiteral("api_url_input"))->setText(QStringLiteral("ftp://cloud?x=1"));
            // Clicking the primary button attempts the Save, which should bring up the field
            // messages and summary for the second shot.
            window.findChild<QPushButton *>(QStringLiteral("primaryButton"))->click();
            let_it_paint();
            failures += save_png(window, folder, stem + QStringLiteral("-refused.png")) ? 0 : 1;
        }
    }
    return failures;
}
