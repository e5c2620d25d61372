#pragma once

#include "ui/client_mvp/model/entities.h"

#include <QObject>
#include <QString>
#include <functional>

namespace nolvar {

// Runs the settings window's refresh callback once, on the thread it was moved to, and reports
// how it went. The signals reach the window queued, on the UI thread.
class RuntimeRefreshWorker : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<SyncSettings(const SyncSettings &)>;

    RuntimeRefreshWorker(Callback callback, SyncSettings settings);

public slots:
    void run();

signals:
    void succeeded(const nolvar::SyncSettings &result, double elapsed_ms);
    void failed(const QString &message, double elapsed_ms);
    // Always last, after succeeded or failed.
    void finished();

private:
    Callback callback_;
    SyncSettings settings_;
};

} // namespace nolvar
