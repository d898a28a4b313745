// Sleepable read-copy-update domains: readers take no lock and may sleep;
// an updater waits for the readers that started before it.  Two reader
// counts: a grace period flips new readers onto the other one and waits
// for the old one to drain.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/rcupdate.h>
#include <ovrin/swait.h>
#include <ovrin/workqueue.h>

struct srcu_struct {
	short srcu_lock_nesting[2];
	// Grace-period sequence: odd while one waits for readers.
	unsigned short srcu_idx;
	// The sequence value up to which grace periods were asked for.
	unsigned short srcu_idx_max;
	u8 srcu_gp_running;
	u8 srcu_gp_waiting;
	struct swait_queue_head srcu_wq;
	struct callback_head *srcu_cb_head;
	struct callback_head **srcu_cb_tail;
	struct work_struct srcu_work;
};

__BEGIN_DECLS
void srcu_drive_gp(struct work_struct *wp);
__END_DECLS

// A domain set up at build time, as init_srcu_struct would.
#define __SRCU_STRUCT_INIT(name)                                                                               \
	{                                                                                                      \
		{0, 0}, 0, 0, 0, 0, __SWAIT_QUEUE_HEAD_INITIALIZER(name.srcu_wq), nullptr, &name.srcu_cb_head, \
			__WORK_INITIALIZER(name.srcu_work, srcu_drive_gp)                                      \
	}
#define DEFINE_STATIC_SRCU(name) struct srcu_struct name = __SRCU_STRUCT_INIT(name)

__BEGIN_DECLS
int init_srcu_struct(struct srcu_struct *ssp);
void cleanup_srcu_struct(struct srcu_struct *ssp);
void __srcu_read_unlock(struct srcu_struct *ssp, int idx);
void call_srcu(struct srcu_struct *ssp, struct callback_head *head, rcu_callback_t func);
void synchronize_srcu(struct srcu_struct *ssp);
// Polled grace periods: the cookie of one that starts after now (and
// starting it), and whether the one a cookie names has ended.
unsigned long get_state_synchronize_srcu(struct srcu_struct *ssp);
unsigned long start_poll_synchronize_srcu(struct srcu_struct *ssp);
bool poll_state_synchronize_srcu(struct srcu_struct *ssp, unsigned long cookie);
__END_DECLS

// Enters a read section: the index to hand to srcu_read_unlock.
inline int srcu_read_lock(struct srcu_struct *ssp)
{
	int idx = ((READ_ONCE(ssp->srcu_idx) + 1) & 0x2) >> 1;
	WRITE_ONCE(ssp->srcu_lock_nesting[idx], static_cast<short>(READ_ONCE(ssp->srcu_lock_nesting[idx]) + 1));
	return idx;
}

inline void srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	__srcu_read_unlock(ssp, idx);
}
