/*
 * Holds the theme module's process-wide state in one function-local instance and sends every
 * outside query through ThemeHooks, so tests can replace the environment, the colour scheme and
 * the log.
 */
#include "ui/client_mvp/desktop/theme_state.h"

#include "helpers/logger.h"

namespace nolvar {

namespace {
constexpr std::size_t kRecordsHeldBeforeTheLogOpens = 500;
}

ThemeState &ThemeState::instance()
{
    static ThemeState state;
    return state;
}

const ThemeTokenTable &ThemeState::token_table()
{
    // The table is loaded on the first call with whatever log is in effect then; only forget()
    // makes a later call load it again.
    if (!table_)
        table_ = ThemeTokenTable::load(resource_location(), log());
    return *table_;
}

bool ThemeState::take_first_token_source_log()
{
    if (token_source_logged_)
        return false;
    token_source_logged_ = true;
    return true;
}

bool ThemeState::remember_diagnostics_signature(const QStringList &signature)
{
    if (signature == last_signature_)
        return false;
    last_signature_ = signature;
    return true;
}

std::optional<QString> ThemeState::environment(const QString &name) const
{
    // A set hook answers for every name; a nullopt from it counts as unset.
    if (hooks_.environment)
        return hooks_.environment(name);
    const QByteArray key = name.toLocal8Bit();
    // Checking first tells an unset variable from one set to an empty value, which
    // qEnvironmentVariable alone returns alike.
    if (!qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

std::optional<QString> ThemeState::color_scheme_override() const
{
    if (hooks_.color_scheme)
        return hooks_.color_scheme();
    return std::nullopt;
}

Logger &ThemeState::log() const
{
    if (hooks_.logger)
        return *hooks_.logger;
    // Built once, on the first call made without a logger hook, and shared by all later such
    // calls.
    static const std::shared_ptr<Logger> application_log = [] {
        std::shared_ptr<Logger> log = Logger::named(QStringLiteral("nolvar_sync"));
        // The application and tray icons are chosen before the log can be opened; their decisions
        // are kept and written once it is.
        log->hold_records_until_output(kRecordsHeldBeforeTheLogOpens);
        return log;
    }();
    return *application_log;
}

void ThemeState::forget()
{
    table_.reset();
    token_source_logged_ = false;
    last_signature_.clear();
}

} // namespace nolvar
