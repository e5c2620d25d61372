#pragma once

#include "ui/client_mvp/presenter/data_sources/file_log_repository.h"

#include <QString>
#include <QtGlobal>

namespace nolvar {

// What the Logs window shows after a full load: the text replaces everything.
struct LogsSnapshot {
    QString text;
    QString status;
};

// What one poll found: `reset` means the text replaces everything shown (the log was
// rotated or cut); otherwise the text is to be appended.
struct LogsUpdate {
    QString text;
    QString status;
    bool reset = false;
};

// Follows the log for the Logs window: remembers how far the window has been given
// the file, notices rotation by the file shrinking, and words the status line.
// Read and copy failures of an existing file propagate as StorageError.
class LogsPresenter {
public:
    static constexpr qint64 kDefaultTailBytes = 262144;

    explicit LogsPresenter(FileLogRepository repository, qint64 tail_bytes = kDefaultTailBytes);

    // The log file could not be opened when the program started: the window says why instead of
    // following a file that is not written.
    void set_unavailable_reason(const QString &reason) { unavailable_reason_ = reason; }

    LogsSnapshot load_initial();
    LogsUpdate refresh();
    // Returns the status text; `export` itself is a reserved word in C++.
    QString export_to(const QString &destination_path) const;

    // The byte offset up to which the window has been given the file.
    qint64 position() const { return position_; }
    qint64 tail_bytes() const { return tail_bytes_; }

private:
    static QString live_status(qint64 size);
    QString unavailable_status() const;

    FileLogRepository repository_;
    qint64 tail_bytes_;
    qint64 position_ = 0;
    QString unavailable_reason_;
};

} // namespace nolvar
