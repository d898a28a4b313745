// epoll instances and event delivery: epoll_create, epoll_wait and
// epoll_pwait, the wake-up callback that puts a watch on its instance's
// ready list, the transfer of ready watches to user records (level
// triggered ones go back on the list, edge triggered ones wait for their
// next wake-up, one-shot ones are disabled), the poll operation that lets
// one instance watch another, and the teardown when a watched file or the
// instance goes away.
//
// While a transfer copies to user memory the ready list is the
// transfer's own; wake-ups meanwhile collect on ovflist and join the list
// when the transfer ends.
#include "eventpoll_internal.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/time64.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>

extern "C" {
constinit DEFINE_MUTEX(epmutex);
constinit struct kmem_cache *epi_cache = nullptr;
}

namespace {

constinit struct kmem_cache *pwq_cache = nullptr;

struct eppoll_entry *ep_pwq_from_wait(struct wait_queue_entry *p)
{
	return container_of(p, struct eppoll_entry, wait);
}

struct epitem *ep_item_from_wait(struct wait_queue_entry *p)
{
	return ep_pwq_from_wait(p)->base;
}

void *poll_key(__poll_t events)
{
	return reinterpret_cast<void *>(uintptr_t(events));
}

// The wake-up callback of a watched file's queue: the watch goes on the
// ready list (or, during a transfer, on ovflist) and one epoll_wait
// caller wakes.  For an exclusive watch the answer says whether this
// wake-up was used, so that the waker moves on to the next exclusive
// entry when it was not.
int ep_poll_callback(struct wait_queue_entry *wait, unsigned int, int sync, void *key)
{
	struct epitem *epi = ep_item_from_wait(wait);
	struct eventpoll *ep = epi->ep;
	__poll_t pollflags = __poll_t(reinterpret_cast<uintptr_t>(key));
	int ewake = 0;
	bool pwake = false;
	{
		ovrin::spin_lock_irqsave_guard lock(ep->lock);
		// Disabled (a fired one-shot), or a key it has no interest in.
		if (!(epi->event.events & ~EP_PRIVATE_MASK))
			goto out;
		if (pollflags && !(pollflags & epi->event.events))
			goto out;

		if (READ_ONCE(ep->ovflist) != EP_UNACTIVE_PTR) {
			if (epi->next == EP_UNACTIVE_PTR) {
				epi->next = ep->ovflist;
				WRITE_ONCE(ep->ovflist, epi);
			}
		} else if (!ep_is_linked(epi)) {
			list_add_tail(&epi->rdllink, &ep->rdllist);
		}

		if (waitqueue_active(&ep->wq)) {
			if ((epi->event.events & POLLMASK_EXCLUSIVE) && !(pollflags & POLLMASK_FREE)) {
				switch (pollflags & (POLLMASK_IN | POLLMASK_OUT)) {
				case 0:
					ewake = 1;
					break;
				case POLLMASK_IN:
					ewake = (epi->event.events & POLLMASK_IN) != 0;
					break;
				case POLLMASK_OUT:
					ewake = (epi->event.events & POLLMASK_OUT) != 0;
					break;
				default:
					break;
				}
			}
			if (sync)
				__wake_up_sync(&ep->wq, TASK_NORMAL);
			else
				wake_up(&ep->wq);
		}
		pwake = waitqueue_active(&ep->poll_wait);
	}
out:
	if (pwake)
		ep_poll_safewake(ep, pollflags & POLLMASK_URING_WAKE);
	if (!(epi->event.events & POLLMASK_EXCLUSIVE))
		ewake = 1;
	// The queue goes away: unhook, and leave it alone from now on.
	if (pollflags & POLLMASK_FREE) {
		list_del_init(&wait->entry);
		barrier();
		WRITE_ONCE(ep_pwq_from_wait(wait)->whead, nullptr);
	}
	return ewake;
}

void ep_remove_wait_queue(struct eppoll_entry *pwq)
{
	rcu_read_lock();
	struct wait_queue_head *whead = READ_ONCE(pwq->whead);
	if (whead)
		remove_wait_queue(whead, &pwq->wait);
	rcu_read_unlock();
}

// Moves the ready list to a private list, runs sproc on it, and puts
// back what is left together with what became ready meanwhile.
template <class Proc>
__poll_t ep_scan_ready_list(struct eventpoll *ep, Proc sproc, bool ep_locked)
{
	LIST_HEAD(txlist);
	if (!ep_locked)
		mutex_lock(&ep->mtx);
	spin_lock_irq(&ep->lock);
	list_splice_init(&ep->rdllist, &txlist);
	WRITE_ONCE(ep->ovflist, nullptr);
	spin_unlock_irq(&ep->lock);

	__poll_t res = sproc(ep, &txlist);

	spin_lock_irq(&ep->lock);
	// ovflist is newest first; putting each at the head restores the
	// order they arrived in.
	for (struct epitem *nepi = READ_ONCE(ep->ovflist), *epi; (epi = nepi) != nullptr;
	     nepi = epi->next, epi->next = EP_UNACTIVE_PTR) {
		if (!ep_is_linked(epi))
			list_add(&epi->rdllink, &ep->rdllist);
	}
	WRITE_ONCE(ep->ovflist, EP_UNACTIVE_PTR);
	list_splice(&txlist, &ep->rdllist);
	if (!list_empty(&ep->rdllist) && waitqueue_active(&ep->wq))
		wake_up(&ep->wq);
	spin_unlock_irq(&ep->lock);

	if (!ep_locked)
		mutex_unlock(&ep->mtx);
	return res;
}

// Whether any watch on the list is really ready; those that are not come
// off it.
__poll_t ep_read_events(struct list_head *head, int depth)
{
	poll_table pt;
	init_poll_funcptr(&pt, nullptr);
	depth++;
	struct epitem *epi, *tmp;
	list_for_each_entry_safe(epi, tmp, head, rdllink) {
		if (ep_item_poll(epi, &pt, depth))
			return POLLMASK_IN | POLLMASK_RDNORM;
		list_del_init(&epi->rdllink);
	}
	return 0;
}

__poll_t ep_eventpoll_poll(struct file *file, poll_table *wait)
{
	struct eventpoll *ep = static_cast<struct eventpoll *>(file->private_data);
	poll_wait(file, &ep->poll_wait, wait);
	return ep_scan_ready_list(
		ep, [](struct eventpoll *, struct list_head *head) { return ep_read_events(head, 0); }, false);
}

// Copies the ready watches to the user's records, at most maxevents.
int ep_send_events(struct eventpoll *ep, user_ptr<struct epoll_event> events, int maxevents)
{
	int res = 0;
	ep_scan_ready_list(
		ep,
		[&](struct eventpoll *, struct list_head *head) -> __poll_t {
			poll_table pt;
			init_poll_funcptr(&pt, nullptr);
			user_ptr<struct epoll_event> uevent = events;
			struct epitem *epi, *tmp;
			list_for_each_entry_safe(epi, tmp, head, rdllink) {
				if (res >= maxevents)
					break;
				list_del_init(&epi->rdllink);
				// Not ready after all: it comes back with its next
				// wake-up.
				__poll_t revents = ep_item_poll(epi, &pt, 1);
				if (!revents)
					continue;
				if (put_user(revents, user_member(uevent, events)) ||
				    put_user(epi->event.data, user_member(uevent, data))) {
					list_add(&epi->rdllink, head);
					if (!res)
						res = -EFAULT;
					return 0;
				}
				res++;
				uevent++;
				if (epi->event.events & POLLMASK_ONESHOT)
					epi->event.events &= EP_PRIVATE_MASK;
				else if (!(epi->event.events & POLLMASK_EDGE))
					// The list is the transfer's own now, so
					// no lock: the next epoll_wait polls it
					// again.
					list_add_tail(&epi->rdllink, &ep->rdllist);
			}
			return 0;
		},
		false);
	return res;
}

// Wakes the waiter and always takes its entry off the queue, so that the
// next wake-up reaches the next waiter.
int ep_autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	int ret = default_wake_function(wq_entry, mode, sync, key);
	list_del_init(&wq_entry->entry);
	return ret;
}

