// The interrupt events: an action's handler with the action's name on the
// way in and whether it handled the interrupt on the way out, and the
// softirq vectors (one class) with the vector's name.
#include <ovrin/interrupt.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_glue.h>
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

namespace {

// irq_handler_entry
struct trace_event_raw_irq_handler_entry {
	struct trace_entry ent;
	int irq;
	u32 __data_loc_name;
	char __data[];
};

void trace_event_raw_event_irq_handler_entry(void *data, int irq, struct irqaction *action)
{
	using R = trace_event_raw_irq_handler_entry;
	const char *name = trace_str_or_null(action->name);
	unsigned int len = unsigned(strlen(name)) + 1;
	trace_event_write<R>(data, len, [&](R *e) {
		e->irq = irq;
		e->__data_loc_name = trace_data_loc(offsetof(R, __data), len);
		memcpy(e->__data, name, len);
	});
}

enum print_line_t trace_raw_output_irq_handler_entry(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_irq_handler_entry *>(iter->ent);
	return trace_event_output(iter, event, "irq=%d name=%s\n", f->irq, trace_get_str(f, f->__data_loc_name));
}

constexpr struct trace_event_fields trace_event_fields_irq_handler_entry[] = {
	TRACE_FIELD(trace_event_raw_irq_handler_entry, "int", irq),
	TRACE_FIELD_DYN_STRING(name),
	{},
};

constexpr char print_fmt_irq_handler_entry[] = "\"irq=%d name=%s\", REC->irq, __get_str(name)";

// irq_handler_exit
struct trace_event_raw_irq_handler_exit {
	struct trace_entry ent;
	int irq;
	int ret;
	char __data[];
};

void trace_event_raw_event_irq_handler_exit(void *data, int irq, struct irqaction *, int ret)
{
	using R = trace_event_raw_irq_handler_exit;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->irq = irq;
		e->ret = ret;
	});
}

enum print_line_t trace_raw_output_irq_handler_exit(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_irq_handler_exit *>(iter->ent);
	return trace_event_output(iter, event, "irq=%d ret=%s\n", f->irq, f->ret ? "handled" : "unhandled");
}

constexpr struct trace_event_fields trace_event_fields_irq_handler_exit[] = {
	TRACE_FIELD(trace_event_raw_irq_handler_exit, "int", irq),
	TRACE_FIELD(trace_event_raw_irq_handler_exit, "int", ret),
	{},
};

constexpr char print_fmt_irq_handler_exit[] =
	"\"irq=%d ret=%s\", REC->irq, REC->ret ? \"handled\" : \"unhandled\"";

// softirq_entry, softirq_exit, softirq_raise
struct trace_event_raw_softirq {
	struct trace_entry ent;
	unsigned int vec;
	char __data[];
};

void trace_event_raw_event_softirq(void *data, unsigned int vec_nr)
{
	using R = trace_event_raw_softirq;
	trace_event_write<R>(data, 0, [&](R *e) { e->vec = vec_nr; });
}

enum print_line_t trace_raw_output_softirq(struct trace_iterator *iter, int, struct trace_event *event)
{
	static constexpr struct trace_print_flags names[] = {
		{0, "HI"},	 {1, "TIMER"}, {2, "NET_TX"},  {3, "NET_RX"},	{4, "BLOCK"},
		{5, "IRQ_POLL"}, {6, "TASKLET"}, {7, "SCHED"}, {8, "HRTIMER"}, {9, "RCU"},
		{0, nullptr},
	};
	auto *f = reinterpret_cast<struct trace_event_raw_softirq *>(iter->ent);
	return trace_event_output(iter, event, "vec=%u [action=%s]\n", f->vec,
				  trace_print_symbols_seq(&iter->tmp_seq, f->vec, names));
}

constexpr struct trace_event_fields trace_event_fields_softirq[] = {
	TRACE_FIELD(trace_event_raw_softirq, "unsigned int", vec),
	{},
};

constexpr char print_fmt_softirq[] =
	"\"vec=%u [action=%s]\", REC->vec, __print_symbolic(REC->vec, { 0, \"HI\" }, { 1, \"TIMER\" }, "
	"{ 2, \"NET_TX\" }, { 3, \"NET_RX\" }, { 4, \"BLOCK\" }, { 5, \"IRQ_POLL\" }, { 6, \"TASKLET\" }, "
	"{ 7, \"SCHED\" }, { 8, \"HRTIMER\" }, { 9, \"RCU\" })";

} // namespace

DEFINE_EVENT_CLASS_DESC(irq_handler_entry, "irq", (int, struct irqaction *));
DEFINE_EVENT_CALL(irq_handler_entry, irq_handler_entry);
DEFINE_EVENT_CLASS_DESC(irq_handler_exit, "irq", (int, struct irqaction *, int));
DEFINE_EVENT_CALL(irq_handler_exit, irq_handler_exit);
DEFINE_EVENT_CLASS_DESC(softirq, "irq", (unsigned int));
DEFINE_EVENT_CALL(softirq, softirq_entry);
DEFINE_EVENT_CALL(softirq, softirq_exit);
DEFINE_EVENT_CALL(softirq, softirq_raise);
