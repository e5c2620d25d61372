#pragma once

#include "sqlite_project_database.h"

#include <QStringList>

namespace nolvar::cli {

class CommandContext;

// nolvar-sync history: the stored versions, newest first, as the History window lists them, or as
// JSON; rows are written as they are read, so a long history costs time, not memory. Reads the history database only:
// it needs neither the cloud nor the credential store.
class HistoryCommand {
public:
    static constexpr const char *kName = "history";

    explicit HistoryCommand(CommandContext &context);
    int run(const QStringList &arguments);

private:
    void read(const SQLiteProjectDatabase::HistoryFilter &filter,
              const SQLiteProjectDatabase::HistoryRowHandler &on_row);
    void write_json(const SQLiteProjectDatabase::HistoryFilter &filter);
    // False when no row matched.
    bool write_table(const SQLiteProjectDatabase::HistoryFilter &filter);

    CommandContext &context_;
};

} // namespace nolvar::cli
