/*
 * A top-level window holding one centred, wrapped label under a title and the themed icon.
 */
#include "ui/client_mvp/view/qt/placeholder_window.h"

#include "ui/client_mvp/view/qt/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace nolvar {
namespace {

const QString kNotAvailable = QStringLiteral("This window is not available in this version of Sync Client yet.");

} // namespace

PlaceholderWindow::PlaceholderWindow(const QString &title, const QString &text, QWidget *parent)
    : QWidget(parent, Qt::Window), label_(new QLabel(text.isEmpty() ? kNotAvailable : text, this))
{
    setWindowTitle(title);
    setWindowIcon(themed_app_icon());
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(label_);
    // Opens at 420 x 160 until the user resizes it.
    resize(420, 160);
}

QString PlaceholderWindow::text() const
{
    // The label's current text, as set at construction or by set_text.
    return label_->text();
}

void PlaceholderWindow::set_text(const QString &text)
{
    label_->setText(text);
}

} // namespace nolvar
