// The console trace event ("printk" system): the plain text of each log
// record as it is handed to the consoles.
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

DECLARE_TRACE_EVENT(console, (const char *text, size_t len), (text, len))
