// The fair class's settings: the latency, granularity and child-runs-first
// tunables with their /proc/sys handler, the boot option for the thermal
// decay shift, and the hooks trace probes read the queues through.
#include "sched.h"

#include <ovrin/bug.h>
#include <ovrin/cgroup.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/sched_signal.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

extern "C" {
constinit unsigned int sysctl_sched_latency = 6000000;
constinit unsigned int sysctl_sched_min_granularity = 750000;
constinit unsigned int sysctl_sched_wakeup_granularity = 1000000;
constinit unsigned int sched_nr_latency = 8;
constinit unsigned int normalized_sysctl_sched_latency = 6000000;
constinit unsigned int normalized_sysctl_sched_min_granularity = 750000;
constinit unsigned int normalized_sysctl_sched_wakeup_granularity = 1000000;
constinit unsigned int sysctl_sched_child_runs_first;
constinit unsigned int sysctl_sched_tunable_scaling = 1;
constinit int sched_thermal_decay_shift;
}

extern "C" void sched_init_granularity(void)
{
	// One CPU: every scaling mode has the factor 1.
	sysctl_sched_min_granularity = normalized_sysctl_sched_min_granularity;
	sysctl_sched_latency = normalized_sysctl_sched_latency;
	sysctl_sched_wakeup_granularity = normalized_sysctl_sched_wakeup_granularity;
}

extern "C" int sched_proc_update_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	sched_nr_latency = (sysctl_sched_latency + sysctl_sched_min_granularity - 1) / sysctl_sched_min_granularity;
	normalized_sysctl_sched_min_granularity = sysctl_sched_min_granularity;
	normalized_sysctl_sched_latency = sysctl_sched_latency;
	normalized_sysctl_sched_wakeup_granularity = sysctl_sched_wakeup_granularity;
	return 0;
}

namespace {
int __init setup_sched_thermal_decay_shift(char *str)
{
	int shift = 0;
	if (kstrtoint(str, 0, &shift))
		pr_warn("Unable to set scheduler thermal pressure decay shift parameter\n");
	sched_thermal_decay_shift = shift < 0 ? 0 : shift > 10 ? 10 : shift;
	return 1;
}
} // namespace
__setup("sched_thermal_decay_shift=", setup_sched_thermal_decay_shift);

// Hooks for trace probes from outside: no load averages and one CPU.
extern "C" const void *sched_trace_cfs_rq_avg(struct cfs_rq *)
{
	return nullptr;
}

extern "C" const void *sched_trace_rq_avg_rt(struct rq *)
{
	return nullptr;
}

extern "C" const void *sched_trace_rq_avg_dl(struct rq *)
{
	return nullptr;
}

extern "C" const void *sched_trace_rq_avg_irq(struct rq *)
{
	return nullptr;
}

extern "C" const void *sched_trace_rd_span(struct root_domain *)
{
	return nullptr;
}

extern "C" int sched_trace_cfs_rq_cpu(struct cfs_rq *cfs_rq)
{
	return cfs_rq ? 0 : -1;
}

extern "C" int sched_trace_rq_cpu(struct rq *rq)
{
	return rq ? 0 : -1;
}

extern "C" int sched_trace_rq_cpu_capacity(struct rq *rq)
{
	return rq ? 1024 : -1;
}

extern "C" int sched_trace_rq_nr_running(struct rq *rq)
{
	return rq ? static_cast<int>(rq->nr_running) : -1;
}

// The queue's group by name: its autogroup's, else its cgroup's path;
// "(null)" for no queue or a group in no cgroup.
extern "C" char *sched_trace_cfs_rq_path(struct cfs_rq *cfs_rq, char *str, int len)
{
	if (!str)
		return nullptr;
	struct task_group *tg = cfs_rq ? cfs_rq->tg : nullptr;
	if (!tg || (!autogroup_path(tg, str, len) && task_group_cgroup_path(tg, str, size_t(len)) <= 0))
		strscpy(str, "(null)", static_cast<size_t>(len));
	return str;
}
