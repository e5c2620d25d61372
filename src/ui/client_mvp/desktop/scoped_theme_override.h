#pragma once

#include "ui/client_mvp/desktop/theme_state.h"

namespace nolvar {

// Gives the theme module other hooks and a fresh start (as if the process had just begun) while
// it lives; restores the previous hooks and starts fresh again when it goes. For tests.
class ScopedThemeOverride {
public:
    explicit ScopedThemeOverride(ThemeHooks hooks);
    ~ScopedThemeOverride();
    ScopedThemeOverride(const ScopedThemeOverride &) = delete;
    ScopedThemeOverride &operator=(const ScopedThemeOverride &) = delete;

private:
    ThemeHooks previous_;
};

} // namespace nolvar
