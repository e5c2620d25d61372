/*
 * Runs the history presenter's local-copy check on a QThread of its own. start clears the last
 * result and launches the thread, which fills report_ or error_. The queued finished connection
 * brings on_thread_finished to the UI thread, which joins and drops the thread before emitting
 * finished.
 */
#include "ui/client_mvp/view/qt/local_copy_verification.h"

#include "ui/client_mvp/presenter/history_presenter.h"

#include <QThread>
#include <exception>
#include <utility>

namespace nolvar {

LocalCopyVerification::LocalCopyVerification(std::shared_ptr<HistoryPresenter> presenter, QObject *parent)
    : QObject(parent), presenter_(std::move(presenter))
{
}

LocalCopyVerification::~LocalCopyVerification()
{
    if (thread_)
        thread_->wait();
}

bool LocalCopyVerification::start()
{
    if (thread_ || !presenter_)
        return false;
    report_ = {};
    error_.clear();
    thread_.reset(QThread::create([this, presenter = presenter_] {
        try {
            report_ = presenter->verify_local_copy();
        } catch (const std::exception &error) {
            error_ = QString::fromUtf8(error.what());
        } catch (...) {
            error_ = QStringLiteral("unknown error");
        }
    }));
    // Queued: the thread ends elsewhere; what it wrote is read here, on the UI thread.
    connect(thread_.get(), &QThread::finished, this, &LocalCopyVerification::on_thread_finished, Qt::QueuedConnection);
    thread_->start();
    return true;
}

void LocalCopyVerification::on_thread_finished()
{
    if (!thread_)
        return;
    // The thread has already run to its end; the wait makes sure it has fully stopped before the
    // QThread object is deleted by the reset.
    thread_->wait();
    thread_.reset();
    emit finished(report_, error_);
}

} // namespace nolvar
