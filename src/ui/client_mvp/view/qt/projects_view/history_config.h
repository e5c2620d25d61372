#pragma once

#include "ui/client_mvp/presenter/data_sources/settings_keys.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <array>

namespace nolvar {

// The constants every History panel and the History style sheet share: sizes and spacings in
// pixels, the texts of the two selectors, filter keys, splitter sizes, table column settings,
// icon file names, object names (the style sheet's selectors) and style metrics. All members
// are static; the window hands the set to each panel so that a panel reads its figures from
// one place and never repeats a literal.
struct HistoryWindowUiConfig {
    // Small enough for a 1280x800 screen at 150 % (853x533 logical pixels) with the window frame.
    static constexpr int WINDOW_MIN_WIDTH = 760;
    static constexpr int WINDOW_MIN_HEIGHT = 460;
    // The size the window opens at: on a 1280x800 screen it shows the open filters panel whole.
    // A smaller screen gets its available area less WINDOW_FRAME_ALLOWANCE, for the title bar
    // and borders the window manager adds.
    static constexpr QSize WINDOW_DEFAULT_SIZE{1200, 720};
    static constexpr QSize WINDOW_FRAME_ALLOWANCE{16, 40};
    static constexpr int MAIN_MARGIN = 10;
    static constexpr int MAIN_SPACING = 8;
    static constexpr int PANEL_SPACING = 6;
    static constexpr int FILTER_PANEL_SPACING = 8;
    static constexpr QSize PROJECT_ICON_SIZE{18, 18};
    static constexpr QSize FILTER_TOGGLE_ICON_SIZE{20, 20};
    static constexpr int TABLE_ROW_HEIGHT = 30;
    static constexpr int SUMMARY_ROW_SPACING = 6;
    static constexpr int DELETE_TOGGLE_ROW_SPACING = 8;
    static constexpr int DEFAULT_TIME_RANGE_DAYS = 7;

    static constexpr int LAST_N_MIN = history_policy_limits::kLastNVersionsMin;
    static constexpr int LAST_N_MAX = history_policy_limits::kLastNVersionsMax;
    static constexpr int LAST_N_DEFAULT = 3;

    // Positions in the filter type selector.
    static constexpr int FILTER_NONE_INDEX = 0;
    static constexpr int FILTER_IDE_INDEX = 1;
    static constexpr int FILTER_VENDOR_INDEX = 2;
    static constexpr int FILTER_TIME_INDEX = 3;
    // Positions in the version policy selector; position 0 is "All Versions".
    static constexpr int LAST_N_POLICY_INDEX = 1;
    static constexpr int UPDATE_AFTER_TIME_INDEX = 2;

    static inline const QStringList FILTER_TYPE_OPTIONS{QStringLiteral("Select Filter"), QStringLiteral("IDE"),
                                                        QStringLiteral("Vendor"), QStringLiteral("From Time")};
    static inline const QStringList VERSION_POLICY_OPTIONS{
        QStringLiteral("All Versions"), QStringLiteral("Last N Versions"), QStringLiteral("Update after Time")};

    static inline const QString FILTER_KEY_NONE = QStringLiteral("none");
    static inline const QString FILTER_KEY_IDE = QStringLiteral("ide");
    static inline const QString FILTER_KEY_VENDOR = QStringLiteral("vendor");
    static inline const QString FILTER_KEY_TIME = QStringLiteral("time");

    // Widths of the projects panel, the entries panel and the filters panel.
    static inline const QList<int> SPLITTER_SIZES_INITIAL{260, 660, 320};
    static inline const QList<int> SPLITTER_SIZES_COLLAPSED{280, 620, 0};
    static inline const QList<int> SPLITTER_SIZES_EXPANDED{250, 550, 300};
    // Narrower than the sizes above, the projects panel gives its width to an entries table that
    // lacks room for its columns; it keeps at least this much, a folder icon and a short name.
    static constexpr int PROJECTS_PANEL_MIN_WIDTH = 150;
    // The projects panel opens as wide as its longest name needs, up to this; longer names take
    // a second line. The user may drag it wider; the window remembers the width.
    static constexpr int PROJECTS_PANEL_MAX_WIDTH = 280;
    // Below this window width the open filters panel lies over the right side of the entries
    // table instead of taking a column of its own: on a small screen (a laptop at 150 %) a third
    // column would leave the table a few columns wide.
    static constexpr int FILTERS_OVERLAY_BELOW_WIDTH = 1100;
    // The width of the overlay's shadow, which shows that it lies over the table.
    static constexpr int FILTERS_OVERLAY_SHADOW = 18;
    // After it the open filters panel gives up width too, never below its controls' least width
    // nor below this, so that its lists keep names readable.
    static constexpr int FILTERS_PANEL_FIT_MIN_WIDTH = 260;

