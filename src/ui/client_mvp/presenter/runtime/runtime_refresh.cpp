#include "ui/client_mvp/presenter/runtime/runtime_refresh.h"

#include <QDeadlineTimer>
#include <QThread>
#include <utility>

namespace nolvar {

RuntimeRefresh::RuntimeRefresh(QObject *parent)
    : QObject(parent),
      mailbox_(std::make_shared<ResultMailbox<Result>>(this, [this](const Result &result) { on_result(result); }))
{
}

RuntimeRefresh::~RuntimeRefresh()
{
    stop(std::chrono::milliseconds(0));
}

bool RuntimeRefresh::start(Work work, Done done)
{
    if (running_ || stopped_)
        return false;
    if (thread_) {
        thread_->wait(); // its result was handled: it has returned or is about to
        thread_.reset();
    }
    running_ = true;
    done_ = std::move(done);
    thread_.reset(QThread::create([work = std::move(work), mailbox = mailbox_] { mailbox->deliver(work()); }));
    thread_->setObjectName(QStringLiteral("nolvar-runtime-refresh"));
    thread_->start();
    return true;
}

void RuntimeRefresh::on_result(const Result &result)
{
    running_ = false;
    if (stopped_ || !done_)
        return;
    done_(result);
}

bool RuntimeRefresh::stop(std::chrono::milliseconds grace)
{
    stopped_ = true;
    mailbox_->close();
    if (!thread_)
        return true;
    if (!thread_->wait(QDeadlineTimer(grace))) {
        // Destroying a running QThread aborts the process, and a sign-in cannot be interrupted
        // inside the HTTP client; the thread holds everything it uses.
        (void)thread_.release();
        return false;
    }
    thread_.reset();
    return true;
}

} // namespace nolvar
