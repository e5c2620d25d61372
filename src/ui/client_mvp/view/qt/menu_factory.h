#pragma once

#include "ui/client_mvp/model/ui_schema.h"

#include <QAction>
#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>

namespace nolvar {

// Looks up the icon for a tray action's icon name; an empty icon means none.
using MenuIconLookup = std::function<QIcon(const QString &icon_name)>;

// Makes one menu action from one MenuActionSchema. The caller connects the handler
// and adds the action to its menu. The icon source is injected so that the theme
// decides the icons in the application and tests need no installed image files.
class QtMenuFactory {
public:
    // Without a lookup, actions get no icon.
    explicit QtMenuFactory(MenuIconLookup icon_lookup = {});

    // The action is owned by `parent`, named spec.id and captioned spec.text.
    QAction *create_action(const MenuActionSchema &spec, QObject *parent) const;

private:
    MenuIconLookup icon_lookup_;
};

} // namespace nolvar
