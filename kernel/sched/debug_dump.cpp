// The scheduler's state dump: /proc/sched_debug (the tunables, the run
// queue, every fair queue on the leaf list, the real-time and deadline
// queues and every task) and the same text sent to the kernel log by the
// task-state dump.  Nanosecond values print as milliseconds with six
// decimals.  Nothing is locked but the snapshot of each fair queue's
// extremes: the view is not consistent, only informative.
#include "sched.h"

#include <ovrin/irqflags.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kernfs.h>
#include <ovrin/nmi.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/rbtree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched_debug.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/utsname.h>

namespace {

constinit const char *const sched_tunable_scaling_names[] = {"none", "logarithmic", "linear"};

// Each task group's path is written here just before it is printed.
constinit char group_path[4096];

// To the file, or (no file) to the kernel log as continuation text.
__printf(2, 3) void sd_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	if (m) {
		seq_vprintf(m, fmt, args);
	} else {
		char line[160];
		vsnprintf(line, sizeof line, fmt, args);
		printk(KERN_CONT "%s", line);
	}
	va_end(args);
}

// A nanosecond value as milliseconds and six decimals.
struct split {
	long long ms;
	long frac;
	explicit split(s64 v)
	{
		u64 a = v < 0 ? u64(-v) : u64(v);
		ms = (long long)(a / 1000000);
		if (v < 0)
			ms = -ms;
		frac = long(a % 1000000);
	}
};

void print_split(struct seq_file *m, const char *fmt, const char *name, s64 v)
{
	split s(v);
	sd_printf(m, fmt, name, s.ms, s.frac);
}

const char *task_group_path(struct task_group *tg)
{
	if (tg && autogroup_path(tg, group_path, sizeof group_path))
		return group_path;
	struct cgroup *cgrp = tg ? tg->css.cgroup : nullptr;
	if (!cgrp || !cgrp->kn || kernfs_path(cgrp->kn, group_path, sizeof group_path) < 0)
		strcpy(group_path, "/");
	return group_path;
}

void sched_debug_header(struct seq_file *m)
{
	u64 ktime, sched_clk, cpu_clk;
	{
		unsigned long flags = arch_local_irq_save();
		ktime = ktime_get_ns();
		sched_clk = sched_clock();
		cpu_clk = local_clock();
		arch_local_irq_restore(flags);
	}
	const char *blank = strchr(uts_version, ' ');
	int vlen = blank ? int(blank - uts_version) : int(strlen(uts_version));
	sd_printf(m, "Sched Debug Version: v0.11, %s %.*s\n", uts_release, vlen, uts_version);
	const char *ns_fmt = "%-40s: %lld.%06ld\n";
	print_split(m, ns_fmt, "ktime", s64(ktime));
	print_split(m, ns_fmt, "sched_clk", s64(sched_clk));
	print_split(m, ns_fmt, "cpu_clk", s64(cpu_clk));
	sd_printf(m, "%-40s: %lld\n", "jiffies", (long long)get_jiffies_64());
	sd_printf(m, "\nsysctl_sched\n");
	const char *tun_fmt = "  .%-40s: %lld.%06ld\n";
	print_split(m, tun_fmt, "sysctl_sched_latency", sysctl_sched_latency);
	print_split(m, tun_fmt, "sysctl_sched_min_granularity", sysctl_sched_min_granularity);
	print_split(m, tun_fmt, "sysctl_sched_wakeup_granularity", sysctl_sched_wakeup_granularity);
	sd_printf(m, "  .%-40s: %lld\n", "sysctl_sched_child_runs_first", (long long)sysctl_sched_child_runs_first);
	sd_printf(m, "  .%-40s: %lld\n", "sysctl_sched_features", (long long)sysctl_sched_features);
	unsigned scaling = sysctl_sched_tunable_scaling;
	sd_printf(m, "  .%-40s: %d (%s)\n", "sysctl_sched_tunable_scaling", int(scaling),
		  scaling < 3 ? sched_tunable_scaling_names[scaling] : "?");
	sd_printf(m, "\n");
}

const char *const q_ns = "  .%-30s: %lld.%06ld\n";

void print_cfs_rq(struct seq_file *m, int cpu, struct cfs_rq *cfs_rq)
{
	struct rq *rq = cpu_rq(cpu);
	sd_printf(m, "\ncfs_rq[%d]:%s\n", cpu, task_group_path(cfs_rq->tg));
	print_split(m, q_ns, "exec_clock", s64(cfs_rq->exec_clock));
	s64 MIN = -1, max = -1, min, rq0;
	{
		struct rq_flags rf;
		rq_lock_irqsave(rq, &rf);
		if (struct rb_node *first = rb_first_cached(&cfs_rq->tasks_timeline))
			MIN = s64(rb_entry(first, struct sched_entity, run_node)->vruntime);
		if (struct rb_node *last = rb_last(&cfs_rq->tasks_timeline.rb_root))
			max = s64(rb_entry(last, struct sched_entity, run_node)->vruntime);
		min = s64(cfs_rq->min_vruntime);
		rq0 = s64(rq->cfs.min_vruntime);
		rq_unlock_irqrestore(rq, &rf);
	}
	print_split(m, q_ns, "MIN_vruntime", MIN);
	print_split(m, q_ns, "min_vruntime", min);
	print_split(m, q_ns, "max_vruntime", max);
	print_split(m, q_ns, "spread", max - MIN);
	print_split(m, q_ns, "spread0", min - rq0);
	sd_printf(m, "  .%-30s: %d\n", "nr_spread_over", int(cfs_rq->nr_spread_over));
	sd_printf(m, "  .%-30s: %d\n", "nr_running", int(cfs_rq->nr_running));
	sd_printf(m, "  .%-30s: %ld\n", "load", long(cfs_rq->load.weight));
	struct task_group *tg = cfs_rq->tg;
	if (tg && tg->se && tg->se[cpu]) {
		struct sched_entity *se = tg->se[cpu];
		print_split(m, q_ns, "se->exec_start", s64(se->exec_start));
		print_split(m, q_ns, "se->vruntime", s64(se->vruntime));
		print_split(m, q_ns, "se->sum_exec_runtime", s64(se->sum_exec_runtime));
		sd_printf(m, "  .%-30s: %lld\n", "se->load.weight", (long long)se->load.weight);
	}
}

