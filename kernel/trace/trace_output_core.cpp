// The core records' renderers, the context columns every line starts
// with, and the message-only forms of the print records.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/bug.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kallsyms.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/math64.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_seq.h>

#include "trace_output.h"

namespace {

constexpr char state_chars[] = "RSDTtXZPI";

char task_state_char(unsigned state)
{
	return state < sizeof(state_chars) - 1 ? state_chars[state] : '?';
}

// A renderer checks its record's type but renders a mismatch anyway.
void check_type(struct trace_iterator *iter, int type)
{
	if (unlikely(iter->ent->type != type))
		warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
}

template <typename T> T *entry_of(struct trace_iterator *iter)
{
	return reinterpret_cast<T *>(iter->ent);
}

void ns2usecs_split(u64 nsec, unsigned long *secs, unsigned long *usecs)
{
	u64 t = nsec + 500;
	do_div(t, 1000);
	*usecs = (unsigned long)do_div(t, 1000000);
	*secs = (unsigned long)t;
}

// --- function records ---

enum print_line_t trace_fn_trace(struct trace_iterator *iter, int flags, struct trace_event *)
{
	auto *field = entry_of<struct ftrace_entry>(iter);
	struct trace_seq *s = &iter->seq;
	check_type(iter, TRACE_FN);
	seq_print_ip_sym(s, field->ip, unsigned(flags));
	if ((flags & TRACE_ITER_PRINT_PARENT) && field->parent_ip) {
		trace_seq_puts(s, " <-");
		seq_print_ip_sym(s, field->parent_ip, unsigned(flags));
	}
	trace_seq_putc(s, '\n');
	return trace_handle_return(s);
}

enum print_line_t trace_fn_raw(struct trace_iterator *iter, int, struct trace_event *)
{
	auto *field = entry_of<struct ftrace_entry>(iter);
	check_type(iter, TRACE_FN);
	trace_seq_printf(&iter->seq, "%lx %lx\n", field->ip, field->parent_ip);
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_fn_hex(struct trace_iterator *iter, int, struct trace_event *)
{
	auto *field = entry_of<struct ftrace_entry>(iter);
	check_type(iter, TRACE_FN);
	trace_seq_putmem_hex(&iter->seq, &field->ip, sizeof(field->ip));
	trace_seq_putmem_hex(&iter->seq, &field->parent_ip, sizeof(field->parent_ip));
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_fn_bin(struct trace_iterator *iter, int, struct trace_event *)
{
	auto *field = entry_of<struct ftrace_entry>(iter);
	check_type(iter, TRACE_FN);
	trace_seq_putmem(&iter->seq, &field->ip, sizeof(field->ip));
	trace_seq_putmem(&iter->seq, &field->parent_ip, sizeof(field->parent_ip));
	return trace_handle_return(&iter->seq);
}

// --- switch and wake-up records ---

enum print_line_t trace_ctxwake_print(struct trace_iterator *iter, const char *delim)
{
	auto *field = entry_of<struct ctx_switch_entry>(iter);
	char comm[TRACE_COMM_LEN];
	trace_find_cmdline(int(field->next_pid), comm);
	trace_seq_printf(&iter->seq, " %7d:%3d:%c %s [%03d] %7d:%3d:%c %s\n", field->prev_pid, field->prev_prio,
			 task_state_char(field->prev_state), delim, field->next_cpu, field->next_pid, field->next_prio,
			 task_state_char(field->next_state), comm);
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_ctx_print(struct trace_iterator *iter, int, struct trace_event *)
{
	return trace_ctxwake_print(iter, "==>");
}

enum print_line_t trace_wake_print(struct trace_iterator *iter, int, struct trace_event *)
{
	return trace_ctxwake_print(iter, "  +");
}

enum print_line_t trace_ctxwake_raw(struct trace_iterator *iter, char S)
{
	auto *field = entry_of<struct ctx_switch_entry>(iter);
	if (!S)
		S = task_state_char(field->prev_state);
	trace_seq_printf(&iter->seq, "%d %d %c %d %d %d %c\n", field->prev_pid, field->prev_prio, S, field->next_cpu,
			 field->next_pid, field->next_prio, task_state_char(field->next_state));
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_ctx_raw(struct trace_iterator *iter, int, struct trace_event *)
{
	return trace_ctxwake_raw(iter, 0);
}

enum print_line_t trace_wake_raw(struct trace_iterator *iter, int, struct trace_event *)
{
	return trace_ctxwake_raw(iter, '+');
}

enum print_line_t trace_ctxwake_hex(struct trace_iterator *iter, char S)
{
	auto *field = entry_of<struct ctx_switch_entry>(iter);
	struct trace_seq *s = &iter->seq;
	if (!S)
		S = task_state_char(field->prev_state);
	unsigned int T = (unsigned char)task_state_char(field->next_state);
	trace_seq_putmem_hex(s, &field->prev_pid, 4);
	trace_seq_putmem_hex(s, &field->prev_prio, 1);
	trace_seq_putmem_hex(s, &S, 1);
	trace_seq_putmem_hex(s, &field->next_cpu, 4);
	trace_seq_putmem_hex(s, &field->next_pid, 4);
	trace_seq_putmem_hex(s, &field->next_prio, 1);
	trace_seq_putmem_hex(s, &T, 4);
	return trace_handle_return(s);
}

enum print_line_t trace_ctx_hex(struct trace_iterator *iter, int, struct trace_event *)
{
	return trace_ctxwake_hex(iter, 0);
}

enum print_line_t trace_wake_hex(struct trace_iterator *iter, int, struct trace_event *)
{
	return trace_ctxwake_hex(iter, '+');
}

enum print_line_t trace_ctxwake_bin(struct trace_iterator *iter, int, struct trace_event *)
{
	auto *field = entry_of<struct ctx_switch_entry>(iter);
	struct trace_seq *s = &iter->seq;
	trace_seq_putmem(s, &field->prev_pid, 4);
	trace_seq_putmem(s, &field->prev_prio, 1);
	trace_seq_putmem(s, &field->prev_state, 1);
	trace_seq_putmem(s, &field->next_cpu, 4);
	trace_seq_putmem(s, &field->next_pid, 4);
	trace_seq_putmem(s, &field->next_prio, 1);
	trace_seq_putmem(s, &field->next_state, 1);
	return trace_handle_return(s);
}

// --- stacks ---

enum print_line_t trace_stack_print(struct trace_iterator *iter, int flags, struct trace_event *)
{
	auto *field = entry_of<struct stack_entry>(iter);
	struct trace_seq *s = &iter->seq;
	check_type(iter, TRACE_STACK);
	trace_seq_puts(s, "<stack trace>\n");
	const char *end = reinterpret_cast<const char *>(iter->ent) + iter->ent_size;
	for (const unsigned long *p = field->caller;
	     reinterpret_cast<const char *>(p + 1) <= end && *p != ~0UL && !trace_seq_has_overflowed(s); p++) {
		trace_seq_puts(s, " => ");
		seq_print_ip_sym(s, *p, unsigned(flags));
		trace_seq_putc(s, '\n');
	}
	return trace_handle_return(s);
}

namespace {

// The address space of the thread group's leader, for naming the objects
// its user addresses lie in: none for a group that is gone or a kernel
// thread, and none for a reader that may not sleep (the dump on an oops),
// which prints the addresses alone.
struct mm_struct *user_stack_mm(pid_t tgid)
{
	if (irqs_disabled() || !in_task())
		return nullptr;
	struct mm_struct *mm = nullptr;
	rcu_read_lock();
	if (struct task_struct *task = find_task_by_pid_ns(tgid, &init_pid_ns))
		mm = get_task_mm(task);
	rcu_read_unlock();
	return mm;
}

// A user address as the file of its mapping and the offset into the
// mapping ("[+0x%lx]"), and as a number (" <%08lx>") when asked or when no
// file was found.  An address outside every mapping names no file (the
// next mapping above it is not where it lies).
void print_user_ip(struct trace_seq *s, struct mm_struct *mm, unsigned long ip, unsigned int flags)
{
	if (trace_seq_has_overflowed(s))
		return;
	bool named = false, fits = true;
	if (mm) {
		mmap_read_lock(mm);
		struct vm_area_struct *vma = find_vma(mm, ip);
		if (vma && vma->vm_file && vma->vm_start <= ip) {
			named = true;
			fits = trace_seq_path(s, &vma->vm_file->f_path);
			if (fits)
				trace_seq_printf(s, "[+0x%lx]", ip - vma->vm_start);
		}
		mmap_read_unlock(mm);
	}
	if (fits && ((flags & TRACE_ITER_SYM_ADDR) || !named))
		trace_seq_printf(s, " <%08lx>", ip);
}

} // namespace

enum print_line_t trace_user_stack_print(struct trace_iterator *iter, int flags, struct trace_event *)
{
	auto *field = entry_of<struct userstack_entry>(iter);
	struct trace_seq *s = &iter->seq;
	check_type(iter, TRACE_USER_STACK);
	trace_seq_puts(s, "<user stack trace>\n");
	struct mm_struct *mm = nullptr;
	if (iter->tr && (iter->tr->trace_flags & TRACE_ITER_SYM_USEROBJ))
		mm = user_stack_mm(pid_t(field->tgid));
	for (unsigned i = 0; i < 8 && field->caller[i] && !trace_seq_has_overflowed(s); i++) {
		trace_seq_puts(s, " => ");
		print_user_ip(s, mm, field->caller[i], unsigned(flags));
		trace_seq_putc(s, '\n');
	}
	if (mm)
		mmput(mm);
	return trace_handle_return(s);
}

// --- messages ---

enum print_line_t trace_bputs_print(struct trace_iterator *iter, int flags, struct trace_event *)
{
	auto *field = entry_of<struct bputs_entry>(iter);
	check_type(iter, TRACE_BPUTS);
	seq_print_ip_sym(&iter->seq, field->ip, unsigned(flags));
	trace_seq_puts(&iter->seq, ": ");
	trace_seq_puts(&iter->seq, field->str);
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_bputs_raw(struct trace_iterator *iter, int, struct trace_event *)
{
	auto *field = entry_of<struct bputs_entry>(iter);
	check_type(iter, TRACE_BPUTS);
	trace_seq_printf(&iter->seq, ": %lx : ", field->ip);
	trace_seq_puts(&iter->seq, field->str);
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_bprint_print(struct trace_iterator *iter, int flags, struct trace_event *)
{
	auto *field = entry_of<struct bprint_entry>(iter);
	check_type(iter, TRACE_BPRINT);
	seq_print_ip_sym(&iter->seq, field->ip, unsigned(flags));
	trace_seq_puts(&iter->seq, ": ");
	trace_seq_bprintf(&iter->seq, field->fmt, field->buf);
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_bprint_raw(struct trace_iterator *iter, int, struct trace_event *)
{
	auto *field = entry_of<struct bprint_entry>(iter);
	check_type(iter, TRACE_BPRINT);
	trace_seq_printf(&iter->seq, ": %lx : ", field->ip);
	trace_seq_bprintf(&iter->seq, field->fmt, field->buf);
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_print_print(struct trace_iterator *iter, int flags, struct trace_event *)
{
	auto *field = entry_of<struct print_entry>(iter);
	check_type(iter, TRACE_PRINT);
	seq_print_ip_sym(&iter->seq, field->ip, unsigned(flags));
	trace_seq_printf(&iter->seq, ": %s", field->buf);
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_print_raw(struct trace_iterator *iter, int, struct trace_event *)
{
	auto *field = entry_of<struct print_entry>(iter);
	check_type(iter, TRACE_PRINT);
	trace_seq_printf(&iter->seq, "# %lx %s", field->ip, field->buf);
	return trace_handle_return(&iter->seq);
}

// --- latency samples and raw data ---

enum print_line_t trace_hwlat_print(struct trace_iterator *iter, int, struct trace_event *)
{
	auto *field = entry_of<struct hwlat_entry>(iter);
	struct trace_seq *s = &iter->seq;
	check_type(iter, TRACE_HWLAT);
	trace_seq_printf(s, "#%-5u inner/outer(us): %4llu/%-5llu ts:%lld.%09ld count:%d", field->seqnum,
			 field->duration, field->outer_duration, (long long)field->timestamp.tv_sec,
			 (long)field->timestamp.tv_nsec, field->count);
	if (field->nmi_count)
		trace_seq_printf(s, " nmi-count:%u", field->nmi_count);
	trace_seq_putc(s, '\n');
	return trace_handle_return(s);
}

enum print_line_t trace_hwlat_raw(struct trace_iterator *iter, int, struct trace_event *)
{
	auto *field = entry_of<struct hwlat_entry>(iter);
	check_type(iter, TRACE_HWLAT);
	trace_seq_printf(&iter->seq, "%llu %lld %lld %09ld %u\n", field->duration, (long long)field->outer_duration,
			 (long long)field->timestamp.tv_sec, (long)field->timestamp.tv_nsec, field->seqnum);
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_raw_data(struct trace_iterator *iter, int, struct trace_event *)
{
	auto *field = entry_of<struct raw_data_entry>(iter);
	check_type(iter, TRACE_RAW_DATA);
	trace_seq_printf(&iter->seq, "# %x buf:", field->id);
	for (int i = 0; i < iter->ent_size - int(__builtin_offsetof(struct raw_data_entry, buf)); i++)
		trace_seq_printf(&iter->seq, " %02x", (unsigned char)field->buf[i]);
	trace_seq_putc(&iter->seq, '\n');
	return trace_handle_return(&iter->seq);
}

// The core output types: tables that never change, their events in the
// bss given their numbers and tables at start-up.
const struct trace_event_functions trace_fn_funcs = {trace_fn_trace, trace_fn_raw, trace_fn_hex, trace_fn_bin};
const struct trace_event_functions trace_ctx_funcs = {trace_ctx_print, trace_ctx_raw, trace_ctx_hex,
						      trace_ctxwake_bin};
const struct trace_event_functions trace_wake_funcs = {trace_wake_print, trace_wake_raw, trace_wake_hex,
						       trace_ctxwake_bin};
const struct trace_event_functions trace_stack_funcs = {trace_stack_print, trace_nop_print, trace_nop_print,
							trace_nop_print};
const struct trace_event_functions trace_user_stack_funcs = {trace_user_stack_print, trace_nop_print,
							     trace_nop_print, trace_nop_print};
const struct trace_event_functions trace_bputs_funcs = {trace_bputs_print, trace_bputs_raw, trace_nop_print,
							trace_nop_print};
const struct trace_event_functions trace_bprint_funcs = {trace_bprint_print, trace_bprint_raw, trace_nop_print,
							 trace_nop_print};
const struct trace_event_functions trace_print_funcs = {trace_print_print, trace_print_raw, trace_nop_print,
							trace_nop_print};
const struct trace_event_functions trace_hwlat_funcs = {trace_hwlat_print, trace_hwlat_raw, trace_nop_print,
							trace_nop_print};
const struct trace_event_functions trace_raw_data_funcs = {trace_raw_data, trace_raw_data, trace_nop_print,
							   trace_nop_print};

struct core_event {
	int type;
	const struct trace_event_functions *funcs;
};

const core_event core_events[] = {
	{TRACE_FN, &trace_fn_funcs},		 {TRACE_CTX, &trace_ctx_funcs},
	{TRACE_WAKE, &trace_wake_funcs},	 {TRACE_STACK, &trace_stack_funcs},
	{TRACE_USER_STACK, &trace_user_stack_funcs}, {TRACE_BPUTS, &trace_bputs_funcs},
	{TRACE_BPRINT, &trace_bprint_funcs},	 {TRACE_PRINT, &trace_print_funcs},
	{TRACE_HWLAT, &trace_hwlat_funcs},	 {TRACE_RAW_DATA, &trace_raw_data_funcs},
};

constinit struct trace_event core_event_slots[ARRAY_SIZE(core_events)];

void lat_print_timestamp(struct trace_iterator *iter, u64 next_ts)
{
	struct trace_reader *r = container_of(iter, struct trace_reader, iter);
	unsigned long verbose = iter->tr->trace_flags & TRACE_ITER_VERBOSE;
	unsigned long in_ns = iter->iter_flags & TRACE_FILE_TIME_IN_NS;
	unsigned long long abs_ts = iter->ts - r->array_buffer->time_start;
	unsigned long long rel_ts = next_ts - iter->ts;
	struct trace_seq *s = &iter->seq;
	if (in_ns) {
		do_div(abs_ts, 1000);
		do_div(rel_ts, 1000);
	}
	if (verbose && in_ns) {
		unsigned long long t = iter->ts;
		do_div(t, 1000);
		unsigned long abs_msec = (unsigned long)abs_ts, abs_usec = abs_msec % 1000, rel_msec = (unsigned long)rel_ts,
			      rel_usec = rel_msec % 1000;
		trace_seq_printf(s, "[%08llx] %ld.%03ldms (+%ld.%03ldms): ", t, abs_msec / 1000, abs_usec,
				 rel_msec / 1000, rel_usec);
	} else if (verbose) {
		trace_seq_printf(s, "[%016llx] %lld (+%lld): ", iter->ts, abs_ts, rel_ts);
	} else if (in_ns) {
		trace_seq_printf(s, " %4lldus%c: ", abs_ts, trace_find_mark(rel_ts * 1000));
	} else {
		trace_seq_printf(s, " %4lld: ", abs_ts);
	}
}

} // namespace

extern "C" {

int seq_print_ip_sym(struct trace_seq *s, unsigned long ip, unsigned long sym_flags)
{
	if (!ip) {
		trace_seq_putc(s, '0');
		return !trace_seq_has_overflowed(s);
	}
	char str[KSYM_SYMBOL_LEN];
	bool found;
	if (sym_flags & TRACE_ITER_SYM_OFFSET) {
		sprint_symbol(str, ip);
		// An address without a symbol prints as itself.
		found = str[0] != '0' || str[1] != 'x';
	} else {
		unsigned long size, offset;
		char *modname;
		found = kallsyms_lookup(ip, &size, &offset, &modname, str) != nullptr;
	}
	if (found)
		trace_seq_puts(s, str);
	else
		trace_seq_printf(s, "0x%08lx", ip);
	if (sym_flags & TRACE_ITER_SYM_ADDR)
		trace_seq_printf(s, " <%08lx>", ip);
	return !trace_seq_has_overflowed(s);
}

char trace_find_mark(unsigned long long d)
{
	static const struct {
		unsigned long long val;
		char sym;
	} marks[] = {
		{1000000000ULL, '$'}, {100000000ULL, '@'}, {10000000ULL, '*'},
		{1000000ULL, '#'},    {100000ULL, '!'},	   {10000ULL, '+'},
	};
	for (const auto &m : marks) {
		if (d > m.val)
			return m.sym;
	}
	return ' ';
}

int trace_print_lat_fmt(struct trace_seq *s, struct trace_entry *entry)
{
	int hardirq = entry->flags & TRACE_FLAG_HARDIRQ;
	int softirq = entry->flags & TRACE_FLAG_SOFTIRQ;
	int nmi = entry->flags & TRACE_FLAG_NMI;
	char irqs_off = (entry->flags & TRACE_FLAG_IRQS_OFF)	  ? 'd'
			: (entry->flags & TRACE_FLAG_IRQS_NOSUPPORT) ? 'X'
								      : '.';
	char need_resched;
	switch (entry->flags & (TRACE_FLAG_NEED_RESCHED | TRACE_FLAG_PREEMPT_RESCHED)) {
	case TRACE_FLAG_NEED_RESCHED | TRACE_FLAG_PREEMPT_RESCHED:
		need_resched = 'N';
		break;
	case TRACE_FLAG_NEED_RESCHED:
		need_resched = 'n';
		break;
	case TRACE_FLAG_PREEMPT_RESCHED:
		need_resched = 'p';
		break;
	default:
		need_resched = '.';
		break;
	}
	char hardsoft_irq = (nmi && hardirq)	 ? 'Z'
			    : nmi		 ? 'z'
			    : (hardirq && softirq) ? 'H'
			    : hardirq		 ? 'h'
			    : softirq		 ? 's'
						 : '.';
	trace_seq_printf(s, "%c%c%c", irqs_off, need_resched, hardsoft_irq);
	if (entry->preempt_count)
		trace_seq_printf(s, "%x", entry->preempt_count);
	else
		trace_seq_putc(s, '.');
	return !trace_seq_has_overflowed(s);
}

int trace_print_context(struct trace_iterator *iter)
{
	struct trace_array *tr = iter->tr;
	struct trace_seq *s = &iter->seq;
	struct trace_entry *entry = iter->ent;
	char comm[TRACE_COMM_LEN];
	trace_find_cmdline(entry->pid, comm);
	trace_seq_printf(s, "%16s-%-7d ", comm, entry->pid);
	if (tr->trace_flags & TRACE_ITER_RECORD_TGID) {
		int tgid = trace_find_tgid(entry->pid);
		if (tgid)
			trace_seq_printf(s, "(%7d) ", tgid);
		else
			trace_seq_puts(s, "(-------) ");
	}
	trace_seq_printf(s, "[%03d] ", iter->cpu);
	if (tr->trace_flags & TRACE_ITER_IRQ_INFO)
		trace_print_lat_fmt(s, entry);
	if (iter->iter_flags & TRACE_FILE_TIME_IN_NS) {
		unsigned long secs, usecs;
		ns2usecs_split(iter->ts, &secs, &usecs);
		trace_seq_printf(s, " %5lu.%06lu: ", secs, usecs);
	} else {
		trace_seq_printf(s, " %12llu: ", iter->ts);
	}
	return !trace_seq_has_overflowed(s);
}

int trace_print_lat_context(struct trace_iterator *iter)
{
	struct trace_reader *r = container_of(iter, struct trace_reader, iter);
	struct trace_entry *entry, *next_entry;
	struct trace_seq *s = &iter->seq;
	u64 next_ts;
	next_entry = trace_find_next_entry(iter, nullptr, &next_ts);
	if (!next_entry)
		next_ts = iter->ts;
	entry = iter->ent;
	char comm[TRACE_COMM_LEN];
	trace_find_cmdline(entry->pid, comm);
	if (iter->tr->trace_flags & TRACE_ITER_VERBOSE) {
		trace_seq_printf(s, "%16s %7d %3d %d %08x %08lx ", comm, entry->pid, iter->cpu, entry->flags,
				 entry->preempt_count, (unsigned long)r->idx);
	} else {
		trace_seq_printf(s, "%8.8s-%-7d %3d", comm, entry->pid, iter->cpu);
		trace_print_lat_fmt(s, entry);
	}
	lat_print_timestamp(iter, next_ts);
	return !trace_seq_has_overflowed(s);
}

enum print_line_t trace_raw_output_prep(struct trace_iterator *iter, struct trace_event *trace_event)
{
	struct trace_entry *entry = iter->ent;
	if (entry->type != trace_event->type) {
		warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
		return TRACE_TYPE_UNHANDLED;
	}
	trace_seq_init(&iter->tmp_seq);
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_print_bputs_msg_only(struct trace_iterator *iter)
{
	auto *field = entry_of<struct bputs_entry>(iter);
	trace_seq_puts(&iter->seq, field->str);
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_print_bprintk_msg_only(struct trace_iterator *iter)
{
	auto *field = entry_of<struct bprint_entry>(iter);
	trace_seq_bprintf(&iter->seq, field->fmt, field->buf);
	return trace_handle_return(&iter->seq);
}

enum print_line_t trace_print_printk_msg_only(struct trace_iterator *iter)
{
	auto *field = entry_of<struct print_entry>(iter);
	trace_seq_printf(&iter->seq, "%s", field->buf);
	return trace_handle_return(&iter->seq);
}

int init_events(void)
{
	for (unsigned i = 0; i < ARRAY_SIZE(core_events); i++) {
		struct trace_event *e = &core_event_slots[i];
		if (e->type)
			continue;
		e->type = core_events[i].type;
		e->funcs = core_events[i].funcs;
		if (!register_trace_event(e)) {
			pr_warn("event %d failed to register\n", core_events[i].type);
			e->type = 0;
		}
	}
	return 0;
}

} // extern "C"

early_initcall(init_events);
// clang-format on
