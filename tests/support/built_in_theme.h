#pragma once

#include "ui/client_mvp/desktop/resource_paths.h"
#include "ui/client_mvp/desktop/scoped_theme_override.h"
#include "ui/client_mvp/view/qt/theme.h"

#include <QString>
#include <QTemporaryDir>

namespace nolvar::test {

// While it lives, the theme module sees no brand, a dark (or, after set_dark(false), light)
// desktop and an empty view resource folder of its own, so that resolve_ui_theme() gives the
// built-in tables and nothing depends on the machine. Theme log lines go to a log without output.
class BuiltInTheme {
public:
    BuiltInTheme();

    void set_dark(bool dark) { dark_ = dark; }
    // The empty view resource folder in effect.
    QString view_dir() const;

private:
    QTemporaryDir root_;
    bool dark_ = true;
    ScopedResourceLocation location_;
    ScopedThemeOverride theme_;
};

} // namespace nolvar::test
