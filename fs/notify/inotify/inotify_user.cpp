// inotify as programs use it: inotify_init and inotify_init1 make a group
// behind a descriptor, inotify_add_watch and inotify_rm_watch put and take
// inode marks identified by watch descriptors, and the descriptor reads
// the queued records in order.  Instances and watches are counted per
// user (fs.inotify.max_user_instances, max_user_watches); each instance
// queues at most fs.inotify.max_queued_events records.
//
// A read takes a record only once its place in the buffer is writable,
// and puts it back if the copy faults all the same.
#include "inotify.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/namei.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/panic.h>
#include <ovrin/slab.h>
#include <ovrin/sysctl.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/ucount.h>
#include <uapi/ovrin/inotify.h>

extern "C" {
constinit struct kmem_cache *inotify_inode_mark_cachep = nullptr;
constinit int inotify_max_queued_events = 0;
}

namespace {

// The ioctl that reports the bytes queued.
constexpr unsigned int INO_IOC_NREAD = 0x541b;
// One watch costs a mark and two inodes.
constexpr unsigned long INOTIFY_WATCH_COST = 764;

struct inotify_inode_mark *to_i_mark(struct fsnotify_mark *m)
{
	return container_of(m, struct inotify_inode_mark, fsn_mark);
}

// A name's room in a record: its NUL, rounded up to 16.
size_t round_event_name_len(const struct inotify_event_info *event)
{
	return event->name_len ? round_up(size_t(event->name_len) + 1, sizeof(struct inotify_event)) : 0;
}

size_t event_size(struct fsnotify_event *fse)
{
	return sizeof(struct inotify_event) + round_event_name_len(INOTIFY_E(fse));
}

int copy_event_to_user(struct inotify_event_info *event, user_ptr<char> buf)
{
	size_t name_len = round_event_name_len(event);
	struct inotify_event record = {event->wd, event->mask & INO_REPORTED_MASK, event->sync_cookie, u32(name_len)};
	if (copy_to_user(buf, &record, sizeof record))
		return -EFAULT;
	buf += long(sizeof record);
	if (name_len) {
		if (copy_to_user(buf, event->name, size_t(event->name_len)))
			return -EFAULT;
		if (clear_user(buf + event->name_len, name_len - size_t(event->name_len)))
			return -EFAULT;
	}
	return int(sizeof record + name_len);
}

// Moves the first event into buf.  Nothing is taken that cannot be
// delivered: its place is made writable first (not under the queue lock).
ssize_t inotify_take_one(struct fsnotify_group *group, user_ptr<char> buf, size_t count, void *)
{
	struct fsnotify_event *first;
	size_t size = 0;
	{
		ovrin::spin_lock_guard lock(group->notification_lock);
		first = fsnotify_peek_first_event(group);
		if (first)
			size = event_size(first);
	}
	if (!first)
		return 0;
	if (size > count)
		return -EINVAL;
	if (fault_in_user_range(buf, size))
		return -EFAULT;
	struct fsnotify_event *kevent = nullptr;
	{
		ovrin::spin_lock_guard lock(group->notification_lock);
		if (fsnotify_peek_first_event(group) == first && event_size(first) == size)
			kevent = fsnotify_remove_first_event(group);
	}
	// Another reader took it meanwhile: look again.
	if (!kevent)
		return 0;
	int ret = copy_event_to_user(INOTIFY_E(kevent), buf);
	if (ret < 0) {
		fsnotify_requeue_first_event(group, kevent);
		return ret;
	}
	fsnotify_destroy_event(group, kevent);
	return ret;
}

ssize_t inotify_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	return fsnotify_read_queue(file, buf, count, inotify_take_one, nullptr);
}

long inotify_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	if (cmd != INO_IOC_NREAD)
		return -ENOTTY;
	int send_len = fsnotify_queued_bytes(static_cast<struct fsnotify_group *>(file->private_data), event_size);
	return put_user(send_len, user_ptr<int>(arg)) ? -EFAULT : 0;
}

int inotify_release(struct inode *, struct file *file)
{
	fsnotify_destroy_group(static_cast<struct fsnotify_group *>(file->private_data));
	return 0;
}

constinit const struct file_operations inotify_fops = {
	.llseek = noop_llseek,
	.read = inotify_read,
	.poll = fsnotify_poll_queue,
	.unlocked_ioctl = inotify_ioctl,
	.release = inotify_release,
	.fasync = fsnotify_fasync,
	.show_fdinfo = inotify_show_fdinfo,
};

