#pragma once

#include <QHeaderView>

namespace nolvar {

// The entries table's column header. A label wider than its section is shortened at its end and
// told whole in the section's tool tip. The History style sheet pads the sections, and the style
// sheet style would measure the label against the section's full width and then cut it off at
// both sides of the padded one; the header therefore shortens it itself to what is left inside
// the padding.
class HistoryHeaderView : public QHeaderView {
    Q_OBJECT

public:
    // `label_padding`: the horizontal padding of a section on each side, in pixels.
    HistoryHeaderView(Qt::Orientation orientation, int label_padding, QWidget *parent = nullptr);

    // The label as the section at `logical_index` shows it.
    QString shown_label(int logical_index) const;

protected:
    void initStyleOptionForIndex(QStyleOptionHeader *option, int logical_index) const override;
    bool viewportEvent(QEvent *event) override;

private:
    QString label(int logical_index) const;
    int label_width(int logical_index) const;

    int label_padding_;
};

} // namespace nolvar
