// Secure computing's user notification: the listener file a supervisor
// receives blocked calls through, answers them on, and sends descriptors
// into the blocked tasks with.  The blocked side is in seccomp.cpp.
#include "seccomp_internal.h"

#include <asm/unistd.h>
#include <ovrin/anon_inodes.h>
#include <ovrin/audit.h>
#include <ovrin/completion.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/filter.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/ptrace.h>
#include <ovrin/random.h>
#include <ovrin/refcount.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seccomp.h>
#include <ovrin/semaphore.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>
#include <ovrin/wait.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/seccomp.h>

namespace {

// Detaches the notification record: every call still waiting gets
// -ENOSYS.
void notify_detach(struct seccomp_filter *filter)
{
	if (!filter)
		return;
	ovrin::mutex_guard lock(filter->notify_lock);
	if (!filter->notif)
		return;
	struct seccomp_knotif *knotif;
	list_for_each_entry(knotif, &filter->notif->notifications, list) {
		if (knotif->state == SECCOMP_NOTIFY_REPLIED)
			continue;
		knotif->state = SECCOMP_NOTIFY_REPLIED;
		knotif->error = -ENOSYS;
		knotif->val = 0;
		complete(&knotif->ready);
	}
	kfree(filter->notif);
	filter->notif = nullptr;
}

int notify_release(struct inode *, struct file *file)
{
	// Null for a listener whose filter was refused.
	auto *filter = static_cast<struct seccomp_filter *>(file->private_data);
	notify_detach(filter);
	seccomp_put_filter(filter);
	return 0;
}

struct seccomp_knotif *find_notification(struct seccomp_filter *filter, u64 id)
{
	struct seccomp_knotif *cur;
	list_for_each_entry(cur, &filter->notif->notifications, list) {
		if (cur->id == id)
			return cur;
	}
	return nullptr;
}

long notify_recv(struct seccomp_filter *filter, user_ptr<void> buf)
{
	struct seccomp_notif unotif;
	// The record must come in zeroed, so that it can grow.
	long ret = check_zeroed_user(buf, sizeof unotif);
	if (ret < 0)
		return ret;
	if (!ret)
		return -EINVAL;
	unotif = {};
	ret = down_interruptible(&filter->notif->request);
	if (ret < 0)
		return ret;
	struct seccomp_knotif *knotif = nullptr;
	{
		ovrin::mutex_guard lock(filter->notify_lock);
		struct seccomp_knotif *cur;
		list_for_each_entry(cur, &filter->notif->notifications, list) {
			if (cur->state == SECCOMP_NOTIFY_INIT) {
				knotif = cur;
				break;
			}
		}
		if (!knotif)
			return -ENOENT;
		unotif.id = knotif->id;
		unotif.pid = u32(task_pid_vnr(knotif->task));
		unotif.data = *knotif->data;
		knotif->state = SECCOMP_NOTIFY_SENT;
		__wake_up(&filter->wqh, TASK_NORMAL, 0, reinterpret_cast<void *>(uintptr_t(EPOLLOUT | EPOLLWRNORM)));
	}
	if (copy_to_user(buf, &unotif, sizeof unotif)) {
		ret = -EFAULT;
		// Not received after all: the next receive gets it again.
		ovrin::mutex_guard lock(filter->notify_lock);
		knotif = find_notification(filter, unotif.id);
		if (knotif) {
			knotif->state = SECCOMP_NOTIFY_INIT;
			up(&filter->notif->request);
		}
	}
	return ret;
}

long notify_send(struct seccomp_filter *filter, user_ptr<void> buf)
{
	struct seccomp_notif_resp resp = {};
	if (copy_from_user(&resp, buf, sizeof resp))
		return -EFAULT;
	if (resp.flags & ~SECCOMP_USER_NOTIF_FLAG_CONTINUE)
		return -EINVAL;
	if ((resp.flags & SECCOMP_USER_NOTIF_FLAG_CONTINUE) && (resp.error || resp.val))
		return -EINVAL;
	long ret = mutex_lock_interruptible(&filter->notify_lock);
	if (ret < 0)
		return ret;
	struct seccomp_knotif *knotif = find_notification(filter, resp.id);
	if (!knotif) {
		ret = -ENOENT;
	} else if (knotif->state != SECCOMP_NOTIFY_SENT) {
		// One answer per call.
		ret = -EINPROGRESS;
	} else {
		knotif->state = SECCOMP_NOTIFY_REPLIED;
		knotif->error = resp.error;
		knotif->val = long(resp.val);
		knotif->flags = resp.flags;
		complete(&knotif->ready);
	}
	mutex_unlock(&filter->notify_lock);
	return ret;
}

long notify_id_valid(struct seccomp_filter *filter, user_ptr<void> buf)
{
	u64 id;
	if (copy_from_user(&id, buf, sizeof id))
		return -EFAULT;
	long ret = mutex_lock_interruptible(&filter->notify_lock);
	if (ret < 0)
		return ret;
	struct seccomp_knotif *knotif = find_notification(filter, id);
	ret = knotif && knotif->state == SECCOMP_NOTIFY_SENT ? 0 : -ENOENT;
	mutex_unlock(&filter->notify_lock);
	return ret;
}

long notify_addfd(struct seccomp_filter *filter, user_ptr<void> buf, unsigned int size)
{
	struct seccomp_notif_addfd addfd;
	if (size < sizeof addfd || size >= 4096)
		return -EINVAL;
	int err = copy_struct_from_user(&addfd, sizeof addfd, buf, size);
	if (err)
		return err;
	if (addfd.newfd_flags & ~O_CLOEXEC)
		return -EINVAL;
	if (addfd.flags & ~SECCOMP_ADDFD_FLAG_SETFD)
		return -EINVAL;
	if (addfd.newfd && !(addfd.flags & SECCOMP_ADDFD_FLAG_SETFD))
		return -EINVAL;

	struct seccomp_kaddfd kaddfd = {};
	kaddfd.file = fget(addfd.srcfd);
	if (!kaddfd.file)
		return -EBADF;
	kaddfd.flags = addfd.newfd_flags;
	kaddfd.fd = (addfd.flags & SECCOMP_ADDFD_FLAG_SETFD) ? int(addfd.newfd) : -1;
	init_completion(&kaddfd.completion);

	long ret = mutex_lock_interruptible(&filter->notify_lock);
	if (ret < 0)
		goto out;
	{
		struct seccomp_knotif *knotif = find_notification(filter, addfd.id);
		if (!knotif) {
			ret = -ENOENT;
			goto out_unlock;
		}
		if (knotif->state != SECCOMP_NOTIFY_SENT) {
			ret = -EINPROGRESS;
			goto out_unlock;
		}
		list_add(&kaddfd.list, &knotif->addfd);
		complete(&knotif->ready);
	}
	mutex_unlock(&filter->notify_lock);
	ret = wait_for_completion_interruptible(&kaddfd.completion);
	if (ret == 0) {
		ret = kaddfd.ret;
		goto out;
	}
	mutex_lock(&filter->notify_lock);
	// Handled while we were being interrupted: the answer stands.
	if (list_empty(&kaddfd.list))
		ret = kaddfd.ret;
	else
		list_del(&kaddfd.list);
out_unlock:
	mutex_unlock(&filter->notify_lock);
out:
	fput(kaddfd.file);
	return ret;
}

long notify_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *filter = static_cast<struct seccomp_filter *>(file->private_data);
	user_ptr<void> buf(arg);
	switch (cmd) {
	case SECCOMP_IOCTL_NOTIF_RECV:
		return notify_recv(filter, buf);
	case SECCOMP_IOCTL_NOTIF_SEND:
		return notify_send(filter, buf);
	case SECCOMP_IOCTL_NOTIF_ID_VALID:
	case _IOR(SECCOMP_IOC_MAGIC, 2, __u64):
		return notify_id_valid(filter, buf);
	}
	// Descriptor injection is extensible: any size the record may grow to.
	if ((cmd & 0xffff) == (SECCOMP_IOCTL_NOTIF_ADDFD & 0xffff))
		return notify_addfd(filter, buf, _IOC_SIZE(cmd));
	return -EINVAL;
}