// The mark a descriptor names, with a reference, or NULL.
struct inotify_inode_mark *inotify_idr_find(struct fsnotify_group *group, int wd)
{
	struct inotify_group_private_data *data = &group->inotify_data;
	ovrin::spin_lock_guard lock(data->idr_lock);
	struct inotify_inode_mark *i_mark =
		static_cast<struct inotify_inode_mark *>(idr_find(&data->idr, unsigned(wd)));
	if (i_mark)
		fsnotify_get_mark(&i_mark->fsn_mark);
	return i_mark;
}

void inotify_remove_from_idr(struct fsnotify_group *group, struct inotify_inode_mark *i_mark)
{
	struct inotify_group_private_data *data = &group->inotify_data;
	bool drop = false;
	{
		ovrin::spin_lock_guard lock(data->idr_lock);
		int wd = i_mark->wd;
		if (wd == -1) {
			WARN_ONCE(1, "%s: i_mark=%p i_mark->wd=%d i_mark->group=%p\n", __func__,
				  static_cast<void *>(i_mark), i_mark->wd, static_cast<void *>(i_mark->fsn_mark.group));
			return;
		}
		struct inotify_inode_mark *found =
			static_cast<struct inotify_inode_mark *>(idr_find(&data->idr, unsigned(wd)));
		if (!found || found != i_mark) {
			WARN_ONCE(1,
				  "%s: i_mark=%p i_mark->wd=%d i_mark->group=%p found_i_mark=%p found_i_mark->wd=%d "
				  "found_i_mark->group=%p\n",
				  __func__, static_cast<void *>(i_mark), i_mark->wd,
				  static_cast<void *>(i_mark->fsn_mark.group), static_cast<void *>(found),
				  found ? found->wd : 0, found ? static_cast<void *>(found->fsn_mark.group) : nullptr);
			i_mark->wd = -1;
			return;
		}
		// The table's reference and the one this lookup takes.
		fsnotify_get_mark(&found->fsn_mark);
		BUG_ON(refcount_read(&i_mark->fsn_mark.refcnt) < 2);
		idr_remove(&data->idr, unsigned(wd));
		i_mark->wd = -1;
		drop = true;
	}
	if (drop) {
		fsnotify_put_mark(&i_mark->fsn_mark);
		fsnotify_put_mark(&i_mark->fsn_mark);
	}
}

u32 inotify_arg_to_mask(struct inode *inode, u32 arg)
{
	u32 mask = FSN_UNMOUNT | (arg & INO_ALL_EVENTS);
	if (S_ISDIR(inode->i_mode))
		mask |= FSN_EVENT_ON_CHILD;
	return mask;
}

unsigned int inotify_arg_to_flags(u32 arg)
{
	unsigned int flags = 0;
	if (arg & INO_EXCL_UNLINK)
		flags |= FSN_MARK_EXCL_UNLINK;
	if (arg & INO_ONESHOT)
		flags |= FSN_MARK_IN_ONESHOT;
	return flags;
}

int inotify_update_existing_watch(struct fsnotify_group *group, struct inode *inode, u32 arg)
{
	struct fsnotify_mark *fsn_mark = fsnotify_find_mark(&inode->i_fsnotify_marks, group);
	if (!fsn_mark)
		return -ENOENT;
	if (arg & INO_MASK_CREATE) {
		fsnotify_put_mark(fsn_mark);
		return -EEXIST;
	}
	u32 old_mask, new_mask;
	{
		ovrin::spin_lock_guard lock(fsn_mark->lock);
		old_mask = fsn_mark->mask;
		if (!(arg & INO_MASK_ADD)) {
			fsn_mark->mask = 0;
			fsn_mark->flags &= ~(FSN_MARK_EXCL_UNLINK | FSN_MARK_IN_ONESHOT);
		}
		fsn_mark->mask |= inotify_arg_to_mask(inode, arg);
		fsn_mark->flags |= inotify_arg_to_flags(arg);
		new_mask = fsn_mark->mask;
	}
	if (old_mask != new_mask) {
		// Lost bits, or gained some the inode does not yet want.
		bool dropped = old_mask & ~new_mask;
		bool do_inode = new_mask & ~inode->i_fsnotify_mask;
		if (dropped || do_inode)
			fsnotify_recalc_mask(inode->i_fsnotify_marks);
	}
	int ret = to_i_mark(fsn_mark)->wd;
	fsnotify_put_mark(fsn_mark);
	return ret;
}

