// /proc/timer_list: the queued high-resolution timers of every clock base,
// the CPU base's and the tick's counters, and the tick device, as a text
// report for people.  The same report goes to the kernel log for the
// show-timers SysRq key and the panic path.
#include <ovrin/clockchips.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/kallsyms.h>
#include <ovrin/nmi.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/tick.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>
#include "tick_sched.h"

namespace {

struct timer_list_iter {
	int cpu;
	bool second_pass;
	u64 now;
};

// Every line of the report: into the file, or into the log without one.
__printf(2, 3) void SEQ_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	if (m) {
		seq_vprintf(m, fmt, args);
	} else {
		// A line is made of several calls: each continues it.
		struct va_format vaf = {fmt, &args};
		printk(KERN_CONT "%pV", &vaf);
	}
	va_end(args);
}

void print_name_offset(struct seq_file *m, const void *sym)
{
	char symname[KSYM_NAME_LEN];
	if (lookup_symbol_name(reinterpret_cast<unsigned long>(sym), symname) < 0)
		SEQ_printf(m, "<%pK>", sym);
	else
		SEQ_printf(m, "%s", symname);
}

void print_timer(struct seq_file *m, struct hrtimer *taddr, struct hrtimer *timer, int idx, u64 now)
{
	SEQ_printf(m, " #%d: ", idx);
	print_name_offset(m, taddr);
	SEQ_printf(m, ", ");
	print_name_offset(m, reinterpret_cast<const void *>(timer->function));
	SEQ_printf(m, ", S:%02x", timer->state);
	SEQ_printf(m, "\n");
	SEQ_printf(m, " # expires at %Lu-%Lu nsecs [in %Ld to %Ld nsecs]\n",
		   static_cast<unsigned long long>(hrtimer_get_softexpires(timer)),
		   static_cast<unsigned long long>(hrtimer_get_expires(timer)),
		   static_cast<long long>(hrtimer_get_softexpires(timer) - ktime_t(now)),
		   static_cast<long long>(hrtimer_get_expires(timer) - ktime_t(now)));
}

// One timer at a time, each found anew from the start with interrupts
// off: nothing is held while printing.
void print_active_timers(struct seq_file *m, struct hrtimer_clock_base *base, u64 now)
{
	for (int i = 0;; i++) {
		struct hrtimer tmp, *timer;
		touch_softlockup_watchdog();
		{
			ovrin::irq_save_guard g;
			struct timerqueue_node *curr = timerqueue_getnext(&base->active);
			for (int n = 0; curr && n < i; n++)
				curr = timerqueue_iterate_next(curr);
			if (!curr)
				return;
			timer = container_of(curr, struct hrtimer, node);
			tmp = *timer;
		}
		print_timer(m, timer, &tmp, i, now);
	}
}

void print_base(struct seq_file *m, struct hrtimer_clock_base *base, u64 now)
{
	SEQ_printf(m, "  .base:       %pK\n", base);
	SEQ_printf(m, "  .index:      %d\n", base->index);
	SEQ_printf(m, "  .resolution: %u nsecs\n", hrtimer_resolution);
	SEQ_printf(m, "  .get_time:   ");
	print_name_offset(m, reinterpret_cast<const void *>(base->get_time));
	SEQ_printf(m, "\n");
	SEQ_printf(m, "  .offset:     %Lu nsecs\n", static_cast<unsigned long long>(base->offset));
	SEQ_printf(m, "active timers:\n");
	print_active_timers(m, base, now + u64(base->offset));
}

void print_value(struct seq_file *m, const char *name, unsigned long long v)
{
	SEQ_printf(m, "  .%-15s: %Lu\n", name, v);
}

void print_nsecs(struct seq_file *m, const char *name, ktime_t v)
{
	SEQ_printf(m, "  .%-15s: %Lu nsecs\n", name, static_cast<unsigned long long>(v));
}

void print_cpu(struct seq_file *m, int cpu, u64 now)
{
	struct hrtimer_cpu_base *cpu_base = &hrtimer_bases;
	SEQ_printf(m, "cpu: %d\n", cpu);
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		SEQ_printf(m, " clock %d:\n", i);
		print_base(m, &cpu_base->clock_base[i], now);
	}
	print_nsecs(m, "expires_next", cpu_base->expires_next);
	print_value(m, "hres_active", cpu_base->hres_active);
	print_value(m, "nr_events", cpu_base->nr_events);
	print_value(m, "nr_retries", cpu_base->nr_retries);
	print_value(m, "nr_hangs", cpu_base->nr_hangs);
	print_value(m, "max_hang_time", cpu_base->max_hang_time);

	struct tick_sched *ts = tick_get_tick_sched(cpu);
	print_value(m, "nohz_mode", ts->nohz_mode);
	print_nsecs(m, "last_tick", ts->last_tick);
	print_value(m, "tick_stopped", ts->tick_stopped);
	print_value(m, "idle_jiffies", ts->idle_jiffies);
	print_value(m, "idle_calls", ts->idle_calls);
	print_value(m, "idle_sleeps", ts->idle_sleeps);
	print_nsecs(m, "idle_entrytime", ts->idle_entrytime);
	print_nsecs(m, "idle_waketime", ts->idle_waketime);
	print_nsecs(m, "idle_exittime", ts->idle_exittime);
	print_nsecs(m, "idle_sleeptime", ts->idle_sleeptime);
	print_nsecs(m, "iowait_sleeptime", ts->iowait_sleeptime);
	print_value(m, "last_jiffies", ts->last_jiffies);
	print_value(m, "next_timer", ts->next_timer);
	print_nsecs(m, "idle_expires", ts->idle_expires);
	SEQ_printf(m, "jiffies: %Lu\n", static_cast<unsigned long long>(jiffies));
	SEQ_printf(m, "\n");
}

