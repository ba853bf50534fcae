/*
 * Defines the lurs.exchange logging category; its debug messages stay off unless enabled.
 */
#include "exchange/exchangelog.h"

Q_LOGGING_CATEGORY(lcExchange, "lurs.exchange", QtInfoMsg)
