#pragma once

#include <QStringList>

namespace nolvar::cli {

class CommandContext;

// nolvar-sync history: the stored versions, newest first, as the History window lists them, or as
// JSON. Reads the history database only: it needs neither the cloud nor the credential store.
class HistoryCommand {
public:
    static constexpr const char *kName = "history";

    explicit HistoryCommand(CommandContext &context);
    int run(const QStringList &arguments);

private:
    CommandContext &context_;
};

} // namespace nolvar::cli
