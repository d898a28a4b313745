// The POSIX message-queue calls: opening and removing a queue of the
// caller's namespace's mqueue instance, sending and receiving prioritised
// messages (a receive takes the oldest message of the highest priority),
// the one-shot notification of a queue becoming non-empty, and the
// descriptor's non-blocking flag.  Sleepers wait in order of their tasks'
// priority; a message goes straight from a sender to a sleeping receiver,
// or from a sleeping sender into the room a receive made.
#include <ovrin/audit.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/fs_struct.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ipc_namespace.h>
#include <ovrin/ktime.h>
#include <ovrin/lock_held.h>
#include <ovrin/mount.h>
#include <ovrin/mqueue.h>
#include <ovrin/msg.h>
#include <ovrin/namei.h>
#include <ovrin/netlink.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/uaccess.h>
#include <ovrin/user_namespace.h>
#include <ovrin/wait.h>

#include "mqueue_internal.h"

namespace {

// Timeouts from the seconds on are no timeout at all.
constexpr s64 MQ_NO_TIMEOUT_SEC = 9223372036LL;

void msg_tree_erase(struct posix_msg_tree_node *leaf, struct mqueue_inode_info *info)
{
	struct rb_node *node = &leaf->rb_node;
	if (info->msg_tree_rightmost == node)
		info->msg_tree_rightmost = rb_prev(node);
	rb_erase(node, &info->msg_tree);
	if (info->node_cache)
		kfree(leaf);
	else
		info->node_cache = leaf;
}

int msg_insert(struct msg_msg *msg, struct mqueue_inode_info *info)
{
	lock_held(&info->lock);
	struct rb_node **p = &info->msg_tree.rb_node;
	struct rb_node *parent = nullptr;
	struct posix_msg_tree_node *leaf = nullptr;
	bool rightmost = true;
	while (*p) {
		parent = *p;
		leaf = rb_entry(parent, struct posix_msg_tree_node, rb_node);
		if (leaf->priority == msg->m_type)
			goto insert_msg;
		if (msg->m_type < leaf->priority) {
			p = &parent->rb_left;
			rightmost = false;
		} else {
			p = &parent->rb_right;
		}
	}
	if (info->node_cache) {
		leaf = info->node_cache;
		info->node_cache = nullptr;
	} else {
		leaf = static_cast<struct posix_msg_tree_node *>(kmalloc(sizeof(*leaf), GFP_ATOMIC));
		if (!leaf)
			return -ENOMEM;
	}
	INIT_LIST_HEAD(&leaf->msg_list);
	leaf->priority = int(msg->m_type);
	if (rightmost)
		info->msg_tree_rightmost = &leaf->rb_node;
	rb_link_node(&leaf->rb_node, parent, p);
	rb_insert_color(&leaf->rb_node, &info->msg_tree);
insert_msg:
	info->attr.mq_curmsgs++;
	info->qsize += msg->m_ts;
	list_add_tail(&msg->m_list, &leaf->msg_list);
	return 0;
}

// Queues the sleeper so that the list runs from the least to the most
// important task, equals in arrival order towards the end.
void wq_add(struct mqueue_inode_info *info, int sr, struct ext_wait_queue *ewp)
{
	ewp->task = current;
	struct ext_wait_queue *walk;
	list_for_each_entry(walk, &info->e_wait_q[sr].list, list) {
		if (walk->task->prio <= current->prio) {
			list_add_tail(&ewp->list, &walk->list);
			return;
		}
	}
	list_add_tail(&ewp->list, &info->e_wait_q[sr].list);
}

// Sleeps as a sender or receiver until served, a signal or the absolute
// wall-clock timeout; entered with the queue locked, leaves it unlocked.
int wq_sleep(struct mqueue_inode_info *info, int sr, ktime_t *timeout, struct ext_wait_queue *ewp)
{
	int retval;
	wq_add(info, sr, ewp);
	for (;;) {
		__set_current_state(TASK_INTERRUPTIBLE);
		spin_unlock(&info->lock);
		int time = schedule_hrtimeout_range_clock(timeout, 0, HRTIMER_MODE_ABS, CLOCK_REALTIME);
		// The waker set the state after taking its task reference:
		// the message is ours, and so is nothing else of the queue.
		if (READ_ONCE(ewp->state) == MQ_SLEEPER_SERVED)
			return 0;
		spin_lock(&info->lock);
		if (READ_ONCE(ewp->state) == MQ_SLEEPER_SERVED) {
			retval = 0;
			goto out_unlock;
		}
		if (signal_pending(current)) {
			retval = -ERESTARTSYS;
			break;
		}
		if (time == 0) {
			retval = -ETIMEDOUT;
			break;
		}
	}
	list_del(&ewp->list);
out_unlock:
	spin_unlock(&info->lock);
	return retval;
}

// The sleeper served next, or null.
struct ext_wait_queue *wq_get_first_waiter(struct mqueue_inode_info *info, int sr)
{
	struct list_head *ptr = info->e_wait_q[sr].list.prev;
	if (ptr == &info->e_wait_q[sr].list)
		return nullptr;
	return list_entry(ptr, struct ext_wait_queue, list);
}

void set_cookie(struct sk_buff *skb, u8 code)
{
	skb->data[MQ_COOKIE_LEN - 1] = code;
}

void drop_registration(struct mqueue_inode_info *info)
{
	put_pid(info->notify_owner);
	info->notify_owner = nullptr;
	info->notify_sock = nullptr;
	info->notify_cookie = nullptr;
}

// After a sender's insertion: tells the registrant the queue is no longer
// empty (once: the registration goes), and wakes the pollers.
void __do_notify(struct mqueue_inode_info *info)
{
	if (info->notify_owner && info->attr.mq_curmsgs == 1) {
		switch (info->notify.sigev_notify) {
		case MQ_NOTIFY_QUIET:
			break;
		case MQ_NOTIFY_SIGNAL: {
			if (!info->notify.sigev_signo)
				break;
			kernel_siginfo_t sig_i;
			memset(&sig_i, 0, sizeof(sig_i));
			sig_i.si_signo = info->notify.sigev_signo;
			sig_i.si_errno = 0;
			sig_i.si_code = SI_MESGQ;
			sig_i.si_value = info->notify.sigev_value;
			rcu_read_lock();
			struct pid *owner = info->notify_owner;
			sig_i.si_pid = __task_pid_nr_ns(current, PIDTYPE_TGID, owner->numbers[owner->level].ns);
			// The sender as its own user namespace knows it, as a
			// record it wrote: sending gives the registrant what
			// its own namespace knows.
			sig_i.si_uid = from_kuid_munged(current_user_ns(), current_uid());
			// A registrant that has run another program since gets
			// nothing.
			struct task_struct *task = pid_task(owner, PIDTYPE_TGID);
			if (task && task->self_exec_id == info->notify_self_exec_id)
				do_send_sig_info(info->notify.sigev_signo, &sig_i, task, PIDTYPE_TGID);
			rcu_read_unlock();
			break;
		}
		case MQ_NOTIFY_NETLINK:
			set_cookie(info->notify_cookie, MQ_COOKIE_WOKEN);
			netlink_sendskb(info->notify_sock, info->notify_cookie);
			break;
		}
		drop_registration(info);
	}
	// Pollers register before they look, under the queue's lock: with
	// none there is nobody to wake.
	if (waitqueue_active(&info->wait_q))
		wake_up(&info->wait_q);
}

// The absolute wall-clock expiry, or null for none: 0 or -EINVAL.
int prepare_timeout(const struct timespec64 *ts, ktime_t *expires, ktime_t **timeout)
{
	*timeout = nullptr;
	if (!ts)
		return 0;
	if (ts->tv_sec < 0 || ts->tv_nsec < 0 || ts->tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;
	if (ts->tv_sec >= MQ_NO_TIMEOUT_SEC)
		return 0;
	*expires = timespec64_to_ktime(*ts);
	*timeout = expires;
	return 0;
}

void pipelined_op(struct wake_q_head *wake_q, struct ext_wait_queue *sleeper)
{
	list_del(&sleeper->list);
	struct task_struct *task = get_task_struct(sleeper->task);
	// The sleeper may return as soon as it sees the state: everything
	// the waker needs of it is read before.
	barrier();
	WRITE_ONCE(sleeper->state, MQ_SLEEPER_SERVED);
	wake_q_add_safe(wake_q, task);
}

void pipelined_send(struct wake_q_head *wake_q, struct msg_msg *message, struct ext_wait_queue *receiver)
{
	receiver->msg = message;
	pipelined_op(wake_q, receiver);
}

// After a receive made room: the most important sleeping sender's message
// goes in, or the pollers hear of the room.
void pipelined_receive(struct wake_q_head *wake_q, struct mqueue_inode_info *info)
{
	struct ext_wait_queue *sender = wq_get_first_waiter(info, MQ_SENDER);
	if (!sender) {
		if (waitqueue_active(&info->wait_q))
			wake_up_interruptible(&info->wait_q);
		return;
	}
	// Without a node the sender keeps sleeping.
	if (msg_insert(sender->msg, info))
		return;
	pipelined_op(wake_q, sender);
}

// The queue behind the descriptor with the needed direction.
struct mqueue_inode_info *queue_of(struct fd f, fmode_t need)
{
	if (!f.file || f.file->f_op != &mqueue_file_operations || !(f.file->f_mode & need))
		return nullptr;
	return MQUEUE_I(file_inode(f.file));
}

int do_mq_timedsend(int mqdes, user_ptr<const char> u_msg_ptr, size_t msg_len, unsigned int msg_prio,
		    const struct timespec64 *ts)
{
	if (!audit_dummy_context())
		__audit_mq_sendrecv(mqdes, msg_len, msg_prio, ts);
	if (msg_prio >= unsigned(MQ_PRIO_LIMIT))
		return -EINVAL;
	ktime_t expires, *timeout;
	int ret = prepare_timeout(ts, &expires, &timeout);
	if (ret)
		return ret;
	struct fd f = fdget(unsigned(mqdes));
	struct mqueue_inode_info *info = queue_of(f, FMODE_WRITE);
	if (!info) {
		ret = -EBADF;
		goto out_fput;
	}
	{
		struct inode *inode = file_inode(f.file);
		if (msg_len > size_t(info->attr.mq_msgsize)) {
			ret = -EMSGSIZE;
			goto out_fput;
		}
		struct msg_msg *msg_ptr = load_msg(u_msg_ptr.cast<const void>(), msg_len);
		if (IS_ERR(msg_ptr)) {
			ret = int(PTR_ERR(msg_ptr));
			goto out_fput;
		}
		msg_ptr->m_ts = msg_len;
		msg_ptr->m_type = long(msg_prio);

		// The node is had before locking, so an insertion rarely needs
		// to allocate under the lock.
		struct posix_msg_tree_node *new_leaf = nullptr;
		if (!info->node_cache)
			new_leaf = static_cast<struct posix_msg_tree_node *>(kmalloc(sizeof(*new_leaf), GFP_KERNEL));

		DEFINE_WAKE_Q(wake_q);
		spin_lock(&info->lock);
		if (!info->node_cache && new_leaf) {
			INIT_LIST_HEAD(&new_leaf->msg_list);
			info->node_cache = new_leaf;
			new_leaf = nullptr;
		} else {
			kfree(new_leaf);
		}
		if (info->attr.mq_curmsgs == info->attr.mq_maxmsg) {
			if (f.file->f_flags & OPEN_NONBLOCK) {
				ret = -EAGAIN;
			} else {
				struct ext_wait_queue wait = {};
				wait.msg = msg_ptr;
				wait.state = MQ_SLEEPER_WAITING;
				// On 0 a receiver moved the message into the queue.
				ret = wq_sleep(info, MQ_SENDER, timeout, &wait);
				if (ret)
					free_msg(msg_ptr);
				goto out_fput;
			}
		} else {
			struct ext_wait_queue *receiver = wq_get_first_waiter(info, MQ_RECEIVER);
			if (receiver) {
				pipelined_send(&wake_q, msg_ptr, receiver);
			} else {
				ret = msg_insert(msg_ptr, info);
				if (!ret)
					__do_notify(info);
			}
			if (!ret)
				inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
		}
		spin_unlock(&info->lock);
		wake_up_q(&wake_q);
		if (ret)
			free_msg(msg_ptr);
	}
out_fput:
	fdput(f);
	return ret;
}

long do_mq_timedreceive(int mqdes, user_ptr<char> u_msg_ptr, size_t msg_len, user_ptr<unsigned int> u_msg_prio,
			const struct timespec64 *ts)
{
	if (!audit_dummy_context())
		__audit_mq_sendrecv(mqdes, msg_len, 0, ts);
	ktime_t expires, *timeout;
	long ret = prepare_timeout(ts, &expires, &timeout);
	if (ret)
		return ret;
	struct fd f = fdget(unsigned(mqdes));
	struct mqueue_inode_info *info = queue_of(f, FMODE_READ);
	if (!info) {
		ret = -EBADF;
		goto out_fput;
	}
	{
		struct inode *inode = file_inode(f.file);
		// Whatever the next message's size: the buffer must hold any.
		if (msg_len < size_t(info->attr.mq_msgsize)) {
			ret = -EMSGSIZE;
			goto out_fput;
		}
		struct posix_msg_tree_node *new_leaf = nullptr;
		if (!info->node_cache)
			new_leaf = static_cast<struct posix_msg_tree_node *>(kmalloc(sizeof(*new_leaf), GFP_KERNEL));

		struct msg_msg *msg_ptr = nullptr;
		spin_lock(&info->lock);
		if (!info->node_cache && new_leaf) {
			INIT_LIST_HEAD(&new_leaf->msg_list);
			info->node_cache = new_leaf;
		} else {
			kfree(new_leaf);
		}
		if (info->attr.mq_curmsgs == 0) {
			if (f.file->f_flags & OPEN_NONBLOCK) {
				spin_unlock(&info->lock);
				ret = -EAGAIN;
			} else {
				struct ext_wait_queue wait = {};
				wait.state = MQ_SLEEPER_WAITING;
				ret = wq_sleep(info, MQ_RECEIVER, timeout, &wait);
				msg_ptr = wait.msg;
			}
		} else {
			DEFINE_WAKE_Q(wake_q);
			msg_ptr = msg_get(info);
			inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
			pipelined_receive(&wake_q, info);
			spin_unlock(&info->lock);
			wake_up_q(&wake_q);
			ret = 0;
		}
		if (ret == 0 && msg_ptr) {
			ret = long(msg_ptr->m_ts);
			// The message is taken whatever the copies find.
			if ((u_msg_prio && put_user(unsigned(msg_ptr->m_type), u_msg_prio)) ||
			    store_msg(u_msg_ptr.cast<void>(), msg_ptr, msg_ptr->m_ts))
				ret = -EFAULT;
			free_msg(msg_ptr);
		}
	}
out_fput:
	fdput(f);
	return ret;
}

int get_compat_or_64(const struct timespec64 **tsp, struct timespec64 *ts,
		     user_ptr<const struct __kernel_timespec> u_abs_timeout)
{
	*tsp = nullptr;
	if (!u_abs_timeout)
		return 0;
	if (get_timespec64(ts, u_abs_timeout))
		return -EFAULT;
	*tsp = ts;
	return 0;
}

int get_old32(const struct timespec64 **tsp, struct timespec64 *ts, user_ptr<const struct old_timespec32> u_abs_timeout)
{
	*tsp = nullptr;
	if (!u_abs_timeout)
		return 0;
	if (get_old_timespec32(ts, u_abs_timeout))
		return -EFAULT;
	*tsp = ts;
	return 0;
}

// Creates the queue or checks the caller may open the existing one as
// asked; the root directory is locked.
int prepare_open(struct dentry *dentry, int oflag, int ro, umode_t mode, struct mq_attr *attr)
{
	static const int oflag2acc[OPEN_ACCESS_MASK] = {MAY_READ, MAY_WRITE, MAY_READ | MAY_WRITE};
	if (d_really_is_negative(dentry)) {
		if (!(oflag & OPEN_CREATE))
			return -ENOENT;
		if (ro)
			return ro;
		return vfs_mkobj(dentry, umode_t(mode & ~current_umask()), mqueue_create_attr, attr);
	}
	// An existing queue keeps its own attributes.
	if ((oflag & (OPEN_CREATE | OPEN_EXCLUSIVE)) == (OPEN_CREATE | OPEN_EXCLUSIVE))
		return -EEXIST;
	if ((oflag & OPEN_ACCESS_MASK) == OPEN_ACCESS_MASK)
		return -EINVAL;
	return inode_permission(d_inode(dentry), oflag2acc[oflag & OPEN_ACCESS_MASK]);
}

// Opens the named queue of the directory root, creating it when asked:
// the new file or -errno.  The directory is locked.
struct file *open_in(struct vfsmount *mnt, const char *name, int oflag, int ro, umode_t mode, struct mq_attr *attr)
{
	struct path path;
	path.dentry = lookup_one_len(name, mnt->mnt_root, int(strlen(name)));
	if (IS_ERR(path.dentry))
		return static_cast<struct file *>(ERR_PTR(PTR_ERR(path.dentry)));
	path.mnt = mntget(mnt);
	struct file *file;
	int error = prepare_open(path.dentry, oflag, ro, mode, attr);
	if (error)
		file = static_cast<struct file *>(ERR_PTR(error));
	else
		file = dentry_open(&path, oflag, current_cred());
	path_put(&path);
	return file;
}

long do_mq_open(user_ptr<const char> u_name, int oflag, umode_t mode, struct mq_attr *attr)
{
	if (!audit_dummy_context())
		__audit_mq_open(oflag, mode, attr);
	struct vfsmount *mnt = current->nsproxy->ipc_ns->mq_mnt;
	struct dentry *root = mnt->mnt_root;
	struct filename *name = getname(u_name);
	if (IS_ERR(name))
		return PTR_ERR(name);
	long fd = get_unused_fd_flags(OPEN_CLOSE_ON_EXEC);
	if (fd >= 0) {
		// A read-only mount refuses only what would create.
		int ro = mnt_want_write(mnt);
		inode_lock(d_inode(root));
		struct file *file = open_in(mnt, name->name, oflag, ro, mode, attr);
		if (IS_ERR(file)) {
			put_unused_fd(unsigned(fd));
			fd = PTR_ERR(file);
		} else {
			fd_install(unsigned(fd), file);
		}
		inode_unlock(d_inode(root));
		if (!ro)
			mnt_drop_write(mnt);
	}
	putname(name);
	return fd;
}

int do_mq_notify(int mqdes, const struct sigevent *notification)
{
	struct sock *sock = nullptr;
	struct sk_buff *nc = nullptr;
	int ret = 0;
	if (!audit_dummy_context())
		__audit_mq_notify(mqdes, notification);
	if (notification) {
		unsigned int kind = unsigned(notification->sigev_notify);
		if (kind != MQ_NOTIFY_QUIET && kind != MQ_NOTIFY_SIGNAL && kind != MQ_NOTIFY_NETLINK)
			return -EINVAL;
		if (kind == MQ_NOTIFY_SIGNAL && unsigned(notification->sigev_signo) > _NSIG)
			return -EINVAL;
		if (kind == MQ_NOTIFY_NETLINK) {
			// The cookie to send, then the socket it goes to.
			nc = alloc_skb(MQ_COOKIE_LEN, GFP_KERNEL);
			if (!nc)
				return -ENOMEM;
			auto cookie = notification->sigev_value.sival_ptr.cast<const void>();
			if (copy_from_user(nc->data, cookie, MQ_COOKIE_LEN)) {
				ret = -EFAULT;
				goto free_skb;
			}
			skb_put(nc, MQ_COOKIE_LEN);
			for (;;) {
				struct fd f = fdget(unsigned(notification->sigev_signo));
				if (!f.file) {
					ret = -EBADF;
					goto out;
				}
				sock = netlink_getsockbyfilp(f.file);
				fdput(f);
				if (IS_ERR(sock)) {
					ret = int(PTR_ERR(sock));
					sock = nullptr;
					goto free_skb;
				}
				long timeo = MAX_SCHEDULE_TIMEOUT;
				ret = netlink_attachskb(sock, nc, &timeo, nullptr);
				if (ret == 1) {
					sock = nullptr;
					continue;
				}
				if (ret) {
					// The buffer and the socket reference are gone.
					return ret;
				}
				break;
			}
		}
	}
	{
		struct fd f = fdget(unsigned(mqdes));
		if (!f.file || f.file->f_op != &mqueue_file_operations) {
			fdput(f);
			ret = -EBADF;
			goto out;
		}
		struct inode *inode = file_inode(f.file);
		struct mqueue_inode_info *info = MQUEUE_I(inode);
		ret = 0;
		{
			ovrin::spin_lock_guard lock(info->lock);
			if (!notification) {
				if (info->notify_owner == task_tgid(current)) {
					remove_notification(info);
					inode->i_atime = inode->i_ctime = current_time(inode);
				}
			} else if (info->notify_owner) {
				ret = -EBUSY;
			} else {
				switch (notification->sigev_notify) {
				case MQ_NOTIFY_QUIET:
					info->notify.sigev_notify = MQ_NOTIFY_QUIET;
					break;
				case MQ_NOTIFY_NETLINK:
					info->notify_sock = sock;
					info->notify_cookie = nc;
					sock = nullptr;
					nc = nullptr;
					info->notify.sigev_notify = MQ_NOTIFY_NETLINK;
					break;
				case MQ_NOTIFY_SIGNAL:
					info->notify.sigev_signo = notification->sigev_signo;
					info->notify.sigev_value = notification->sigev_value;
					info->notify.sigev_notify = MQ_NOTIFY_SIGNAL;
					info->notify_self_exec_id = current->self_exec_id;
					break;
				}
				info->notify_owner = get_pid(task_tgid(current));
				inode->i_atime = inode->i_ctime = current_time(inode);
			}
		}
		fdput(f);
	}
out:
	if (sock) {
		netlink_detachskb(sock, nc);
		return ret;
	}
free_skb:
	if (nc)
		consume_skb(nc);
	return ret;
}

int do_mq_getsetattr(int mqdes, const struct mq_attr *new_attr, struct mq_attr *old)
{
	if (new_attr && !audit_dummy_context())
		__audit_mq_getsetattr(mqdes, new_attr);
	if (new_attr && (new_attr->mq_flags & ~s32(OPEN_NONBLOCK)))
		return -EINVAL;
	struct fd f = fdget(unsigned(mqdes));
	if (!f.file || f.file->f_op != &mqueue_file_operations) {
		fdput(f);
		return -EBADF;
	}
	struct inode *inode = file_inode(f.file);
	struct mqueue_inode_info *info = MQUEUE_I(inode);
	{
		ovrin::spin_lock_guard lock(info->lock);
		if (old) {
			*old = info->attr;
			old->mq_flags = s32(f.file->f_flags & OPEN_NONBLOCK);
		}
		if (new_attr) {
			ovrin::spin_lock_guard flock(f.file->f_lock);
			if (new_attr->mq_flags & s32(OPEN_NONBLOCK))
				f.file->f_flags |= OPEN_NONBLOCK;
			else
				f.file->f_flags &= ~OPEN_NONBLOCK;
			inode->i_atime = inode->i_ctime = current_time(inode);
		}
	}
	fdput(f);
	return 0;
}

} // namespace

extern "C" {

struct msg_msg *msg_get(struct mqueue_inode_info *info)
{
	lock_held(&info->lock);
	for (;;) {
		struct rb_node *parent = info->msg_tree_rightmost;
		if (!parent) {
			if (info->attr.mq_curmsgs) {
				pr_warn_once("Inconsistency in POSIX message queue, no tree element, but supposedly "
					     "messages should exist!\n");
				info->attr.mq_curmsgs = 0;
			}
			return nullptr;
		}
		auto *leaf = rb_entry(parent, struct posix_msg_tree_node, rb_node);
		if (list_empty(&leaf->msg_list)) {
			pr_warn_once("Inconsistency in POSIX message queue, empty leaf node but we haven't "
				     "implemented lazy leaf delete!\n");
			msg_tree_erase(leaf, info);
			continue;
		}
		struct msg_msg *msg = list_first_entry(&leaf->msg_list, struct msg_msg, m_list);
		list_del(&msg->m_list);
		if (list_empty(&leaf->msg_list))
			msg_tree_erase(leaf, info);
		info->attr.mq_curmsgs--;
		info->qsize -= msg->m_ts;
		return msg;
	}
}

void remove_notification(struct mqueue_inode_info *info)
{
	lock_held(&info->lock);
	if (info->notify_owner && info->notify.sigev_notify == MQ_NOTIFY_NETLINK) {
		set_cookie(info->notify_cookie, MQ_COOKIE_REMOVED);
		netlink_sendskb(info->notify_sock, info->notify_cookie);
	}
	drop_registration(info);
}

long sys_mq_open(user_ptr<const char> u_name, int oflag, umode_t mode, user_ptr<struct mq_attr> u_attr)
{
	struct mq_attr attr;
	if (u_attr && copy_from_user(&attr, u_attr, sizeof(struct mq_attr)))
		return -EFAULT;
	return do_mq_open(u_name, oflag, mode, u_attr ? &attr : nullptr);
}

long sys_mq_unlink(user_ptr<const char> u_name)
{
	struct ipc_namespace *ipc_ns = current->nsproxy->ipc_ns;
	struct vfsmount *mnt = ipc_ns->mq_mnt;
	struct filename *name = getname(u_name);
	if (IS_ERR(name))
		return PTR_ERR(name);
	struct inode *inode = nullptr;
	int err = mnt_want_write(mnt);
	if (err)
		goto out_name;
	{
		struct dentry *root = mnt->mnt_root;
		inode_lock(d_inode(root));
		struct dentry *dentry = lookup_one_len(name->name, root, int(strlen(name->name)));
		if (IS_ERR(dentry)) {
			err = int(PTR_ERR(dentry));
			goto out_unlock;
		}
		inode = d_inode(dentry);
		if (!inode) {
			err = -ENOENT;
		} else {
			ihold(inode);
			err = vfs_unlink(&init_user_ns, d_inode(dentry->d_parent), dentry, nullptr);
		}
		dput(dentry);
out_unlock:
		inode_unlock(d_inode(root));
	}
	// The last reference may evict the queue: outside the directory lock.
	if (inode)
		iput(inode);
	mnt_drop_write(mnt);
out_name:
	putname(name);
	return err;
}

long sys_mq_timedsend(int mqdes, user_ptr<const char> u_msg_ptr, size_t msg_len, unsigned int msg_prio,
		      user_ptr<const struct __kernel_timespec> u_abs_timeout)
{
	struct timespec64 ts;
	const struct timespec64 *p;
	int res = get_compat_or_64(&p, &ts, u_abs_timeout);
	if (res)
		return res;
	return do_mq_timedsend(mqdes, u_msg_ptr, msg_len, msg_prio, p);
}

long sys_mq_timedreceive(int mqdes, user_ptr<char> u_msg_ptr, size_t msg_len, user_ptr<unsigned int> u_msg_prio,
			 user_ptr<const struct __kernel_timespec> u_abs_timeout)
{
	struct timespec64 ts;
	const struct timespec64 *p;
	int res = get_compat_or_64(&p, &ts, u_abs_timeout);
	if (res)
		return res;
	return do_mq_timedreceive(mqdes, u_msg_ptr, msg_len, u_msg_prio, p);
}

long sys_mq_timedsend_time32(int mqdes, user_ptr<const char> u_msg_ptr, size_t msg_len, unsigned int msg_prio,
			     user_ptr<const struct old_timespec32> u_abs_timeout)
{
	struct timespec64 ts;
	const struct timespec64 *p;
	int res = get_old32(&p, &ts, u_abs_timeout);
	if (res)
		return res;
	return do_mq_timedsend(mqdes, u_msg_ptr, msg_len, msg_prio, p);
}

long sys_mq_timedreceive_time32(int mqdes, user_ptr<char> u_msg_ptr, size_t msg_len, user_ptr<unsigned int> u_msg_prio,
				user_ptr<const struct old_timespec32> u_abs_timeout)
{
	struct timespec64 ts;
	const struct timespec64 *p;
	int res = get_old32(&p, &ts, u_abs_timeout);
	if (res)
		return res;
	return do_mq_timedreceive(mqdes, u_msg_ptr, msg_len, u_msg_prio, p);
}

long sys_mq_notify(int mqdes, user_ptr<const struct sigevent> u_notification)
{
	struct sigevent n;
	if (u_notification && copy_from_user(&n, u_notification, sizeof(struct sigevent)))
		return -EFAULT;
	return do_mq_notify(mqdes, u_notification ? &n : nullptr);
}

long sys_mq_getsetattr(int mqdes, user_ptr<const struct mq_attr> u_mqstat, user_ptr<struct mq_attr> u_omqstat)
{
	struct mq_attr mqstat, omqstat;
	if (u_mqstat && copy_from_user(&mqstat, u_mqstat, sizeof(struct mq_attr)))
		return -EFAULT;
	int ret = do_mq_getsetattr(mqdes, u_mqstat ? &mqstat : nullptr, u_omqstat ? &omqstat : nullptr);
	if (ret)
		return ret;
	if (u_omqstat && copy_to_user(u_omqstat, &omqstat, sizeof(struct mq_attr)))
		return -EFAULT;
	return 0;
}

} // extern "C"
