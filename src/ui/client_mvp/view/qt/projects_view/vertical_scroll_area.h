#pragma once

#include <QScrollArea>

namespace nolvar {

// A scroll area that scrolls its controls up and down only. The controls always take the
// viewport's width, and its height whenever they fit in it, so that a stretching child (a list)
// takes the spare height. QScrollArea's own resizing gives a widget whose layout depends on its
// width (a word-wrapped label) its preferred height instead, and leaves a tall gap or a needless
// scroll bar. The width it asks for is that of the controls plus the scroll bar.
class VerticalScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit VerticalScrollArea(QWidget *parent = nullptr);

    // Takes ownership of `content`, as QScrollArea::setWidget does.
    void set_content(QWidget *content);
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit_content();
};

} // namespace nolvar