int ep_poll(struct eventpoll *ep, user_ptr<struct epoll_event> events, int maxevents, long timeout)
{
	u64 slack = 0;
	ktime_t expires, *to = nullptr;
	bool timed_out = false;
	bool eavail = false;
	int res = 0;

	if (timeout > 0) {
		struct timespec64 now, end_time;
		ktime_get_ts64(&now);
		struct timespec64 span = {timeout / MSEC_PER_SEC, (timeout % MSEC_PER_SEC) * NSEC_PER_MSEC};
		end_time = timespec64_add_safe(now, span);
		slack = select_estimate_accuracy(&end_time);
		expires = timespec64_to_ktime(end_time);
		to = &expires;
	} else if (timeout == 0) {
		// Available now or not at all.
		timed_out = true;
		spin_lock_irq(&ep->lock);
		eavail = ep_events_available(ep);
		spin_unlock_irq(&ep->lock);
		goto send_events;
	}

fetch_events:
	eavail = ep_events_available(ep);
	if (!eavail) {
		struct wait_queue_entry wait;
		init_waitqueue_entry(&wait, current);
		wait.func = ep_autoremove_wake_function;

		spin_lock_irq(&ep->lock);
		__set_current_state(TASK_INTERRUPTIBLE);
		eavail = ep_events_available(ep);
		if (!eavail) {
			if (signal_pending(current))
				res = -EINTR;
			else
				__add_wait_queue_exclusive(&ep->wq, &wait);
		}
		spin_unlock_irq(&ep->lock);

		if (!eavail && !res)
			timed_out = !schedule_hrtimeout_range(to, slack, HRTIMER_MODE_ABS);
		__set_current_state(TASK_RUNNING);
		eavail = true;

		if (!list_empty_careful(&wait.entry)) {
			spin_lock_irq(&ep->lock);
			// A wake-up that raced with the expiry already took
			// the entry off: its events are there.
			if (timed_out)
				eavail = list_empty(&wait.entry);
			__remove_wait_queue(&ep->wq, &wait);
			spin_unlock_irq(&ep->lock);
		}
	}

send_events:
	if (fatal_signal_pending(current))
		res = -EINTR;
	if (!res && eavail) {
		res = ep_send_events(ep, events, maxevents);
		// The watches were not ready after all: wait for the rest of
		// the time.
		if (!res && !timed_out)
			goto fetch_events;
	}
	return res;
}

