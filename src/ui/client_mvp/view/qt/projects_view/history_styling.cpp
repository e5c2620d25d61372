#include "ui/client_mvp/view/qt/projects_view/history_styling.h"

#include "ui/client_mvp/desktop/resource_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QWidget>

namespace nolvar {

namespace {

QString px(int pixels)
{
    return QString::number(pixels) + QStringLiteral("px");
}

QString url_of(const QString &path)
{
    return QStringLiteral("url(\"") + path + QStringLiteral("\")");
}

QString border_of(const QString &color, int width = 1)
{
    return px(width) + QStringLiteral(" solid ") + color;
}

QString padding_of(int vertical, int horizontal)
{
    return px(vertical) + u' ' + px(horizontal);
}

// Collects "selector { property: value; ... }" rules in the order they are added.
class StyleSheetBuilder {
public:
    StyleSheetBuilder &rule(const QString &selector, std::initializer_list<std::pair<QString, QString>> properties)
    {
        QString text = selector + QStringLiteral(" {");
        for (const auto &[property, value] : properties)
            text += u' ' + property + QStringLiteral(": ") + value + u';';
        rules_.append(text + QStringLiteral(" }"));
        return *this;
    }
    QString text() const { return rules_.join(u'\n') + u'\n'; }

private:
    QStringList rules_;
};

// A styled combo box or spin box draws no arrow of its own, and a styled button looks the same
// enabled or not; these rules give them back. The arrow images sit beside the tick image.
void add_control_rules(StyleSheetBuilder &sheet, const UIThemeTokens &t, const QString &tick_image_path,
                       const HistoryWindowUiConfig &cfg)
{
    const QDir icons = QFileInfo(tick_image_path).dir();
    const QString arrow_down = icons.filePath(cfg.ARROW_DOWN_FILE);
    const QString arrow_up = icons.filePath(cfg.ARROW_UP_FILE);
    const QString background = QStringLiteral("background");
    const QString border = QStringLiteral("border");
    const QString color = QStringLiteral("color");
    const QString none = QStringLiteral("none");
    const QString transparent = QStringLiteral("transparent");
    sheet
        .rule(QStringLiteral("QComboBox::down-arrow, QSpinBox::down-arrow"),
              {{QStringLiteral("image"), url_of(arrow_down)},
               {QStringLiteral("width"), px(cfg.STYLE_ARROW_SIZE)},
               {QStringLiteral("height"), px(cfg.STYLE_ARROW_SIZE)}})
        .rule(QStringLiteral("QSpinBox::up-arrow"), {{QStringLiteral("image"), url_of(arrow_up)},
                                                     {QStringLiteral("width"), px(cfg.STYLE_ARROW_SIZE)},
                                                     {QStringLiteral("height"), px(cfg.STYLE_ARROW_SIZE)}})
        .rule(QStringLiteral("QSpinBox::up-button"),
              {{QStringLiteral("subcontrol-origin"), border},
               {QStringLiteral("subcontrol-position"), QStringLiteral("top right")},
               {QStringLiteral("width"), px(cfg.STYLE_SPIN_BUTTON_WIDTH)},
               {border, none},
               {background, transparent}})
        .rule(QStringLiteral("QSpinBox::down-button"),
              {{QStringLiteral("subcontrol-origin"), border},
               {QStringLiteral("subcontrol-position"), QStringLiteral("bottom right")},
               {QStringLiteral("width"), px(cfg.STYLE_SPIN_BUTTON_WIDTH)},
               {border, none},
               {background, transparent}})
        .rule(QStringLiteral("QSpinBox::up-button:hover, QSpinBox::down-button:hover"), {{background, t.panel_alt}})
        // Flat and faint, so that a button which does nothing does not invite a click.
        .rule(QStringLiteral("QPushButton:disabled"),
              {{background, t.panel}, {color, t.muted}, {border, QStringLiteral("1px dashed ") + t.border}});
}

// Every control that takes the focus shows it in the focus colour; they come last, so that they
// win over the plain rules of the same selectors.
void add_focus_rules(StyleSheetBuilder &sheet, const UIThemeTokens &t, const HistoryWindowUiConfig &cfg)
{
    const QString focus_border = border_of(focus_mark_color(t));
    const QString apply = u'#' + cfg.OBJECT_NAME_APPLY_FILTER_BUTTON;
    const QString border = QStringLiteral("border");
    sheet
        .rule(QStringLiteral("QPushButton:focus, ") + apply + QStringLiteral(":focus"), {{border, focus_border}})
        // Disabled while nothing is ticked: it must not look like the primary action then.
        .rule(apply + QStringLiteral(":disabled"), {{QStringLiteral("background"), t.panel_alt},
                                                    {QStringLiteral("color"), t.muted},
                                                    {border, border_of(t.border)}})
        .rule(u'#' + cfg.OBJECT_NAME_FILTER_TOGGLE + QStringLiteral(":focus"),
              {{border, focus_border}, {QStringLiteral("border-radius"), px(cfg.STYLE_RADIUS_XSMALL)}})
        // A focused list or table shows it by its frame, the current row inside by its own.
        .rule(QStringLiteral("QListWidget:focus, QTableView:focus"), {{border, focus_border}})
        .rule(QStringLiteral("QListWidget::item:focus, QTableView::item:focus"), {{border, focus_border}});
}

// The thin scroll bars have no arrow buttons, which would show as small squares at their ends,
// and the square where two of them meet takes the colour of the list or table around it. The
// splitter handle shows where it can be dragged only under the pointer. The header's own font
// carries the weight its sections are drawn in, so that a narrow section's label is shortened
// to the width it is drawn at instead of being cut off.
void add_scroll_rules(StyleSheetBuilder &sheet, const UIThemeTokens &t)
{
    const QString none = QStringLiteral("none");
    sheet
        .rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
              {{QStringLiteral("width"), QStringLiteral("0px")},
               {QStringLiteral("height"), QStringLiteral("0px")},
               {QStringLiteral("border"), none},
               {QStringLiteral("background"), none}})
        .rule(QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"), {{QStringLiteral("background"), none}})
        .rule(QStringLiteral("QAbstractScrollArea::corner"),
              {{QStringLiteral("background"), t.panel}, {QStringLiteral("border"), none}})
        .rule(QStringLiteral("QSplitter::handle:hover, QSplitter::handle:pressed"),
              {{QStringLiteral("background"), t.panel_alt}})
        .rule(QStringLiteral("QHeaderView"), {{QStringLiteral("font-weight"), QStringLiteral("600")}});
}

} // namespace

QString history_style_sheet(const UIThemeTokens &t, const QString &tick_image_path, const HistoryWindowUiConfig &cfg)
{
    const QString toggle = u'#' + cfg.OBJECT_NAME_FILTER_TOGGLE;
    const QString left_list = u'#' + cfg.OBJECT_NAME_LEFT_PROJECT_LIST;
    const QString item_padding = padding_of(cfg.STYLE_ITEM_PADDING_V, cfg.STYLE_ITEM_PADDING_H);
    const QString transparent = QStringLiteral("transparent");
    const QString none = QStringLiteral("none");
    const QString bold = QStringLiteral("600");

    const QString background = QStringLiteral("background");
    const QString color = QStringLiteral("color");
    const QString border = QStringLiteral("border");
    const QString radius = QStringLiteral("border-radius");
    const QString padding = QStringLiteral("padding");
    const QString weight = QStringLiteral("font-weight");

    StyleSheetBuilder sheet;
    sheet
        .rule(QStringLiteral("QWidget"),
              {{background, t.bg}, {color, t.text}, {QStringLiteral("font-size"), px(cfg.STYLE_BASE_FONT_SIZE)}})
        .rule(QStringLiteral("QLabel"),
              {{color, t.muted}, {weight, bold}, {QStringLiteral("font-size"), px(cfg.STYLE_LABEL_FONT_SIZE)}})
        .rule(QStringLiteral("QListWidget, QTableView"),
              {{background, t.panel}, {border, border_of(t.border)}, {radius, px(cfg.STYLE_RADIUS_LARGE)}})
        .rule(QStringLiteral("QLineEdit, QComboBox, QSpinBox"),
              {{background, t.panel},
               {border, border_of(input_border_color(t))},
               {radius, px(cfg.STYLE_RADIUS_MEDIUM)},
               {padding, padding_of(cfg.STYLE_CTRL_PADDING_V, cfg.STYLE_CTRL_PADDING_H)},
               {QStringLiteral("min-height"), px(cfg.STYLE_CTRL_MIN_HEIGHT)},
               {QStringLiteral("selection-background-color"), t.accent}})
        .rule(QStringLiteral("QComboBox:hover"),
              {{background, t.panel_alt}, {border, border_of(hover_border_color(t))}})
        .rule(QStringLiteral("QLineEdit:focus, QComboBox:focus, QSpinBox:focus"),
              {{border, border_of(focus_mark_color(t))}})
        .rule(QStringLiteral("QComboBox::drop-down"),
              {{border, none},
               {QStringLiteral("width"), px(cfg.STYLE_COMBO_DROPDOWN_WIDTH)},
               {background, transparent},
               {QStringLiteral("border-top-right-radius"), px(cfg.STYLE_RADIUS_MEDIUM)},
               {QStringLiteral("border-bottom-right-radius"), px(cfg.STYLE_RADIUS_MEDIUM)}})
        .rule(QStringLiteral("QComboBox::drop-down:hover"), {{background, t.panel_alt}})
        .rule(QStringLiteral("QPushButton"),
              {{background, t.panel_alt},
               {border, border_of(t.border)},
               {radius, px(cfg.STYLE_RADIUS_MEDIUM)},
               {padding, padding_of(cfg.STYLE_BUTTON_PADDING_V, cfg.STYLE_BUTTON_PADDING_H)}})
        .rule(QStringLiteral("QPushButton:hover"), {{border, border_of(hover_border_color(t))}})
        .rule(QStringLiteral("QPushButton:pressed"), {{background, t.panel}})
        .rule(u'#' + cfg.OBJECT_NAME_APPLY_FILTER_BUTTON,
              {{background, t.accent},
               {color, t.selected_text},
               {border, border_of(t.accent)},
               {weight, bold},
               {QStringLiteral("min-height"), px(cfg.STYLE_APPLY_MIN_HEIGHT)}})
        .rule(toggle, {{background, transparent},
                       {border, none},
                       {padding, px(cfg.STYLE_TOGGLE_PADDING)},
                       {QStringLiteral("min-width"), px(cfg.STYLE_TOGGLE_MIN_SIZE)},
                       {QStringLiteral("min-height"), px(cfg.STYLE_TOGGLE_MIN_SIZE)}})
        .rule(toggle + QStringLiteral(":checked"), {{background, transparent}, {border, none}})
        .rule(toggle + QStringLiteral(":hover"),
              {{background, t.panel_alt}, {border, border_of(t.border)}, {radius, px(cfg.STYLE_RADIUS_XSMALL)}})
        // Its edge must show where it lies over the entries table.
        .rule(u'#' + cfg.OBJECT_NAME_FILTER_PANEL,
              {{background, t.panel}, {border, border_of(input_border_color(t))}, {radius, px(cfg.STYLE_RADIUS_LARGE)}})
        // Without its own alternate colour the table would stripe every other row in the
        // platform palette's light shade, under the theme's light text.
        .rule(QStringLiteral("QTableView"), {{QStringLiteral("gridline-color"), t.border},
                                             {QStringLiteral("alternate-background-color"), t.panel_alt}})
        .rule(QStringLiteral("QListWidget::item"), {{padding, item_padding}, {radius, px(cfg.STYLE_RADIUS_SMALL)}})
        .rule(QStringLiteral("QListWidget::item:hover"), {{background, t.panel_alt}})
        .rule(QStringLiteral("QListWidget::item:selected"), {{background, t.accent}, {color, t.selected_text}})
        .rule(left_list, {{QStringLiteral("outline"), none}})
        .rule(left_list + QStringLiteral("::item:selected, ") + left_list + QStringLiteral("::item:selected:active, ") +
                  left_list + QStringLiteral("::item:selected:!active"),
              {{border, none}})
        .rule(QStringLiteral("QListWidget::indicator"), {{border, border_of(t.muted, cfg.STYLE_CHECKBOX_BORDER_WIDTH)}})
        .rule(QStringLiteral("QListWidget::indicator:checked"),
              {{border, border_of(t.accent, cfg.STYLE_CHECKBOX_BORDER_WIDTH)},
               {QStringLiteral("image"), QStringLiteral("url(\"") + tick_image_path + QStringLiteral("\")")}})
        .rule(QStringLiteral("QHeaderView::section"), {{background, t.panel_alt},
                                                       {color, t.muted},
                                                       {border, none},
                                                       {QStringLiteral("border-bottom"), border_of(t.border)},
                                                       {QStringLiteral("border-right"), border_of(t.border)},
                                                       {padding, item_padding},
                                                       {weight, bold}})
        .rule(QStringLiteral("QTableView::item"), {{padding, item_padding}, {border, none}})
        .rule(QStringLiteral("QTableView::item:hover"), {{background, t.panel_alt}})
        .rule(QStringLiteral("QTableView::item:selected"), {{background, t.accent}, {color, t.selected_text}})
        .rule(QStringLiteral("QScrollBar:vertical"), {{QStringLiteral("width"), px(cfg.STYLE_SCROLLBAR_THICKNESS)}})
        .rule(QStringLiteral("QScrollBar:horizontal"), {{QStringLiteral("height"), px(cfg.STYLE_SCROLLBAR_THICKNESS)}})
        .rule(QStringLiteral("QScrollBar::handle:vertical, QScrollBar::handle:horizontal"),
              {{background, t.border}, {radius, px(cfg.STYLE_SCROLLBAR_HANDLE_RADIUS)}})
        .rule(QStringLiteral("QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover, "
                             "QScrollBar::handle:vertical:pressed, QScrollBar::handle:horizontal:pressed"),
              {{background, t.panel_alt}})
        // Wide enough to grab, but only the gap between two framed panels: a filled bar would
        // read as a panel of its own.
        .rule(QStringLiteral("QSplitter::handle"),
              {{background, transparent}, {QStringLiteral("width"), px(cfg.STYLE_SPLITTER_HANDLE_WIDTH)}});
    add_control_rules(sheet, t, tick_image_path, cfg);
    add_focus_rules(sheet, t, cfg);
    add_scroll_rules(sheet, t);
    return sheet.text();
}

QString history_tick_image_path()
{
    const QString path = QFileInfo(view_resource_path(QStringLiteral("icons/tick.png"))).absoluteFilePath();
    return QDir::fromNativeSeparators(path);
}

void apply_history_styles(QWidget *widget, const HistoryWindowUiConfig &cfg)
{
    widget->setStyleSheet(history_style_sheet(resolve_ui_theme(), history_tick_image_path(), cfg));
}

} // namespace nolvar
