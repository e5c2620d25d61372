#pragma once

#include <QJsonValue>
#include <QString>

namespace nolvar {

// Reading members of the service's answers, where a missing or null member
// means its default and a number may stand where text is expected.

// The member `key` of an object, or undefined when `value` is no object.
QJsonValue json_member(const QJsonValue &value, const QString &key);
// Text unchanged, a number in its shortest decimal form, anything else compact JSON;
// empty for missing and null.
QString json_text(const QJsonValue &value);
// A number without its fraction, or text that holds a whole number; 0 otherwise.
qint64 json_whole_number(const QJsonValue &value);
// Compact JSON of any value, as used in error texts.
QString json_compact(const QJsonValue &value);

} // namespace nolvar
