/*
 * Display texts for the port and analog-channel option codes, where each list position plus its
 * stated offset is the stored code.
 */
#include "model/optionlists.h"

// Index 0 is speed code 3, so "9600" at index 3 is speed code 6.
const QStringList baudRates = {
    QStringLiteral("1200"),  QStringLiteral("2400"),   QStringLiteral("4800"),
    QStringLiteral("9600"),  QStringLiteral("19200"),  QStringLiteral("38400"),
    QStringLiteral("57600"), QStringLiteral("115200"),
};

const QStringList parityStops = {
    QStringLiteral("нет / 1 стоп-бит"),
    QStringLiteral("нет / 2 стоп-бита"),
    QStringLiteral("четн / 1 стоп-бит"),
    QStringLiteral("нечет / 1 stop bit"),
};

const QStringList dataFormats = {
    QStringLiteral("INT16"),
    QStringLiteral("FLOAT32"),
    QStringLiteral("INT32"),
};

const QStringList multipliers = {
    QStringLiteral("х1"),
    QStringLiteral("х10"),
    QStringLiteral("х100"),
    QStringLiteral("х1000"),
};
