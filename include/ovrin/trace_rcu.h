// The RCU trace event ("rcu" system): rcu_utilization, a constant text
// naming a step of the RCU machinery.  Defined for tools that enable
// "rcu:*"; nothing in this single-CPU build fires it.
#pragma once

#include <ovrin/tracepoint.h>

DECLARE_TRACE_EVENT(rcu_utilization, (const char *s), (s))
