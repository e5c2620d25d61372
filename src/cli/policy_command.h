#pragma once

#include <QStringList>

namespace nolvar::cli {

class CommandContext;

// nolvar-sync policy: shows the history sync policy, or changes the given parts of it and saves it
// the way the History window does. Every later sync, timed or from the command line, obeys it.
class PolicyCommand {
public:
    static constexpr const char *kName = "policy";

    explicit PolicyCommand(CommandContext &context);
    int run(const QStringList &arguments);

private:
    CommandContext &context_;
};

} // namespace nolvar::cli
