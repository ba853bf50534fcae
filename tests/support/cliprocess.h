#pragma once

#include <QString>
#include <QStringList>

// lurs-cli run as a user runs it, while this process keeps serving its simulated modules.
class CliProcess
{
public:
    struct Result
    {
        int code = -1; // -1: did not finish in time, -2: crashed
        QString out;
        QString err;
    };

    static Result run(const QString& program, const QStringList& arguments, int timeoutMs = 20000);
};
