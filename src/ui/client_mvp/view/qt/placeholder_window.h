#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace nolvar {

// A plain top-level window with a title and one line of text, standing in for a window this build
// does not have yet. Built once and kept: closing it only hides it.
class PlaceholderWindow : public QWidget {
    Q_OBJECT

public:
    explicit PlaceholderWindow(const QString &title, const QString &text = QString(), QWidget *parent = nullptr);

    QString text() const;

protected:
    void set_text(const QString &text);

private:
    QLabel *label_; // child of this window
};

} // namespace nolvar
