// The scheduler's report on one task (/proc/N/sched): its fair-class
// accounting, switches, weight and policy, times in milliseconds with six
// decimals.
#include <ovrin/math64.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/sched_debug.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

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
	u64 t0 = local_clock(), t1 = local_clock();
	print_num(m, "clock-delta", t1 - t0);
}

void proc_sched_set_task(struct task_struct *p)
{
	memset(&p->se.statistics, 0, sizeof(p->se.statistics));
}

} // extern "C"
