#pragma once

#include <QStringList>

class QWidget;

namespace nolvar::test {

// The texts a widget and its children draw when painted, in painting order: what the user reads,
// after the style has elided it. Style sheets, delegates and the style all take part, as on
// screen.
QStringList drawn_texts(QWidget *widget);

} // namespace nolvar::test
