/*
 * Defines lcUi as lurs.ui, showing info messages and above by default.
 */
#include "ui/uilog.h"

Q_LOGGING_CATEGORY(lcUi, "lurs.ui", QtInfoMsg)
