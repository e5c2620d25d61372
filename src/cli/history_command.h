#pragma once

#include "sqlite_project_database.h"

#include <QStringList>

namespace nolvar::cli {

class CommandContext;

// nolvar-sync history: the stored versions, newest first, as the History window lists them, or as
// JSON; rows are written as they are read, so a long history costs time, not memory. With
// --not-stored: the versions set aside after they failed, with their causes and next tries. Reads
// the history database only: it needs neither the cloud nor the credential store. A failure writes
// nothing on standard output, so that a script never reads half an answer as a whole one.
class HistoryCommand {
public:
    static constexpr const char *kName = "history";

    explicit HistoryCommand(CommandContext &context);
    int run(const QStringList &arguments);

private:
    void read(const SQLiteProjectDatabase::HistoryFilter &filter,
              const SQLiteProjectDatabase::HistoryRowHandler &on_row);
    void write_json(const SQLiteProjectDatabase::HistoryFilter &filter);
    void write_not_stored(bool as_json);
    // False when no row matched.
    bool write_table(const SQLiteProjectDatabase::HistoryFilter &filter);

    CommandContext &context_;
};

} // namespace nolvar::cli
