#pragma once

#include "helpers/logger.h"

#include <QString>

namespace nolvar {

// The log as the sync core writes it: only when the manager was given one.
class SyncLog {
public:
    explicit SyncLog(LoggingManager *logger) : logger_(logger) {}

    LoggingManager *logger() const { return logger_; }

    template <typename... Args> void info(const QString &message, const Args &...args) const
    {
        if (logger_)
            logger_->info(message, args...);
    }
    template <typename... Args> void warning(const QString &message, const Args &...args) const
    {
        if (logger_)
            logger_->warning(message, args...);
    }
    template <typename... Args> void exception(const QString &message, const Args &...args) const
    {
        if (logger_)
            logger_->exception(message, args...);
    }

private:
    LoggingManager *logger_;
};

} // namespace nolvar
