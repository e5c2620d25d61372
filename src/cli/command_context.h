#pragma once

#include <QString>
#include <memory>

class QTextStream;

namespace nolvar {
class LoggingManager;
class QtSettingsStore;
} // namespace nolvar

namespace nolvar::cli {

// What every command works with: its output streams, the user's home folder, the application log
// and the program's settings store. Both are opened on first use. Opening the log creates its
// folder, so a command opens it only once it is about to change something: a command refused for
// bad input or missing settings leaves nothing behind on disk.
class CommandContext {
public:
    // `out_is_terminal`: standard output can take a line rewritten in place (see terminal_output.h).
    CommandContext(QTextStream &out, QTextStream &err, bool out_is_terminal = false);
    ~CommandContext();
    CommandContext(const CommandContext &) = delete;
    CommandContext &operator=(const CommandContext &) = delete;

    QTextStream &out() { return out_; }
    QTextStream &err() { return err_; }
    bool out_is_terminal() const { return out_is_terminal_; }

    QString home_dir() const;
    // The process-wide log "nolvar_sync" in <home>/.nolvar_sync/logs, as the tray application writes it.
    LoggingManager &log();
    // The settings, the password and the history sync policy where the tray application keeps them.
    QtSettingsStore &settings_store();

private:
    QTextStream &out_;
    QTextStream &err_;
    const bool out_is_terminal_;
    std::unique_ptr<LoggingManager> log_;
    std::unique_ptr<QtSettingsStore> store_;
};

} // namespace nolvar::cli
