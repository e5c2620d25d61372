/*
 * Builds one QAction from a MenuActionSchema, with its icon drawn from the injected lookup.
 */
#include "ui/client_mvp/view/qt/menu_factory.h"

#include <utility>

namespace nolvar {

QtMenuFactory::QtMenuFactory(MenuIconLookup icon_lookup) : icon_lookup_(std::move(icon_lookup))
{
}

QAction *QtMenuFactory::create_action(const MenuActionSchema &spec, QObject *parent) const
{
    // The lookup is called only when one was given; otherwise the action gets a null icon.
    const QIcon icon = icon_lookup_ ? icon_lookup_(spec.icon_name) : QIcon();
    auto *action = new QAction(icon, spec.text, parent);
    action->setObjectName(spec.id);
    return action;
}

} // namespace nolvar
