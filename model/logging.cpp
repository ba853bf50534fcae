/*
 * Defines the two logging categories, with info as the default threshold.
 */
#include "model/logging.h"

Q_LOGGING_CATEGORY(lcModel, "lurs.model", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFiles, "lurs.files", QtInfoMsg)
