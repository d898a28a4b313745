// Trace clocks.  Every one may run in an interrupt, so none sleeps or
// takes a lock; the global clock only masks interrupts around its
// read-compare-store, which on one processor is all the ordering it needs.
#include <ovrin/atomic.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/preempt.h>
#include <ovrin/sched_clock.h>
#include <ovrin/percpu.h>
#include <ovrin/trace_clock.h>

namespace {

struct trace_clock_struct {
	u64 prev_time;
	unsigned int lock;
};

constinit trace_clock_struct trace_clock_struct_;
constinit atomic64_t trace_counter = ATOMIC64_INIT(0);

} // namespace

extern "C" {

u64 notrace trace_clock_local(void)
{
	return sched_clock();
}

u64 notrace trace_clock(void)
{
	return sched_clock();
}

// The tick's own write section of jiffies_seq calls traced functions
// (do_timer, calc_global_load): the seqcount's reader there would wait
// for an even count the processor it runs on is to make, interrupts
// off, for good.  The count is read whole instead, with interrupts off
// so that no tick comes between its halves.
u64 notrace trace_clock_jiffies(void)
{
	unsigned long flags;
	local_irq_save(flags);
	u64 now = *static_cast<volatile u64 *>(&jiffies_64);
	local_irq_restore(flags);
	return jiffies_64_to_clock_t(now - INITIAL_JIFFIES);
}

u64 notrace trace_clock_global(void)
{
	unsigned long flags;
	local_irq_save(flags);
	u64 prev = READ_ONCE(trace_clock_struct_.prev_time);
	u64 now = sched_clock_cpu(int(smp_processor_id()));
	if (s64(now - prev) < 0)
		now = prev;
	if (!in_nmi()) {
		prev = READ_ONCE(trace_clock_struct_.prev_time);
		if (s64(now - prev) < 0)
			now = prev;
		WRITE_ONCE(trace_clock_struct_.prev_time, now);
	}
	local_irq_restore(flags);
	return now;
}

u64 notrace trace_clock_counter(void)
{
	return u64(atomic64_add_return(1, &trace_counter));
}

} // extern "C"
