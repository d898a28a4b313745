// Softirqs and tasklets: ten deferred-work vectors run with IRQs enabled
// but outside any task, at interrupt exit, when bottom halves are enabled
// again, or in ksoftirqd when there is too much to do at once; tasklets
// ride on two of them.  Also the interrupt entry and exit accounting and
// the bottom-half count.
//
// One CPU: the pending mask and the tasklet lists change only with IRQs
// masked, and a softirq never interrupts another (the softirq count is
// raised while they run).
#include <ovrin/bug.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/export.h>
#include <ovrin/hardirq.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/kthread.h>
#include <ovrin/smpboot.h>
#include <ovrin/tick.h>
#include <ovrin/trace_irq.h>

namespace {

// At most this many passes per call, and none started after the jiffy
// in which the call began: a flood must not starve the tasks.
constexpr int MAX_SOFTIRQ_RESTART = 10;
constexpr unsigned long MAX_SOFTIRQ_TIME = 1;

// HI and TASKLET always run at interrupt exit, even with ksoftirqd up.
constexpr unsigned int SOFTIRQ_NOW_MASK = (1u << HI_SOFTIRQ) | (1u << TASKLET_SOFTIRQ);
static_assert(SOFTIRQ_NOW_MASK == 0x41, "vectors run at once");

struct tasklet_head {
	struct tasklet_struct *head;
	struct tasklet_struct **tail;
};

constinit struct tasklet_head tasklet_vec = {nullptr, &tasklet_vec.head};
constinit struct tasklet_head tasklet_hi_vec = {nullptr, &tasklet_hi_vec.head};

// Whether ksoftirqd will get to the pending vectors anyway.
bool ksoftirqd_running(unsigned int pending)
{
	struct task_struct *tsk = ksoftirqd;
	if (pending & SOFTIRQ_NOW_MASK)
		return false;
	return tsk && tsk->state == TASK_RUNNING && !__kthread_should_park(tsk);
}

void invoke_softirq()
{
	if (ksoftirqd_running(local_softirq_pending()))
		return;
	if (!force_irqthreads)
		__do_softirq();
	else
		wakeup_softirqd();
}

__always_inline void tick_irq_exit()
{
	if (idle_cpu(smp_processor_id()) && !need_resched() && !in_hardirq())
		tick_nohz_irq_exit();
}

// _local_bh_enable and the interrupt entry and exit, inline in the
// entry points every interrupt calls.
__always_inline void local_bh_enable_no_softirq()
{
	WARN_ON_ONCE(in_hardirq());
	__preempt_count_sub(int(SOFTIRQ_DISABLE_OFFSET));
}

__always_inline void irq_enter_inline()
{
	// The idle task's tick may have stopped: catch jiffies up before
	// the handler looks at them.  A softirq the tick raises waits for
	// interrupt exit instead of waking ksoftirqd.
	if (is_idle_task(current) && !in_interrupt()) {
		local_bh_disable();
		tick_irq_enter();
		local_bh_enable_no_softirq();
	}
	__preempt_count_add(HARDIRQ_OFFSET);
}

__always_inline void irq_exit_inline()
{
	__preempt_count_sub(HARDIRQ_OFFSET);
	if (!in_interrupt() && local_softirq_pending())
		invoke_softirq();
	tick_irq_exit();
}

void __tasklet_schedule_common(struct tasklet_struct *t, struct tasklet_head *list, unsigned int softirq_nr)
{
	ovrin::irq_save_guard g;
	t->next = nullptr;
	*list->tail = t;
	list->tail = &t->next;
	raise_softirq_irqoff(softirq_nr);
}

void tasklet_action_common(struct tasklet_head *tl_head, unsigned int softirq_nr)
{
	struct tasklet_struct *list;
	local_irq_disable();
	list = tl_head->head;
	tl_head->head = nullptr;
	tl_head->tail = &tl_head->head;
	local_irq_enable();

	while (list) {
		struct tasklet_struct *t = list;
		list = list->next;

		if (!atomic_read(&t->count)) {
			// Cleared before the call, so that the callback may
			// schedule it again.
			if (!test_and_clear_bit(TASKLET_STATE_SCHED, &t->state))
				BUG();
			if (t->use_callback)
				t->callback(t);
			else
				t->func(t->data);
			continue;
		}

		// Disabled: keep it queued and try again at the next pass.
		local_irq_disable();
		t->next = nullptr;
		*tl_head->tail = t;
		tl_head->tail = &t->next;
		__raise_softirq_irqoff(softirq_nr);
		local_irq_enable();
	}
}

void tasklet_action(struct softirq_action *)
{
	tasklet_action_common(&tasklet_vec, TASKLET_SOFTIRQ);
}

void tasklet_hi_action(struct softirq_action *)
{
	tasklet_action_common(&tasklet_hi_vec, HI_SOFTIRQ);
}

int ksoftirqd_should_run(unsigned int)
{
	return local_softirq_pending();
}

void run_ksoftirqd(unsigned int)
{
	local_irq_disable();
	if (local_softirq_pending()) {
		__do_softirq();
		local_irq_enable();
		_cond_resched();
		return;
	}
	local_irq_enable();
}

constinit struct smp_hotplug_thread softirq_threads = {
	.store = &ksoftirqd,
	.list = LIST_HEAD_INIT(softirq_threads.list),
	.thread_should_run = ksoftirqd_should_run,
	.thread_fn = run_ksoftirqd,
	.thread_comm = "ksoftirqd/%u",
};

int __init spawn_ksoftirqd(void)
{
	cpuhp_setup_state_nocalls(CPUHP_SOFTIRQ_DEAD, "softirq:dead", nullptr, nullptr);
	BUG_ON(smpboot_register_percpu_thread(&softirq_threads));
	return 0;
}

} // namespace

