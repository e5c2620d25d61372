#pragma once

#include "helpers/result_mailbox.h"
#include "ui/client_mvp/model/entities.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace nolvar {

// Runs one refresh of the sync runtime (start the engine, load the saved settings, sign in) on a
// thread of its own, so that the UI thread never waits for the credential store or the cloud, and
// hands the result back on the UI thread. One refresh at a time. The work must hold what it uses
// through shared_ptrs: a refresh still waiting for the cloud at quit is left behind.
class RuntimeRefresh : public QObject {
    Q_OBJECT

public:
    struct Result {
        std::optional<SyncSettings> applied; // the settings applied; empty when none could be loaded
        QString problem;                     // why loading failed; empty when nothing did
    };
    using Work = std::function<Result()>;
    using Done = std::function<void(const Result &)>;

    explicit RuntimeRefresh(QObject *parent = nullptr);
    // Stops as stop() does with no grace.
    ~RuntimeRefresh() override;

    RuntimeRefresh(const RuntimeRefresh &) = delete;
    RuntimeRefresh &operator=(const RuntimeRefresh &) = delete;

    // Starts `work` unless a refresh runs or stop() was called; `done` gets its result on the UI
    // thread. False when nothing started.
    bool start(Work work, Done done);
    bool is_running() const { return running_; }
    // No new refresh starts; a running one has `grace` to end, then its result is dropped and it
    // is left to finish on its own. True when no thread of this object is still running.
    bool stop(std::chrono::milliseconds grace);

private:
    void on_result(const Result &result);

    bool running_ = false;
    bool stopped_ = false;
    Done done_;
    std::shared_ptr<ResultMailbox<Result>> mailbox_;
    std::unique_ptr<QThread> thread_;
};

} // namespace nolvar
