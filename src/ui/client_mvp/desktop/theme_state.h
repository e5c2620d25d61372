#pragma once

#include "ui/client_mvp/desktop/theme_token_table.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace nolvar {

class Logger;

// What the theme module asks the outside world, replaceable for tests. An empty member means
// the real thing: the process environment, Qt's colour scheme, the application log.
struct ThemeHooks {
    // The value of an environment variable, or nothing when it is unset.
    std::function<std::optional<QString>(const QString &name)> environment;
    // The desktop colour scheme's name: "Unknown", "Light" or "Dark".
    std::function<QString()> color_scheme;
    std::shared_ptr<Logger> logger;
};

// The theme module's process-wide state: the token table, whether its source has been logged,
// and the last diagnostics signature. Only the UI thread touches it, so it takes no lock.
class ThemeState {
public:
    static ThemeState &instance();

    // Loaded from the installed palettes on first use, then kept for the life of the process.
    const ThemeTokenTable &token_table();

    // True the first time it is asked after start-up (or after forget()).
    bool take_first_token_source_log();
    // True when the signature differs from the last one (and remembers it).
    bool remember_diagnostics_signature(const QStringList &signature);

    std::optional<QString> environment(const QString &name) const;
    std::optional<QString> color_scheme_override() const;
    Logger &log() const;

    ThemeHooks hooks() const { return hooks_; }
    void set_hooks(ThemeHooks hooks) { hooks_ = std::move(hooks); }
    // Drops the table, the flag and the signature, as at process start.
    void forget();

private:
    ThemeState() = default;

    ThemeHooks hooks_;
    std::optional<ThemeTokenTable> table_;
    bool token_source_logged_ = false;
    QStringList last_signature_;
};

} // namespace nolvar
