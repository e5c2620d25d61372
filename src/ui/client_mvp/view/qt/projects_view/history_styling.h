#pragma once

#include "ui/client_mvp/view/qt/projects_view/history_config.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QString>

class QWidget;

namespace nolvar {

// The History window's whole style sheet for the given colours; the checked check boxes show
// the image at tick_image_path.
QString history_style_sheet(const UIThemeTokens &tokens, const QString &tick_image_path,
                            const HistoryWindowUiConfig &cfg = HistoryWindowUiConfig());

// The tick image of the check boxes: icons/tick.png in the view resource folder, absolute and
// with forward slashes on every platform, as style sheets want it.
QString history_tick_image_path();

// Styles the History window from the current theme, replacing any style sheet it had. Called
// once, when the window is built: a later change of brand or desktop mode shows at next start.
void apply_history_styles(QWidget *widget, const HistoryWindowUiConfig &cfg = HistoryWindowUiConfig());

} // namespace nolvar
