// Sleepable RCU for one CPU.  A grace period runs in a work item on the
// system workqueue: it moves new readers to the other counter (by making
// the sequence odd) and sleeps until the counter of the old readers drains.
#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/interrupt.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate_wait.h>
#include <ovrin/sched.h>
#include <ovrin/srcu.h>
#include <ovrin/swait.h>
#include <ovrin/workqueue.h>

#include "rcu.h"

namespace {
// Domains whose first grace period was asked for before workqueues existed.
constinit LIST_HEAD(srcu_boot_list);
constinit bool srcu_init_done;

void srcu_gp_start_if_needed(struct srcu_struct *ssp)
{
	unsigned short cookie = static_cast<unsigned short>(get_state_synchronize_srcu(ssp));
	if (srcu_seq_ge(READ_ONCE(ssp->srcu_idx_max), cookie))
		return;
	WRITE_ONCE(ssp->srcu_idx_max, cookie);
	if (!READ_ONCE(ssp->srcu_gp_running)) {
		if (likely(srcu_init_done))
			schedule_work(&ssp->srcu_work);
		else if (list_empty(&ssp->srcu_work.entry))
			list_add(&ssp->srcu_work.entry, &srcu_boot_list);
	}
}

// Sleeps until no reader is left on the counter idx.
void srcu_wait_readers(struct srcu_struct *ssp, int idx)
{
	struct swait_queue wait;
	INIT_LIST_HEAD(&wait.task_list);
	for (;;) {
		prepare_to_swait_exclusive(&ssp->srcu_wq, &wait, TASK_UNINTERRUPTIBLE);
		if (!READ_ONCE(ssp->srcu_lock_nesting[idx]))
			break;
		schedule();
	}
	finish_swait(&ssp->srcu_wq, &wait);
}

} // namespace

extern "C" int init_srcu_struct(struct srcu_struct *ssp)
{
	ssp->srcu_lock_nesting[0] = 0;
	ssp->srcu_lock_nesting[1] = 0;
	init_swait_queue_head(&ssp->srcu_wq);
	ssp->srcu_cb_head = nullptr;
	ssp->srcu_cb_tail = &ssp->srcu_cb_head;
	ssp->srcu_gp_running = false;
	ssp->srcu_gp_waiting = false;
	ssp->srcu_idx = 0;
	ssp->srcu_idx_max = 0;
	INIT_WORK(&ssp->srcu_work, srcu_drive_gp);
	INIT_LIST_HEAD(&ssp->srcu_work.entry);
	return 0;
}

extern "C" void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	WARN_ON(ssp->srcu_lock_nesting[0] || ssp->srcu_lock_nesting[1]);
	flush_work(&ssp->srcu_work);
	WARN_ON(ssp->srcu_gp_running);
	WARN_ON(ssp->srcu_gp_waiting);
	WARN_ON(ssp->srcu_cb_head);
	WARN_ON(&ssp->srcu_cb_head != ssp->srcu_cb_tail);
	WARN_ON(ssp->srcu_idx != ssp->srcu_idx_max);
	WARN_ON(ssp->srcu_idx & 0x1);
}

extern "C" void __srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	short newval = static_cast<short>(READ_ONCE(ssp->srcu_lock_nesting[idx]) - 1);
	WRITE_ONCE(ssp->srcu_lock_nesting[idx], newval);
	if (!newval && READ_ONCE(ssp->srcu_gp_waiting))
		swake_up_one(&ssp->srcu_wq);
}

extern "C" void srcu_drive_gp(struct work_struct *wp)
{
	struct srcu_struct *ssp = container_of(wp, struct srcu_struct, srcu_work);
	if (ssp->srcu_gp_running || srcu_seq_ge(READ_ONCE(ssp->srcu_idx), READ_ONCE(ssp->srcu_idx_max)))
		return;

	WRITE_ONCE(ssp->srcu_gp_running, true);
	local_irq_disable();
	struct callback_head *lh = ssp->srcu_cb_head;
	ssp->srcu_cb_head = nullptr;
	ssp->srcu_cb_tail = &ssp->srcu_cb_head;
	local_irq_enable();
	int idx = (ssp->srcu_idx & 0x2) / 2;
	WRITE_ONCE(ssp->srcu_idx, static_cast<unsigned short>(ssp->srcu_idx + 1));
	WRITE_ONCE(ssp->srcu_gp_waiting, true);
	srcu_wait_readers(ssp, idx);
	WRITE_ONCE(ssp->srcu_gp_waiting, false);
	WRITE_ONCE(ssp->srcu_idx, static_cast<unsigned short>(ssp->srcu_idx + 1));

	while (lh) {
		struct callback_head *rhp = lh;
		lh = lh->next;
		local_bh_disable();
		rhp->func(rhp);
		local_bh_enable();
	}

	WRITE_ONCE(ssp->srcu_gp_running, false);
	if (!srcu_seq_ge(READ_ONCE(ssp->srcu_idx), READ_ONCE(ssp->srcu_idx_max)))
		schedule_work(&ssp->srcu_work);
}

extern "C" void call_srcu(struct srcu_struct *ssp, struct callback_head *rhp, rcu_callback_t func)
{
	rhp->func = func;
	rhp->next = nullptr;
	unsigned long flags;
	local_irq_save(flags);
	*ssp->srcu_cb_tail = rhp;
	ssp->srcu_cb_tail = &rhp->next;
	local_irq_restore(flags);
	srcu_gp_start_if_needed(ssp);
}

extern "C" void synchronize_srcu(struct srcu_struct *ssp)
{
	struct rcu_synchronize rs;
	init_completion(&rs.completion);
	call_srcu(ssp, &rs.head, wakeme_after_rcu);
	wait_for_completion(&rs.completion);
}

extern "C" unsigned long get_state_synchronize_srcu(struct srcu_struct *ssp)
{
	barrier();
	return (READ_ONCE(ssp->srcu_idx) + 3) & ~0x1 & 0xffff;
}

extern "C" unsigned long start_poll_synchronize_srcu(struct srcu_struct *ssp)
{
	unsigned long ret = get_state_synchronize_srcu(ssp);
	srcu_gp_start_if_needed(ssp);
	return ret;
}

extern "C" bool poll_state_synchronize_srcu(struct srcu_struct *ssp, unsigned long cookie)
{
	return srcu_seq_ge(READ_ONCE(ssp->srcu_idx), static_cast<unsigned short>(cookie));
}

extern "C" void __init srcu_init(void)
{
	srcu_init_done = true;
	while (!list_empty(&srcu_boot_list)) {
		struct srcu_struct *ssp = list_first_entry(&srcu_boot_list, struct srcu_struct, srcu_work.entry);
		list_del_init(&ssp->srcu_work.entry);
		schedule_work(&ssp->srcu_work);
	}
}
