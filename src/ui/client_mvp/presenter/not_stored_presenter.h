#pragma once

#include "not_stored_version.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QThread;

namespace nolvar {

template <typename Result> class ResultMailbox;

// One row of the Not Stored window, as the user reads it.
struct NotStoredRow {
    QString project;
    QString version;
    QString file;
    QString cause;
    QString attempts;
    QString next_try;

    bool operator==(const NotStoredRow &) const = default;
};

// The Not Stored window's logic: reads the versions a sync set aside after they failed, on a thread
// of its own so that the UI thread never waits for the history database; words them as rows and a
// summary; and answers Retry Now, which starts the sync that Sync Now starts (it tries every
// set-aside version at once), or says why it cannot. UI thread, apart from the read itself.
class NotStoredPresenter : public QObject {
    Q_OBJECT

public:
    // Reads the set-aside versions (on the reading thread); throws when it cannot.
    using Read = std::function<QList<NotStoredVersion>()>;
    // Starts the user's sync; false when none could start (one runs already).
    using StartSync = std::function<bool()>;
    using Clock = std::function<QDateTime()>;

    NotStoredPresenter(Read read, StartSync start_sync, QObject *parent = nullptr);
    // Waits for a read under way: it is one bounded query.
    ~NotStoredPresenter() override;

    NotStoredPresenter(const NotStoredPresenter &) = delete;
    NotStoredPresenter &operator=(const NotStoredPresenter &) = delete;

    // The history database's set-aside versions, on a read-only connection of the read's own.
    static Read database_reader(const QString &db_path);

    // Reads again in the background; `changed` follows. Asked while a read runs, one more read
    // follows that one.
    void reload();
    bool is_reading() const { return reading_; }
    // Until the first read ends: nothing read yet.
    bool has_read() const { return has_read_; }
    // What the last read found; the rows and the count stay as they were when a read failed.
    const QList<NotStoredRow> &rows() const { return rows_; }
    int count() const { return static_cast<int>(rows_.size()); }
    QString summary() const { return summary_; }

    // Retry Now: starts the sync and says so, or says why not.
    QString retry_now();
    // Why Retry Now waits while a sync runs.
    static QString sync_running_note();

    static QList<NotStoredRow> rows_of(const QList<NotStoredVersion> &versions, const QDateTime &now);
    static QString summary_of(const QList<NotStoredVersion> &versions, const QDateTime &now);

    void set_clock(Clock clock) { now_ = std::move(clock); }

signals:
    // A read ended (`succeeded` false: the summary says why).
    void changed(bool succeeded);

private:
    struct ReadResult {
        QList<NotStoredVersion> versions;
        QString failure;
    };

    void start_read();
    void on_read(const ReadResult &result);

    Read read_;
    StartSync start_sync_;
    Clock now_;
    std::shared_ptr<ResultMailbox<ReadResult>> mailbox_;
    std::unique_ptr<QThread> thread_;
    bool reading_ = false;
    bool read_again_ = false;
    bool has_read_ = false;
    QList<NotStoredRow> rows_;
    QString summary_;
};

} // namespace nolvar
