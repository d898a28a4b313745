// The scheduler core: the one run queue, the class-independent enqueue and
// dequeue, the schedule path that hands the CPU from one task to the next
// (with the deferred address-space switch), the voluntary preemption
// points, and the start-up that turns the boot task into the idle task.
#include <ovrin/export.h>
#include "sched.h"

#include <asm/memory.h>
#include <asm/proc-fns.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/delayacct.h>
#include <ovrin/gfp.h>
#include <ovrin/io_wq.h>
#include <ovrin/jiffies.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/module.h>
#include <ovrin/panic.h>
#include <ovrin/perf_event.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/psi.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched_mm.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/trace_sched.h>
#include <ovrin/workqueue.h>

extern "C" {
constinit struct rq runqueues;
constinit unsigned int sysctl_sched_features = SCHED_FEAT_DEFAULT;
constinit int scheduler_running;
constinit unsigned int sysctl_sched_nr_migrate = 32;
constinit unsigned int sysctl_sched_rt_period = 1000000;
constinit int sysctl_sched_rt_runtime = 950000;
constinit struct task_group root_task_group;
constinit LIST_HEAD(task_groups);
constinit struct kmem_cache *task_group_cache;
}

namespace {

inline void set_tsk_need_resched(struct task_struct *p)
{
	task_thread_info(p)->flags |= _TIF_NEED_RESCHED;
}

// Called with interrupts disabled, so that an interrupt's wake-up cannot
// set the same word in the middle of the read-modify-write.
inline void clear_tsk_need_resched(struct task_struct *p)
{
	task_thread_info(p)->flags &= ~_TIF_NEED_RESCHED;
}

// Where an unlock leaves the bookkeeping: the rest of the bits say whether
// the clock was updated under this hold.
inline void rq_unpin(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags &= ~(RQCF_SKIP_ASKED | RQCF_ACT_SKIP);
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}

// The scheduling-while-atomic report; the switch goes on with the count
// reset by the caller.
__cold void __schedule_bug(struct task_struct *prev)
{
	if (oops_in_progress)
		return;
	char comm[16];
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", __get_task_comm(comm, sizeof comm, prev),
	       task_pid_nr(prev), static_cast<unsigned>(preempt_count()));
	print_modules();
	check_panic_on_warn("scheduling while atomic");
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

// Run-delay statistics at a switch (on by default with delay accounting,
// so inline in the switch, reading the clock once).
__always_inline void sched_info_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next)
{
	struct task_struct *idle = rq->idle;
	u64 now = rq_clock(rq);
	if (prev != idle && prev->state == TASK_RUNNING && !prev->sched_info.last_queued)
		prev->sched_info.last_queued = now;
	if (next != idle) {
		if (u64 queued = next->sched_info.last_queued) {
			next->sched_info.run_delay += now - queued;
			next->sched_info.last_queued = 0;
		}
		next->sched_info.last_arrival = now;
		next->sched_info.pcount++;
	}
}

} // namespace

// The processor side of an address-space change.  Interrupts are disabled
// here and the cache flush of the switch is long, so it is left to
// finish_task_switch.
namespace {
__always_inline void __switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next)
{
	bool was_live = next->cpu_bitmap & 1;
	next->cpu_bitmap |= 1;
	if (!was_live || prev != next) {
		if (next->context.vmalloc_seq != init_mm.context.vmalloc_seq)
			__check_vmalloc_seq(next);
		next->context.switch_pending = 1;
		if (prev && prev != next)
			prev->cpu_bitmap &= ~1ul;
	}
}
} // namespace

extern "C" void switch_mm_irqs_off(struct mm_struct *prev, struct mm_struct *next)
{
	__switch_mm_irqs_off(prev, next);
}

