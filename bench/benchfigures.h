#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>

// Median and maximum of the runs of a window bench, and a message handler that keeps the
// model's debug lines out of what is measured.
struct Figures
{
    double median = 0;
    double max = 0;
};

inline Figures figures(QVector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const int n = ms.size();
    return {n % 2 ? ms.at(n / 2) : (ms.at(n / 2 - 1) + ms.at(n / 2)) / 2, ms.last()};
}

// The model's destructors log every parameter; that is not what is measured here.
inline void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && !message.startsWith(QLatin1String("This plugin does not support")))
        std::fprintf(stderr, "%s\n", qPrintable(message));
}
