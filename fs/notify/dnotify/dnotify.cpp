// Directory notification: a process asks through file control for a
// signal when entries of a directory it has open are accessed, modified,
// created, deleted, renamed or have their attributes changed.  Every
// request belongs to one system-wide group; each watched directory has
// one mark of it, carrying one request per (descriptor table, open file).
// A request goes after its first signal unless it is multi-shot, and when
// the file is closed through the table that made it.
#include "../fsnotify.h"

#include <ovrin/dnotify.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify_backend.h>
#include <ovrin/init.h>
#include <ovrin/panic.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sysctl.h>

namespace {

// The request flags of the command.
constexpr unsigned long DNF_ACCESS = 0x00000001;
constexpr unsigned long DNF_MODIFY = 0x00000002;
constexpr unsigned long DNF_CREATE = 0x00000004;
constexpr unsigned long DNF_DELETE = 0x00000008;
constexpr unsigned long DNF_RENAME = 0x00000010;
constexpr unsigned long DNF_ATTRIB = 0x00000020;
constexpr unsigned long DNF_MULTISHOT = 0x80000000;

// The band a signal carries.
constexpr int DN_BAND = 3;

// One request: who asked, through which descriptor, for what.
struct dnotify_struct {
	struct dnotify_struct *dn_next;
	u32 dn_mask;
	int dn_fd;
	struct file *dn_filp;
	void *dn_owner;
};

struct dnotify_mark {
	struct fsnotify_mark fsn_mark;
	struct dnotify_struct *dn;
};

constinit struct fsnotify_group *dnotify_group = nullptr;
constinit struct kmem_cache *dnotify_struct_cache = nullptr;
constinit struct kmem_cache *dnotify_mark_cache = nullptr;
constinit int dir_notify_enable = 1;

struct dnotify_mark *to_dn_mark(struct fsnotify_mark *m)
{
	return container_of(m, struct dnotify_mark, fsn_mark);
}

// The mark's mask from its requests (mark lock held); the inode's mask
// recomputed when it changed.
void dnotify_recalc_inode_mask(struct fsnotify_mark *fsn_mark)
{
	struct dnotify_mark *dn_mark = to_dn_mark(fsn_mark);
	u32 new_mask = FSN_EVENT_ON_CHILD;
	for (struct dnotify_struct *dn = dn_mark->dn; dn; dn = dn->dn_next)
		new_mask |= dn->dn_mask & ~FSN_DN_MULTISHOT;
	if (fsn_mark->mask == new_mask)
		return;
	fsn_mark->mask = new_mask;
	fsnotify_recalc_mask(fsn_mark->connector);
}

int dnotify_handle_event(struct fsnotify_mark *inode_mark, u32 mask, struct inode *, struct inode *dir,
			 const struct qstr *, u32)
{
	// Only what is reported on a directory matters.
	if (!dir && !(mask & FSN_ISDIR))
		return 0;
	struct dnotify_mark *dn_mark = to_dn_mark(inode_mark);
	mask &= ~FSN_EVENT_ON_CHILD;
	ovrin::spin_lock_guard lock(inode_mark->lock);
	struct dnotify_struct **prev = &dn_mark->dn;
	struct dnotify_struct *dn;
	while ((dn = *prev) != nullptr) {
		if (!(dn->dn_mask & mask)) {
			prev = &dn->dn_next;
			continue;
		}
		send_sigio(&dn->dn_filp->f_owner, dn->dn_fd, DN_BAND);
		if (dn->dn_mask & FSN_DN_MULTISHOT) {
			prev = &dn->dn_next;
		} else {
			*prev = dn->dn_next;
			kmem_cache_free(dnotify_struct_cache, dn);
			dnotify_recalc_inode_mask(inode_mark);
		}
	}
	return 0;
}

void dnotify_free_mark(struct fsnotify_mark *fsn_mark)
{
	struct dnotify_mark *dn_mark = to_dn_mark(fsn_mark);
	BUG_ON(dn_mark->dn);
	kmem_cache_free(dnotify_mark_cache, dn_mark);
}

constinit const struct fsnotify_ops dnotify_fsnotify_ops = {
	.handle_inode_event = dnotify_handle_event,
	.free_mark = dnotify_free_mark,
};

u32 convert_arg(unsigned long arg)
{
	u32 new_mask = FSN_EVENT_ON_CHILD;
	if (arg & DNF_MULTISHOT)
		new_mask |= FSN_DN_MULTISHOT;
	if (arg & DNF_DELETE)
		new_mask |= FSN_DELETE | FSN_MOVED_FROM;
	if (arg & DNF_MODIFY)
		new_mask |= FSN_MODIFY;
	if (arg & DNF_ACCESS)
		new_mask |= FSN_ACCESS;
	if (arg & DNF_ATTRIB)
		new_mask |= FSN_ATTRIB;
	if (arg & DNF_RENAME)
		new_mask |= FSN_RENAME;
	if (arg & DNF_CREATE)
		new_mask |= FSN_CREATE | FSN_MOVED_TO;
	return new_mask;
}

// Merges into the table's request for the file when there is one (mark
// lock held): 0, or -EEXIST when dn is not needed.
int attach_dn(struct dnotify_struct *dn, struct dnotify_mark *dn_mark, void *id, int fd, struct file *filp, u32 mask)
{
	for (struct dnotify_struct *odn = dn_mark->dn; odn; odn = odn->dn_next) {
		if (odn->dn_owner == id && odn->dn_filp == filp) {
			odn->dn_fd = fd;
			odn->dn_mask |= mask;
			return -EEXIST;
		}
	}
	dn->dn_mask = mask;
	dn->dn_fd = fd;
	dn->dn_filp = filp;
	dn->dn_owner = id;
	dn->dn_next = dn_mark->dn;
	dn_mark->dn = dn;
	return 0;
}

constinit struct ctl_table dnotify_sysctls[] = {
	{.procname = "dir-notify-enable",
	 .data = &dir_notify_enable,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec},
	{},
};

int __init dnotify_init(void)
{
	dnotify_struct_cache =
		kmem_cache_create("dnotify_struct", sizeof(struct dnotify_struct), 0, SLAB_PANIC, nullptr);
	dnotify_mark_cache = kmem_cache_create("dnotify_mark", sizeof(struct dnotify_mark), 0, SLAB_PANIC, nullptr);
	dnotify_group = fsnotify_alloc_group(&dnotify_fsnotify_ops, 0);
	if (IS_ERR(dnotify_group))
		panic("unable to allocate fsnotify group for dnotify\n");
	register_sysctl("fs", dnotify_sysctls);
	return 0;
}

} // namespace

