#pragma once

#include <QJsonValue>
#include <QVariant>

#include <optional>

// The one reading of a parameter value, whatever form it arrived in (a number from the
// registers, a text or a JSON number from a file, a position from an editor). The model and the
// views convert through here, so that no value is shown one way and written another.
class ValueConversion final
{
public:
    // A whole number: an integer, a number without a fraction, or its decimal text (blanks
    // around it allowed). Nothing for anything else, "" included.
    static std::optional<qint64> toInteger(const QVariant& value);
    // An enumeration code: a whole number as above, or an on/off value (a bool, or the text
    // true or false) as 1 or 0.
    static std::optional<qint64> toCode(const QVariant& value);
    // A number that a 32-bit float register holds: finite, from a number or its text.
    static std::optional<float> toReal32(const QVariant& value);
    // A JSON member as a value: a string, a number or a bool; invalid for anything else.
    static QVariant fromJson(const QJsonValue& value);
};
