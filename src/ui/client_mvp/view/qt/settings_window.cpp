/*
 * Builds the settings window from its schema, lays its sections out in a scroll area and loads the
 * saved values through the presenter. Every size comes from SettingsWindowMetrics, scaled from the
 * primary screen's DPI and available area. Save first checks the fields, then prepares the local
 * folder and saves through the presenter. With an on_save callback it then applies the settings on
 * a worker thread before the window closes. Refused values show under their fields and in a status
 * line, and the window grows to show them. A hide by the application puts the last saved values
 * back in the fields.
 */
#include "ui/client_mvp/view/qt/settings_window.h"

#include "helpers/exception_text.h"
#include "helpers/logger.h"
#include "ui/client_mvp/presenter/runtime/runtime_refresh_worker.h"
#include "ui/client_mvp/presenter/schemas.h"
#include "ui/client_mvp/presenter/settings_presenter.h"
#include "ui/client_mvp/view/qt/accent_spin_box_style.h"
#include "ui/client_mvp/view/qt/renderer.h"
#include "ui/client_mvp/view/qt/spin_box_range_guard.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

namespace nolvar {

namespace {

// The reference DPI and screen size at which both scale factors in compute() come out as 1.
constexpr double kBaseDpi = 96.0;
constexpr double kBaseWidth = 1920.0;
constexpr double kBaseHeight = 1080.0;

std::shared_ptr<Logger> app_log()
{
    return Logger::named(QStringLiteral("nolvar_sync"));
}

// Elapsed nanoseconds in milliseconds, with a fraction, for the "%.1f ms" diagnostics lines.
double elapsed_ms(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1'000'000.0;
}

// The texts whose width sets the label column. The other row labels are shorter in every font
// the window is likely to get, and the column must not jump when they change.
const QStringList &label_width_texts()
{
    // A function-local static, built once on first use, so the returned reference stays valid.
    static const QStringList texts{QStringLiteral("Storage Type:"),
                                   QStringLiteral("Sync Interval:"),
                                   QStringLiteral("Network Path:"),
                                   QStringLiteral("Username:"),
                                   QStringLiteral("Host:"),
                                   QStringLiteral("Download limit:"),
                                   QStringLiteral("Trusted certificates:")};
    return texts;
}

QString field_name(SettingsProblem::Field field)
{
    // Lower-case names for log lines and summaries; a value outside the cases listed returns an
    // empty string.
    switch (field) {
    case SettingsProblem::Field::Username:
        return QStringLiteral("user name");
    case SettingsProblem::Field::Password:
        return QStringLiteral("password");
    case SettingsProblem::Field::ApiUrl:
        return QStringLiteral("host");
    case SettingsProblem::Field::LocalPath:
        return QStringLiteral("local folder");
    case SettingsProblem::Field::SyncInterval:
        return QStringLiteral("sync interval");
    case SettingsProblem::Field::DownloadLimit:
        return QStringLiteral("download limit");
    case SettingsProblem::Field::TrustedCertificates:
        return QStringLiteral("trusted certificates");
    case SettingsProblem::Field::Proxy:
        return QStringLiteral("proxy");
    case SettingsProblem::Field::ProxyUsername:
        return QStringLiteral("proxy user name");
    }
    return QString();
}

} // namespace

SettingsWindowMetrics SettingsWindowMetrics::compute(const QRect &available, double dpi, const QFont &font)
{
    SettingsWindowMetrics m;
    const double dpi_scale = dpi / kBaseDpi;
    // Worked example: a 1920x1080 area at 96 DPI gives dpi_scale 1 and geometry_scale 1, so
    // ui_scale is 1 and scaled(28) is 28. A 2560x1440 area at 144 DPI gives dpi_scale 1.5, and
    // geometry_scale 1.333 clamped to 1.2. The product, 1.8, is then clamped to 1.45.
    const double geometry_scale =
        std::clamp(std::min(available.width() / kBaseWidth, available.height() / kBaseHeight), 0.85, 1.2);
    m.ui_scale = std::clamp(dpi_scale * geometry_scale, 0.85, 1.45);

    const QFontMetrics font_metrics(font);
    // At least the scaled 28 px, and tall enough for the font's line plus scaled padding; with a
    // 20 px line at scale 1 this is max(28, 32) = 32.
    m.control_height = std::max(m.scaled(28), font_metrics.height() + m.scaled(12));
    m.form_h_spacing = m.form_v_spacing = m.row_spacing = m.scaled(8);
    m.section_spacing = m.scaled(14);
    m.margin_h = m.scaled(22);
    m.margin_v = m.scaled(18);
    m.small_button_width = m.scaled(84);
    m.auth_button_width = m.scaled(220);
    m.save_button_min_width = m.scaled(170);
    m.border_radius = m.scaled(6);
    m.combo_drop_width = m.scaled(24);
    m.section_title_px = m.scaled(15);
    int longest = 0;
    for (const QString &text : label_width_texts())
        longest = std::max(longest, font_metrics.horizontalAdvance(text));
    // The longest reference label plus scaled padding, held between scaled 96 and 160; at scale 1
    // a longest text of 130 px gives max(96, min(160, 146)) = 146.
    m.label_width = std::max(m.scaled(96), std::min(m.scaled(160), longest + m.scaled(16)));

    // Products with a fraction are cut to whole pixels.
    const int max_width = std::max(560, static_cast<int>(available.width() * 0.92));
    // Caps are 92% of the available area, but never below 560x420, even on a smaller screen.
    const int max_height = std::max(420, static_cast<int>(available.height() * 0.92));
    // The preferred size is the scaled 530x540, cut down to the caps when they are smaller.
    m.preferred_size = QSize(std::min(m.scaled(530), max_width), std::min(m.scaled(540), max_height));
    m.maximum_size = QSize(max_width, max_height);
    // The minimum is 65% of the available width and 60% of the height, floored at 500x380, but
    // never above the preferred size. A 1920x1080 area at scale 1 gives min(530, 1248) x min(540,
    // 648) = 530x540.
    m.minimum_size =
        QSize(std::min(m.preferred_size.width(), std::max(500, static_cast<int>(available.width() * 0.65))),
              std::min(m.preferred_size.height(), std::max(380, static_cast<int>(available.height() * 0.6))));
    return m;
}

// Every scaled length is at least 1 px, so a small value at a small scale never collapses to
// nothing.
int SettingsWindowMetrics::scaled(double value) const
{
    // nearbyint follows the default rounding mode, round-half-to-even.
    return std::max(1, static_cast<int>(std::nearbyint(value * ui_scale)));
}

SettingsWindow::SettingsWindow(SettingsPresenter &presenter, std::optional<WindowSchema> recipe, OnSave on_save,
                               OnSaveDone on_save_done, QWidget *parent)
    : QWidget(parent), presenter_(presenter), recipe_(std::move(recipe)), on_save_(std::move(on_save)),
      on_save_done_(std::move(on_save_done))
{
    const WindowSchema schema = settings_schema();
    // A local renderer with no owner. The widgets this constructor fetches are handed out and laid
    // out before it ends. When it goes, it deletes only what was never fetched and still has no
    // parent.
    QtSchemaRenderer renderer;
    renderer.make_all(schema);

    setWindowTitle(schema.title);
    setWindowIcon(themed_app_icon());
    setWindowFlag(Qt::Window);

    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen the metrics fall back to the window's own geometry at the base DPI.
    metrics_ = screen
                   ? SettingsWindowMetrics::compute(screen->availableGeometry(), screen->logicalDotsPerInch(), font())
                   : SettingsWindowMetrics::compute(geometry(), kBaseDpi, font());
    setMinimumSize(metrics_.minimum_size);
    resize(metrics_.preferred_size);

    main_layout_ = new QVBoxLayout(this);
    main_layout_->setContentsMargins(metrics_.margin_h, metrics_.margin_v, metrics_.margin_h, metrics_.margin_v);
    main_layout_->setSpacing(metrics_.section_spacing);

    // The order matters. The fields must be fetched before the layout places them. The style sheet
    // sets the colours that install_spin_box_style() reads. The values are loaded once the fields
    // exist.
    configure_widgets(renderer);
    build_layout(renderer);
    const UIThemeTokens tokens = resolve_ui_theme();
    apply_style_sheet(tokens);
    load_settings();
    // Uses accent_ and border_, which apply_style_sheet() has just set.
    install_spin_box_style();
}

// The sections' height is known once the style sheet has sized their fields, when first shown.
void SettingsWindow::showEvent(QShowEvent *event)
{
    // On the first show only, the sections widget, left hidden by build_layout(), goes into the
    // scroll area; every show then grows the window to the sections' height if needed.
    if (sections_area_->widget() != sections_widget_) {
        sections_area_->setWidget(sections_widget_);
        sections_widget_->show();
    }
    fit_window_to_sections();
    QWidget::showEvent(event);
}

SettingsWindow::~SettingsWindow()
{
    // A refresh still running holds the callbacks, which may reach into the application: let it
    // end before the window goes.
    if (save_thread_) {
        // quit() ends the thread's event loop; wait() blocks until run() and the loop have
        // returned.
        save_thread_->quit();
        save_thread_->wait();
    }
    // Its deleteLater went to a thread that no longer runs an event loop.
    delete save_worker_.data();
}

void SettingsWindow::configure_widgets(QtSchemaRenderer &renderer)
{
    // Each get_as() throws if the schema has no such id or gives another widget class, so a schema
    // that disagrees with these fields stops the constructor.
    username_input_ = renderer.get_as<QLineEdit>(QStringLiteral("username_input"));
    password_input_ = renderer.get_as<QLineEdit>(QStringLiteral("password_input"));
    api_url_input_ = renderer.get_as<QLineEdit>(QStringLiteral("api_url_input"));
    storage_selector_ = renderer.get_as<QComboBox>(QStringLiteral("storage_selector"));
    storage_stack_ = renderer.get_as<QStackedWidget>(QStringLiteral("storage_stack"));
    local_path_input_ = renderer.get_as<QLineEdit>(QStringLiteral("local_path_input"));
    browse_button_ = renderer.get_as<QPushButton>(QStringLiteral("browse_button"));
    network_path_input_ = renderer.get_as<QLineEdit>(QStringLiteral("network_path_input"));
    cloud_site_input_ = renderer.get_as<QLineEdit>(QStringLiteral("cloud_site_input"));
    cloud_library_input_ = renderer.get_as<QLineEdit>(QStringLiteral("cloud_library_input"));
    auth_button_ = renderer.get_as<QPushButton>(QStringLiteral("auth_button"));
    sync_interval_input_ = renderer.get_as<QSpinBox>(QStringLiteral("sync_interval_input"));
    download_limit_input_ = renderer.get_as<QSpinBox>(QStringLiteral("download_limit_input"));
    download_limit_hint_ = renderer.get_as<QLabel>(QStringLiteral("download_limit_hint"));
    save_button_ = renderer.get_as<QPushButton>(QStringLiteral("save_button"));
    trusted_certificates_input_ = renderer.get_as<QLineEdit>(QStringLiteral("trusted_certificates_input"));
    trusted_certificates_browse_button_ =
        renderer.get_as<QPushButton>(QStringLiteral("trusted_certificates_browse_button"));
    proxy_selector_ = renderer.get_as<QComboBox>(QStringLiteral("proxy_selector"));
    proxy_url_input_ = renderer.get_as<QLineEdit>(QStringLiteral("proxy_url_input"));
    proxy_username_input_ = renderer.get_as<QLineEdit>(QStringLiteral("proxy_username_input"));
    proxy_password_input_ = renderer.get_as<QLineEdit>(QStringLiteral("proxy_password_input"));

    // These fields get a fixed height from the metrics; the style sheet also pins the height of
    // line edits, combo boxes, spin boxes and buttons.
    for (QWidget *widget :
         {static_cast<QWidget *>(api_url_input_), static_cast<QWidget *>(local_path_input_),
          static_cast<QWidget *>(browse_button_), static_cast<QWidget *>(auth_button_),
          static_cast<QWidget *>(sync_interval_input_), static_cast<QWidget *>(download_limit_input_),
          static_cast<QWidget *>(trusted_certificates_input_),
          static_cast<QWidget *>(trusted_certificates_browse_button_), static_cast<QWidget *>(proxy_url_input_),
          static_cast<QWidget *>(proxy_username_input_), static_cast<QWidget *>(proxy_password_input_)})
        widget->setFixedHeight(metrics_.control_height);
    browse_button_->setFixedWidth(metrics_.small_button_width);
    trusted_certificates_browse_button_->setFixedWidth(metrics_.small_button_width);
    auth_button_->setFixedWidth(metrics_.auth_button_width);
    save_button_->setObjectName(QStringLiteral("primaryButton"));
    save_button_->setMinimumWidth(metrics_.save_button_min_width);

    // Fields without a label of their own beside them still need a name for screen readers.
    local_path_input_->setAccessibleName(QStringLiteral("Local Folder"));
    download_limit_input_->setAccessibleName(QStringLiteral("Download limit"));
    download_limit_input_->setAccessibleDescription(download_limit_hint_->text());
    download_limit_input_->setToolTip(QStringLiteral("All downloads of a sync share this limit; listings are not "
                                                     "limited."));
    storage_stack_->setAccessibleName(QStringLiteral("Storage"));
    trusted_certificates_browse_button_->setAccessibleName(QStringLiteral("Browse for trusted certificates"));
    trusted_certificates_input_->setToolTip(QStringLiteral("A PEM file of certificates, such as your company's own "
                                                           "authority, trusted in addition to the system's."));
    proxy_selector_->setToolTip(QStringLiteral("System default: the proxy the environment names (on Windows, the "
                                               "system's proxy setting). None: never a proxy. Manual: the proxy "
                                               "below."));

    // The selector's index picks the stack's page directly. The selector's items and the pages
    // must therefore follow the same order: local, network, cloud, as build_layout() adds the
    // pages.
    connect(storage_selector_, &QComboBox::currentIndexChanged, storage_stack_, &QStackedWidget::setCurrentIndex);
    // Each page change resizes the stack to the page now shown.
    connect(storage_stack_, &QStackedWidget::currentChanged, this, &SettingsWindow::fit_stack_to_current_page);
    connect(browse_button_, &QPushButton::clicked, this, &SettingsWindow::browse_local_folder);
    connect(trusted_certificates_browse_button_, &QPushButton::clicked, this,
            &SettingsWindow::browse_trusted_certificates);
    connect(proxy_selector_, &QComboBox::currentIndexChanged, this, &SettingsWindow::update_proxy_fields);
    connect(save_button_, &QPushButton::clicked, this, &SettingsWindow::save_settings);
    // A risky address is pointed out while it is typed; it does not stop a save.
    connect(api_url_input_, &QLineEdit::textChanged, this, &SettingsWindow::update_address_warning);
    // The Microsoft button waits for a storage type that needs it; the selector offers none yet.
}

// A bold title over a horizontal rule, returned as a layout for the caller to add; the label and
// rule take this window as parent at once.
QLayout *SettingsWindow::section_title(const QString &title)
{
    auto *box = new QVBoxLayout();
    box->setSpacing(metrics_.scaled(6));
    auto *label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("sectionTitle"));
    QFont title_font = label->font();
    title_font.setPixelSize(metrics_.section_title_px);
    title_font.setBold(true);
    label->setFont(title_font);
    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("sectionDivider"));
    divider->setFrameShape(QFrame::HLine);
    box->addWidget(label);
    box->addWidget(divider);
    return box;
}

