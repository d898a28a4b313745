// Performance events: who may use them and how much sampling may cost.
// The paranoia level and the sample rate are settings under
// /proc/sys/kernel; the rate gives the sample period and the samples an
// event may take in a tick, and with the CPU-time share the time a
// sampling interrupt may take on average before the rate is lowered; a
// write of either starts the measure of that average afresh.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/perf_event.h>
#include <ovrin/printk.h>
#include <ovrin/sysctl.h>

extern "C" {
int sysctl_perf_event_paranoid;
int sysctl_perf_event_sample_rate;
}
// Nothing observable without privilege; 100000 samples a second.
BSS_INIT_WORD(perf_event_paranoid, reinterpret_cast<unsigned long *>(&sysctl_perf_event_paranoid), 3);
BSS_INIT_WORD(perf_sample_rate, reinterpret_cast<unsigned long *>(&sysctl_perf_event_sample_rate), 100000);

namespace {
// A setting root writes holds: the sampling times measured under the old
// one (which lowered it) count no more.
void restart_sample_measure()
{
	WRITE_ONCE(running_sample_length, 0);
}
} // namespace

extern "C" {
void update_perf_cpu_limits(void)
{
	u64 tmp = u64(perf_sample_period_ns) * u64(sysctl_perf_cpu_time_max_percent) / 100;
	WRITE_ONCE(perf_sample_allowed_ns, int(tmp ? tmp : 1));
}

int perf_proc_update_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// With the automatic lowering off the rate stays where it is.
	if (write && (sysctl_perf_cpu_time_max_percent == 100 || sysctl_perf_cpu_time_max_percent == 0))
		return -EINVAL;
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	int rate = sysctl_perf_event_sample_rate;
	WRITE_ONCE(max_samples_per_tick, (rate + 250 - 1) / 250);
	WRITE_ONCE(perf_sample_period_ns, int(1000000000 / rate));
	update_perf_cpu_limits();
	restart_sample_measure();
	return 0;
}

int perf_cpu_time_max_percent_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	if (sysctl_perf_cpu_time_max_percent == 100 || sysctl_perf_cpu_time_max_percent == 0) {
		printk(KERN_WARNING "perf: Dynamic interrupt throttling disabled, can hang your system!\n");
		WRITE_ONCE(perf_sample_allowed_ns, 0);
	} else {
		update_perf_cpu_limits();
	}
	restart_sample_measure();
	return 0;
}
}
