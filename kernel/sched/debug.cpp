// The scheduler's report on one task (/proc/N/sched): its fair-class
// accounting, switches, weight and policy (with a deadline task's runtime
// and deadline), times in milliseconds with six decimals; and the debugfs
// switches of the scheduler features.
#include "sched.h"

#include <ovrin/debugfs.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/math64.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/sched_debug.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

void print_ns(struct seq_file *m, const char *name, u64 ns)
{
	u32 rem;
	u64 ms = div_u64_rem(ns, 1000000, &rem);
	seq_printf(m, "%-45s:%14llu.%06u\n", name, (unsigned long long)ms, rem);
}

void print_num(struct seq_file *m, const char *name, unsigned long long v)
{
	seq_printf(m, "%-45s:%21llu\n", name, v);
}

} // namespace

extern "C" {

void proc_sched_show_task(struct task_struct *p, struct pid_namespace *ns, struct seq_file *m)
{
	seq_printf(m, "%s (%d, #threads: %d)\n", p->comm, __task_pid_nr_ns(p, PIDTYPE_PID, ns),
		   p->signal ? get_nr_threads(p) : 1);
	seq_puts(m, "-------------------------------------------------------------------\n");
	print_ns(m, "se.exec_start", p->se.exec_start);
	print_ns(m, "se.vruntime", p->se.vruntime);
	print_ns(m, "se.sum_exec_runtime", p->se.sum_exec_runtime);
	print_num(m, "se.nr_migrations", p->se.nr_migrations);
	print_num(m, "nr_switches", p->nvcsw + p->nivcsw);
	print_num(m, "nr_voluntary_switches", p->nvcsw);
	print_num(m, "nr_involuntary_switches", p->nivcsw);
	print_num(m, "se.load.weight", p->se.load.weight);
	print_num(m, "policy", p->policy);
	print_num(m, "prio", static_cast<unsigned long long>(p->prio));
	if (p->policy == SCHED_DEADLINE) {
		print_num(m, "dl.runtime", static_cast<unsigned long long>(p->dl.runtime));
		print_num(m, "dl.deadline", p->dl.deadline);
	}
	u64 t0 = local_clock(), t1 = local_clock();
	print_num(m, "clock-delta", t1 - t0);
}

void proc_sched_set_task(struct task_struct *)
{
}

} // extern "C"

namespace {

// The names of the feature bits, in bit order.
constinit const char *const sched_feat_names[__SCHED_FEAT_NR] = {
	"GENTLE_FAIR_SLEEPERS", "START_DEBIT", "NEXT_BUDDY",	    "LAST_BUDDY",	"CACHE_HOT_BUDDY",
	"WAKEUP_PREEMPTION",	"HRTICK",      "DOUBLE_TICK",	    "NONTASK_CAPACITY", "TTWU_QUEUE",
	"SIS_AVG_CPU",		"SIS_PROP",    "WARN_DOUBLE_CLOCK", "RT_RUNTIME_SHARE", "LB_MIN",
	"ATTACH_AGE_LOAD",	"WA_IDLE",     "WA_WEIGHT",	    "WA_BIAS",		"UTIL_EST",
	"UTIL_EST_FASTUP",	"ALT_PERIOD",  "BASE_SLICE",
};

// Read by nothing but the people who set it.
constinit bool sched_debug_enabled;

int sched_feat_show(struct seq_file *m, void *)
{
	for (int i = 0; i < __SCHED_FEAT_NR; i++) {
		if (!(sysctl_sched_features & (1U << i)))
			seq_puts(m, "NO_");
		seq_printf(m, "%s ", sched_feat_names[i]);
	}
	seq_puts(m, "\n");
	return 0;
}

int sched_feat_open(struct inode *, struct file *filp)
{
	return single_open(filp, sched_feat_show, nullptr);
}

// One name, "NO_" before it to clear the feature; a longer write is cut
// to its first 63 bytes.
ssize_t sched_feat_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	char buf[64];
	size_t len = cnt > 63 ? 63 : cnt;
	if (copy_from_user(buf, ubuf, len))
		return -EFAULT;
	buf[len] = 0;
	char *cmp = strim(buf);
	bool clear = !strncmp(cmp, "NO_", 3);
	if (clear)
		cmp += 3;
	struct inode *inode = file_inode(filp);
	inode_lock(inode);
	int i;
	for (i = 0; i < __SCHED_FEAT_NR; i++)
		if (!strcmp(cmp, sched_feat_names[i]))
			break;
	if (i == __SCHED_FEAT_NR) {
		inode_unlock(inode);
		return -EINVAL;
	}
	if (clear)
		WRITE_ONCE(sysctl_sched_features, sysctl_sched_features & ~(1U << i));
	else
		WRITE_ONCE(sysctl_sched_features, sysctl_sched_features | (1U << i));
	inode_unlock(inode);
	*ppos += cnt;
	return ssize_t(cnt);
}

constinit const struct file_operations sched_feat_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sched_feat_write,
	.open = sched_feat_open,
	.release = single_release,
};

int __init sched_init_debug()
{
	debugfs_create_file("sched_features", 0644, nullptr, nullptr, &sched_feat_fops);
	debugfs_create_bool("sched_debug", 0644, nullptr, &sched_debug_enabled);
	return 0;
}
late_initcall(sched_init_debug);

} // namespace
