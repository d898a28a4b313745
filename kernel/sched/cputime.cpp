// CPU-time accounting: every tick charges the interrupted task one tick of
// user, system, interrupt, softirq, guest or idle time; the precise run
// time the classes keep scales that tick-sampled split when it is
// reported, so that the reported times add up to the run time and never go
// back.
#include "sched.h"

#include <ovrin/acct.h>
#include <ovrin/cgroup.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/math64.h>
#include <ovrin/preempt.h>
#include <ovrin/sched_signal.h>

extern "C" {
constinit struct kernel_cpustat kernel_cpustat;
}

namespace {
struct cpuacct *task_ca(struct task_struct *tsk)
{
	struct css_set *cset = READ_ONCE(tsk->cgroups);
	struct cgroup_subsys_state *css = cset ? cset->subsys[cpuacct_cgrp_id] : nullptr;
	return css ? container_of(css, struct cpuacct, css) : nullptr;
}

struct cpuacct *parent_ca(struct cpuacct *ca)
{
	return ca->css.parent ? container_of(ca->css.parent, struct cpuacct, css) : nullptr;
}
} // namespace

// The group and every ancestor, the root too.
extern "C" void cpuacct_charge(struct task_struct *tsk, u64 cputime)
{
	for (struct cpuacct *ca = task_ca(tsk); ca; ca = parent_ca(ca))
		ca->cpuusage += cputime;
}

// The root's classes are kernel_cpustat's, already charged.
extern "C" void cpuacct_account_field(struct task_struct *tsk, int index, u64 val)
{
	for (struct cpuacct *ca = task_ca(tsk); ca && ca->css.parent; ca = parent_ca(ca))
		ca->cpustat.cpustat[index] += val;
}

extern "C" void task_group_account_field(struct task_struct *p, int index, u64 tmp)
{
	kernel_cpustat.cpustat[index] += tmp;
	cpuacct_account_field(p, index, tmp);
	cgroup_account_cputime_field(p, static_cast<enum cpu_usage_stat>(index), tmp);
}

extern "C" void account_user_time(struct task_struct *p, u64 cputime)
{
	p->utime += cputime;
	account_group_user_time(p, cputime);
	task_group_account_field(p, task_nice(p) > 0 ? CPUTIME_NICE : CPUTIME_USER, cputime);
	acct_account_cputime(p);
}

extern "C" void account_guest_time(struct task_struct *p, u64 cputime)
{
	p->utime += cputime;
	p->gtime += cputime;
	account_group_user_time(p, cputime);
	if (task_nice(p) > 0) {
		task_group_account_field(p, CPUTIME_NICE, cputime);
		kernel_cpustat.cpustat[CPUTIME_GUEST_NICE] += cputime;
	} else {
		task_group_account_field(p, CPUTIME_USER, cputime);
		kernel_cpustat.cpustat[CPUTIME_GUEST] += cputime;
	}
}

extern "C" void account_system_index_time(struct task_struct *p, u64 cputime, enum cpu_usage_stat index)
{
	p->stime += cputime;
	account_group_system_time(p, cputime);
	task_group_account_field(p, index, cputime);
	acct_account_cputime(p);
}

extern "C" void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime)
{
	unsigned long nesting = preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK);

	if ((p->flags & PF_VCPU) && nesting - static_cast<unsigned long>(hardirq_offset) == 0) {
		account_guest_time(p, cputime);
		return;
	}

	enum cpu_usage_stat index;
	if ((preempt_count() & HARDIRQ_MASK) != static_cast<unsigned long>(hardirq_offset))
		index = CPUTIME_IRQ;
	else if (in_serving_softirq())
		index = CPUTIME_SOFTIRQ;
	else
		index = CPUTIME_SYSTEM;
	account_system_index_time(p, cputime, index);
}

extern "C" void account_steal_time(u64 cputime)
{
	kernel_cpustat.cpustat[CPUTIME_STEAL] += cputime;
}

extern "C" void account_idle_time(u64 cputime)
{
	if (this_rq()->nr_iowait > 0)
		kernel_cpustat.cpustat[CPUTIME_IOWAIT] += cputime;
	else
		kernel_cpustat.cpustat[CPUTIME_IDLE] += cputime;
}

extern "C" void account_process_tick(struct task_struct *p, int user_tick)
{
	u64 cputime = TICK_NSEC;

	if (user_tick)
		account_user_time(p, cputime);
	else if (p != this_rq()->idle || (preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK)) != HARDIRQ_OFFSET)
		account_system_time(p, HARDIRQ_OFFSET, cputime);
	else
		account_idle_time(cputime);
}

extern "C" void account_idle_ticks(unsigned long ticks)
{
	u64 cputime = static_cast<u64>(ticks) * TICK_NSEC;
	if (cputime)
		account_idle_time(cputime);
}

extern "C" u64 task_sched_runtime(struct task_struct *p)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	if (task_running(rq, p) && task_on_rq_queued(p)) {
		update_rq_clock(rq);
		p->sched_class->update_curr(rq);
	}
	u64 ns = p->se.sum_exec_runtime;
	task_rq_unlock(rq, p, &rf);
	return ns;
}

// Scales the tick-sampled split to the precise run time; the reported
// values never go back.
extern "C" void cputime_adjust(struct task_cputime *curr, struct prev_cputime *prev, u64 *ut, u64 *st)
{
	unsigned long flags;
	spin_lock_irqsave(&prev->lock, flags);

	u64 rtime = curr->sum_exec_runtime;
	if (prev->stime + prev->utime >= rtime)
		goto out;

	{
		u64 stime = curr->stime;
		u64 utime = curr->utime;
		if (stime == 0) {
			utime = rtime;
		} else if (utime == 0) {
			stime = rtime;
		} else {
			stime = mul_u64_u64_div_u64(stime, rtime, stime + utime);
			if (stime > rtime)
				stime = rtime;
		}

		if (stime < prev->stime)
			stime = prev->stime;
		utime = rtime - stime;
		if (utime < prev->utime) {
			utime = prev->utime;
			stime = rtime - utime;
		}
		prev->stime = stime;
		prev->utime = utime;
	}
out:
	*ut = prev->utime;
	*st = prev->stime;
	spin_unlock_irqrestore(&prev->lock, flags);
}

extern "C" void task_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime = {p->stime, p->utime, p->se.sum_exec_runtime};
	cputime_adjust(&cputime, &p->prev_cputime, ut, st);
}

extern "C" void thread_group_cputime(struct task_struct *tsk, struct task_cputime *times)
{
	// The group's released threads are in its sums; the live ones (a
	// zombie leader among them) are added one by one.
	struct signal_struct *sig = tsk->signal;
	times->utime = sig->utime;
	times->stime = sig->stime;
	times->sum_exec_runtime = sig->sum_sched_runtime;
	struct task_struct *t;
	for_each_thread(tsk, t) {
		times->utime += t->utime;
		times->stime += t->stime;
		times->sum_exec_runtime += task_sched_runtime(t);
	}
}

extern "C" void thread_group_cputime_adjusted(struct task_struct *p, u64 *ut, u64 *st)
{
	struct task_cputime cputime;
	thread_group_cputime(p, &cputime);
	cputime_adjust(&cputime, &p->prev_cputime, ut, st);
}