int inotify_new_watch(struct fsnotify_group *group, struct inode *inode, u32 arg)
{
	struct inotify_group_private_data *data = &group->inotify_data;
	struct inotify_inode_mark *tmp_i_mark =
		static_cast<struct inotify_inode_mark *>(kmem_cache_alloc(inotify_inode_mark_cachep, GFP_KERNEL));
	if (unlikely(!tmp_i_mark))
		return -ENOMEM;
	fsnotify_init_mark(&tmp_i_mark->fsn_mark, group);
	tmp_i_mark->fsn_mark.mask = inotify_arg_to_mask(inode, arg);
	tmp_i_mark->fsn_mark.flags = inotify_arg_to_flags(arg);
	tmp_i_mark->wd = -1;

	int ret;
	{
		ovrin::spin_lock_guard lock(data->idr_lock);
		ret = idr_alloc_cyclic(&data->idr, tmp_i_mark, 1, 0, GFP_NOWAIT);
		if (ret >= 0) {
			tmp_i_mark->wd = ret;
			// The table's reference.
			fsnotify_get_mark(&tmp_i_mark->fsn_mark);
		}
	}
	if (ret < 0)
		goto out;

	if (!inc_ucount(data->ucounts->ns, data->ucounts->uid, UCOUNT_INOTIFY_WATCHES)) {
		inotify_remove_from_idr(group, tmp_i_mark);
		ret = -ENOSPC;
		goto out;
	}

	ret = fsnotify_add_mark_locked(&tmp_i_mark->fsn_mark, &inode->i_fsnotify_marks, FSNOTIFY_OBJ_TYPE_INODE, 0,
				       nullptr);
	if (ret) {
		// The mark never came alive, so no removal gives the watch
		// back: this does.
		inotify_remove_from_idr(group, tmp_i_mark);
		dec_ucount(data->ucounts, UCOUNT_INOTIFY_WATCHES);
		goto out;
	}
	ret = tmp_i_mark->wd;
out:
	fsnotify_put_mark(&tmp_i_mark->fsn_mark);
	return ret;
}

int inotify_update_watch(struct fsnotify_group *group, struct inode *inode, u32 arg)
{
	fsnotify_group_lock(group);
	int ret = inotify_update_existing_watch(group, inode, arg);
	if (ret == -ENOENT)
		ret = inotify_new_watch(group, inode, arg);
	fsnotify_group_unlock(group);
	return ret;
}

struct fsnotify_group *inotify_new_group(unsigned int max_events)
{
	struct fsnotify_group *group = fsnotify_alloc_group(&inotify_fsnotify_ops, FSN_GROUP_USER);
	if (IS_ERR(group))
		return group;
	struct inotify_event_info *oevent =
		static_cast<struct inotify_event_info *>(kmalloc(sizeof *oevent, GFP_KERNEL));
	if (unlikely(!oevent)) {
		fsnotify_destroy_group(group);
		return static_cast<struct fsnotify_group *>(ERR_PTR(-ENOMEM));
	}
	fsnotify_init_event(&oevent->fse);
	oevent->mask = FSN_Q_OVERFLOW;
	oevent->wd = -1;
	oevent->sync_cookie = 0;
	oevent->name_len = 0;
	group->overflow_event = &oevent->fse;
	group->max_events = max_events;
	group->priority = 0;
	spin_lock_init(&group->inotify_data.idr_lock);
	idr_init(&group->inotify_data.idr);
	group->inotify_data.ucounts = inc_ucount(current_cred()->user_ns, current_euid(), UCOUNT_INOTIFY_INSTANCES);
	if (!group->inotify_data.ucounts) {
		fsnotify_destroy_group(group);
		return static_cast<struct fsnotify_group *>(ERR_PTR(-EMFILE));
	}
	return group;
}

long do_inotify_init(int flags)
{
	if (flags & ~(INO_CLOEXEC | INO_NONBLOCK))
		return -EINVAL;
	struct fsnotify_group *group = inotify_new_group(unsigned(inotify_max_queued_events));
	if (IS_ERR(group))
		return PTR_ERR(group);
	int ret = anon_inode_getfd("inotify", &inotify_fops, group, O_RDONLY | flags);
	if (ret < 0)
		fsnotify_destroy_group(group);
	return ret;
}

// The path a watch is asked for, looked up and checked: 0 or -errno.
int inotify_find_inode(user_ptr<const char> dirname, struct path *path, unsigned int flags, u64 mask)
{
	int error = user_path_at(AT_FDCWD, dirname, flags, path);
	if (error)
		return error;
	error = inode_permission(path->dentry->d_inode, MAY_READ);
	if (!error)
		error = security_path_notify(path, mask, FSNOTIFY_OBJ_TYPE_INODE);
	if (error)
		path_put(path);
	return error;
}

