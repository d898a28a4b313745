// What the two halves of epoll share: the instance and watch records, the
// delivery side (fs/eventpoll.cpp) and the control side with its loop and
// path checks (fs/eventpoll_ctl.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/eventpoll.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/poll.h>
#include <ovrin/rbtree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/epoll.h>

// ovflist while no transfer runs.
#define EP_UNACTIVE_PTR (reinterpret_cast<struct epitem *>(-1L))

struct epoll_filefd {
	struct file *file;
	int fd;
};

// One watch.  On the ready list exactly while rdllink is not empty.
struct epitem {
	union {
		struct rb_node rbn;
		// Freed after a grace period: path checks walk f_ep_links.
		struct rcu_head rcu;
	};
	struct list_head rdllink;
	// Chained on ovflist while a transfer runs.
	struct epitem *next;
	struct epoll_filefd ffd;
	// Wait queues hooked; -1 once a hook could not be allocated.
	int nwait;
	struct list_head pwqlist;
	struct eventpoll *ep;
	struct list_head fllink;
	struct epoll_event event;
};

// One instance.  The wake-up callback, which may run in an interrupt,
// takes only lock (interrupts off) and never touches the tree.
struct eventpoll {
	struct mutex mtx;
	// Tasks in epoll_wait, and pollers of the epoll file itself.
	wait_queue_head_t wq;
	wait_queue_head_t poll_wait;
	struct list_head rdllist;
	spinlock_t lock;
	// Every watch, by file address and then descriptor.
	struct rb_root_cached rbr;
	struct epitem *ovflist;
	struct user_struct *user;
	struct file *file;
	// The loop-check generation that last visited this instance.
	u64 gen;
};

// One hook of a watch on one wait queue; whead goes null when the queue's
// owner frees it under us.
struct eppoll_entry {
	struct list_head llink;
	struct epitem *base;
	struct wait_queue_entry wait;
	struct wait_queue_head *whead;
};

// The poll table a watch is added with.
struct ep_pqueue {
	poll_table pt;
	struct epitem *epi;
};

__BEGIN_DECLS
extern const struct file_operations eventpoll_fops;
extern struct mutex epmutex;
extern struct kmem_cache *epi_cache;

// Polls one watch through pt (which hooks it when pt's procedure is
// ep_ptable_queue_proc): its ready events among those it watches.
__poll_t ep_item_poll(const struct epitem *epi, poll_table *pt, int depth);
void ep_ptable_queue_proc(struct file *file, wait_queue_head_t *whead, poll_table *pt);
void ep_unregister_pollwait(struct eventpoll *ep, struct epitem *epi);
// Drops a watch; the instance's mutex is held.
int ep_remove(struct eventpoll *ep, struct epitem *epi);
// Wakes the pollers of the epoll file itself.
void ep_poll_safewake(struct eventpoll *ep, __poll_t uring_bit);
__END_DECLS

inline bool is_file_epoll(const struct file *f)
{
	return f->f_op == &eventpoll_fops;
}

inline bool ep_is_linked(const struct epitem *epi)
{
	return !list_empty(&epi->rdllink);
}

inline bool ep_events_available(const struct eventpoll *ep)
{
	return !list_empty_careful(&ep->rdllist) || READ_ONCE(ep->ovflist) != EP_UNACTIVE_PTR;
}