void ep_free(struct eventpoll *ep)
{
	if (waitqueue_active(&ep->poll_wait))
		ep_poll_safewake(ep, 0);

	// epmutex keeps eventpoll_release_file off while the hooks go, so
	// that no wake-up arrives for a watch being dropped.
	mutex_lock(&epmutex);
	for (struct rb_node *rbp = rb_first_cached(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		ep_unregister_pollwait(ep, rb_entry(rbp, struct epitem, rbn));
		cond_resched();
	}
	mutex_lock(&ep->mtx);
	for (struct rb_node *rbp; (rbp = rb_first_cached(&ep->rbr)) != nullptr;) {
		ep_remove(ep, rb_entry(rbp, struct epitem, rbn));
		cond_resched();
	}
	mutex_unlock(&ep->mtx);
	mutex_unlock(&epmutex);
	free_uid(ep->user);
	kfree(ep);
}

int ep_eventpoll_release(struct inode *, struct file *file)
{
	if (file->private_data)
		ep_free(static_cast<struct eventpoll *>(file->private_data));
	return 0;
}

__cold void ep_show_fdinfo(struct seq_file *m, struct file *f)
{
	struct eventpoll *ep = static_cast<struct eventpoll *>(f->private_data);
	ovrin::mutex_guard lock(ep->mtx);
	for (struct rb_node *rbp = rb_first_cached(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);
		struct inode *inode = file_inode(epi->ffd.file);
		seq_printf(m, "tfd: %8d events: %8x data: %16llx  pos:%lli ino:%lx sdev:%x\n", epi->ffd.fd,
			   epi->event.events, static_cast<unsigned long long>(epi->event.data),
			   static_cast<long long>(epi->ffd.file->f_pos), inode->i_ino, inode->i_sb->s_dev);
		if (seq_has_overflowed(m))
			break;
	}
}

long do_epoll_create(int flags)
{
	if (flags & ~EPOLL_CLOEXEC)
		return -EINVAL;
	struct eventpoll *ep = static_cast<struct eventpoll *>(kzalloc(sizeof *ep, GFP_KERNEL));
	if (!ep)
		return -ENOMEM;
	mutex_init(&ep->mtx);
	spin_lock_init(&ep->lock);
	init_waitqueue_head(&ep->wq);
	init_waitqueue_head(&ep->poll_wait);
	INIT_LIST_HEAD(&ep->rdllist);
	ep->rbr = RB_ROOT_CACHED;
	ep->ovflist = EP_UNACTIVE_PTR;
	ep->user = get_uid(current_cred()->user);

	int open_flags = O_RDWR | (flags & O_CLOEXEC);
	int fd = get_unused_fd_flags(unsigned(open_flags));
	if (fd < 0) {
		ep_free(ep);
		return fd;
	}
	struct file *file = anon_inode_getfile("[eventpoll]", &eventpoll_fops, ep, open_flags);
	if (IS_ERR(file)) {
		put_unused_fd(unsigned(fd));
		ep_free(ep);
		return PTR_ERR(file);
	}
	ep->file = file;
	fd_install(unsigned(fd), file);
	return fd;
}

long do_epoll_wait(int epfd, user_ptr<struct epoll_event> events, int maxevents, int timeout)
{
	if (maxevents <= 0 || maxevents > EP_MAX_EVENTS)
		return -EINVAL;
	if (!access_ok(events, size_t(maxevents) * sizeof(struct epoll_event)))
		return -EFAULT;
	struct fd f = fdget(unsigned(epfd));
	if (!f.file)
		return -EBADF;
	long error = -EINVAL;
	if (is_file_epoll(f.file))
		error = ep_poll(static_cast<struct eventpoll *>(f.file->private_data), events, maxevents, timeout);
	fdput(f);
	return error;
}

int __init eventpoll_init(void)
{
	// Watches may take 4% of low memory.
	unsigned long low = totalram_pages() - totalhigh_pages();
	max_user_watches = long(((low / 25) << PAGE_SHIFT) / EP_ITEM_COST);
	epi_cache =
		kmem_cache_create("eventpoll_epi", sizeof(struct epitem), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	pwq_cache = kmem_cache_create("eventpoll_pwq", sizeof(struct eppoll_entry), 0, SLAB_PANIC, nullptr);
	return 0;
}

} // namespace

fs_initcall(eventpoll_init);

extern "C" {

constinit const struct file_operations eventpoll_fops = {
	.llseek = noop_llseek,
	.poll = ep_eventpoll_poll,
	.release = ep_eventpoll_release,
	.show_fdinfo = ep_show_fdinfo,
};

void ep_poll_safewake(struct eventpoll *ep, __poll_t uring_bit)
{
	__wake_up(&ep->poll_wait, TASK_NORMAL, 1, poll_key(POLLMASK_IN | uring_bit));
}

__poll_t ep_item_poll(const struct epitem *epi, poll_table *pt, int depth)
{
	pt->_key = epi->event.events;
	if (!is_file_epoll(epi->ffd.file))
		return vfs_poll(epi->ffd.file, pt) & epi->event.events;

	// A nested instance is ready when one of its own watches is; while a
	// watch is being added the caller holds its mutex already.
	struct eventpoll *ep = static_cast<struct eventpoll *>(epi->ffd.file->private_data);
	poll_wait(epi->ffd.file, &ep->poll_wait, pt);
	bool locked = pt && pt->_qproc == ep_ptable_queue_proc;
	return ep_scan_ready_list(
		       ep, [depth](struct eventpoll *, struct list_head *head) { return ep_read_events(head, depth); },
		       locked) &
	       epi->event.events;
}

void ep_ptable_queue_proc(struct file *, wait_queue_head_t *whead, poll_table *pt)
{
	struct epitem *epi = container_of(pt, struct ep_pqueue, pt)->epi;
	struct eppoll_entry *pwq;
	if (epi->nwait >= 0 &&
	    (pwq = static_cast<struct eppoll_entry *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL))) != nullptr) {
		init_waitqueue_func_entry(&pwq->wait, ep_poll_callback);
		pwq->whead = whead;
		pwq->base = epi;
		if (epi->event.events & POLLMASK_EXCLUSIVE)
			add_wait_queue_exclusive(whead, &pwq->wait);
		else
			add_wait_queue(whead, &pwq->wait);
		list_add_tail(&pwq->llink, &epi->pwqlist);
		epi->nwait++;
	} else {
		epi->nwait = -1;
	}
}

