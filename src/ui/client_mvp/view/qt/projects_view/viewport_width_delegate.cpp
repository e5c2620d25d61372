#include "ui/client_mvp/view/qt/projects_view/viewport_width_delegate.h"

#include <QAbstractItemView>
#include <QResizeEvent>

namespace nolvar {

namespace {

// Words this long may be broken anywhere: a zero-width space after each of their characters
// offers the line breaker a place, and draws nothing.
constexpr int kBreakableWordLength = 12;
// Margins the style keeps around a row's icon and text, on both sides together.
constexpr int kTextMargins = 16;
constexpr int kTallEnough = 100000;

QString breakable(const QString &text)
{
    QString result;
    result.reserve(text.size() * 2);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QStringView word = QStringView(text).mid(start, end - start);
        for (qsizetype i = 0; i < word.size(); ++i) {
            result += word.at(i);
            if (word.size() >= kBreakableWordLength && i + 1 < word.size())
                result += QChar(0x200B);
        }
        while (end < text.size() && text.at(end).isSpace())
            result += text.at(end++);
        start = end;
    }
    return result;
}

} // namespace

ViewportWidthDelegate::ViewportWidthDelegate(QAbstractItemView *view, Fit fit, int padding)
    : QStyledItemDelegate(view), view_(view), fit_(fit), padding_(padding)
{
    view_->setItemDelegate(this);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setTextElideMode(Qt::ElideRight);
    view_->viewport()->installEventFilter(this);
}

void ViewportWidthDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (fit_ == Fit::Wrap) {
        option->features |= QStyleOptionViewItem::WrapText;
        option->text = breakable(option->text);
    }
}

QSize ViewportWidthDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    hint.setWidth(std::min(hint.width(), view_->viewport()->width()));
    if (fit_ == Fit::Wrap) {
        // The style measures a row on one line; wrapped, it takes the lines its text needs in the
        // width left beside the icon, the padding and the style's text margins.
        QStyleOptionViewItem row = option;
        initStyleOption(&row, index);
        const int icon = (row.features & QStyleOptionViewItem::HasDecoration) ? row.decorationSize.width() : 0;
        const int text_width = std::max(1, view_->viewport()->width() - padding_ - icon - kTextMargins);
        const QRect needed =
            row.fontMetrics.boundingRect(QRect(0, 0, text_width, kTallEnough), Qt::TextWordWrap, row.text);
        hint.setHeight(std::max(hint.height(), hint.height() - row.fontMetrics.height() + needed.height()));
    }
    return hint;
}

bool ViewportWidthDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // A list lays its rows out again only when they change, not when it is resized: rows measured
    // for the old width would stay too wide or too narrow.
    if (watched == view_->viewport() && event->type() == QEvent::Resize) {
        const auto *resize = static_cast<QResizeEvent *>(event);
        if (resize->size().width() != resize->oldSize().width())
            view_->doItemsLayout();
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

} // namespace nolvar
