#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <mutex>
#include <utility>

namespace nolvar {

// Where a background thread posts its one result for an object on another thread (the UI
// thread). The result arrives queued, on the receiver's thread, and is dropped by Qt when the
// receiver is gone by then. Closing the mailbox (on the receiver's thread) guarantees that the
// background thread never touches the receiver again, even when it ends long after the receiver
// is gone; the thread holds the mailbox through a shared_ptr.
template <typename Result> class ResultMailbox {
public:
    using Receive = std::function<void(const Result &)>;

    ResultMailbox(QObject *receiver, Receive receive) : receiver_(receiver), receive_(std::move(receive)) {}

    ResultMailbox(const ResultMailbox &) = delete;
    ResultMailbox &operator=(const ResultMailbox &) = delete;

    void deliver(const Result &result)
    {
        const std::lock_guard lock(mutex_);
        if (!receiver_)
            return;
        QMetaObject::invokeMethod(
            receiver_, [receive = receive_, result] { receive(result); }, Qt::QueuedConnection);
    }

    void close()
    {
        const std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject *receiver_;
    Receive receive_;
};

} // namespace nolvar
