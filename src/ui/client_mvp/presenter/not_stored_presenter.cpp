/*
 * Reads the set-aside versions off the UI thread and words them as rows and a summary. reload
 * starts a QThread that runs read_ and hands its result, or the exception's text, to a shared
 * mailbox, whose callback is on_read. on_read stores the rows and summary, emits changed and
 * starts the read that was queued while this one ran, so reading_ and read_again_ keep at most one
 * read thread going at a time. The destructor closes the mailbox, then waits for the thread.
 */
#include "ui/client_mvp/presenter/not_stored_presenter.h"

#include "helpers/logger.h"
#include "helpers/result_mailbox.h"
#include "history_query.h"
#include "ui/client_mvp/presenter/not_stored_texts.h"
#include "ui/client_mvp/presenter/sync_failure_cause.h"

#include <QThread>
#include <exception>
#include <utility>

namespace nolvar {

NotStoredPresenter::NotStoredPresenter(Read read, StartSync start_sync, QObject *parent)
    : QObject(parent), read_(std::move(read)), start_sync_(std::move(start_sync)),
      now_([] { return QDateTime::currentDateTime(); }),
      mailbox_(
          std::make_shared<ResultMailbox<ReadResult>>(this, [this](const ReadResult &result) { on_read(result); })),
      summary_(QStringLiteral("Reading the versions that could not be stored\u2026"))
{
}

NotStoredPresenter::~NotStoredPresenter()
{
    mailbox_->close();
    if (thread_)
        thread_->wait();
}

NotStoredPresenter::Read NotStoredPresenter::database_reader(const QString &db_path)
{
    // db_path is captured by value, and each read opens its own HistoryQuery on the reading
    // thread.
    return [db_path] {
        HistoryQuery query(db_path);
        return query.not_stored();
    };
}

void NotStoredPresenter::reload()
{
    // A reload during a read is only noted: any number of them lead to one more read after this
    // one.
    if (reading_) {
        read_again_ = true;
        return;
    }
    start_read();
}

void NotStoredPresenter::start_read()
{
    reading_ = true;
    read_again_ = false;
    // The finished thread is joined before its unique_ptr is replaced, since a QThread must not be
    // destroyed while it still runs.
    if (thread_) {
        thread_->wait(); // its result was handled: it has returned or is about to
        thread_.reset();
    }
    // read_ and mailbox_ are copied into the lambda, so the thread touches no member of the
    // presenter.
    thread_.reset(QThread::create([read = read_, mailbox = mailbox_] {
        ReadResult result;
        try {
            result.versions = read();
        } catch (const std::exception &error) {
            result.failure = QString::fromUtf8(error.what());
        } catch (...) {
            result.failure = QStringLiteral("unknown error");
        }
        mailbox->deliver(result);
    }));
    thread_->setObjectName(QStringLiteral("nolvar-not-stored-read"));
    thread_->start();
}

void NotStoredPresenter::on_read(const ReadResult &result)
{
    reading_ = false;
    has_read_ = true;
    // Success means no failure text; on failure rows_ keeps the last good read and only the
    // summary changes.
    const bool succeeded = result.failure.isEmpty();
    if (succeeded) {
        const QDateTime now = now_();
        rows_ = rows_of(result.versions, now);
        summary_ = summary_of(result.versions, now);
    } else {
        Logger::named(QStringLiteral("nolvar_sync"))
            ->warning(QStringLiteral("Could not read the versions that could not be stored: %s"), result.failure);
        summary_ = QStringLiteral("The versions that could not be stored cannot be read now: %1").arg(result.failure);
    }
    emit changed(succeeded);
    // The queued read starts after changed is emitted, so listeners see the finished result first.
    if (read_again_)
        start_read();
}

QString NotStoredPresenter::retry_now()
{
    // With no start_sync_ given, Retry Now answers as if a sync were running.
    if (!start_sync_ || !start_sync_())
        return sync_running_note();
    return QStringLiteral("Retrying: a sync has started that tries every version listed here. The list is read "
                          "again when it ends.");
}

QString NotStoredPresenter::sync_running_note()
{
    return QStringLiteral("A sync is running; Retry Now is available when it ends.");
}

QList<NotStoredRow> NotStoredPresenter::rows_of(const QList<NotStoredVersion> &versions, const QDateTime &now)
{
    QList<NotStoredRow> rows;
    rows.reserve(versions.size());
    for (const NotStoredVersion &version : versions) {
        // An empty name falls back to the id: an empty project_name with project_id "p1" shows
        // "p1".
        rows.append(NotStoredRow{
            .project = version.project_name.isEmpty() ? version.project_id : version.project_name,
            .version = version.version_label.isEmpty() ? version.version_id : version.version_label,
            .file = version.file_name,
            .cause = describe_failure_reason(version.cause),
            .attempts = QString::number(version.attempts),
            .next_try = not_stored_texts::next_try(version.next_attempt_utc, now),
        });
    }
    return rows;
}

QString NotStoredPresenter::summary_of(const QList<NotStoredVersion> &versions, const QDateTime &now)
{
    // An empty list needs a sentence of its own, because waiting_line returns an empty text for a
    // count of 0.
    if (versions.isEmpty())
        return QStringLiteral("Every version was stored: none is waiting for another try.");
    // The list is ordered by the next try, so the first one's is the soonest.
    return not_stored_texts::waiting_line(static_cast<int>(versions.size()), versions.first().next_attempt_utc, now) +
           QStringLiteral(". Each is tried again on its own; Retry Now tries them all at once.");
}

} // namespace nolvar
