#pragma once

#include "ui/client_mvp/model/entities.h"

#include <QVariantMap>

class QTextStream;

namespace nolvar::cli {

// The settings as "key: value" lines; the password shows only whether one is stored.
void print_settings(QTextStream &out, const SyncSettings &settings);

// The history sync policy record as "key: value" lines.
void print_policy(QTextStream &out, const QVariantMap &policy);

} // namespace nolvar::cli
