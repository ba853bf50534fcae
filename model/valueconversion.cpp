/*
 * Turns parameter values of any incoming form into integers, enumeration codes or 32-bit floats,
 * returning nothing rather than a rounded, wrapped or guessed value. toCode accepts on/off values
 * first and then falls back to toInteger; fromJson maps a JSON scalar to a variant.
 */
#include "model/valueconversion.h"

#include <cfloat>
#include <cmath>

std::optional<qint64> ValueConversion::toInteger(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    // Unsigned 64-bit values above the largest qint64, such as 2^63, give nothing instead of
    // turning negative.
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        if (n > qulonglong(LLONG_MAX))
            return std::nullopt;
        return qint64(n);
    }
    // Example: 3.0 gives 3, while 3.5, NaN and infinity give nothing.
    case QMetaType::Float:
    case QMetaType::Double: {
        const double d = value.toDouble();
        // 2^63 itself does not fit.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) >= 9.2233720368547758e18)
            return std::nullopt;
        return qint64(d);
    }
    case QMetaType::QString: {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        return std::nullopt;
    }
    // Bool and every other type not listed land here, so true is no integer; toCode handles it.
    default:
        return std::nullopt;
    }
}

std::optional<qint64> ValueConversion::toCode(const QVariant& value)
{
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    // Only true and false are taken as words, in any case; other text goes on to toInteger, so " 7
    // " gives 7 and "yes" gives nothing.
    if (value.userType() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return 1;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return 0;
    }
    return toInteger(value);
}

std::optional<float> ValueConversion::toReal32(const QVariant& value)
{
    double d = 0;
    bool ok = false;
    switch (value.userType()) {
    case QMetaType::QString:
        d = value.toString().trimmed().toDouble(&ok);
        break;
    case QMetaType::Bool:
    case QMetaType::QChar:
        return std::nullopt;
    default:
        d = value.toDouble(&ok);
        break;
    }
    // A magnitude above FLT_MAX would become infinity as a float, so 1e39 gives nothing; in-range
    // values round to the nearest float.
    if (!ok || !std::isfinite(d) || std::fabs(d) > double(FLT_MAX))
        return std::nullopt;
    return float(d);
}

// Every JSON number comes back as a double, which toInteger still accepts when it has no fraction.
// Null, arrays and objects give an invalid value.
QVariant ValueConversion::fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Bool:
        return value.toBool();
    default:
        return QVariant();
    }
}
