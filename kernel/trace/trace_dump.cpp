// The trace buffer printed to the console when the kernel dies, and
// recording stopped at the first warning so the records before it stay.
#include <ovrin/export.h>
#include <ovrin/atomic.h>
#include <ovrin/ftrace.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/nmi.h>
#include <ovrin/notifier.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/smp.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

#include <asm/traps.h>

extern "C" {
constinit enum ftrace_dump_mode ftrace_dump_on_oops;
constinit int __disable_trace_on_warning;
constinit struct notifier_block trace_panic_notifier;
constinit struct notifier_block trace_die_notifier;
}

namespace {

constexpr unsigned DUMP_LINE_MAX = 1000;

constinit atomic_t dump_running;
constinit bool seq_len_warned;
// The dump's reader and its record copy: nothing is allocated.
constinit struct trace_reader dump_reader;
constinit char dump_record[128];

void dump_reader_init(int cpu_file)
{
	struct trace_reader *r = &dump_reader;
	memset(r, 0, sizeof(*r));
	struct trace_iterator *iter = &r->iter;
	trace_seq_init(&iter->seq);
	trace_seq_init(&iter->tmp_seq);
	iter->tr = &global_trace;
	r->trace = global_trace.current_trace;
	r->array_buffer = &global_trace.array_buffer;
	r->cpu_file = cpu_file;
	r->idx = -1;
	r->pos = -1;
	r->temp = dump_record;
	r->temp_size = sizeof(dump_record);
	cpumask_setall(&r->started);
	iter->iter_flags |= TRACE_FILE_NO_ALLOC;
	if (trace_clock_in_ns(&global_trace))
		iter->iter_flags |= TRACE_FILE_TIME_IN_NS;
}

int trace_panic_handler(struct notifier_block *, unsigned long, void *)
{
	if (ftrace_dump_on_oops)
		ftrace_dump(ftrace_dump_on_oops);
	return NOTIFY_OK;
}

int trace_die_handler(struct notifier_block *, unsigned long val, void *)
{
	if (val == DIE_OOPS && ftrace_dump_on_oops)
		ftrace_dump(ftrace_dump_on_oops);
	return NOTIFY_OK;
}

} // namespace

extern "C" {

void trace_printk_seq(struct trace_seq *s)
{
	size_t len = s->seq.len;
	if (len > DUMP_LINE_MAX)
		len = DUMP_LINE_MAX;
	if (len >= s->seq.size) {
		if (!seq_len_warned) {
			seq_len_warned = true;
			WARN_ON(1);
		}
		len = s->seq.size - 1;
	}
	s->buffer[len] = 0;
	printk(KERN_EMERG "%s", s->buffer);
	trace_seq_init(s);
}

void ftrace_dump(enum ftrace_dump_mode oops_dump_mode)
{
	unsigned long flags;
	local_irq_save(flags);
	if (atomic_fetch_add(1, &dump_running)) {
		atomic_fetch_add(-1, &dump_running);
		local_irq_restore(flags);
		return;
	}
	tracer_tracing_off(&global_trace);
	printk_nmi_direct_enter();
	int cpu = smp_processor_id();
	int cpu_file = -1;
	bool dump = true;
	switch (oops_dump_mode) {
	case DUMP_ALL:
		break;
	case DUMP_ORIG:
		cpu_file = cpu;
		break;
	case DUMP_NONE:
		dump = false;
		break;
	default:
		printk(KERN_EMERG "Bad dumping mode, switching to all CPUs dump\n");
		break;
	}
	dump_reader_init(cpu_file);
	struct trace_reader *r = &dump_reader;
	struct trace_iterator *iter = &r->iter;
	for (int c = 0; c < NR_CPUS; c++)
		global_trace.array_buffer.data[c].disabled++;
	unsigned int old_userobj = global_trace.trace_flags & TRACE_ITER_SYM_USEROBJ;
	global_trace.trace_flags &= ~TRACE_ITER_SYM_USEROBJ;
	if (dump && global_trace.array_buffer.buffer) {
		printk(KERN_EMERG "Dumping ftrace buffer:\n");
		if (ftrace_is_dead()) {
			printk("# WARNING: FUNCTION TRACING IS CORRUPTED\n");
			printk("#          MAY BE MISSING FUNCTION EVENTS\n");
		}
		bool any = false;
		while (!trace_empty(iter)) {
			if (!any)
				printk(KERN_EMERG "---------------------------------\n");
			any = true;
			trace_seq_init(&iter->seq);
			iter->ent = nullptr;
			iter->lost_events = 0;
			iter->ent_size = 0;
			r->pos = -1;
			iter->iter_flags |= TRACE_FILE_LAT_FMT;
			if (trace_find_next_entry_inc(iter)) {
				if (print_trace_line(iter) != TRACE_TYPE_NO_CONSUME)
					ring_buffer_consume(r->array_buffer->buffer, iter->cpu, nullptr, nullptr);
			} else {
				break;
			}
			touch_softlockup_watchdog();
			trace_printk_seq(&iter->seq);
		}
		if (!any)
			printk(KERN_EMERG "   (ftrace buffer empty)\n");
		else
			printk(KERN_EMERG "---------------------------------\n");
	}
	global_trace.trace_flags |= old_userobj;
	for (int c = 0; c < NR_CPUS; c++)
		global_trace.array_buffer.data[c].disabled--;
	atomic_fetch_add(-1, &dump_running);
	printk_nmi_direct_exit();
	local_irq_restore(flags);
}

void disable_trace_on_warning(void)
{
	if (!__disable_trace_on_warning)
		return;
	if (global_trace.trace_flags & TRACE_ITER_PRINTK)
		__trace_puts(_THIS_IP_, "Disabling tracing due to warning\n",
			     int(strlen("Disabling tracing due to warning\n")));
	tracing_off();
}

// The dump's hooks on the panic and die chains.
void trace_dump_notifiers_init(void)
{
	trace_panic_notifier.notifier_call = trace_panic_handler;
	trace_panic_notifier.priority = 150;
	trace_die_notifier.notifier_call = trace_die_handler;
	trace_die_notifier.priority = 200;
	atomic_notifier_chain_register(&panic_notifier_list, &trace_panic_notifier);
	register_die_notifier(&trace_die_notifier);
}

} // extern "C"

EXPORT_SYMBOL(ftrace_dump);
