/*
 * Builds the version text from LURS_VERSION and the --version line.
 */
#include "model/programversion.h"

QString programVersion()
{
    return QStringLiteral(LURS_VERSION);
}

QString versionLine(const QString& program)
{
    return program + QLatin1Char(' ') + programVersion() + QLatin1Char('\n');
}