early_initcall(spawn_ksoftirqd);

extern "C" {

constinit const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};
constinit struct softirq_action softirq_vec[NR_SOFTIRQS] = {};
constinit struct irq_cpustat_t irq_stat = {};
EXPORT_SYMBOL(irq_stat);
constinit struct task_struct *ksoftirqd = nullptr;

void wakeup_softirqd(void)
{
	struct task_struct *tsk = ksoftirqd;
	if (tsk && tsk->state != TASK_RUNNING)
		wake_up_process(tsk);
}

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_vec[nr].action = action;
}

void __raise_softirq_irqoff(unsigned int nr)
{
	trace_softirq_raise(nr);
	set_softirq_pending(local_softirq_pending() | (1u << nr));
}

void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	// Interrupt exit or bottom-half enable runs it; from task context
	// nobody would, so the thread must.
	if (!in_interrupt())
		wakeup_softirqd();
}

void raise_softirq(unsigned int nr)
{
	ovrin::irq_save_guard g;
	raise_softirq_irqoff(nr);
}

void __do_softirq(void)
{
	unsigned long end = jiffies + MAX_SOFTIRQ_TIME;
	int max_restart = MAX_SOFTIRQ_RESTART;
	struct task_struct *tsk = current;
	// A softirq is no reclaimer: it must not dip into the reserves the
	// interrupted task may hold.
	unsigned int old_flags = tsk->flags;
	tsk->flags &= ~PF_MEMALLOC;

	unsigned int pending = local_softirq_pending();
	__preempt_count_add(SOFTIRQ_OFFSET);

restart:
	// Cleared before IRQs come back on: a vector raised from here on
	// is a new event.
	set_softirq_pending(0);
	local_irq_enable();

	for (unsigned int vec_nr = 0; pending; vec_nr++, pending >>= 1) {
		if (!(pending & 1))
			continue;
		struct softirq_action *h = &softirq_vec[vec_nr];
		unsigned int prev_count = unsigned(preempt_count());
		kstat_incr_softirqs_this_cpu(vec_nr);
		trace_softirq_entry(vec_nr);
		h->action(h);
		trace_softirq_exit(vec_nr);
		if (unlikely(prev_count != preempt_count())) {
			pr_err("softirq: huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n",
			       vec_nr, softirq_to_name[vec_nr], reinterpret_cast<void *>(h->action), prev_count,
			       unsigned(preempt_count()));
			preempt_count_set(int(prev_count));
		}
	}

	if (ksoftirqd == current)
		rcu_qs();
	local_irq_disable();

	pending = local_softirq_pending();
	if (pending) {
		if (time_before(jiffies, end) && !need_resched() && --max_restart)
			goto restart;
		wakeup_softirqd();
	}

	__preempt_count_sub(SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
	tsk->flags = (tsk->flags & ~PF_MEMALLOC) | (old_flags & PF_MEMALLOC);
}

void do_softirq(void)
{
	if (in_interrupt())
		return;
	ovrin::irq_save_guard g;
	unsigned int pending = local_softirq_pending();
	if (pending && !ksoftirqd_running(pending))
		__do_softirq();
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	WARN_ON_ONCE(in_hardirq());
	// Keep one count until the softirqs ran, so that nothing preempts
	// in between.
	__preempt_count_sub(int(cnt) - 1);
	if (unlikely(!in_interrupt() && local_softirq_pending()))
		do_softirq();
	__preempt_count_sub(1);
}
EXPORT_SYMBOL(__local_bh_enable_ip);

void _local_bh_enable(void)
{
	local_bh_enable_no_softirq();
}

void __local_bh_enable(unsigned int cnt)
{
	__preempt_count_sub(int(cnt));
}

void irq_enter_rcu(void)
{
	irq_enter_inline();
}

void irq_enter(void)
{
	irq_enter_inline();
}

void irq_exit_rcu(void)
{
	irq_exit_inline();
}

void irq_exit(void)
{
	irq_exit_inline();
}

void __tasklet_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_vec, TASKLET_SOFTIRQ);
}

void __tasklet_hi_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_hi_vec, HI_SOFTIRQ);
}

__cold void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->func = func;
	t->use_callback = false;
	t->data = data;
}

void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *))
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->callback = callback;
	t->use_callback = true;
	t->data = 0;
}

void tasklet_kill(struct tasklet_struct *t)
{
	// Waiting means yielding, which interrupt context cannot do.
	if (in_interrupt()) {
		pr_notice("softirq: Attempt to kill tasklet from interrupt\n");
		return;
	}
	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state)) {
		do {
			yield();
		} while (test_bit(TASKLET_STATE_SCHED, &t->state));
	}
	clear_bit(TASKLET_STATE_SCHED, &t->state);
}

void __init softirq_init(void)
{
	tasklet_vec.tail = &tasklet_vec.head;
	tasklet_hi_vec.tail = &tasklet_hi_vec.head;
	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
}

} // extern "C"
