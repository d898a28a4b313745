// epoll control: epoll_ctl and its engine, the rules for exclusive
// watches, the checks that keep nested instances free of loops and bound
// the wake-up paths through them, and the per-user watch limit with its
// sysctl fs.epoll.max_user_watches.
//
// A watch added where instances nest takes the full check under epmutex:
// the loop check walks the instances below the target, collecting the
// plain files it meets, and the path check counts, for each such file,
// the chains of instances that a wake-up of it would run through.
#include "eventpoll_internal.h"

#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sysctl.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

extern "C" {
constinit long max_user_watches = 0;
}

namespace {

// Levels of nested instances followed below the one a watch is added to.
constexpr int EP_MAX_NESTS = 4;
// Wake-up paths a plain file may have, by their length.
constexpr int path_limits[EP_MAX_NESTS + 1] = {1000, 500, 100, 50, 10};
// The events an exclusive watch may ask for.
constexpr __poll_t EP_EXCLUSIVE_ALLOWED =
	POLLMASK_IN | POLLMASK_OUT | POLLMASK_ERR | POLLMASK_HUP | POLLMASK_WAKEUP | POLLMASK_EDGE | POLLMASK_EXCLUSIVE;
static_assert(EP_EXCLUSIVE_ALLOWED == 0xb000001d);

// Used only under epmutex.
constinit int path_count[EP_MAX_NESTS + 1] = {};
constinit unsigned long watches_min = 0;
constinit unsigned long watches_max = 0x7fffffffUL;
constinit u64 loop_check_gen = 0;
constinit LIST_HEAD(tfile_check_list);

// The calls in progress of the loop and path checks, with the task that
// made each: one that reaches its own cookie again has found a loop.
struct nested_call_node {
	struct list_head llink;
	void *cookie;
	void *ctx;
};
constinit LIST_HEAD(tasks_call_list);
constinit DEFINE_SPINLOCK(tasks_call_lock);

template <class Proc>
int ep_call_nested(Proc nproc, struct file *priv, void *cookie, void *ctx)
{
	int call_nests = 0;
	struct nested_call_node tnode;
	{
		ovrin::spin_lock_irqsave_guard lock(tasks_call_lock);
		struct nested_call_node *tncur;
		list_for_each_entry(tncur, &tasks_call_list, llink) {
			if (tncur->ctx == ctx && (tncur->cookie == cookie || ++call_nests > EP_MAX_NESTS))
				return -1;
		}
		tnode.ctx = ctx;
		tnode.cookie = cookie;
		list_add(&tnode.llink, &tasks_call_list);
	}
	int error = nproc(priv, cookie, call_nests);
	ovrin::spin_lock_irqsave_guard lock(tasks_call_lock);
	list_del(&tnode.llink);
	return error;
}

int ep_loop_check_proc(struct file *file, void *, int)
{
	struct eventpoll *ep = static_cast<struct eventpoll *>(file->private_data);
	int error = 0;
	ovrin::mutex_guard lock(ep->mtx);
	ep->gen = loop_check_gen;
	for (struct rb_node *rbp = rb_first_cached(&ep->rbr); rbp; rbp = rb_next(rbp)) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);
		struct file *child = epi->ffd.file;
		if (is_file_epoll(child)) {
			struct eventpoll *ep_tovisit = static_cast<struct eventpoll *>(child->private_data);
			if (ep_tovisit->gen == loop_check_gen)
				continue;
			error = ep_call_nested(ep_loop_check_proc, child, ep_tovisit, current);
			if (error)
				break;
		} else if (list_empty(&child->f_tfile_llink)) {
			// A file on its way out has no wake-ups left to count.
			if (atomic_long_inc_not_zero(&child->f_count))
				list_add(&child->f_tfile_llink, &tfile_check_list);
		}
	}
	return error;
}

// Whether adding file to ep would close a loop or nest too deep.
int ep_loop_check(struct eventpoll *ep, struct file *file)
{
	return ep_call_nested(ep_loop_check_proc, file, ep, current);
}

// Counts a path of the given length; a path of length 0 is not limited.
int path_count_inc(int nests)
{
	if (nests == 0)
		return 0;
	if (++path_count[nests] > path_limits[nests])
		return -1;
	return 0;
}

int reverse_path_check_proc(struct file *file, void *, int call_nests)
{
	int error = 0;
	struct epitem *epi;
	// Nothing sleeps in this walk, so no watch comes or goes under it.
	rcu_read_lock();
	list_for_each_entry(epi, &file->f_ep_links, fllink) {
		struct file *child_file = epi->ep->file;
		if (is_file_epoll(child_file)) {
			if (list_empty(&child_file->f_ep_links))
				error = path_count_inc(call_nests);
			else
				error = ep_call_nested(reverse_path_check_proc, child_file, child_file, current);
			if (error)
				break;
		} else {
			printk(KERN_ERR "reverse_path_check_proc: file is not an ep!\n");
		}
	}
	rcu_read_unlock();
	return error;
}