namespace {

// The incoming side of a switch, inline in the switch itself; the first
// run of a new thread comes through finish_task_switch.
__always_inline struct rq *__finish_task_switch(struct task_struct *prev)
{
	struct rq *rq = this_rq();

	if (unlikely(preempt_count())) {
		char comm[16];
		WARN_ONCE(1, "corrupted preempt_count: %s/%d/0x%x\n", __get_task_comm(comm, sizeof comm, current),
			  task_pid_nr(current), static_cast<unsigned>(preempt_count()));
		current_thread_info()->preempt_count = 0;
	}

	struct mm_struct *mm = rq->prev_mm;
	rq->prev_mm = nullptr;
	long prev_state = prev->state;
	struct task_struct *curr = rq->curr;

	if (static_branch_unlikely(&perf_sched_events))
		__perf_event_task_sched_in(prev, curr);
	if (static_branch_unlikely(&perf_swevent_enabled[PERF_COUNT_SW_CPU_MIGRATIONS]) && curr->sched_migrated) {
		perf_sw_event_sched(PERF_COUNT_SW_CPU_MIGRATIONS, 1, 0);
		curr->sched_migrated = 0;
	}

	arch_local_irq_enable();

	struct mm_struct *own = curr->mm;
	if (own && own->context.switch_pending) {
		own->context.switch_pending = 0;
		cpu_feroceon_switch_mm(virt_to_phys(own->pgd), own);
	}

	if (mm)
		mmdrop(mm);

	if (prev_state == TASK_DEAD) {
		if (prev->sched_class->task_dead)
			prev->sched_class->task_dead(prev);
		put_task_struct_rcu_user(prev);
	}
	return rq;
}

__always_inline void context_switch(struct rq *rq, struct task_struct *prev, struct task_struct *next,
				    struct rq_flags *rf)
{
	if (delayacct_on)
		sched_info_switch(rq, prev, next);

	perf_sw_event_sched(PERF_COUNT_SW_CONTEXT_SWITCHES, 1, 0);
	if (static_branch_unlikely(&perf_sched_events))
		__perf_event_task_sched_out(prev, next);
	prev->rseq_event_mask |= 1u << RSEQ_EVENT_PREEMPT_BIT;
	if (prev->rseq)
		task_thread_info(prev)->flags |= _TIF_NOTIFY_RESUME;

	if (!next->mm) {
		// A kernel thread runs on the address space it finds.
		next->active_mm = prev->active_mm;
		if (prev->mm)
			mmgrab(prev->active_mm);
		else
			prev->active_mm = nullptr;
	} else {
		if (next->mm != prev->active_mm && atomic_read(&next->mm->membarrier_state) != rq->membarrier_state)
			rq->membarrier_state = atomic_read(&next->mm->membarrier_state);
		__switch_mm_irqs_off(prev->active_mm, next->mm);
		if (!prev->mm) {
			rq->prev_mm = prev->active_mm;
			prev->active_mm = nullptr;
		}
	}

