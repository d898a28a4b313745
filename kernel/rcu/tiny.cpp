// RCU for one CPU without kernel preemption.  A reader never sleeps, so a
// pass through the scheduler, a pass of soft-interrupt processing or a tick
// taken in user mode ends every grace period begun before it; the callbacks
// queued by then become ready and run in the RCU soft interrupt.
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rcupdate_wait.h>
#include <ovrin/sched.h>
#include <ovrin/start_kernel.h>

#include "rcu.h"

extern "C" {
constinit struct rcu_ctrlblk rcu_ctrlblk = {nullptr, &rcu_ctrlblk.rcucblist, &rcu_ctrlblk.rcucblist};
constinit int rcu_scheduler_active = RCU_SCHEDULER_INACTIVE;
}

namespace {

// A small func value is the head's offset in a block to release.
void rcu_reclaim(struct callback_head *head)
{
	unsigned long offset = reinterpret_cast<unsigned long>(head->func);
	local_bh_disable();
	if (offset < RCU_KVFREE_OFFSET_LIMIT) {
		kvfree(reinterpret_cast<char *>(head) - offset);
	} else {
		rcu_callback_t f = head->func;
		WRITE_ONCE(head->func, reinterpret_cast<rcu_callback_t>(0));
		f(head);
	}
	local_bh_enable();
}

void rcu_process_callbacks(struct softirq_action *)
{
	unsigned long flags;
	local_irq_save(flags);
	if (rcu_ctrlblk.donetail == &rcu_ctrlblk.rcucblist) {
		local_irq_restore(flags);
		return;
	}
	// Detach the ready part; what was queued after the quiescent state
	// stays for the next one.
	struct callback_head *list = rcu_ctrlblk.rcucblist;
	rcu_ctrlblk.rcucblist = *rcu_ctrlblk.donetail;
	*rcu_ctrlblk.donetail = nullptr;
	if (rcu_ctrlblk.curtail == rcu_ctrlblk.donetail)
		rcu_ctrlblk.curtail = &rcu_ctrlblk.rcucblist;
	rcu_ctrlblk.donetail = &rcu_ctrlblk.rcucblist;
	local_irq_restore(flags);

	while (list) {
		struct callback_head *next = list->next;
		rcu_reclaim(list);
		list = next;
	}
}

int __init rcu_set_runtime_mode(void)
{
	rcu_scheduler_active = RCU_SCHEDULER_RUNNING;
	return 0;
}
core_initcall(rcu_set_runtime_mode);

} // namespace

extern "C" void call_rcu(struct callback_head *head, rcu_callback_t func)
{
	head->func = func;
	head->next = nullptr;
	unsigned long flags;
	local_irq_save(flags);
	*rcu_ctrlblk.curtail = head;
	rcu_ctrlblk.curtail = &head->next;
	local_irq_restore(flags);
	// The idle loop would never pass the scheduler on its own.
	if (is_idle_task(current))
		resched_cpu(0);
}
EXPORT_SYMBOL_GPL(call_rcu);

extern "C" void rcu_qs(void)
{
	unsigned long flags;
	local_irq_save(flags);
	if (rcu_ctrlblk.donetail != rcu_ctrlblk.curtail) {
		rcu_ctrlblk.donetail = rcu_ctrlblk.curtail;
		raise_softirq_irqoff(RCU_SOFTIRQ);
	}
	local_irq_restore(flags);
}

extern "C" void rcu_sched_clock_irq(int user)
{
	if (user) {
		rcu_qs();
	} else if (rcu_ctrlblk.donetail != rcu_ctrlblk.curtail) {
		// The next return from the interrupt passes the scheduler.
		set_thread_flag(TIF_NEED_RESCHED);
	}
}

extern "C" void synchronize_rcu(void)
{
}

extern "C" void wakeme_after_rcu(struct callback_head *head)
{
	struct rcu_synchronize *rcu = container_of(head, struct rcu_synchronize, head);
	complete(&rcu->completion);
}

extern "C" void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array)
{
	auto duplicate = [&](int i) {
		for (int j = 0; j < i; j++)
			if (crcu_array[j] == crcu_array[i])
				return true;
		return false;
	};
	for (int i = 0; i < n; i++) {
		if (checktiny && crcu_array[i] == call_rcu) {
			cond_resched();
			continue;
		}
		if (duplicate(i))
			continue;
		init_completion(&rs_array[i].completion);
		crcu_array[i](&rs_array[i].head, wakeme_after_rcu);
	}
	for (int i = 0; i < n; i++) {
		if ((checktiny && crcu_array[i] == call_rcu) || duplicate(i))
			continue;
		wait_for_completion(&rs_array[i].completion);
	}
}

extern "C" void rcu_barrier(void)
{
	call_rcu_func_t crcu[] = {call_rcu};
	struct rcu_synchronize rs[1];
	__wait_rcu_gp(false, 1, crcu, rs);
}

extern "C" void __init rcu_init(void)
{
	open_softirq(RCU_SOFTIRQ, rcu_process_callbacks);
	srcu_init();
}

extern "C" void rcu_scheduler_starting(void)
{
	rcu_scheduler_active = RCU_SCHEDULER_RUNNING;
}
