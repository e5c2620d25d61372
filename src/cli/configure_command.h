#pragma once

#include <QStringList>

namespace nolvar::cli {

class CommandContext;

// nolvar-sync configure: shows the saved settings, or changes the given ones and saves them the way
// the Settings window does (the password into the credential store, read from standard input).
class ConfigureCommand {
public:
    static constexpr const char *kName = "configure";

    explicit ConfigureCommand(CommandContext &context);
    int run(const QStringList &arguments);

private:
    CommandContext &context_;
};

} // namespace nolvar::cli