	rq_unpin(rq, rf);
	prev = __switch_to(prev, task_thread_info(prev), task_thread_info(next));
	__finish_task_switch(prev);
}

__always_inline struct task_struct *pick_next_task(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	const struct sched_class *cls;
	struct task_struct *p;

	// Only fair tasks are runnable: no walk of the class array.
	if (!sched_class_above(prev->sched_class, &fair_sched_class) && rq->nr_running == rq->cfs.h_nr_running) {
		p = pick_next_task_fair(rq, prev, rf);
		if (p)
			return p;
		put_prev_task(rq, prev);
		return pick_next_task_idle(rq);
	}

	put_prev_task(rq, prev);
	for_each_class(cls) {
		p = cls->pick_next_task(rq);
		if (p)
			return p;
	}
	BUG(); // the idle class always has a task
}

// The one place where the CPU changes hands; inline in schedule(), the hot
// caller, and out of line for the others.
__always_inline void __schedule_body(bool preempt)
{
	struct rq *rq = this_rq();
	struct rq_flags rf;

	// The running task (rq->curr is current here, and cheaper to find).
	if (*end_of_stack(rq->curr) != STACK_END_MAGIC)
		panic("corrupted stack end detected inside scheduler\n");
	if (unlikely(preempt_count())) {
		__schedule_bug(rq->curr);
		current_thread_info()->preempt_count = 0;
	}
	if (sched_feat(HRTICK) && hrtimer_active(&rq->hrtick_timer))
		hrtimer_cancel(&rq->hrtick_timer);

	arch_local_irq_disable();
	rcu_note_context_switch();

	rq->clock_update_flags = (rq->clock_update_flags & (RQCF_SKIP_ASKED | RQCF_ACT_SKIP)) << 1;
	rf.clock_update_flags = 0;
	__update_rq_clock(rq);

	struct task_struct *prev = rq->curr;
	unsigned long *switch_count = &prev->nivcsw;
	long prev_state = prev->state;

	if (!preempt && prev_state) {
		if (sleep_interrupted(static_cast<unsigned>(prev_state), prev)) {
			prev->state = TASK_RUNNING;
		} else {
			prev->sched_contributes_to_load = (prev_state & TASK_UNINTERRUPTIBLE) &&
							  !(prev_state & TASK_NOLOAD) && !(prev->flags & PF_FROZEN);
			if (prev->sched_contributes_to_load)
				rq->nr_uninterruptible++;
			prev->on_rq = 0;
			__dequeue_task(rq, prev, DEQUEUE_SLEEP | DEQUEUE_NOCLOCK);
			if (prev->in_iowait) {
				rq->nr_iowait++;
				if (prev->delays) {
					prev->delays->flags |= DELAYACCT_PF_BLKIO;
					__delayacct_blkio_start();
				}
			}
		}
		switch_count = &prev->nvcsw;
	}

	struct task_struct *next = pick_next_task(rq, prev, &rf);
	clear_tsk_need_resched(prev);

	if (next == prev) {
		rq_unpin(rq, &rf);
		arch_local_irq_enable();
		return;
	}

	rq->nr_switches++;
	rq->curr = next;
	++*switch_count;
	if (!psi_disabled)
		psi_sched_switch(prev, next, !task_on_rq_queued(prev));
	trace_sched_switch(preempt, prev, next);
	context_switch(rq, prev, next, &rf);
}

void __sched noinline __schedule(bool preempt)
{
	__schedule_body(preempt);
}

void __sched preempt_schedule_common()
{
	do {
		__schedule(true);
	} while (need_resched());
}

} // namespace

// --- Run-queue primitives ---------------------------------------------------

extern "C" void update_rq_clock(struct rq *rq)
{
	__update_rq_clock(rq);
}

extern "C" void enqueue_task(struct rq *rq, struct task_struct *p, int flags)
{
	__enqueue_task(rq, p, flags);
}

extern "C" void dequeue_task(struct rq *rq, struct task_struct *p, int flags)
{
	__dequeue_task(rq, p, flags);
}

extern "C" void activate_task(struct rq *rq, struct task_struct *p, int flags)
{
	__enqueue_task(rq, p, flags);
	p->on_rq = 1;
}

extern "C" void deactivate_task(struct rq *rq, struct task_struct *p, int flags)
{
	p->on_rq = (flags & DEQUEUE_SLEEP) ? 0 : 2;
	__dequeue_task(rq, p, flags);
}

extern "C" void put_prev_task(struct rq *rq, struct task_struct *prev)
{
	WARN_ON_ONCE(rq->curr != prev);
	prev->sched_class->put_prev_task(rq, prev);
}

extern "C" void set_next_task(struct rq *rq, struct task_struct *next)
{
	WARN_ON_ONCE(rq->curr != next);
	next->sched_class->set_next_task(rq, next, false);
}

extern "C" struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	return task_rq_hold(p, rf);
}

extern "C" struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	rf->flags = arch_local_irq_save();
	return __task_rq_lock(p, rf);
}

extern "C" void __task_rq_unlock(struct rq *rq, struct rq_flags *rf)
{
	task_rq_release(rq, rf);
}

extern "C" void task_rq_unlock(struct rq *rq, struct task_struct *, struct rq_flags *rf)
{
	__task_rq_unlock(rq, rf);
	arch_local_irq_restore(rf->flags);
}

extern "C" void resched_curr(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	if (test_tsk_need_resched(curr))
		return;
	set_tsk_need_resched(curr);
}

extern "C" void resched_cpu(int cpu)
{
	if (cpu != 0)
		return;
	unsigned long flags = arch_local_irq_save();
	resched_curr(cpu_rq(cpu));
	arch_local_irq_restore(flags);
}

extern "C" void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags)
{
	__check_preempt_curr(rq, p, flags);
}

