// The interrupt events: an action's handler with the action's name on the
// way in and whether it handled the interrupt on the way out, and the
// softirq vectors (one class) with the vector's name.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/interrupt.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_irq.h>

DEFINE_TRACEPOINT(irq_handler_entry);
DEFINE_TRACEPOINT_ITER(irq_handler_entry, (int irq, struct irqaction *action), (irq, action))
DEFINE_TRACEPOINT(irq_handler_exit);
DEFINE_TRACEPOINT_ITER(irq_handler_exit, (int irq, struct irqaction *action, int ret), (irq, action, ret))
DEFINE_TRACEPOINT(softirq_entry);
DEFINE_TRACEPOINT_ITER(softirq_entry, (unsigned int vec_nr), (vec_nr))
DEFINE_TRACEPOINT(softirq_exit);
DEFINE_TRACEPOINT_ITER(softirq_exit, (unsigned int vec_nr), (vec_nr))
DEFINE_TRACEPOINT(softirq_raise);
DEFINE_TRACEPOINT_ITER(softirq_raise, (unsigned int vec_nr), (vec_nr))

#define IRQ_HANDLER_ENTRY_FIELDS(F)                                                                     \
	F(field, "int", int, irq, irq)                                                                   \
	F(string, name, action->name)
TRACE_CLASS(irq_handler_entry, "irq", (int irq, struct irqaction *action), IRQ_HANDLER_ENTRY_FIELDS,
	    "irq=%d name=%s", REC->irq, __get_str(name));
TRACE_EVENT_OF(irq_handler_entry, irq_handler_entry);

#define IRQ_HANDLER_EXIT_FIELDS(F)                                                                      \
	F(field, "int", int, irq, irq)                                                                   \
	F(field, "int", int, ret, ret)
TRACE_CLASS(irq_handler_exit, "irq", (int irq, struct irqaction *action, int ret), IRQ_HANDLER_EXIT_FIELDS,
	    "irq=%d ret=%s", REC->irq, REC->ret ? "handled" : "unhandled");
TRACE_EVENT_OF(irq_handler_exit, irq_handler_exit);

#define SOFTIRQ_FIELDS(F) F(field, "unsigned int", unsigned int, vec, vec_nr)
TRACE_CLASS(softirq, "irq", (unsigned int vec_nr), SOFTIRQ_FIELDS, "vec=%u [action=%s]", REC->vec,
	    __print_symbolic(REC->vec, { 0, "HI" }, { 1, "TIMER" }, { 2, "NET_TX" }, { 3, "NET_RX" },
			     { 4, "BLOCK" }, { 5, "IRQ_POLL" }, { 6, "TASKLET" }, { 7, "SCHED" },
			     { 8, "HRTIMER" }, { 9, "RCU" }));
TRACE_EVENT_OF(softirq, softirq_entry);
TRACE_EVENT_OF(softirq, softirq_exit);
TRACE_EVENT_OF(softirq, softirq_raise);
// clang-format on
