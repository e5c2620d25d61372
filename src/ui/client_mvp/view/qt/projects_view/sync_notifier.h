#pragma once

#include <QObject>

namespace nolvar {

// Brings the end of a background sync to the thread the notifier lives on (the UI thread):
// emitted on the sync thread, delivered queued.
class SyncNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void finished(bool success);
};

} // namespace nolvar
