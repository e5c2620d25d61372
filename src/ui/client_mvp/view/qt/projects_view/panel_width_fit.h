#pragma once

#include <QList>

namespace nolvar {

// A panel that gives width to another, and the least width it keeps.
struct WidthDonor {
    int panel = 0;
    int least = 0;
};

// Side-by-side panel widths with width moved to the panel at `receiver` until it has `wanted`,
// from the donors in their order, each down to its least width; when the receiver has more than
// it wants, the spare goes back to the donors, the last one first, up to their `usual` widths.
// The total stays the same.
QList<int> fitted_panel_widths(QList<int> widths, int receiver, int wanted, const QList<WidthDonor> &donors,
                               const QList<int> &usual);

} // namespace nolvar