__poll_t notify_poll(struct file *file, struct poll_table_struct *poll_tab)
{
	auto *filter = static_cast<struct seccomp_filter *>(file->private_data);
	__poll_t ret = 0;
	poll_wait(file, &filter->wqh, poll_tab);
	if (mutex_lock_interruptible(&filter->notify_lock) < 0)
		return EPOLLERR;
	struct seccomp_knotif *cur;
	list_for_each_entry(cur, &filter->notif->notifications, list) {
		if (cur->state == SECCOMP_NOTIFY_INIT)
			ret |= EPOLLIN | EPOLLRDNORM;
		if (cur->state == SECCOMP_NOTIFY_SENT)
			ret |= EPOLLOUT | EPOLLWRNORM;
		if ((ret & EPOLLIN) && (ret & EPOLLOUT))
			break;
	}
	mutex_unlock(&filter->notify_lock);
	if (refcount_read(&filter->users) == 0)
		ret |= EPOLLHUP;
	return ret;
}

constinit const struct file_operations seccomp_notify_ops = {
	.poll = notify_poll,
	.unlocked_ioctl = notify_ioctl,
	.release = notify_release,
};

} // namespace

extern "C" {

struct file *seccomp_init_listener(struct seccomp_filter *filter)
{
	auto *notif = static_cast<struct notification *>(kzalloc(sizeof(struct notification), GFP_KERNEL));
	if (!notif)
		return static_cast<struct file *>(ERR_PTR(-ENOMEM));
	sema_init(&notif->request, 0);
	notif->next_id = get_random_u64();
	INIT_LIST_HEAD(&notif->notifications);
	filter->notif = notif;
	struct file *ret = anon_inode_getfile("seccomp notify", &seccomp_notify_ops, filter, O_RDWR);
	if (IS_ERR(ret)) {
		kfree(notif);
		filter->notif = nullptr;
		return ret;
	}
	// The file's reference.
	refcount_inc(&filter->refs);
	return ret;
}

} // extern "C"
