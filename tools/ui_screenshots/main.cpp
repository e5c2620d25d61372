// Composes the application as the program does, in a scratch home with settings of its own, and
// saves PNGs of the tray menu, the About window and, when the credential store could not be
// reached, the start-up problem box; then every window in both brands, filled from the demo
// fixture. Usage: nolvar_ui_screenshots <output folder>

#include "history_panels_screenshots.h"
#include "history_window_shots.h"
#include "logs_about_shots.h"
#include "not_stored_shots.h"
#include "settings_screenshots.h"
#include "tray_shots.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"
#include "ui/client_mvp/view/qt/application.h"
#include "ui/client_mvp/view/qt/tray.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace {

void let_it_paint(int ms = 400)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool save(QWidget *widget, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    const bool saved = widget && widget->grab().save(path);
    QTextStream(stdout) << (saved ? QStringLiteral("saved ") : QStringLiteral("could not save ")) << path << Qt::endl;
    return saved;
}

QWidget *visible_window(const QString &title)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == title)
            return window;
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication qt_application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool history_only = arguments.size() == 4 && arguments.at(2) == QStringLiteral("--history-only");
    if (arguments.size() != 2 && !history_only) {
        QTextStream(stderr) << "usage: nolvar_ui_screenshots <output folder> [--history-only <name suffix>]"
                            << Qt::endl;
        return 2;
    }
    const QString output = arguments.at(1);
    QDir().mkpath(output);
    const QString fixture =
        QDir(QStringLiteral(NOLVAR_SOURCE_DIR)).filePath(QStringLiteral("scripts/demo-fixture.json"));
    // Another scale of the same screen: only the History window at the size it opens at.
    if (history_only)
        return save_history_default_size_shots(output, fixture, arguments.at(3)) == 0 ? 0 : 1;

    QTemporaryDir scratch;
    const QString settings_file = scratch.filePath(QStringLiteral("settings.ini"));
    // A user name makes the start-up read the password; without a reachable credential store the
    // start-up problem box appears, and is captured too.
    QSettings(settings_file, QSettings::IniFormat).setValue(QStringLiteral("username"), QStringLiteral("demo-user"));

    nolvar::ApplicationOptions options;
    options.home_dir = scratch.filePath(QStringLiteral("home"));
    options.settings_store = std::make_shared<nolvar::QtSettingsStore>(settings_file, QSettings::IniFormat,
                                                                       QStringLiteral("NOLVAR-screenshots/Sync"));
    nolvar::Application application(options);
    let_it_paint();

    int failures = 0;
    QMenu *menu = application.tray().menu();
    menu->popup(QPoint(40, 40));
    let_it_paint();
    failures += save(menu, output, QStringLiteral("tray-menu.png")) ? 0 : 1;
    menu->hide();

    // The same menu while versions wait for another try.
    application.tray().set_not_stored_count(3);
    menu->popup(QPoint(40, 40));
    let_it_paint();
    failures += save(menu, output, QStringLiteral("tray-menu-not-stored.png")) ? 0 : 1;
    menu->hide();
    application.tray().set_not_stored_count(0);

    application.tray().action(QStringLiteral("about"))->trigger();
    let_it_paint();
    failures +=
        save(visible_window(QStringLiteral("About Sync Client")), output, QStringLiteral("about-window.png")) ? 0 : 1;

    failures += save_logs_and_about_shots(output, QStringLiteral(NOLVAR_DEMO_FIXTURE), &save);
    failures += save_not_stored_shots(output, fixture, &save);

    if (!application.startup_problem().isEmpty())
        failures +=
            save(visible_window(QStringLiteral("Sync Client")), output, QStringLiteral("startup-problem.png")) ? 0 : 1;
    failures += save_history_panel_screenshots(output);
    failures += save_settings_window_screenshots(output);
    failures += save_tray_shots(application.tray(), output, &save);
    failures += save_history_window_shots(output, fixture);
    failures += save_history_default_size_shots(output, fixture, QString());
    return failures == 0 ? 0 : 1;
}