int reverse_path_check(void)
{
	struct file *current_file;
	list_for_each_entry(current_file, &tfile_check_list, f_tfile_llink) {
		for (int &n : path_count)
			n = 0;
		int error = ep_call_nested(reverse_path_check_proc, current_file, current_file, current);
		if (error)
			return error;
	}
	return 0;
}

void clear_tfile_check_list(void)
{
	while (!list_empty(&tfile_check_list)) {
		struct file *file = list_first_entry(&tfile_check_list, struct file, f_tfile_llink);
		list_del_init(&file->f_tfile_llink);
		fput(file);
	}
}

int epoll_mutex_lock(struct mutex *mutex, bool nonblock)
{
	if (!nonblock) {
		mutex_lock(mutex);
		return 0;
	}
	return mutex_trylock(mutex) ? 0 : -EAGAIN;
}

bool ep_cmp_ffd(const struct epoll_filefd &a, const struct epoll_filefd &b)
{
	return a.file < b.file || (a.file == b.file && a.fd < b.fd);
}

struct epitem *ep_find(struct eventpoll *ep, struct file *file, int fd)
{
	struct epoll_filefd ffd = {file, fd};
	for (struct rb_node *rbp = ep->rbr.rb_root.rb_node; rbp;) {
		struct epitem *epi = rb_entry(rbp, struct epitem, rbn);
		if (ep_cmp_ffd(ffd, epi->ffd))
			rbp = rbp->rb_left;
		else if (ep_cmp_ffd(epi->ffd, ffd))
			rbp = rbp->rb_right;
		else
			return epi;
	}
	return nullptr;
}

// Puts a watch that became ready on the ready list and wakes a waiter.
void ep_make_ready(struct eventpoll *ep, struct epitem *epi)
{
	bool pwake = false;
	spin_lock_irq(&ep->lock);
	if (!ep_is_linked(epi)) {
		list_add_tail(&epi->rdllink, &ep->rdllist);
		if (waitqueue_active(&ep->wq))
			wake_up(&ep->wq);
		pwake = waitqueue_active(&ep->poll_wait);
	}
	spin_unlock_irq(&ep->lock);
	if (pwake)
		ep_poll_safewake(ep, 0);
}

int ep_insert(struct eventpoll *ep, const struct epoll_event *event, struct file *tfile, int fd, bool full_check)
{
	if (atomic_long_read(&ep->user->epoll_watches) >= max_user_watches)
		return -ENOSPC;
	struct epitem *epi = static_cast<struct epitem *>(kmem_cache_alloc(epi_cache, GFP_KERNEL));
	if (!epi)
		return -ENOMEM;
	INIT_LIST_HEAD(&epi->rdllink);
	INIT_LIST_HEAD(&epi->fllink);
	INIT_LIST_HEAD(&epi->pwqlist);
	epi->ep = ep;
	epi->ffd = {tfile, fd};
	epi->event = *event;
	epi->nwait = 0;
	epi->next = EP_UNACTIVE_PTR;

	{
		ovrin::spin_lock_guard lock(tfile->f_lock);
		list_add_tail(&epi->fllink, &tfile->f_ep_links);
	}
	rb_add_cached(&epi->rbn, &ep->rbr, [](struct rb_node *a, struct rb_node *b) {
		return ep_cmp_ffd(rb_entry(a, struct epitem, rbn)->ffd, rb_entry(b, struct epitem, rbn)->ffd);
	});

	int error = -EINVAL;
	if (full_check && reverse_path_check())
		goto error_remove_epi;

	{
		// Hooks the watch on the file's queues as it polls it.
		struct ep_pqueue epq;
		epq.epi = epi;
		init_poll_funcptr(&epq.pt, ep_ptable_queue_proc);
		__poll_t revents = ep_item_poll(epi, &epq.pt, 1);
		error = -ENOMEM;
		if (epi->nwait < 0)
			goto error_unregister;
		atomic_long_inc(&ep->user->epoll_watches);
		if (revents)
			ep_make_ready(ep, epi);
	}
	return 0;

error_unregister:
	ep_unregister_pollwait(ep, epi);
error_remove_epi : {
	ovrin::spin_lock_guard lock(tfile->f_lock);
	list_del_init(&epi->fllink);
}
	rb_erase_cached(&epi->rbn, &ep->rbr);
	spin_lock_irq(&ep->lock);
	if (ep_is_linked(epi))
		list_del_init(&epi->rdllink);
	spin_unlock_irq(&ep->lock);
	kmem_cache_free(epi_cache, epi);
	return error;
}

