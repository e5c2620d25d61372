#pragma once

#include <QObject>
#include <QVariantMap>

namespace nolvar {

// Brings the result of a background filter-options refresh to the thread the notifier lives on
// (the UI thread): emitted on the refresh thread, delivered queued.
class FilterOptionsNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void refreshed(const QVariantMap &filter_options);
};

} // namespace nolvar
