/*
 * Times one call of the callback on the stored settings, emits succeeded with its result or failed
 * with the exception's message, then finished.
 */
#include "ui/client_mvp/presenter/runtime/runtime_refresh_worker.h"

#include "helpers/exception_text.h"

#include <QElapsedTimer>
#include <exception>
#include <utility>

namespace nolvar {

RuntimeRefreshWorker::RuntimeRefreshWorker(Callback callback, SyncSettings settings)
    : callback_(std::move(callback)), settings_(std::move(settings))
{
}

void RuntimeRefreshWorker::run()
{
    QElapsedTimer timer;
    timer.start();
    // Nanoseconds over a million keep the fraction: 1,500,000 ns gives 1.5 ms.
    const auto elapsed_ms = [&timer] { return static_cast<double>(timer.nsecsElapsed()) / 1'000'000.0; };
    try {
        const SyncSettings result = callback_(settings_);
        emit succeeded(result, elapsed_ms());
    } catch (...) {
        emit failed(current_exception_message(), elapsed_ms());
    }
    emit finished();
}

} // namespace nolvar
