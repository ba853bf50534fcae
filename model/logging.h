#pragma once

#include <QLoggingCategory>

// Diagnostics of the model and of configuration files. Debug lines are off unless asked for:
//   QT_LOGGING_RULES="lurs.*.debug=true"
Q_DECLARE_LOGGING_CATEGORY(lcModel)
Q_DECLARE_LOGGING_CATEGORY(lcFiles)
