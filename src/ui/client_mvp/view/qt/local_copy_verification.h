#pragma once

#include "local_copy_check.h"

#include <QObject>
#include <QString>
#include <memory>

class QThread;

namespace nolvar {

class HistoryPresenter;

// The tray's "Verify Local Copy": one check of the local copy at a time on a thread of its own
// (it reads every stored file and first waits for a running sync), its end brought back to the UI
// thread as `finished`. The UI thread only starts it and hears of its end.
class LocalCopyVerification : public QObject {
    Q_OBJECT

public:
    explicit LocalCopyVerification(std::shared_ptr<HistoryPresenter> presenter, QObject *parent = nullptr);
    // Waits for a check still running: it ends once it has read the files.
    ~LocalCopyVerification() override;

    LocalCopyVerification(const LocalCopyVerification &) = delete;
    LocalCopyVerification &operator=(const LocalCopyVerification &) = delete;

    // Starts a check; false when one runs already.
    bool start();
    bool is_running() const { return thread_ != nullptr; }

signals:
    // On the UI thread. `error`: why the check could not be made; empty when `report` holds it.
    void finished(const nolvar::LocalCopyReport &report, const QString &error);

private:
    void on_thread_finished();

    std::shared_ptr<HistoryPresenter> presenter_;
    std::unique_ptr<QThread> thread_;
    // Written by the thread, read on the UI thread once it has ended.
    LocalCopyReport report_;
    QString error_;
};

} // namespace nolvar
