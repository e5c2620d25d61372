/*
 * Turns loosely typed JSON values into text and whole numbers. json_text and json_compact hand
 * each other the kinds the other renders: arrays and objects go to the compact writer, and numbers
 * and booleans come back to json_text.
 */
#include "helpers/json_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <cmath>

namespace nolvar {

namespace {

// Beyond this a double no longer holds every whole number exactly.
constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53

} // namespace

QJsonValue json_member(const QJsonValue &value, const QString &key)
{
    if (!value.isObject())
        return QJsonValue(QJsonValue::Undefined);
    return value.toObject().value(key);
}

QString json_text(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const QVariant number = value.toVariant();
        // When toVariant reports a 64-bit integer, the number is printed from that integer,
        // keeping digits a double would lose.
        if (number.typeId() == QMetaType::LongLong)
            return QString::number(number.toLongLong());
        const double real = value.toDouble();
        // A whole double below 2^53 prints without an exponent, so 1e15 becomes
        // "1000000000000000". Any other double takes the shortest form that reads back the same,
        // so 0.1 becomes "0.1".
        if (std::trunc(real) == real && std::fabs(real) < kExactIntegerLimit)
            return QString::number(static_cast<qint64>(real));
        return QString::number(real, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
    case QJsonValue::Object:
        return json_compact(value);
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

qint64 json_whole_number(const QJsonValue &value)
{
    if (value.isDouble()) {
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return number.toLongLong();
        const double real = std::trunc(value.toDouble());
        // The fraction is cut toward zero, so -3.9 gives -3. NaN, the infinities and magnitudes
        // from 9.2e18 up give 0, which keeps the cast within qint64, whose limit is about 9.22e18.
        if (!std::isfinite(real) || std::fabs(real) >= 9.2e18)
            return 0;
        return static_cast<qint64>(real);
    }
    if (value.isString()) {
        bool ok = false;
        // After trimming, the text must be an integer alone: " 42 " gives 42, but "4.2" gives 0.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        return ok ? number : 0;
    }
    return 0;
}

QString json_compact(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isString()) {
        // A lone string renders as itself in quotes, as JSON would.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
    }
    if (value.isNull())
        return QStringLiteral("null");
    return json_text(value);
}

} // namespace nolvar
