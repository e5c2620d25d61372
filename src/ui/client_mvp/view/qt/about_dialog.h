#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTextBrowser;

namespace nolvar {

// The application's name and version, the Qt version, where the licence files are and the
// licence notice. Every text is fixed at construction (the notice file is read then); not modal;
// closing only hides it.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);

    QLabel *details_label() const { return details_label_; }
    QTextBrowser *notice_browser() const { return notice_browser_; }
    QPushButton *close_button() const { return close_button_; }

private:
    void apply_style_sheet();

    // Children of this dialog.
    QLabel *details_label_ = nullptr;
    QTextBrowser *notice_browser_ = nullptr;
    QPushButton *close_button_ = nullptr;
};

} // namespace nolvar
