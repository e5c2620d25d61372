/*
 * Keeps a command's output streams and opens the log and the settings store lazily; each is
 * created on its first request and owned by the context until it is destroyed.
 */
#include "cli/command_context.h"

#include "helpers/logger.h"
#include "ui/client_mvp/presenter/data_sources/qt_settings_store.h"

#include <QDir>

namespace nolvar::cli {

CommandContext::CommandContext(QTextStream &out, QTextStream &err, bool out_is_terminal)
    : out_(out), err_(err), out_is_terminal_(out_is_terminal)
{
}

CommandContext::~CommandContext() = default;

QString CommandContext::home_dir() const
{
    return QDir::homePath();
}

LoggingManager &CommandContext::log()
{
    // The first call creates the log and its folder below the home folder; later calls return that
    // same instance.
    if (!log_)
        log_ = std::make_unique<LoggingManager>(QStringLiteral("nolvar_sync"),
                                                QDir(home_dir()).filePath(QStringLiteral(".nolvar_sync/logs")));
    return *log_;
}

QtSettingsStore &CommandContext::settings_store()
{
    // Created on the first call only, then shared by every caller.
    if (!store_)
        store_ = std::make_unique<QtSettingsStore>();
    return *store_;
}

} // namespace nolvar::cli
