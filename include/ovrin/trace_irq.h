// The interrupt and softirq trace events ("irq" system): an action's handler
// entered and left (irq_handler_entry/exit), a softirq vector run and raised
// (softirq_entry/exit/raise).
#pragma once

#include <ovrin/tracepoint.h>

struct irqaction;

DECLARE_TRACE_EVENT(irq_handler_entry, (int irq, struct irqaction *action), (irq, action))
DECLARE_TRACE_EVENT(irq_handler_exit, (int irq, struct irqaction *action, int ret), (irq, action, ret))
DECLARE_TRACE_EVENT(softirq_entry, (unsigned int vec_nr), (vec_nr))
DECLARE_TRACE_EVENT(softirq_exit, (unsigned int vec_nr), (vec_nr))
DECLARE_TRACE_EVENT(softirq_raise, (unsigned int vec_nr), (vec_nr))
