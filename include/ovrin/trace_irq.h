// The interrupt and softirq trace events (irq_handler_entry/exit,
// softirq_entry/exit/raise).  There is no tracer yet: the events compile
// to nothing until tracing brings its probes.
#pragma once

#include <ovrin/compiler.h>

struct irqaction;

static __always_inline void trace_irq_handler_entry(int irq, struct irqaction *action)
{
	(void)irq;
	(void)action;
}
static __always_inline void trace_irq_handler_exit(int irq, struct irqaction *action, int ret)
{
	(void)irq;
	(void)action;
	(void)ret;
}
static __always_inline void trace_softirq_entry(unsigned int vec)
{
	(void)vec;
}
static __always_inline void trace_softirq_exit(unsigned int vec)
{
	(void)vec;
}
static __always_inline void trace_softirq_raise(unsigned int vec)
{
	(void)vec;
}