void print_op(struct seq_file *m, const char *label, const void *fn)
{
	SEQ_printf(m, "%s", label);
	print_name_offset(m, fn);
	SEQ_printf(m, "\n");
}

void print_tickdevice(struct seq_file *m, struct tick_device *td, int cpu)
{
	struct clock_event_device *dev = td->evtdev;
	touch_softlockup_watchdog();
	SEQ_printf(m, "Tick Device: mode:     %d\n", td->mode);
	if (cpu < 0)
		SEQ_printf(m, "Broadcast device\n");
	else
		SEQ_printf(m, "Per CPU device: %d\n", cpu);
	SEQ_printf(m, "Clock Event Device: ");
	if (!dev) {
		SEQ_printf(m, "<NULL>\n");
		return;
	}
	SEQ_printf(m, "%s\n", dev->name);
	SEQ_printf(m, " max_delta_ns:   %llu\n", static_cast<unsigned long long>(dev->max_delta_ns));
	SEQ_printf(m, " min_delta_ns:   %llu\n", static_cast<unsigned long long>(dev->min_delta_ns));
	SEQ_printf(m, " mult:           %u\n", dev->mult);
	SEQ_printf(m, " shift:          %u\n", dev->shift);
	SEQ_printf(m, " mode:           %d\n", clockevent_get_state(dev));
	SEQ_printf(m, " next_event:     %Ld nsecs\n", static_cast<long long>(dev->next_event));
	print_op(m, " set_next_event: ", reinterpret_cast<const void *>(dev->set_next_event));
	if (dev->set_state_shutdown)
		print_op(m, " shutdown: ", reinterpret_cast<const void *>(dev->set_state_shutdown));
	if (dev->set_state_periodic)
		print_op(m, " periodic: ", reinterpret_cast<const void *>(dev->set_state_periodic));
	if (dev->set_state_oneshot)
		print_op(m, " oneshot:  ", reinterpret_cast<const void *>(dev->set_state_oneshot));
	if (dev->set_state_oneshot_stopped)
		print_op(m, " oneshot stopped: ", reinterpret_cast<const void *>(dev->set_state_oneshot_stopped));
	if (dev->tick_resume)
		print_op(m, " resume:   ", reinterpret_cast<const void *>(dev->tick_resume));
	print_op(m, " event_handler:  ", reinterpret_cast<const void *>(dev->event_handler));
	SEQ_printf(m, " retries:        %lu\n", dev->retries);
	SEQ_printf(m, "\n");
}

void timer_list_header(struct seq_file *m, u64 now)
{
	SEQ_printf(m, "Timer List Version: v0.8\n");
	SEQ_printf(m, "HRTIMER_MAX_CLOCK_BASES: %d\n", HRTIMER_MAX_CLOCK_BASES);
	SEQ_printf(m, "now at %Ld nsecs\n", static_cast<long long>(now));
	SEQ_printf(m, "\n");
}

int timer_list_show(struct seq_file *m, void *v)
{
	auto *iter = static_cast<struct timer_list_iter *>(v);
	if (iter->cpu == -1 && !iter->second_pass)
		timer_list_header(m, iter->now);
	else if (!iter->second_pass)
		print_cpu(m, iter->cpu, iter->now);
	else if (iter->cpu >= 0)
		print_tickdevice(m, tick_get_device(iter->cpu), iter->cpu);
	return 0;
}

// Header, the CPU's section, the (empty) tick-device pass header, the
// CPU's tick device, end.
void *move_iter(struct timer_list_iter *iter, loff_t offset)
{
	for (; offset; offset--) {
		iter->cpu++;
		if (iter->cpu >= 1) {
			if (iter->second_pass)
				return nullptr;
			iter->second_pass = true;
			iter->cpu = -1;
		}
	}
	return iter;
}

void *timer_list_start(struct seq_file *file, loff_t *offset)
{
	auto *iter = static_cast<struct timer_list_iter *>(file->private_);
	if (!*offset)
		iter->now = u64(ktime_get());
	iter->cpu = -1;
	iter->second_pass = false;
	return move_iter(iter, *offset);
}

void *timer_list_next(struct seq_file *file, void *v, loff_t *offset)
{
	++*offset;
	return move_iter(static_cast<struct timer_list_iter *>(file->private_), 1);
}

void timer_list_stop(struct seq_file *, void *)
{
}

constexpr struct seq_operations timer_list_sops = {
	.start = timer_list_start,
	.stop = timer_list_stop,
	.next = timer_list_next,
	.show = timer_list_show,
};

int __init init_timer_list_procfs(void)
{
	if (!proc_create_seq_private("timer_list", 0400, nullptr, &timer_list_sops, sizeof(struct timer_list_iter),
				     nullptr))
		return -ENOMEM;
	return 0;
}
device_initcall(init_timer_list_procfs);

} // namespace

extern "C" void sysrq_timer_list_show(void)
{
	u64 now = u64(ktime_get());
	timer_list_header(nullptr, now);
	print_cpu(nullptr, 0, now);
	print_tickdevice(nullptr, tick_get_device(0), 0);
}