extern "C" void check_class_changed(struct rq *rq, struct task_struct *p, const struct sched_class *prev_class,
				    int oldprio)
{
	if (prev_class != p->sched_class) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		p->sched_class->switched_to(rq, p);
	} else if (oldprio != p->prio || dl_prio(p->prio)) {
		p->sched_class->prio_changed(rq, p, oldprio);
	}
}

extern "C" void __set_current_state(unsigned int state)
{
	current->state = state;
}

// The store comes before the caller's test of its wake-up condition.
extern "C" void set_current_state(unsigned int state)
{
	current->state = state;
	barrier();
}

// --- Switching ----------------------------------------------------------------

extern "C" struct rq *finish_task_switch(struct task_struct *prev)
{
	return __finish_task_switch(prev);
}

extern "C" void __sched schedule(void)
{
	struct task_struct *tsk = this_rq()->curr;

	if (tsk->state) {
		if (tsk->flags & PF_WQ_WORKER)
			wq_worker_sleeping(tsk);
		else if (tsk->flags & PF_IO_WORKER)
			io_wq_worker_sleeping(tsk);
		if (!tsk->pi_blocked_on && blk_needs_flush_plug(tsk))
			blk_flush_plug_list(tsk->plug, true);
	}

	do {
		__schedule_body(false);
	} while (need_resched());

	if (tsk->flags & PF_WQ_WORKER)
		wq_worker_running(tsk);
	else if (tsk->flags & PF_IO_WORKER)
		io_wq_worker_running(tsk);
}

extern "C" void __sched schedule_idle(void)
{
	WARN_ON_ONCE(current->state);
	do {
		__schedule(false);
	} while (need_resched());
}

extern "C" void __sched schedule_preempt_disabled(void)
{
	schedule();
}

extern "C" void __sched preempt_schedule_irq(void)
{
	BUG_ON(preempt_count() || !irqs_disabled());
	do {
		arch_local_irq_enable();
		__schedule(true);
		arch_local_irq_disable();
	} while (need_resched());
}

extern "C" int __sched _cond_resched(void)
{
	if (!preempt_count() && need_resched() && !irqs_disabled()) {
		preempt_schedule_common();
		return 1;
	}
	return 0;
}

extern "C" int __sched cond_resched(void)
{
	return _cond_resched();
}

// A spin lock is nothing on one CPU: there is nothing to drop around the
// switch.
extern "C" int __sched __cond_resched_lock(spinlock_t *)
{
	if (!preempt_count() && need_resched()) {
		preempt_schedule_common();
		return 1;
	}
	return 0;
}

extern "C" int io_schedule_prepare(void)
{
	int old = current->in_iowait;
	current->in_iowait = 1;
	if (current->plug)
		blk_flush_plug_list(current->plug, true);
	return old;
}

extern "C" void io_schedule_finish(int token)
{
	current->in_iowait = token;
}

extern "C" void __sched io_schedule(void)
{
	int token = io_schedule_prepare();
	schedule();
	io_schedule_finish(token);
}

extern "C" long __sched io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);
	io_schedule_finish(token);
	return ret;
}

extern "C" __noreturn void do_task_dead(void)
{
	arch_local_irq_disable();
	current->state = TASK_DEAD;
	current->flags |= PF_NOFREEZE;
	__schedule(false);
	BUG();
}

// --- Queries ------------------------------------------------------------------

extern "C" int task_curr(const struct task_struct *p)
{
	return this_rq()->curr == p;
}

extern "C" int idle_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	return rq->curr == rq->idle && rq->nr_running == 0;
}

extern "C" int available_idle_cpu(int cpu)
{
	return idle_cpu(cpu);
}

extern "C" struct task_struct *idle_task(int cpu)
{
	return cpu_rq(cpu)->idle;
}

extern "C" unsigned int nr_running(void)
{
	return this_rq()->nr_running;
}

extern "C" bool single_task_running(void)
{
	return this_rq()->nr_running == 1;
}

extern "C" unsigned long long nr_context_switches(void)
{
	return this_rq()->nr_switches;
}

extern "C" unsigned int nr_iowait_cpu(int cpu)
{
	return static_cast<unsigned>(cpu_rq(cpu)->nr_iowait);
}

extern "C" unsigned int nr_iowait(void)
{
	return nr_iowait_cpu(0);
}

