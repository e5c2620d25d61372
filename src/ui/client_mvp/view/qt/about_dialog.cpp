/*
 * Builds a non-modal About window. It holds a title, a plain-text block with the application and
 * Qt versions, the licence statement and where the notice files are, and a read-only browser
 * showing the licence notice. The constructor looks up the notice file once and passes the same
 * optional path to both texts, so they describe the same file. Object names on the children match
 * selectors in a style sheet built from the resolved theme, which is applied last.
 */
#include "ui/client_mvp/view/qt/about_dialog.h"

#include "project_types.h"
#include "ui/client_mvp/desktop/licence_notice.h"
#include "ui/client_mvp/desktop/resource_paths.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtGlobal>

namespace nolvar {

namespace {

// QString::arg with several strings fills %1 to %9 in one pass, so a theme value containing a
// percent sign is not substituted again. %2 (text) recurs in most rules, and %6 (accent) serves
// both hover and selection.
QString about_style_sheet(const UIThemeTokens &theme)
{
    return QStringLiteral("QWidget { background: %1; color: %2; font-size: 13px; }\n"
                          "QLabel { color: %3; }\n"
                          "QLabel#aboutTitle { color: %2; font-size: 18px; font-weight: 700; }\n"
                          "QLabel#aboutSectionTitle { color: %2; font-size: 14px; font-weight: 600; }\n"
                          "QTextBrowser#aboutNoticeText { background: %4; color: %2; border: 1px solid %5; "
                          "border-radius: 8px; padding: 8px 10px; selection-background-color: %6; "
                          "selection-color: %7; }\n"
                          "QPushButton#aboutCloseButton { min-height: 30px; border: 1px solid %5; border-radius: 6px; "
                          "background: %8; color: %2; padding: 0 12px; font-weight: 600; }\n"
                          "QPushButton#aboutCloseButton:hover { background: %6; border-color: %6; color: %7; }\n"
                          "QPushButton#aboutCloseButton:focus, QTextBrowser#aboutNoticeText:focus { border-color: "
                          "%9; }\n")
        .arg(theme.bg, theme.text, theme.muted, theme.panel, theme.border, theme.accent, theme.selected_text,
             theme.panel_alt, focus_mark_color(theme));
}

// QT_VERSION_STR is fixed when the program is compiled, while qVersion() reports the loaded
// library, so the two lines differ when the shared libraries are replaced. Empty strings become
// blank separator lines in the joined text.
QString details_text(const std::optional<QString> &notice_file)
{
    // A C++ build uses Qt without a language binding in between: the line that would name one
    // names the Qt version the program was compiled against instead.
    return QStringList{QStringLiteral("Version: ") % application_version(),
                       QStringLiteral("Built against Qt: ") % QStringLiteral(QT_VERSION_STR),
                       QStringLiteral("Qt: ") % QString::fromLatin1(qVersion()),
                       QString(),
                       QStringLiteral("This product uses Qt under LGPL licensing terms."),
                       QString(),
                       LicenceNotice::locations_text(notice_file),
                       QString(),
                       QStringLiteral("LGPL component replacement note:"),
                       QStringLiteral("If needed, the Qt shared libraries in the installed application folder may "
                                      "be replaced with ABI-compatible builds.")}
        .join(QLatin1Char('\n'));
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Sync Client"));
    setWindowIcon(themed_app_icon());
    setModal(false);
    // Qt::Window makes it a top-level window with its own frame, and removing the hint drops the
    // context-help button.
    setWindowFlags((windowFlags() | Qt::Window) & ~Qt::WindowContextHelpButtonHint);
    resize(640, 500);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("Sync Client"), this);
    title->setObjectName(QStringLiteral("aboutTitle"));

    // Looked up once here; an empty result flows into both details_text and notice_text.
    const std::optional<QString> notice_file = LicenceNotice::find_notice_file(view_resource_dir());
    details_label_ = new QLabel(details_text(notice_file), this);
    details_label_->setWordWrap(true);
    details_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text keeps characters in paths or version strings from being read as markup.
    details_label_->setTextFormat(Qt::PlainText);

    auto *section = new QLabel(QStringLiteral("License Notice"), this);
    section->setObjectName(QStringLiteral("aboutSectionTitle"));

    notice_browser_ = new QTextBrowser(this);
    notice_browser_->setObjectName(QStringLiteral("aboutNoticeText"));
    notice_browser_->setReadOnly(true);
    notice_browser_->setOpenExternalLinks(true);
    notice_browser_->setPlainText(LicenceNotice::notice_text(notice_file));
    // Reusing the heading's text lets assistive tools announce the browser as the licence notice.
    notice_browser_->setAccessibleName(section->text());

    close_button_ = new QPushButton(QStringLiteral("Close"), this);
    close_button_->setObjectName(QStringLiteral("aboutCloseButton"));
    close_button_->setAccessibleName(close_button_->text());
    connect(close_button_, &QPushButton::clicked, this, &QDialog::close);

    auto *button_row = new QHBoxLayout();
    button_row->addStretch(1);
    button_row->addWidget(close_button_);

    layout->addWidget(title);
    layout->addWidget(details_label_);
    layout->addWidget(section);
    // Stretch factor 1 gives the notice browser all spare height when the window is resized.
    layout->addWidget(notice_browser_, 1);
    layout->addLayout(button_row);

    apply_style_sheet();
}

void AboutDialog::apply_style_sheet()
{
    setStyleSheet(about_style_sheet(resolve_ui_theme()));
}

} // namespace nolvar
