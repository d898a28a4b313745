// The device frequency scaling trace event ("devfreq" system): one line
// after each run of a device's monitor.
#pragma once

#include <ovrin/tracepoint.h>

struct devfreq;

// The frequency in use, the load last measured and the polling interval.
DECLARE_TRACE_EVENT(devfreq_monitor, (struct devfreq * devfreq), (devfreq))
