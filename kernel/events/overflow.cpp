// Overflow of a sampling event: the per-tick throttle, frequency
// re-tuning, the event limit, the overflow handler (by default the sample
// record) and the notification of readers, which is always deferred to
// the event's interrupt work.  The sample rate lowers itself when
// sampling interrupts take more than their share of the processor.
#include <ovrin/bpf.h>
#include <ovrin/fcntl.h>
#include <ovrin/filter.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>
#include <ovrin/rcupdate.h>
#include <ovrin/perf_event.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched_clock.h>
#include <ovrin/signal.h>

#include "internal.h"

extern "C" {
int perf_sample_allowed_ns;
int perf_sample_period_ns;
// The decaying sum of sampling-interrupt times.
u64 running_sample_length;
// When the last clock event's sample ended: the time sampling counted.
ktime_t perf_clock_sample_end;
}
BSS_INIT_WORD(perf_sample_allowed_ns, reinterpret_cast<unsigned long *>(&perf_sample_allowed_ns), 2500);
BSS_INIT_WORD(perf_sample_period_ns, reinterpret_cast<unsigned long *>(&perf_sample_period_ns), 10000);

namespace {

// Ticks of 4 ms: a frequency is re-tuned from overflows at most two apart.
constexpr u64 tick_nsec = 4000000;

// The last report.
u64 report_avg;
u64 report_allowed;

// Both set up at first need, so they cost no initialised data.
struct irq_work perf_duration_work;
struct ratelimit_state duration_ratelimit;

#define DURATION_FMT "perf: interrupt took too long (%lld > %lld), lowering kernel.perf_event_max_sample_rate to %d\n"

int account_interrupt(struct perf_event *event, int throttle)
{
	struct hw_perf_event *hwc = &event->hw;
	int ret = 0;
	if (hwc->interrupts_seq != perf_throttled_seq) {
		hwc->interrupts_seq = perf_throttled_seq;
		hwc->interrupts = 1;
	} else {
		hwc->interrupts++;
		if (throttle && hwc->interrupts > u64(max_samples_per_tick)) {
			perf_throttled_count++;
			hwc->interrupts = MAX_INTERRUPTS;
			perf_log_throttle(event, 0);
			ret = 1;
		}
	}
	if (event->attr.freq) {
		u64 now = local_clock();
		s64 delta = s64(now - hwc->freq_time_stamp);
		hwc->freq_time_stamp = now;
		if (delta > 0 && u64(delta) < 2 * tick_nsec)
			perf_adjust_period(event, u64(delta), hwc->last_period, true);
	}
	return ret;
}

} // namespace

extern "C" {

void bpf_overflow_handler(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs)
{
	struct bpf_perf_event_data_kern ctx = {.regs = regs, .data = data, .event = event};
	unsigned int ret = 0;
	{
		ovrin::irq_save_guard irq;
		// Another program running here (the overflow interrupted it)
		// drops this overflow rather than run inside it.
		if (++bpf_prog_active == 1) {
			rcu_read_lock();
			ret = bpf_prog_run(event->prog, &ctx);
			rcu_read_unlock();
		}
		--bpf_prog_active;
	}
	if (ret)
		event->orig_overflow_handler(event, data, regs);
}

int perf_event_account_interrupt(struct perf_event *event)
{
	return account_interrupt(event, 1);
}

int __perf_event_overflow(struct perf_event *event, int throttle, struct perf_sample_data *data, struct pt_regs *regs)
{
	// A counting event has no period to overflow.
	if (!event->attr.sample_period)
		return 0;
	int events = atomic_read(&event->event_limit);
	int ret = account_interrupt(event, throttle);
	event->pending_kill = POLL_IN;
	if (events && atomic_dec_and_test(&event->event_limit)) {
		ret = 1;
		event->pending_kill = POLL_HUP;
		perf_event_disable_inatomic(event);
	}
	if (event->overflow_handler)
		event->overflow_handler(event, data, regs);
	struct perf_event *owner = event->parent ? event->parent : event;
	if (owner->fasync && event->pending_kill) {
		event->pending_wakeup = 1;
		irq_work_queue(&event->pending);
	}
	return ret;
}

int perf_event_overflow(struct perf_event *event, struct perf_sample_data *data, struct pt_regs *regs)
{
	return __perf_event_overflow(event, 1, data, regs);
}

void perf_sample_event_took(u64 sample_len_ns)
{
	u64 allowed_ns = u64(READ_ONCE(perf_sample_allowed_ns));
	if (!allowed_ns)
		return;
	u64 running_len = running_sample_length;
	running_len -= running_len / 128;
	running_len += sample_len_ns;
	running_sample_length = running_len;
	u64 avg_len = running_len / 128;
	if (avg_len <= allowed_ns)
		return;
	report_avg = avg_len;
	report_allowed = allowed_ns;
	avg_len += avg_len / 4;
	u64 max = u64(40000) * u64(sysctl_perf_cpu_time_max_percent);
	max = avg_len < max ? max / avg_len : 1;
	WRITE_ONCE(perf_sample_allowed_ns, int(avg_len));
	WRITE_ONCE(max_samples_per_tick, int(max));
	sysctl_perf_event_sample_rate = int(max * 250);
	perf_sample_period_ns = int(1000000000 / sysctl_perf_event_sample_rate);
	if (!perf_duration_work.func)
		init_irq_work(&perf_duration_work, perf_duration_warn);
	if (!irq_work_queue(&perf_duration_work))
		early_printk(DURATION_FMT, (long long)report_avg, (long long)report_allowed,
			     sysctl_perf_event_sample_rate);
}

__cold void perf_duration_warn(struct irq_work *)
{
	// Ten reports every five seconds at most.
	if (!duration_ratelimit.interval) {
		duration_ratelimit.interval = 5 * HZ;
		duration_ratelimit.burst = 10;
	}
	if (__ratelimit(&duration_ratelimit))
		printk(KERN_INFO DURATION_FMT, (long long)report_avg, (long long)report_allowed,
		       sysctl_perf_event_sample_rate);
}
}
