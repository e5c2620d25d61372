#pragma once

#include <QStringList>

namespace nolvar::cli {

class CommandContext;

// nolvar-sync autostart enable|disable|status: whether the tray application starts at login.
class AutostartCommand {
public:
    static constexpr const char *kName = "autostart";

    explicit AutostartCommand(CommandContext &context);
    int run(const QStringList &arguments);

private:
    CommandContext &context_;
};

} // namespace nolvar::cli