constinit int sysctl_zero = 0;

constinit struct ctl_table inotify_table[] = {
	{.procname = "max_user_instances",
	 .data = &init_user_ns.ucount_max[UCOUNT_INOTIFY_INSTANCES],
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = &sysctl_zero},
	{.procname = "max_user_watches",
	 .data = &init_user_ns.ucount_max[UCOUNT_INOTIFY_WATCHES],
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = &sysctl_zero},
	{.procname = "max_queued_events",
	 .data = &inotify_max_queued_events,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = &sysctl_zero},
	{},
};

} // namespace

extern "C" int __init inotify_user_setup(void)
{
	unsigned long watches_max = ((totalram_pages() - totalhigh_pages()) / 100 << PAGE_SHIFT) / INOTIFY_WATCH_COST;
	watches_max = watches_max < 8192 ? 8192 : watches_max > 1048576 ? 1048576 : watches_max;
	inotify_inode_mark_cachep =
		kmem_cache_create("inotify_inode_mark", sizeof(struct inotify_inode_mark), 0, 0, nullptr);
	if (!inotify_inode_mark_cachep)
		panic("no cache for file notification");
	inotify_max_queued_events = 16384;
	init_user_ns.ucount_max[UCOUNT_INOTIFY_INSTANCES] = 128;
	init_user_ns.ucount_max[UCOUNT_INOTIFY_WATCHES] = int(watches_max);
	register_sysctl("fs/inotify", inotify_table);
	return 0;
}

fs_initcall(inotify_user_setup);

extern "C" {

void inotify_ignored_and_remove_idr(struct fsnotify_mark *fsn_mark, struct fsnotify_group *group)
{
	// The removal record, then the descriptor and the watch go.
	inotify_handle_inode_event(fsn_mark, FSN_ERROR, nullptr, nullptr, nullptr, 0);
	inotify_remove_from_idr(group, to_i_mark(fsn_mark));
	dec_ucount(group->inotify_data.ucounts, UCOUNT_INOTIFY_WATCHES);
}

u32 inotify_mark_user_mask(struct fsnotify_mark *fsn_mark)
{
	u32 mask = fsn_mark->mask & INO_ALL_EVENTS;
	if (fsn_mark->flags & FSN_MARK_EXCL_UNLINK)
		mask |= INO_EXCL_UNLINK;
	if (fsn_mark->flags & FSN_MARK_IN_ONESHOT)
		mask |= INO_ONESHOT;
	return mask;
}

long sys_inotify_init1(int flags)
{
	return do_inotify_init(flags);
}

long sys_inotify_init(void)
{
	return do_inotify_init(0);
}

long sys_inotify_add_watch(int fd, user_ptr<const char> pathname, u32 mask)
{
	if (unlikely(!(mask & INO_VALID_MASK)) || unlikely(mask & ~INO_VALID_MASK))
		return -EINVAL;
	struct fd f = fdget(unsigned(fd));
	if (unlikely(!f.file))
		return -EBADF;
	int ret = -EINVAL;
	if ((mask & INO_MASK_ADD) && (mask & INO_MASK_CREATE))
		goto fput_and_out;
	if (unlikely(f.file->f_op != &inotify_fops))
		goto fput_and_out;
	{
		unsigned int flags = 0;
		if (!(mask & INO_DONT_FOLLOW))
			flags |= WALK_FOLLOW;
		if (mask & INO_ONLYDIR)
			flags |= WALK_DIRECTORY;
		struct path path;
		ret = inotify_find_inode(pathname, &path, flags, mask & INO_ALL_EVENTS);
		if (ret)
			goto fput_and_out;
		struct fsnotify_group *group = static_cast<struct fsnotify_group *>(f.file->private_data);
		ret = inotify_update_watch(group, path.dentry->d_inode, mask);
		path_put(&path);
	}
fput_and_out:
	fdput(f);
	return ret;
}

long sys_inotify_rm_watch(int fd, s32 wd)
{
	struct fd f = fdget(unsigned(fd));
	if (unlikely(!f.file))
		return -EBADF;
	long ret = -EINVAL;
	if (f.file->f_op == &inotify_fops) {
		struct fsnotify_group *group = static_cast<struct fsnotify_group *>(f.file->private_data);
		struct inotify_inode_mark *i_mark = inotify_idr_find(group, wd);
		if (i_mark) {
			ret = 0;
			fsnotify_destroy_mark(&i_mark->fsn_mark, group);
			fsnotify_put_mark(&i_mark->fsn_mark);
		}
	}
	fdput(f);
	return ret;
}

} // extern "C"
