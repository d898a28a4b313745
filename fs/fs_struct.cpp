// Each task's root and working directory (changed inside the record's
// sequence count, so lock-free walks notice), shared or copied between
// tasks; and file-system pins, which let unmounting tell a kernel user
// of a mount to let go.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/irqflags.h>
#include <ovrin/mount.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/slab.h>

#include "mount_internal.h"

extern "C" {
constinit struct fs_struct init_fs = {
	.users = 1,
	.lock = __SPIN_LOCK_UNLOCKED(init_fs.lock),
	.seq = SEQCNT_ZERO(init_fs.seq),
	.umask = 0022,
	.in_exec = 0,
	.root = {},
	.pwd = {},
};
constinit struct kmem_cache *fs_cachep = nullptr;
}

namespace {

void replace_path(struct fs_struct *fs, struct path *field, const struct path *path)
{
	struct path old = *field;
	path_get(path);
	{
		ovrin::spin_lock_guard lock(fs->lock);
		write_seqcount_begin(&fs->seq);
		*field = *path;
		write_seqcount_end(&fs->seq);
	}
	if (old.dentry)
		path_put(&old);
}

bool path_equal(const struct path *a, const struct path *b)
{
	return a->mnt == b->mnt && a->dentry == b->dentry;
}

// Moves the task's root and working directory off old_root; returns how
// many references on old_root that gave up.
int chroot_task_refs(struct task_struct *p, const struct path *old_root, const struct path *new_root)
{
	int count = 0;
	ovrin::spin_lock_guard task(p->alloc_lock);
	struct fs_struct *fs = p->fs;
	if (!fs)
		return 0;
	ovrin::spin_lock_guard lock(fs->lock);
	write_seqcount_begin(&fs->seq);
	if (path_equal(&fs->root, old_root)) {
		path_get(new_root);
		fs->root = *new_root;
		count++;
	}
	if (path_equal(&fs->pwd, old_root)) {
		path_get(new_root);
		fs->pwd = *new_root;
		count++;
	}
	write_seqcount_end(&fs->seq);
	return count;
}

} // namespace

extern "C" struct fs_struct *current_fs(void)
{
	return current->fs;
}

extern "C" int current_umask(void)
{
	return current_fs()->umask;
}

extern "C" void set_fs_root(struct fs_struct *fs, const struct path *path)
{
	replace_path(fs, &fs->root, path);
}

extern "C" void set_fs_pwd(struct fs_struct *fs, const struct path *path)
{
	replace_path(fs, &fs->pwd, path);
}

extern "C" void get_fs_root(struct fs_struct *fs, struct path *root)
{
	ovrin::spin_lock_guard lock(fs->lock);
	*root = fs->root;
	path_get(root);
}

extern "C" void get_fs_pwd(struct fs_struct *fs, struct path *pwd)
{
	ovrin::spin_lock_guard lock(fs->lock);
	*pwd = fs->pwd;
	path_get(pwd);
}

extern "C" void chroot_fs_refs(const struct path *old_root, const struct path *new_root)
{
	int count = 0;
	{
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		// The boot task is on no list of processes.
		count += chroot_task_refs(&init_task, old_root, new_root);
		struct task_struct *g, *p;
		for_each_process(g) {
			for_each_thread(g, p)
				count += chroot_task_refs(p, old_root, new_root);
		}
	}
	while (count--)
		path_put(old_root);
}

extern "C" struct fs_struct *copy_fs_struct(struct fs_struct *old)
{
	auto *fs = static_cast<struct fs_struct *>(kmem_cache_alloc(fs_cachep, GFP_KERNEL));
	if (!fs)
		return nullptr;
	fs->users = 1;
	fs->in_exec = 0;
	spin_lock_init(&fs->lock);
	fs->seq.sequence = 0;
	fs->umask = old->umask;
	ovrin::spin_lock_guard lock(old->lock);
	fs->root = old->root;
	path_get(&fs->root);
	fs->pwd = old->pwd;
	path_get(&fs->pwd);
	return fs;
}

extern "C" void free_fs_struct(struct fs_struct *fs)
{
	path_put(&fs->root);
	path_put(&fs->pwd);
	// The boot task's record is not the cache's.
	if (fs != &init_fs)
		kmem_cache_free(fs_cachep, fs);
}

extern "C" void exit_fs(struct task_struct *tsk)
{
	struct fs_struct *fs = tsk->fs;
	if (!fs)
		return;
	bool kill;
	{
		ovrin::spin_lock_guard task(tsk->alloc_lock);
		ovrin::spin_lock_guard lock(fs->lock);
		tsk->fs = nullptr;
		kill = !--fs->users;
	}
	if (kill)
		free_fs_struct(fs);
}

extern "C" int unshare_fs_struct(void)
{
	struct fs_struct *fs = current->fs;
	struct fs_struct *new_fs = copy_fs_struct(fs);
	if (!new_fs)
		return -ENOMEM;
	bool kill;
	{
		ovrin::spin_lock_guard task(current->alloc_lock);
		ovrin::spin_lock_guard lock(fs->lock);
		kill = !--fs->users;
		current->fs = new_fs;
	}
	if (kill)
		free_fs_struct(fs);
	return 0;
}

extern "C" void pin_remove(struct fs_pin *pin)
{
	hlist_del_init(&pin->m_list);
	hlist_del_init(&pin->s_list);
	ovrin::irq_save_guard irq;
	pin->done = 1;
	wake_up_all(&pin->wait);
}

extern "C" void pin_insert(struct fs_pin *pin, struct vfsmount *m)
{
	hlist_add_head(&pin->s_list, &m->mnt_sb->s_pins);
	hlist_add_head(&pin->m_list, &real_mount(m)->mnt_pins);
}

extern "C" void pin_kill(struct fs_pin *p)
{
	if (!p)
		return;
	local_irq_disable();
	if (likely(!p->done)) {
		p->done = -1;
		local_irq_enable();
		p->kill(p);
		return;
	}
	if (p->done > 0) {
		local_irq_enable();
		return;
	}
	// Another caller is killing it: wait until its owner removed it.
	struct wait_queue_entry wait;
	init_wait_entry(&wait, 0);
	__add_wait_queue(&p->wait, &wait);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		local_irq_enable();
		schedule();
		local_irq_disable();
		if (likely(list_empty(&wait.entry)))
			break;
		if (p->done > 0)
			break;
	}
	if (!list_empty(&wait.entry))
		list_del_init(&wait.entry);
	__set_current_state(TASK_RUNNING);
	local_irq_enable();
}

extern "C" void mnt_pin_kill(struct vfsmount *m)
{
	struct mount *mnt = real_mount(m);
	while (!hlist_empty(&mnt->mnt_pins))
		pin_kill(hlist_entry(mnt->mnt_pins.first, struct fs_pin, m_list));
}

extern "C" void group_pin_kill(struct hlist_head *p)
{
	while (!hlist_empty(p))
		pin_kill(hlist_entry(p->first, struct fs_pin, s_list));
}