void print_rt_rq(struct seq_file *m, int cpu, struct rt_rq *rt_rq)
{
	sd_printf(m, "\nrt_rq[%d]:\n", cpu);
	sd_printf(m, "  .%-30s: %lu\n", "rt_nr_running", (unsigned long)rt_rq->rt_nr_running);
	sd_printf(m, "  .%-30s: %lld\n", "rt_throttled", (long long)rt_rq->rt_throttled);
	print_split(m, q_ns, "rt_time", s64(rt_rq->rt_time));
	print_split(m, q_ns, "rt_runtime", s64(rt_rq->rt_runtime));
}

void print_dl_rq(struct seq_file *m, int cpu, struct dl_rq *dl_rq)
{
	sd_printf(m, "\ndl_rq[%d]:\n", cpu);
	sd_printf(m, "  .%-30s: %lu\n", "dl_nr_running", dl_rq->dl_nr_running);
	sd_printf(m, "  .%-30s: %lld\n", "dl_bw->bw", (long long)dl_rq->bw);
	sd_printf(m, "  .%-30s: %lld\n", "dl_bw->total_bw", (long long)dl_rq->total_bw);
}

void print_task(struct seq_file *m, struct rq *rq, struct task_struct *p)
{
	if (p == rq->curr)
		sd_printf(m, ">R");
	else
		sd_printf(m, " %c", task_state_letter(p));
	split key(s64(p->se.vruntime)), exec(s64(p->se.sum_exec_runtime));
	sd_printf(m, " %15s %5d %9lld.%06ld %9lld %5d ", p->comm, p->pid, key.ms, key.frac,
		  (long long)(p->nvcsw + p->nivcsw), p->prio);
	sd_printf(m, "%9lld.%06ld %9lld.%06ld %9lld.%06ld", 0ll, 0l, exec.ms, exec.frac, 0ll, 0l);
	sd_printf(m, " %s\n", task_group_path(p->sched_task_group));
}

void print_cpu(struct seq_file *m, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	sd_printf(m, "cpu#%d\n", cpu);
	sd_printf(m, "  .%-30s: %ld\n", "nr_running", long(rq->nr_running));
	sd_printf(m, "  .%-30s: %lld\n", "nr_switches", (long long)rq->nr_switches);
	sd_printf(m, "  .%-30s: %ld\n", "nr_uninterruptible", long(rq->nr_uninterruptible));
	print_split(m, q_ns, "next_balance", s64(rq->next_balance));
	sd_printf(m, "  .%-30s: %ld\n", "curr->pid", long(rq->curr->pid));
	print_split(m, q_ns, "clock", s64(rq->clock));
	print_split(m, q_ns, "clock_task", s64(rq->clock_task));

	// The root queue leaves the leaf list when idle; it is shown anyway.
	if (!rq->cfs.on_list)
		print_cfs_rq(m, cpu, &rq->cfs);
	struct cfs_rq *cfs_rq;
	list_for_each_entry(cfs_rq, &rq->leaf_cfs_rq_list, leaf_cfs_rq_list)
		print_cfs_rq(m, cpu, cfs_rq);
	print_rt_rq(m, cpu, &rq->rt);
	print_dl_rq(m, cpu, &rq->dl);

	sd_printf(m, "\nrunnable tasks:\n");
	sd_printf(m, " S            task   PID         tree-key  switches  prio     wait-time             sum-exec     "
		     "   sum-sleep\n");
	char dashes[110];
	memset(dashes, '-', 109);
	dashes[109] = '\0';
	sd_printf(m, "%s\n", dashes);
	rcu_read_lock();
	struct task_struct *g, *p;
	for_each_process(g) {
		for_each_thread(g, p)
			print_task(m, rq, p);
	}
	rcu_read_unlock();
	sd_printf(m, "\n");
}

void *sched_debug_start(struct seq_file *, loff_t *pos)
{
	switch (*pos) {
	case 0:
		return SEQ_START_TOKEN;
	case 1:
		return reinterpret_cast<void *>(2); // CPU 0
	default:
		return nullptr;
	}
}

void *sched_debug_next(struct seq_file *m, void *, loff_t *pos)
{
	++*pos;
	return sched_debug_start(m, pos);
}

void sched_debug_stop(struct seq_file *, void *)
{
}

int sched_debug_show(struct seq_file *m, void *v)
{
	if (v == SEQ_START_TOKEN)
		sched_debug_header(m);
	else
		print_cpu(m, int(reinterpret_cast<unsigned long>(v)) - 2);
	return 0;
}

constinit const struct seq_operations sched_debug_sops = {
	.start = sched_debug_start,
	.stop = sched_debug_stop,
	.next = sched_debug_next,
	.show = sched_debug_show,
};

int __init init_sched_debug_procfs()
{
	if (!proc_create_seq_private("sched_debug", 0444, nullptr, &sched_debug_sops, 0, nullptr))
		return -ENOMEM;
	return 0;
}
device_initcall(init_sched_debug_procfs);

} // namespace

extern "C" void sysrq_sched_debug_show(void)
{
	sched_debug_header(nullptr);
	touch_softlockup_watchdog();
	print_cpu(nullptr, 0);
}