int ep_modify(struct eventpoll *ep, struct epitem *epi, const struct epoll_event *event)
{
	// Stored before the poll: a wake-up after the store is filtered with
	// the new events, one before it is seen by the poll.
	epi->event.events = event->events;
	epi->event.data = event->data;
	barrier();
	poll_table pt;
	init_poll_funcptr(&pt, nullptr);
	if (ep_item_poll(epi, &pt, 1))
		ep_make_ready(ep, epi);
	return 0;
}

bool ep_op_has_event(int op)
{
	return op != EPOLL_CTL_DEL;
}

constinit struct ctl_table epoll_table[] = {
	{.procname = "max_user_watches",
	 .data = &max_user_watches,
	 .maxlen = sizeof(max_user_watches),
	 .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax,
	 .extra1 = &watches_min,
	 .extra2 = &watches_max},
	{},
};

int __init epoll_sysctls_init(void)
{
	register_sysctl("fs/epoll", epoll_table);
	return 0;
}

} // namespace

fs_initcall(epoll_sysctls_init);

extern "C" int do_epoll_ctl(int epfd, int op, int fd, struct epoll_event *epds, bool nonblock)
{
	int error;
	bool full_check = false;
	struct eventpoll *ep, *tep = nullptr;
	struct epitem *epi;

	struct fd f = fdget(unsigned(epfd));
	if (!f.file)
		return -EBADF;
	struct fd tf = fdget(unsigned(fd));
	if (!tf.file) {
		fdput(f);
		return -EBADF;
	}

	error = -EPERM;
	if (!tf.file->f_op || !tf.file->f_op->poll)
		goto out_fput;
	// No wakeup sources exist to keep the system awake.
	if (ep_op_has_event(op))
		epds->events &= ~POLLMASK_WAKEUP;

	error = -EINVAL;
	if (f.file == tf.file || !is_file_epoll(f.file))
		goto out_fput;
	if (ep_op_has_event(op) && (epds->events & POLLMASK_EXCLUSIVE)) {
		if (op == EPOLL_CTL_MOD)
			goto out_fput;
		if (op == EPOLL_CTL_ADD && (is_file_epoll(tf.file) || (epds->events & ~EP_EXCLUSIVE_ALLOWED)))
			goto out_fput;
	}

	ep = static_cast<struct eventpoll *>(f.file->private_data);
	error = epoll_mutex_lock(&ep->mtx, nonblock);
	if (error)
		goto out_fput;
	if (op == EPOLL_CTL_ADD &&
	    (!list_empty(&f.file->f_ep_links) || ep->gen == loop_check_gen || is_file_epoll(tf.file))) {
		mutex_unlock(&ep->mtx);
		error = epoll_mutex_lock(&epmutex, nonblock);
		if (error)
			goto out_fput;
		full_check = true;
		loop_check_gen++;
		if (is_file_epoll(tf.file)) {
			error = -ELOOP;
			if (ep_loop_check(ep, tf.file))
				goto out_fput;
		} else {
			get_file(tf.file);
			list_add(&tf.file->f_tfile_llink, &tfile_check_list);
		}
		error = epoll_mutex_lock(&ep->mtx, nonblock);
		if (error)
			goto out_fput;
		if (is_file_epoll(tf.file)) {
			tep = static_cast<struct eventpoll *>(tf.file->private_data);
			error = epoll_mutex_lock(&tep->mtx, nonblock);
			if (error) {
				mutex_unlock(&ep->mtx);
				goto out_fput;
			}
		}
	}

	epi = ep_find(ep, tf.file, fd);
	switch (op) {
	case EPOLL_CTL_ADD:
		if (epi) {
			error = -EEXIST;
		} else {
			epds->events |= POLLMASK_ERR | POLLMASK_HUP;
			error = ep_insert(ep, epds, tf.file, fd, full_check);
		}
		break;
	case EPOLL_CTL_DEL:
		error = epi ? ep_remove(ep, epi) : -ENOENT;
		break;
	case EPOLL_CTL_MOD:
		if (!epi) {
			error = -ENOENT;
		} else if (epi->event.events & POLLMASK_EXCLUSIVE) {
			error = -EINVAL;
		} else {
			epds->events |= POLLMASK_ERR | POLLMASK_HUP;
			error = ep_modify(ep, epi, epds);
		}
		break;
	default:
		error = -EINVAL;
		break;
	}
	if (tep)
		mutex_unlock(&tep->mtx);
	mutex_unlock(&ep->mtx);

out_fput:
	if (full_check) {
		clear_tfile_check_list();
		loop_check_gen++;
		mutex_unlock(&epmutex);
	}
	fdput(tf);
	fdput(f);
	return error;
}

extern "C" long sys_epoll_ctl(int epfd, int op, int fd, user_ptr<struct epoll_event> event)
{
	struct epoll_event epds = {};
	if (ep_op_has_event(op) && copy_from_user(&epds, event, sizeof epds))
		return -EFAULT;
	return do_epoll_ctl(epfd, op, fd, &epds, false);
}
