// The RCU event: the address of a constant text, printed as the text.
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_rcu.h>

DEFINE_TRACEPOINT(rcu_utilization);
DEFINE_TRACEPOINT_ITER(rcu_utilization, (const char *s), (s))

#define RCU_UTILIZATION_FIELDS(F) F(field, "const char *", const char *, s, s)
TRACE_CLASS(rcu_utilization, "rcu", (const char *s), RCU_UTILIZATION_FIELDS, "%s", REC->s);
TRACE_EVENT_OF(rcu_utilization, rcu_utilization);