extern "C" int in_sched_functions(unsigned long addr)
{
	return addr >= reinterpret_cast<unsigned long>(__sched_text_start) &&
	       addr < reinterpret_cast<unsigned long>(__sched_text_end);
}

extern "C" __cold void dump_cpu_task(int cpu)
{
	pr_info("Task dump for CPU %d:\n", cpu);
	sched_show_task(cpu_rq(cpu)->curr);
}

// --- Start-up -----------------------------------------------------------------

namespace {
// The four class tables must lie back to back in precedence order.
bool class_tables_in_order()
{
	return &idle_sched_class + 1 == &fair_sched_class && &fair_sched_class + 1 == &rt_sched_class &&
	       &rt_sched_class + 1 == &dl_sched_class &&
	       reinterpret_cast<const char *>(&idle_sched_class) == __begin_sched_classes &&
	       reinterpret_cast<const char *>(&dl_sched_class + 1) == __end_sched_classes;
}
} // namespace

extern "C" void __init sched_init(void)
{
	struct rq *rq = this_rq();

	BUG_ON(!class_tables_in_order());
	wait_bit_init();

	void **ptr = static_cast<void **>(kzalloc(2 * sizeof(void *), GFP_NOWAIT | __GFP_ZERO));
	BUG_ON(!ptr);
	root_task_group.se = reinterpret_cast<struct sched_entity **>(ptr);
	root_task_group.cfs_rq = reinterpret_cast<struct cfs_rq **>(ptr + 1);
	root_task_group.shares = NICE_0_LOAD;
	init_cfs_bandwidth(nullptr);

	u64 period = u64(sysctl_sched_rt_period) * 1000;
	u64 runtime = sysctl_sched_rt_runtime < 0 ? ~0ull : u64(sysctl_sched_rt_runtime) * 1000;
	init_rt_bandwidth(&def_rt_bandwidth, period, runtime);
	init_dl_bandwidth(&def_dl_bandwidth, period, runtime);

	task_group_cache = kmem_cache_create("task_group", sizeof(struct task_group), 8, 0, nullptr);
	list_add(&root_task_group.list, &task_groups);
	INIT_LIST_HEAD(&root_task_group.children);
	INIT_LIST_HEAD(&root_task_group.siblings);
	autogroup_init(&init_task);

	rq->nr_running = 0;
	rq->calc_load_update = jiffies + LOAD_FREQ;
	rq->calc_load_active = 0;
	init_cfs_rq(&rq->cfs);
	init_rt_rq(&rq->rt);
	init_dl_rq(&rq->dl);
	INIT_LIST_HEAD(&rq->leaf_cfs_rq_list);
	rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
	init_tg_cfs_entry(&root_task_group, &rq->cfs, nullptr, 0, nullptr);
	rq->rt.rt_runtime = def_rt_bandwidth.rt_runtime;
	hrtimer_init(&rq->hrtick_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	rq->hrtick_timer.function = hrtick;
	rq->nr_iowait = 0;

	set_load_weight(&init_task);
	mmgrab(&init_mm);

	init_idle(current, 0);

	calc_load_update = jiffies + LOAD_FREQ;
	init_sched_fair_class();
	psi_init();
	scheduler_running = 1;
}

extern "C" void init_idle(struct task_struct *idle, int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	sched_reset_entities(idle);

	unsigned long flags = arch_local_irq_save();
	idle->state = TASK_RUNNING;
	idle->se.exec_start = sched_clock();
	idle->flags |= PF_IDLE;
	set_task_rq(idle, cpu);
	rq->curr = rq->idle = idle;
	idle->on_rq = 1;
	arch_local_irq_restore(flags);

	task_thread_info(idle)->preempt_count = 0;
	idle->sched_class = &idle_sched_class;
}

extern "C" void __init sched_init_smp(void)
{
	sched_init_granularity();
}

// Exported to modules.
EXPORT_SYMBOL(_cond_resched);
EXPORT_SYMBOL(schedule);

DEFINE_TRACEPOINT(sched_switch);
DEFINE_TRACEPOINT_ITER(sched_switch, (bool preempt, struct task_struct *prev, struct task_struct *next),
		       (preempt, prev, next))