QFormLayout *SettingsWindow::make_form()
{
    auto *form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setHorizontalSpacing(metrics_.form_h_spacing);
    form->setVerticalSpacing(metrics_.form_v_spacing);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

// Every row label, empty ones included, gets the same fixed width, so the fields of separate forms
// and the indented storage stack line up in one column.
QLabel *SettingsWindow::row_label(const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setFixedWidth(metrics_.label_width);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

void SettingsWindow::add_row(QFormLayout *form, const QString &text, QWidget *field)
{
    QLabel *label = row_label(text);
    label->setBuddy(field);
    // A field with no accessible name takes the label's text minus its last character, the colon:
    // "Host:" names it "Host"; an empty label names nothing.
    if (field->accessibleName().isEmpty() && !text.isEmpty())
        field->setAccessibleName(text.chopped(1));
    form->addRow(label, field);
}

// A row whose field can be refused on Save: the message goes in a row of its own right under the
// field, hidden until there is one.
void SettingsWindow::add_checked_row(QFormLayout *form, const QString &text, QWidget *field,
                                     SettingsProblem::Field problem)
{
    add_row(form, text, field);
    QLabel *message = problem_label();
    // An empty label keeps the message in the field column, right under its field.
    form->addRow(row_label(QString()), message);
    form->setRowVisible(message, false);
    // set_problem() finds the message and its form through this entry; registering the same field
    // twice replaces the earlier entry.
    problem_slots_.insert(problem, ProblemSlot{message, form});
}

QWidget *SettingsWindow::build_local_page(QtSchemaRenderer &renderer)
{
    // The page is a schema widget; the layout built on it here becomes its layout and takes the
    // path field and the Browse button as children.
    QWidget *page = renderer.get(QStringLiteral("local_storage_widget"));
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(metrics_.row_spacing);
    row->addWidget(local_path_input_, 1, Qt::AlignTop);
    row->addWidget(browse_button_, 0, Qt::AlignTop);
    return page;
}

QWidget *SettingsWindow::build_network_page(QtSchemaRenderer &renderer)
{
    QWidget *page = renderer.get(QStringLiteral("network_storage_widget"));
    QFormLayout *form = make_form();
    page->setLayout(form);
    form->setContentsMargins(0, 0, 0, 0);
    add_row(form, QStringLiteral("Network Path:"), network_path_input_);
    return page;
}

QWidget *SettingsWindow::build_cloud_page(QtSchemaRenderer &renderer)
{
    QWidget *page = renderer.get(QStringLiteral("cloud_storage_widget"));
    QFormLayout *form = make_form();
    page->setLayout(form);
    form->setContentsMargins(0, 0, 0, 0);
    add_row(form, QStringLiteral("Site URL:"), cloud_site_input_);
    add_row(form, QStringLiteral("Library:"), cloud_library_input_);
    auto *auth_row = new QWidget(page);
    auto *auth_layout = new QHBoxLayout(auth_row);
    auth_layout->setContentsMargins(0, 0, 0, 0);
    auth_layout->setSpacing(0);
    auth_layout->addWidget(auth_button_, 0, Qt::AlignLeft);
    auth_layout->addStretch();
    // An empty label keeps the sign-in button in the field column under the two fields.
    form->addRow(row_label(QString()), auth_row);
    return page;
}

QWidget *SettingsWindow::field_with_button(QWidget *field, QWidget *button)
{
    // A container so that the form sees one field. Its label's buddy then points at the container,
    // which is why callers set the buddy to the real field afterwards.
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(metrics_.row_spacing);
    layout->addWidget(field, 1);
    layout->addWidget(button, 0);
    return row;
}

void SettingsWindow::build_network_section(QVBoxLayout *sections)
{
    sections->addLayout(section_title(QStringLiteral("Network")));
    QFormLayout *network = make_form();
    QWidget *certificates_row = field_with_button(trusted_certificates_input_, trusted_certificates_browse_button_);
    add_checked_row(network, QStringLiteral("Trusted certificates:"), certificates_row,
                    SettingsProblem::Field::TrustedCertificates);
    // The label names the path field, not the row that holds it and its button.
    if (auto *label = qobject_cast<QLabel *>(network->labelForField(certificates_row)))
        label->setBuddy(trusted_certificates_input_);
    trusted_certificates_input_->setAccessibleName(QStringLiteral("Trusted certificates"));
    add_row(network, QStringLiteral("Proxy:"), proxy_selector_);
    add_checked_row(network, QStringLiteral("Proxy address:"), proxy_url_input_, SettingsProblem::Field::Proxy);
    add_checked_row(network, QStringLiteral("Proxy user:"), proxy_username_input_,
                    SettingsProblem::Field::ProxyUsername);
    add_row(network, QStringLiteral("Proxy password:"), proxy_password_input_);
    sections->addLayout(network);
}

void SettingsWindow::build_layout(QtSchemaRenderer &renderer)
{
    // The sections live in one widget, which the scroll area takes on first show.
    sections_widget_ = new QWidget(this);
    sections_widget_->setObjectName(QStringLiteral("settingsSections"));
    auto *sections = new QVBoxLayout(sections_widget_);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(metrics_.section_spacing);
    sections_area_ = new QScrollArea(this);
    sections_area_->setObjectName(QStringLiteral("settingsSectionsArea"));
    sections_area_->setFrameShape(QFrame::NoFrame);
    // The area fits the sections widget to its viewport, and only vertical scrolling is possible.
    sections_area_->setWidgetResizable(true);
    sections_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sections_area_->setFocusPolicy(Qt::NoFocus);

    sections->addLayout(section_title(QStringLiteral("Credentials")));
    QFormLayout *credentials = make_form();
    add_checked_row(credentials, QStringLiteral("Username:"), username_input_, SettingsProblem::Field::Username);
    add_checked_row(credentials, QStringLiteral("Password:"), password_input_, SettingsProblem::Field::Password);
    add_checked_row(credentials, QStringLiteral("Host:"), api_url_input_, SettingsProblem::Field::ApiUrl);
    // The address warning has a row of its own under Host and is not in problem_slots_.
    // clear_feedback() therefore leaves it alone, and only update_address_warning() changes it.
    address_warning_ = problem_label();
    address_warning_->setObjectName(QStringLiteral("fieldWarning"));
    credentials->addRow(row_label(QString()), address_warning_);
    credentials->setRowVisible(address_warning_, false);
    address_warning_form_ = credentials;
    sections->addLayout(credentials);

    sections->addLayout(section_title(QStringLiteral("Storage")));
    auto *storage_block = new QVBoxLayout();
    storage_block->setSpacing(metrics_.row_spacing);
    QFormLayout *storage_form = make_form();
    add_row(storage_form, QStringLiteral("Storage Type:"), storage_selector_);
    storage_block->addLayout(storage_form);
    // The pages go in the selector's order. Adding the first page makes it the current one, so the
    // fit that follows sizes the stack to it.
    storage_stack_->addWidget(build_local_page(renderer));
    storage_stack_->addWidget(build_network_page(renderer));
    storage_stack_->addWidget(build_cloud_page(renderer));
    fit_stack_to_current_page();
    // The stack sits outside a form, so it is indented by the label column plus the form spacing
    // to line up with the fields: at scale 1 with a 146 px label column, 146 + 8 = 154 px.
    const int field_column = metrics_.label_width + metrics_.form_h_spacing;
    auto *stack_row = new QHBoxLayout();
    stack_row->setContentsMargins(field_column, 0, 0, 0);
    stack_row->addWidget(storage_stack_);
    storage_block->addLayout(stack_row);
    QLabel *folder_problem = problem_label();
    auto *folder_problem_row = new QHBoxLayout();
    folder_problem_row->setContentsMargins(field_column, 0, 0, 0);
    folder_problem_row->addWidget(folder_problem);
    storage_block->addLayout(folder_problem_row);
    // No form holds the folder message; it is a plain row, so set_problem() only shows and hides
    // the label itself.
    problem_slots_.insert(SettingsProblem::Field::LocalPath, ProblemSlot{folder_problem, nullptr});
    sections->addLayout(storage_block);

    sections->addLayout(section_title(QStringLiteral("Schedule")));
    QFormLayout *schedule = make_form();
    add_checked_row(schedule, QStringLiteral("Sync Interval:"), sync_interval_input_,
                    SettingsProblem::Field::SyncInterval);
    // The guard reports an out-of-range value under the Sync Interval field through set_problem().
    new SpinBoxRangeGuard(sync_interval_input_, QStringLiteral("Sync Interval"), [this](const QString &message) {
        set_problem(SettingsProblem::Field::SyncInterval, message);
    }); // the box owns it
    auto *download_limit_row = new QWidget(this);
    auto *download_limit_layout = new QHBoxLayout(download_limit_row);
    download_limit_layout->setContentsMargins(0, 0, 0, 0);
    download_limit_layout->setSpacing(metrics_.row_spacing);
    download_limit_layout->addWidget(download_limit_input_);
    download_limit_layout->addWidget(download_limit_hint_);
    download_limit_layout->addStretch();
    add_checked_row(schedule, QStringLiteral("Download limit:"), download_limit_row,
                    SettingsProblem::Field::DownloadLimit);
    // The label names the spin box, not the row that holds it and its hint.
    if (auto *label = qobject_cast<QLabel *>(schedule->labelForField(download_limit_row)))
        label->setBuddy(download_limit_input_);
    sections->addLayout(schedule);

    build_network_section(sections);
    // The stretch takes any spare height, so the sections stay together at the top of the area.
    sections->addStretch();
    // The scroll area takes the sections when the window is first shown: placing them asks their
    // sizes, which would polish every field before the window is styled and shown.
    sections_widget_->hide();
    main_layout_->addWidget(sections_area_, 1);

    // The status line spans the window below the sections and above Save, and its text can be
    // selected for copying.
    status_label_ = new QLabel(this);
    status_label_->setObjectName(QStringLiteral("saveStatus"));
    status_label_->setWordWrap(true);
    status_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_label_->hide();
    main_layout_->addWidget(status_label_);

    auto *save_row = new QHBoxLayout();
    save_row->addStretch();
    save_row->addWidget(save_button_);
    main_layout_->addLayout(save_row);

    // One chain from the first credential field through every section in visual order to Save.
    const QList<QWidget *> tab_chain{username_input_,
                                     password_input_,
                                     api_url_input_,
                                     storage_selector_,
                                     local_path_input_,
                                     browse_button_,
                                     network_path_input_,
                                     cloud_site_input_,
                                     cloud_library_input_,
                                     auth_button_,
                                     sync_interval_input_,
                                     download_limit_input_,
                                     trusted_certificates_input_,
                                     trusted_certificates_browse_button_,
                                     proxy_selector_,
                                     proxy_url_input_,
                                     proxy_username_input_,
                                     proxy_password_input_,
                                     save_button_};
    // setTabOrder links each neighbouring pair, so Tab moves one step down the list.
    for (qsizetype i = 1; i < tab_chain.size(); ++i)
        setTabOrder(tab_chain.at(i - 1), tab_chain.at(i));
}

// A stacked widget is as tall as its tallest page; the pages not shown must not push the
// sections below away from the local folder row.
void SettingsWindow::fit_stack_to_current_page()
{
    // Ignored leaves a page's size hint out of the stack's own; only the current page keeps
    // Preferred.
    for (int index = 0; index < storage_stack_->count(); ++index) {
        const bool current = index == storage_stack_->currentIndex();
        storage_stack_->widget(index)->setSizePolicy(current ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                                     current ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    // Shrinks the stack at once, instead of when the next layout pass runs.
    storage_stack_->adjustSize();
}

// The height every section needs at the window's width, outside the scroll area: the window
// shows them all when the screen allows, and scrolls them only when it does not.
int SettingsWindow::sections_height_needed() const
{
    // Takes the main layout's top and bottom margins and its width inside the side margins; the
    // width is at least 1, so the height-for-width query always gets a positive width.
    const int margins = main_layout_->contentsMargins().top() + main_layout_->contentsMargins().bottom();
    const int content_width =
        std::max(1, width() - main_layout_->contentsMargins().left() - main_layout_->contentsMargins().right());
    QLayout *sections = sections_widget_->layout();
    // Brings the layout's sizes up to date before they are read.
    sections->activate();
    // A layout with word-wrapped rows answers for the content width; any other gives its size
    // hint's height.
    const int sections_height = sections->hasHeightForWidth() ? sections->totalHeightForWidth(content_width)
                                                              : sections->totalSizeHint().height();
    int below = 0;
    for (int index = 0; index < main_layout_->count(); ++index) {
        QLayoutItem *item = main_layout_->itemAt(index);
        // Skips the scroll area and every hidden widget, such as a hidden status line; each other
        // item adds its height plus one spacing.
        if (item->widget() == sections_area_ || (item->widget() && item->widget()->isHidden()))
            continue;
        below += item->sizeHint().height() + main_layout_->spacing();
    }
    return margins + sections_height + below;
}

void SettingsWindow::fit_window_to_sections()
{
    // Capped at the maximum height, beyond which the sections scroll. The window only grows here:
    // 700 px wanted grows a 540 px window to 700 px, but leaves an 800 px window as it is.
    const int wanted = std::min(metrics_.maximum_size.height(), sections_height_needed());
    if (height() < wanted)
        resize(width(), wanted);
}

// Messages shown after a Save add rows; the window grows rather than hiding them, up to what the
// screen allows, and the sections scroll beyond that.
void SettingsWindow::fit_window_to_content()
{
    if (!sections_widget_)
        return; // the layout is not built yet
    // Updates the layout so its minimum size includes the message rows just shown or hidden.
    main_layout_->activate();
    QSize needed = main_layout_->totalMinimumSize();
    // The minimum rises to what the content needs, so shown messages cannot be cut off, and it
    // never drops below the metrics' minimum.
    setMinimumSize(metrics_.minimum_size.expandedTo(needed));
    if (width() < needed.width())
        resize(needed.width(), height());
    fit_window_to_sections();
}

void SettingsWindow::apply_style_sheet(const UIThemeTokens &t)
{
    // The spin box's frame marks hover and focus like the other fields.
    accent_ = focus_mark_color(t);
    border_ = input_border_color(t);
    const SettingsWindowMetrics &m = metrics_;
    // Every length in the sheet comes from the metrics and scales with the screen; only the font
    // size is a fixed 13 px.
    const QString h = QString::number(m.control_height);
    const QString radius = QString::number(m.border_radius);
    const QString pad10 = QString::number(m.scaled(10));
    QString sheet;
    sheet += QStringLiteral("QWidget { background: %1; color: %2; font-size: 13px; }\n").arg(t.bg, t.text);
    sheet += QStringLiteral("QLabel#sectionTitle { color: %1; padding: 0px; }\n").arg(t.text);
    sheet += QStringLiteral("QFrame#sectionDivider { color: %1; background: %1; max-height: 1px; border: none; }\n")
                 .arg(t.border);
    // Line edits and combo boxes are pinned to the control height with matching min and max
    // values.
    sheet += QStringLiteral("QLineEdit, QComboBox { min-height: %1px; max-height: %1px; border: 1px solid %2; "
                            "border-radius: %3px; background: %4; padding: 2px %5px; selection-background-color: "
                            "%6; selection-color: %7; }\n")
                 .arg(h, input_border_color(t), radius, t.panel, pad10, t.accent, t.selected_text);
    // The spin box gets no border from the sheet; its frame is drawn by AccentSpinBoxStyle, which
    // install_spin_box_style() sets with the colours stored above.
    sheet += QStringLiteral("QSpinBox { min-height: %1px; max-height: %1px; background: %2; padding: 2px %3px; "
                            "selection-background-color: %4; selection-color: %5; }\n")
                 .arg(h, t.panel, pad10, t.accent, t.selected_text);
    sheet += QStringLiteral("QLineEdit:hover, QComboBox:hover { border-color: %1; }\n").arg(hover_border_color(t));
    sheet += QStringLiteral("QLineEdit:focus, QComboBox:focus, QPushButton:focus { border-color: %1; }\n")
                 .arg(focus_mark_color(t));
    sheet += QStringLiteral("QComboBox::drop-down { border: none; width: %1px; }\n").arg(m.combo_drop_width);
    sheet += QStringLiteral("QComboBox QAbstractItemView { border: 1px solid %1; background: %2; "
                            "selection-background-color: %3; selection-color: %4; outline: none; }\n")
                 .arg(t.border, t.panel, t.accent, t.selected_text);
    sheet += QStringLiteral("QComboBox QAbstractItemView::item { border: none; margin: 0px; padding: %1px %2px; }\n")
                 .arg(m.scaled(4))
                 .arg(m.scaled(8));
    sheet += QStringLiteral("QComboBox QAbstractItemView::item:hover, QComboBox QAbstractItemView::item:selected { "
                            "background: %1; color: %2; border: none; }\n")
                 .arg(t.accent, t.selected_text);
    sheet += QStringLiteral("QPushButton { min-height: %1px; max-height: %1px; border: 1px solid %2; border-radius: "
                            "%3px; background: %4; color: %5; padding: 0px %6px; }\n")
                 .arg(h, t.border, radius, t.panel, t.text, pad10);
    sheet += QStringLiteral("QPushButton:hover, QPushButton:pressed { border-color: %1; background: %1; color: %2; }\n")
                 .arg(t.accent, t.selected_text);
    sheet += QStringLiteral("QPushButton#primaryButton { background: %1; border-color: %1; color: %2; font-weight: "
                            "600; }\n")
                 .arg(t.accent, t.selected_text);
    // Form labels are drawn in the muted colour; section titles and the save feedback use the text
    // colour.
    sheet += QStringLiteral("QFormLayout QLabel { color: %1; }\n").arg(t.muted);
    // The sections scroll only on a screen too small for them; the bar then matches the fields.
    sheet += QStringLiteral("QScrollArea#settingsSectionsArea QScrollBar:vertical { width: %1px; background: %2; "
                            "border: none; margin: 0px; }\n"
                            "QScrollArea#settingsSectionsArea QScrollBar::handle:vertical { background: %3; "
                            "border-radius: %4px; min-height: %5px; }\n"
                            "QScrollArea#settingsSectionsArea QScrollBar::add-line:vertical, "
                            "QScrollArea#settingsSectionsArea QScrollBar::sub-line:vertical { height: 0px; }\n")
                 .arg(m.scaled(8))
                 .arg(t.bg, t.muted)
                 .arg(m.scaled(4))
                 .arg(m.scaled(24));
    // Save feedback: an accent bar marks it; the text stays in the text colour, since some accents
    // are too dark to read on the background.
    sheet +=
        QStringLiteral(
            "QLabel#fieldProblem, QLabel#fieldWarning { color: %1; border-left: 3px solid %2; padding-left: %3px; }\n")
            .arg(t.text, t.accent)
            .arg(m.scaled(6));
    sheet += QStringLiteral("QLabel#saveStatus { color: %1; background: %2; border: 1px solid %3; border-left: 4px "
                            "solid %3; border-radius: %4px; padding: %5px %6px; }\n")
                 .arg(t.text, t.panel_alt, t.accent, radius)
                 .arg(m.scaled(6))
                 .arg(pad10);
    // Set on the window, so the rules reach every child field, label and scroll bar.
    setStyleSheet(sheet);
}

void SettingsWindow::install_spin_box_style()
{
    // Over the application's style rather than the spin box's current one: a proxy owns its base,
    // and the style in effect now is shared (or the style sheet's), which the proxy must not delete.
    auto *style = new AccentSpinBoxStyle(nullptr, QColor(accent_), QColor(border_), metrics_.border_radius);
    // Parented to its spin box, so it is deleted with the box; each box gets its own instance.
    style->setParent(sync_interval_input_);
    sync_interval_input_->setStyle(style);
    auto *limit_style = new AccentSpinBoxStyle(nullptr, QColor(accent_), QColor(border_), metrics_.border_radius);
    limit_style->setParent(download_limit_input_);
    download_limit_input_->setStyle(limit_style);
}

void SettingsWindow::load_settings()
{
    SyncSettings settings;
    try {
        // On any exception the fields stay empty and saved_values_ keeps its default, which the
        // next hide by the application shows again.
        settings = presenter_.load();
    } catch (...) {
        // The window must still open, so that the user can enter the settings afresh.
        app_log()->exception(QStringLiteral("Settings window could not load the saved settings"));
        show_status(QStringLiteral("Your saved settings could not be loaded: %1").arg(current_exception_message()));
        return;
    }
    saved_values_ = settings;
    show_values(settings);
}

void SettingsWindow::show_values(const SyncSettings &settings)
{
    username_input_->setText(settings.username);
    password_input_->setText(settings.password);
    api_url_input_->setText(settings.api_url);
    // A stored index outside the selector's items is clamped to the nearest valid one; an empty
    // selector gets 0.
    storage_selector_->setCurrentIndex(
        std::clamp(settings.storage_type, 0, std::max(0, storage_selector_->count() - 1)));
    local_path_input_->setText(settings.local_path);
    network_path_input_->setText(settings.network_path);
    cloud_site_input_->setText(settings.cloud_site);
    cloud_library_input_->setText(settings.cloud_library);
    sync_interval_input_->setValue(settings.sync_interval);
    download_limit_input_->setValue(settings.download_limit_kib);
    trusted_certificates_input_->setText(settings.network.trusted_certificates_file);
    // The proxy mode's numeric value is the selector index, so the selector's items must follow
    // the enum's order, as settings_from_fields() relies on too.
    proxy_selector_->setCurrentIndex(static_cast<int>(settings.network.proxy_mode));
    proxy_url_input_->setText(settings.network.proxy_url);
    proxy_username_input_->setText(settings.network.proxy_username);
    proxy_password_input_->setText(settings.network.proxy_password);
    // setCurrentIndex() emits no change signal when the index stays the same, so the proxy fields'
    // enabled state is set here as well.
    update_proxy_fields();
}

// The manual proxy's fields keep what was typed in them while another choice is made, but take
// no input then.
void SettingsWindow::update_proxy_fields()
{
    // Disabled fields keep their text and are still read into the settings on save.
    const bool manual = proxy_selector_->currentIndex() == static_cast<int>(ProxyMode::Manual);
    for (QWidget *field : {proxy_url_input_, proxy_username_input_, proxy_password_input_})
        field->setEnabled(manual);
}

void SettingsWindow::browse_trusted_certificates()
{
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Select Trusted Certificates"), trusted_certificates_input_->text().trimmed(),
        QStringLiteral("Certificates (*.pem *.crt *.cer);;All files (*)"));
    // A cancelled dialog returns an empty string and leaves the field as it was.
    if (!file.isEmpty())
        trusted_certificates_input_->setText(QDir::toNativeSeparators(file));
}

void SettingsWindow::browse_local_folder()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Select Folder"), local_path_input_->text().trimmed());
    if (!folder.isEmpty())
        local_path_input_->setText(QDir::toNativeSeparators(folder));
}

SyncSettings SettingsWindow::settings_from_fields() const
{
    SyncSettings settings;
    // Only the certificates path and the proxy address are trimmed; names, passwords and the other
    // paths are taken as typed.
    settings.username = username_input_->text();
    settings.password = password_input_->text();
    settings.api_url = api_url_input_->text();
    settings.storage_type = storage_selector_->currentIndex();
    settings.local_path = local_path_input_->text();
    settings.network_path = network_path_input_->text();
    settings.cloud_site = cloud_site_input_->text();
    settings.cloud_library = cloud_library_input_->text();
    settings.sync_interval = sync_interval_input_->value();
    settings.download_limit_kib = download_limit_input_->value();
    settings.network.trusted_certificates_file = trusted_certificates_input_->text().trimmed();
    // Converts the selector index back to the enum, the mirror of show_values().
    settings.network.proxy_mode = static_cast<ProxyMode>(proxy_selector_->currentIndex());
    settings.network.proxy_url = proxy_url_input_->text().trimmed();
    settings.network.proxy_username = proxy_username_input_->text();
    settings.network.proxy_password = proxy_password_input_->text();
    return settings;
}

void SettingsWindow::save_settings()
{
    // The timer starts at the click, for the total that log_total_and_close() logs.
    save_start_.start();
    // Clears the messages of an earlier attempt before the new check fills them in again.
    clear_feedback();
    const SyncSettings settings = settings_from_fields();
    // Problems stop the save. Warnings are only logged, and only after the save succeeds.
    const SettingsVerdict verdict = SettingsValidator::check(EnteredSettings::all_of(settings));
    if (show_problems(verdict.problems))
        return;
    // Only a save that goes ahead creates the folder.
    if (const QString problem = SettingsValidator::prepare_storage_folder(settings.local_path); !problem.isEmpty()) {
        // A folder that could not be prepared is reported under the storage row, through the slot
        // without a form.
        show_problems({SettingsProblem{SettingsProblem::Field::LocalPath, problem}});
        return;
    }

    QElapsedTimer presenter_timer;
    presenter_timer.start();
    try {
        // saved_values_ changes only once the presenter has accepted the settings, so a failed
        // save leaves the values that a hide restores as they were.
        presenter_.save(settings);
        saved_values_ = settings;
    } catch (...) {
        app_log()->exception(QStringLiteral("Settings save failed; nothing was applied"));
        show_status(QStringLiteral("Your settings could not be saved: %1").arg(current_exception_message()));
        return;
    }
    app_log()->info(QStringLiteral("Settings save diagnostics: presenter.save took %.1f ms"),
                    elapsed_ms(presenter_timer));
    for (const SettingsProblem &warning : verdict.warnings)
        app_log()->warning(QStringLiteral("Settings saved with a warning about the %s: %s"), field_name(warning.field),
                           warning.message);

    // With an on_save callback the window stays open until the worker reports back; without one it
    // closes at once.
    if (on_save_) {
        start_runtime_refresh(settings);
        return;
    }
    log_total_and_close();
}

QLabel *SettingsWindow::problem_label()
{
    // Hidden and word-wrapped until a message arrives; the style sheet gives "fieldProblem" its
    // accent bar.
    auto *label = new QLabel(this);
    label->setObjectName(QStringLiteral("fieldProblem"));
    label->setWordWrap(true);
    label->hide();
    return label;
}

void SettingsWindow::update_address_warning()
{
    if (!address_warning_)
        return; // the layout is not built yet
    const QString address = api_url_input_->text();
    // A warning shows only for an address with no problem; a refused address is reported on Save
    // instead.
    const QString warning =
        SettingsValidator::api_url_problem(address).isEmpty() ? SettingsValidator::api_url_warning(address) : QString();
    // An unchanged warning returns early, so typing does not refit the window on every key.
    if (warning == address_warning_->text())
        return;
    address_warning_->setText(warning);
    address_warning_->setVisible(!warning.isEmpty());
    address_warning_form_->setRowVisible(address_warning_, !warning.isEmpty());
    fit_window_to_content();
}

QString SettingsWindow::address_warning_text() const
{
    return address_warning_->text();
}

void SettingsWindow::set_problem(SettingsProblem::Field field, const QString &text)
{
    // value() returns a default ProblemSlot, with a null label, for a field that was never
    // registered.
    const ProblemSlot slot = problem_slots_.value(field);
    if (!slot.label)
        return; // a field the window keeps within its limits itself
    slot.label->setText(text);
    slot.label->setVisible(!text.isEmpty());
    // A hidden row of a form still takes its spacing; hide the whole row.
    if (slot.form)
        slot.form->setRowVisible(slot.label, !text.isEmpty());
}

bool SettingsWindow::show_problems(const QList<SettingsProblem> &problems)
{
    if (problems.isEmpty())
        return false;
    // Each problem is shown under its field and also collected into a one-line summary for the
    // log.
    QStringList summary;
    for (const SettingsProblem &problem : problems) {
        set_problem(problem.field, problem.message);
        summary.append(QStringLiteral("%1: %2").arg(field_name(problem.field), problem.message));
    }
    app_log()->warning(QStringLiteral("Settings not saved, %s value(s) refused: %s"), problems.size(),
                       summary.join(QStringLiteral("; ")));
    show_status(QStringLiteral("Nothing was saved. Correct the marked fields and save again."));
    return true;
}

void SettingsWindow::show_status(const QString &text)
{
    status_label_->setText(text);
    status_label_->setVisible(!text.isEmpty());
    // Every change of the status line refits the window, clearing included.
    fit_window_to_content();
}

void SettingsWindow::clear_feedback()
{
    // Hides the status line and every registered field message, but not the address warning.
    show_status(QString());
    for (auto slot = problem_slots_.cbegin(); slot != problem_slots_.cend(); ++slot)
        set_problem(slot.key(), QString());
}

QString SettingsWindow::status_text() const
{
    return status_label_->text();
}

QString SettingsWindow::problem_text(SettingsProblem::Field field) const
{
    const ProblemSlot slot = problem_slots_.value(field);
    return slot.label ? slot.label->text() : QString();
}

bool SettingsWindow::is_refreshing() const
{
    // A thread that has finished counts as not refreshing, even before its finished handler clears
    // the pointer.
    return save_thread_ && save_thread_->isRunning();
}

void SettingsWindow::start_runtime_refresh(const SyncSettings &settings)
{
    // Returns while a refresh runs, so at most one worker thread exists at a time.
    if (is_refreshing())
        return;
    // The button's own text is taken once, before the first refresh turns it into "Saving...".
    if (remembered_save_text_.isEmpty())
        remembered_save_text_ = save_button_->text();
    save_button_->setEnabled(false);
    save_button_->setText(QStringLiteral("Saving..."));

    // The thread is this window's child. The worker gets no parent, so that it can be moved to the
    // thread.
    auto *thread = new QThread(this);
    auto *worker = new RuntimeRefreshWorker(on_save_, settings);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &RuntimeRefreshWorker::run);
    connect(worker, &RuntimeRefreshWorker::succeeded, this, &SettingsWindow::on_runtime_refresh_succeeded);
    connect(worker, &RuntimeRefreshWorker::failed, this, &SettingsWindow::on_runtime_refresh_failed);
    // When the worker finishes, the thread's loop quits and the worker is deleted. The finished
    // thread then deletes itself, and this window clears its guarded pointers.
    connect(worker, &RuntimeRefreshWorker::finished, thread, &QThread::quit);
    connect(worker, &RuntimeRefreshWorker::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Runs on the UI thread, since this window is the lambda's context object.
    connect(thread, &QThread::finished, this, [this] {
        save_thread_.clear();
        save_worker_.clear();
    });
    save_thread_ = thread;
    save_worker_ = worker;
    thread->start();
}

void SettingsWindow::on_runtime_refresh_succeeded(const SyncSettings &result, double runtime_ms)
{
    app_log()->info(QStringLiteral("Settings save diagnostics: on_save callback took %.1f ms"), runtime_ms);
    if (on_save_done_) {
        QElapsedTimer timer;
        timer.start();
        // on_save_done_ runs on the UI thread with the worker's result, timed for the diagnostics
        // log.
        on_save_done_(result);
        app_log()->info(QStringLiteral("Settings save diagnostics: on_save_done callback took %.1f ms"),
                        elapsed_ms(timer));
    }
    restore_save_button_state();
    log_total_and_close();
}

void SettingsWindow::on_runtime_refresh_failed(const QString &message, double runtime_ms)
{
    app_log()->error(QStringLiteral("Settings save diagnostics: on_save callback failed after %.1f ms: %s"), runtime_ms,
                     message);
    restore_save_button_state();
    // The window stays open. The save itself went through, so the fields and saved_values_ already
    // hold the new settings.
    show_status(QStringLiteral("Your settings were saved, but syncing with them could not start: %1").arg(message));
}

void SettingsWindow::restore_save_button_state()
{
    save_button_->setEnabled(true);
    save_button_->setText(remembered_save_text_.isEmpty() ? QStringLiteral("Save") : remembered_save_text_);
}

void SettingsWindow::keyPressEvent(QKeyEvent *event)
{
    // Keypad Enter carries KeypadModifier, which is masked off so that it counts as a plain key.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // animateClick() shows the press and then emits clicked, so Enter saves as the button
        // does. While a refresh runs the button is disabled, and Enter is still consumed.
        if (save_button_->isEnabled())
            save_button_->animateClick();
        event->accept();
        return;
    }
    if (plain && event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// From memory, not from the store: the credential store is never read on the UI thread here.
// While a save is being applied the fields hold what is being saved, and stay.
void SettingsWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide, from the window system, keeps the fields as typed; so does any hide
    // while a refresh runs.
    if (event->spontaneous() || is_refreshing())
        return;
    // Puts the last saved values back and clears every message, so the next opening starts from
    // what is stored.
    show_values(saved_values_);
    clear_feedback();
}

void SettingsWindow::log_total_and_close()
{
    // The total runs from the Save click to here, refresh and callbacks included when there was a
    // refresh.
    app_log()->info(QStringLiteral("Settings save diagnostics: total click-to-close took %.1f ms"),
                    elapsed_ms(save_start_));
    close();
}

} // namespace nolvar