void ep_unregister_pollwait(struct eventpoll *, struct epitem *epi)
{
	while (!list_empty(&epi->pwqlist)) {
		struct eppoll_entry *pwq = list_first_entry(&epi->pwqlist, struct eppoll_entry, llink);
		list_del(&pwq->llink);
		ep_remove_wait_queue(pwq);
		kmem_cache_free(pwq_cache, pwq);
	}
}

int ep_remove(struct eventpoll *ep, struct epitem *epi)
{
	struct file *file = epi->ffd.file;
	ep_unregister_pollwait(ep, epi);
	{
		ovrin::spin_lock_guard lock(file->f_lock);
		list_del_init(&epi->fllink);
	}
	rb_erase_cached(&epi->rbn, &ep->rbr);
	spin_lock_irq(&ep->lock);
	if (ep_is_linked(epi))
		list_del_init(&epi->rdllink);
	spin_unlock_irq(&ep->lock);
	call_rcu(&epi->rcu,
		 [](struct rcu_head *head) { kmem_cache_free(epi_cache, container_of(head, struct epitem, rcu)); });
	atomic_long_dec(&ep->user->epoll_watches);
	return 0;
}

void eventpoll_release_file(struct file *file)
{
	ovrin::mutex_guard guard(epmutex);
	struct epitem *epi, *next;
	list_for_each_entry_safe(epi, next, &file->f_ep_links, fllink) {
		struct eventpoll *ep = epi->ep;
		ovrin::mutex_guard lock(ep->mtx);
		ep_remove(ep, epi);
	}
}

long sys_epoll_create1(int flags)
{
	return do_epoll_create(flags);
}

__cold long sys_epoll_create(int size)
{
	if (size <= 0)
		return -EINVAL;
	return do_epoll_create(0);
}

long sys_epoll_wait(int epfd, user_ptr<struct epoll_event> events, int maxevents, int timeout)
{
	return do_epoll_wait(epfd, events, maxevents, timeout);
}

long sys_epoll_pwait(int epfd, user_ptr<struct epoll_event> events, int maxevents, int timeout,
		     user_ptr<const sigset_t> sigmask, size_t sigsetsize)
{
	int error = set_user_sigmask(sigmask, sigsetsize);
	if (error)
		return error;
	long res = do_epoll_wait(epfd, events, maxevents, timeout);
	restore_saved_sigmask_unless(res == -EINTR);
	return res;
}

} // extern "C"
