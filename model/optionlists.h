#pragma once

#include <QStringList>

// A position in these lists (plus the offset its user states) is the code stored in the model
// and written to the module: the order must never change.

// Speed codes 3..10 of the module's port word.
extern const QStringList baudRates;
// Parity and stop-bit codes 0..3 of the module's port word.
extern const QStringList parityStops;
// Data format of an analog channel: INT16, FLOAT32, INT32.
extern const QStringList dataFormats;
// Decimal multiplier codes 0..3 (Cyrillic "х").
extern const QStringList multipliers;
