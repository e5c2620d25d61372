/*
 * Moves width between a receiver panel and its donors toward `wanted`, keeping the total
 * unchanged.
 */
#include "ui/client_mvp/view/qt/projects_view/panel_width_fit.h"

#include <algorithm>

namespace nolvar {

QList<int> fitted_panel_widths(QList<int> widths, int receiver, int wanted, const QList<WidthDonor> &donors,
                               const QList<int> &usual)
{
    // Growing takes from donors in order, down to each one's least. Shrinking gives back in
    // reverse order, up to each one's usual width. Example: [300,200,100], receiver 2 wants 180,
    // least 250 then 150: moves 50, then 30, giving [250,170,180].
    const int lack = wanted - widths.at(receiver);
    int left = std::abs(lack);
    const auto move = [&](const WidthDonor &donor, int amount) {
        widths[donor.panel] -= amount;
        widths[receiver] += amount;
        left -= std::abs(amount);
    };
    if (lack > 0) {
        for (const WidthDonor &donor : donors)
            move(donor, std::min(left, std::max(0, widths.at(donor.panel) - donor.least)));
    } else {
        for (auto donor = donors.crbegin(); donor != donors.crend(); ++donor)
            move(*donor, -std::min(left, std::max(0, usual.value(donor->panel) - widths.at(donor->panel))));
    }
    return widths;
}

} // namespace nolvar
