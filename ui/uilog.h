#pragma once

#include <QLoggingCategory>

// Diagnostics of the windows; debug lines are off unless QT_LOGGING_RULES asks for them.
Q_DECLARE_LOGGING_CATEGORY(lcUi)