device_initcall(dnotify_init);

extern "C" void dnotify_flush(struct file *filp, void *id)
{
	struct inode *inode = file_inode(filp);
	if (!S_ISDIR(inode->i_mode) || !dnotify_group)
		return;
	struct fsnotify_mark *fsn_mark = fsnotify_find_mark(&inode->i_fsnotify_marks, dnotify_group);
	if (!fsn_mark)
		return;
	struct dnotify_mark *dn_mark = to_dn_mark(fsn_mark);
	bool free = false;
	fsnotify_group_lock(dnotify_group);
	{
		ovrin::spin_lock_guard lock(fsn_mark->lock);
		for (struct dnotify_struct **prev = &dn_mark->dn; *prev; prev = &(*prev)->dn_next) {
			struct dnotify_struct *dn = *prev;
			if (dn->dn_owner == id && dn->dn_filp == filp) {
				*prev = dn->dn_next;
				kmem_cache_free(dnotify_struct_cache, dn);
				dnotify_recalc_inode_mask(fsn_mark);
				break;
			}
		}
	}
	// The last request gone: so is the mark.
	if (!dn_mark->dn) {
		fsnotify_detach_mark(fsn_mark);
		free = true;
	}
	fsnotify_group_unlock(dnotify_group);
	if (free)
		fsnotify_free_mark(fsn_mark);
	fsnotify_put_mark(fsn_mark);
}

extern "C" int fcntl_dirnotify(int fd, struct file *filp, unsigned long arg)
{
	if (!dir_notify_enable)
		return -EINVAL;
	void *id = current->files;
	// Nothing asked for: the table's request for the file goes.
	if (!(arg & ~DNF_MULTISHOT)) {
		dnotify_flush(filp, id);
		return 0;
	}
	struct inode *inode = file_inode(filp);
	if (!S_ISDIR(inode->i_mode))
		return -ENOTDIR;
	u32 mask = convert_arg(arg);
	int error = security_path_notify(&filp->f_path, mask, FSNOTIFY_OBJ_TYPE_INODE);
	if (error)
		return error;

	struct dnotify_struct *dn =
		static_cast<struct dnotify_struct *>(kmem_cache_alloc(dnotify_struct_cache, GFP_KERNEL));
	if (!dn)
		return -ENOMEM;
	struct dnotify_mark *new_dn_mark =
		static_cast<struct dnotify_mark *>(kmem_cache_alloc(dnotify_mark_cache, GFP_KERNEL));
	if (!new_dn_mark) {
		kmem_cache_free(dnotify_struct_cache, dn);
		return -ENOMEM;
	}
	fsnotify_init_mark(&new_dn_mark->fsn_mark, dnotify_group);
	new_dn_mark->fsn_mark.mask = mask;
	new_dn_mark->dn = nullptr;

	struct fsnotify_mark *fsn_mark;
	bool destroy = false;
	fsnotify_group_lock(dnotify_group);
	fsn_mark = fsnotify_find_mark(&inode->i_fsnotify_marks, dnotify_group);
	if (!fsn_mark) {
		fsn_mark = &new_dn_mark->fsn_mark;
		error = fsnotify_add_mark_locked(fsn_mark, &inode->i_fsnotify_marks, FSNOTIFY_OBJ_TYPE_INODE, 0,
						 nullptr);
		if (error) {
			fsnotify_group_unlock(dnotify_group);
			fsnotify_put_mark(fsn_mark);
			kmem_cache_free(dnotify_struct_cache, dn);
			return error;
		}
	}
	struct dnotify_mark *dn_mark = to_dn_mark(fsn_mark);

	// A close that ran meanwhile has flushed already: leave nothing.
	rcu_read_lock();
	struct file *f = task_lookup_fd_rcu(current, unsigned(fd));
	rcu_read_unlock();
	if (f != filp) {
		if (dn_mark == new_dn_mark && !dn_mark->dn) {
			fsnotify_detach_mark(fsn_mark);
			destroy = true;
		}
		error = 0;
		goto out;
	}

	__f_setown(filp, task_pid(current), PIDTYPE_TGID, 0);
	{
		ovrin::spin_lock_guard lock(fsn_mark->lock);
		if (!attach_dn(dn, dn_mark, id, fd, filp, mask))
			dn = nullptr;
		dnotify_recalc_inode_mask(fsn_mark);
	}
	error = 0;
out:
	fsnotify_group_unlock(dnotify_group);
	if (destroy)
		fsnotify_free_mark(fsn_mark);
	// The lookup's reference on a mark found, and the new mark's own
	// (the group's list holds it if it was attached).
	if (dn_mark != new_dn_mark)
		fsnotify_put_mark(fsn_mark);
	fsnotify_put_mark(&new_dn_mark->fsn_mark);
	if (dn)
		kmem_cache_free(dnotify_struct_cache, dn);
	return error;
}
