#include "tray_shots.h"

#include "brand_environment.h"
#include "sync_progress.h"
#include "ui/client_mvp/presenter/sync_outcome.h"
#include "ui/client_mvp/view/qt/desktop_notifier.h"
#include "ui/client_mvp/view/qt/projects_view/history_window_controller.h"
#include "ui/client_mvp/view/qt/theme.h"
#include "ui/client_mvp/view/qt/tray.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <chrono>
#include <memory>
#include <optional>

namespace {

// Keeps the notification the tray hands over instead of showing it.
class KeptNotification : public nolvar::DesktopNotifier {
public:
    explicit KeptNotification(std::optional<nolvar::Notification> &kept) : kept_(kept) {}
    void notify(const nolvar::Notification &notification) override { kept_ = notification; }

private:
    std::optional<nolvar::Notification> &kept_;
};

void let_it_run(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A tool tip as the platform style draws one: its palette, font and frame.
std::unique_ptr<QLabel> tool_tip_label(const QString &text)
{
    auto label = std::make_unique<QLabel>(text);
    label->setPalette(QToolTip::palette());
    label->setFont(QToolTip::font());
    label->setAutoFillBackground(true);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setMargin(6);
    label->adjustSize();
    return label;
}

// A desktop notification card: the brand's application icon, the title in bold, the message.
std::unique_ptr<QWidget> notification_card(const nolvar::Notification &notification)
{
    auto card = std::make_unique<QWidget>();
    card->setObjectName(QStringLiteral("notificationCard"));
    card->setFixedWidth(380);
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#notificationCard { background: #2B2F36; border: 1px solid #4A505A; "
                                       "border-radius: 8px; } QLabel { color: #F2F4F7; background: transparent; }"));
    auto *row = new QHBoxLayout(card.get());
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto *icon = new QLabel(card.get());
    icon->setPixmap(nolvar::themed_app_icon().pixmap(40, 40));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto *title = new QLabel(notification.title, card.get());
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto *message = new QLabel(notification.message, card.get());
    message->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(message);
    row->addLayout(texts, 1);
    // The wrapped message needs the height for the card's width, which adjustSize() alone
    // underestimates by a line's spacing.
    card->resize(card->width(), card->heightForWidth(card->width()));
    return card;
}

} // namespace

int save_tray_shots(nolvar::TrayView &tray, const QString &output,
                    const std::function<bool(QWidget *, const QString &, const QString &)> &save)
{
    std::optional<nolvar::Notification> notification;
    tray.set_notifier(std::make_unique<KeptNotification>(notification));
    // Whatever this sync meets, it ends as an unreachable cloud, the cause most users see first.
    tray.set_sync_outcome_source([] {
        return std::optional(nolvar::SyncOutcome::failed(QStringLiteral("Could not connect to server: timed out")));
    });

    // The tool tip while files arrive: a cycle four seconds in, 12 of its 40 versions done at
    // 35 MB/s. This sync's own cycle never gets that far before it fails.
    auto progress = std::make_shared<nolvar::SyncProgress>();
    progress->begin(nolvar::SyncProgress::Clock::now() - std::chrono::seconds(4));
    progress->add_chosen(40, qint64(40) * 12'000'000);
    progress->all_listed();
    progress->add_bytes(qint64(4) * 35'000'000);
    for (int done = 0; done < 12; ++done)
        progress->version_done();
    tray.set_sync_progress(progress);
    tray.trigger_sync();
    const QString during = tray.tray_icon()->toolTip();
    progress->end();
    QElapsedTimer waited;
    waited.start();
    while (tray.controller().is_sync_running() && waited.elapsed() < 20000)
        let_it_run(100);
    const QString after = tray.tray_icon()->toolTip();

    const BrandEnvironment brands;
    int failures = 0;
    for (const QString &brand : {QStringLiteral("default"), QStringLiteral("drelk")}) {
        brands.use(brand);
        failures += save(tool_tip_label(during).get(), output, QStringLiteral("tray-tooltip-syncing-%1.png").arg(brand))
                        ? 0
                        : 1;
        failures +=
            save(tool_tip_label(after).get(), output, QStringLiteral("tray-tooltip-failed-%1.png").arg(brand)) ? 0 : 1;
        if (notification)
            failures += save(notification_card(*notification).get(), output,
                             QStringLiteral("failure-notification-%1.png").arg(brand))
                            ? 0
                            : 1;
        else
            ++failures;
    }
    return failures;
}
