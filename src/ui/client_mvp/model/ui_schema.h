#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace nolvar {

// One widget of a window, declared as data. Windows fetch the built widget by `id`,
// so ids are the contract between a schema and the window that lays it out.
struct ComponentSpec {
    QString id;          // required: the widget's object name and its key in the renderer
    QString kind;        // required: label, line_edit, password, combo, button, spinbox, stacked, list, table,
                         // plain_text or widget
    QString text;        // caption of a label or a button
    QString placeholder; // placeholder of a line edit or a password field
    QStringList options; // items of a combo box, in order
    QVariantMap props;   // spin box: "min", "max", "value", "suffix"; table: "headers" (list of texts)

    bool operator==(const ComponentSpec &) const = default;
};

struct WindowSchema {
    QString title; // required
    QList<ComponentSpec> components;

    bool operator==(const WindowSchema &) const = default;
};

// One tray menu entry: `id` selects its handler, `icon_name` its themed icon.
struct MenuActionSchema {
    QString id;
    QString text;
    QString icon_name;

    bool operator==(const MenuActionSchema &) const = default;
};

struct MenuSchema {
    QList<MenuActionSchema> actions; // in menu order

    bool operator==(const MenuSchema &) const = default;
};

} // namespace nolvar
