#include "ui/client_mvp/view/qt/runtime_refresh.h"

#include <QDeadlineTimer>
#include <QThread>
#include <mutex>
#include <utility>

namespace nolvar {

// Where the thread posts its result. Closing it (UI thread) guarantees that the thread never
// touches the refresh object again, even when it ends long after the object is gone.
class RuntimeRefresh::Mailbox {
public:
    explicit Mailbox(RuntimeRefresh *target) : target_(target) {}

    void deliver(const Result &result)
    {
        const std::lock_guard lock(mutex_);
        if (!target_)
            return;
        RuntimeRefresh *target = target_;
        // Queued to the target's (UI) thread; dropped by Qt when the target is gone by then.
        QMetaObject::invokeMethod(target, [target, result] { target->on_result(result); }, Qt::QueuedConnection);
    }

    void close()
    {
        const std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

private:
    std::mutex mutex_;
    RuntimeRefresh *target_;
};

RuntimeRefresh::RuntimeRefresh(QObject *parent) : QObject(parent), mailbox_(std::make_shared<Mailbox>(this))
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
