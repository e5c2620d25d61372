#pragma once

#include <QEvent>
#include <QObject>

namespace nolvar::test {

// Counts the paint events a widget receives; install it with installEventFilter().
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace nolvar::test