    // Sized to the texts of the rows on screen only: a project's whole history is never measured.
    static constexpr std::array<int, 5> TABLE_RESIZE_TO_CONTENTS_COLUMNS{0, 1, 2, 3, 4};
    static constexpr int TABLE_STRETCH_COLUMN = 6;
    // The entries table's Path column, whose text names the version file a double click opens.
    // An absolute path would push the commit message out of sight: the Path and the Commit
    // Message share the width the other columns leave, and the path is shortened in its middle.
    static constexpr int TABLE_PATH_COLUMN = 5;
    // The least width of a shared column, so that a narrow window still shows a few letters.
    static constexpr int TABLE_SHARED_COLUMN_MIN_WIDTH = 64;
    // The width each shared column should get before the projects panel keeps its own: enough for
    // a few words of a commit message beside a shortened path.
    static constexpr int TABLE_SHARED_COLUMN_ROOM = 200;
    // Where the Path column shows: right after the Size, so that the columns that tell versions
    // apart stay in sight beside the filters overlay; IDE Type and IDE Version follow it.
    static constexpr int TABLE_PATH_VISUAL_INDEX = 3;
    // The columns left of the overlay hold the Path with at least this much.
    static constexpr int TABLE_PATH_BESIDE_OVERLAY_ROOM = 80;
    // Rows read at a time as the user scrolls towards the end of what is loaded.
    static constexpr int TABLE_PAGE_ROWS = 200;

    // In the icons folder of the view resource folder.
    static inline const QString FILTER_ICON_COLLAPSED_FILE = QStringLiteral("filter_arrow.png");
    static inline const QString FILTER_ICON_EXPANDED_FILE = QStringLiteral("down_arrow.png");
    // The arrows of drop-down lists and spin boxes, which the style sheet would otherwise hide.
    static inline const QString ARROW_DOWN_FILE = QStringLiteral("chevron_down.png");
    static inline const QString ARROW_UP_FILE = QStringLiteral("chevron_up.png");

    static inline const QString OBJECT_NAME_FILTER_TOGGLE = QStringLiteral("historyFiltersToggle");
    static inline const QString OBJECT_NAME_FILTER_PANEL = QStringLiteral("historyFilterPanel");
    static inline const QString OBJECT_NAME_LEFT_PROJECT_LIST = QStringLiteral("historyLeftProjectList");
    static inline const QString OBJECT_NAME_FILTER_PROJECT_LIST = QStringLiteral("filter_project_list");
    static inline const QString OBJECT_NAME_APPLY_FILTER_BUTTON = QStringLiteral("historyApplyFilterButton");

    // Style metrics, read only by the History style sheet.
    static constexpr int STYLE_BASE_FONT_SIZE = 13;
    static constexpr int STYLE_LABEL_FONT_SIZE = 12;
    static constexpr int STYLE_RADIUS_LARGE = 8;
    static constexpr int STYLE_RADIUS_MEDIUM = 6;
    static constexpr int STYLE_RADIUS_SMALL = 5;
    static constexpr int STYLE_RADIUS_XSMALL = 4;
    static constexpr int STYLE_CTRL_PADDING_V = 5;
    static constexpr int STYLE_CTRL_PADDING_H = 8;
    static constexpr int STYLE_CTRL_MIN_HEIGHT = 28;
    static constexpr int STYLE_COMBO_DROPDOWN_WIDTH = 24;
    static constexpr int STYLE_SPIN_BUTTON_WIDTH = 20;
    static constexpr int STYLE_ARROW_SIZE = 12;
    static constexpr int STYLE_BUTTON_PADDING_V = 6;
    static constexpr int STYLE_BUTTON_PADDING_H = 10;
    static constexpr int STYLE_APPLY_MIN_HEIGHT = 34;
    static constexpr int STYLE_TOGGLE_PADDING = 3;
    static constexpr int STYLE_TOGGLE_MIN_SIZE = 28;
    static constexpr int STYLE_ITEM_PADDING_V = 6;
    static constexpr int STYLE_ITEM_PADDING_H = 8;
    static constexpr int STYLE_SCROLLBAR_THICKNESS = 8;
    static constexpr int STYLE_SCROLLBAR_HANDLE_RADIUS = 4;
    static constexpr int STYLE_SPLITTER_HANDLE_WIDTH = 16;
    static constexpr int STYLE_CHECKBOX_BORDER_WIDTH = 2;
};

} // namespace nolvar
