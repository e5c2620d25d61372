/*
 * Swaps the ThemeState singleton's hooks while alive, calling forget after setting them and again
 * after restoring the saved ones.
 */
#include "ui/client_mvp/desktop/scoped_theme_override.h"

namespace nolvar {

ScopedThemeOverride::ScopedThemeOverride(ThemeHooks hooks) : previous_(ThemeState::instance().hooks())
{
    ThemeState::instance().set_hooks(std::move(hooks));
    ThemeState::instance().forget();
}

ScopedThemeOverride::~ScopedThemeOverride()
{
    ThemeState::instance().set_hooks(previous_);
    ThemeState::instance().forget();
}

} // namespace nolvar
