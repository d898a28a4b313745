// Superblocks: one per mounted file-system instance.  They are found or
// made from mount contexts (shared per type, per key, or always new),
// held by active references (mounts) and passive ones (walkers), torn
// down in a fixed order at the last active reference, and reclaimed from
// through their own shrinker.
#include "dcache_internal.h"

#include <ovrin/backing-dev.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fsnotify_backend.h>
#include <ovrin/idr.h>
#include <ovrin/mount.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>
#include <ovrin/wait.h>

extern "C" {
constinit LIST_HEAD(super_blocks);
}

namespace {

constinit DEFINE_IDA(unnamed_dev_ida);
constinit const struct super_operations default_op = {};

unsigned long super_cache_count(struct shrinker *shrink, struct shrink_control *sc)
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);
	if (!(sb->s_flags & SBF_BORN))
		return 0;
	unsigned long total = 0;
	if (sb->s_op->nr_cached_objects)
		total = static_cast<unsigned long>(sb->s_op->nr_cached_objects(sb, sc));
	total += static_cast<unsigned long>(sb->s_nr_dentry_unused);
	total += static_cast<unsigned long>(sb->s_nr_inodes_unused);
	if (!total)
		return SHRINK_EMPTY;
	unsigned long pressure = static_cast<unsigned long>(sysctl_vfs_cache_pressure);
	return (total / 100) * pressure + ((total % 100) * pressure) / 100;
}

// A share of nr for part out of total, in the divide-then-multiply form.
unsigned long share(unsigned long nr, unsigned long part, unsigned long total)
{
	return (nr / total) * part + ((nr % total) * part) / total;
}

unsigned long super_cache_scan(struct shrinker *shrink, struct shrink_control *sc)
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);
	if (!(sc->gfp_mask & __GFP_FS))
		return SHRINK_STOP;
	if (!trylock_super(sb))
		return SHRINK_STOP;
	unsigned long fs_objects = 0;
	if (sb->s_op->nr_cached_objects)
		fs_objects = static_cast<unsigned long>(sb->s_op->nr_cached_objects(sb, sc));
	unsigned long inodes = static_cast<unsigned long>(sb->s_nr_inodes_unused);
	unsigned long dentries = static_cast<unsigned long>(sb->s_nr_dentry_unused);
	unsigned long total = dentries + inodes + fs_objects + 1;
	if (!total)
		total = 1;
	unsigned long nr = sc->nr_to_scan;
	unsigned long dentry_share = share(nr, dentries, total);
	unsigned long inode_share = share(nr, inodes, total);
	fs_objects = share(nr, fs_objects, total);

	sc->nr_to_scan = dentry_share + 1;
	unsigned long freed = static_cast<unsigned long>(prune_dcache_sb(sb, sc->nr_to_scan));
	sc->nr_to_scan = inode_share + 1;
	freed += static_cast<unsigned long>(prune_icache_sb(sb, sc));
	if (fs_objects) {
		sc->nr_to_scan = fs_objects + 1;
		freed += static_cast<unsigned long>(sb->s_op->free_cached_objects(sb, sc));
	}
	up_read(&sb->s_umount);
	return freed;
}

__cold void destroy_unused_super(struct super_block *s)
{
	if (!s)
		return;
	up_write(&s->s_umount);
	security_sb_free(s);
	put_user_ns(s->s_user_ns);
	kfree(s->s_subtype);
	free_prealloced_shrinker(&s->s_shrink);
	sb_free_writers(s);
	kfree(s);
}

struct super_block *alloc_super(struct file_system_type *type, int flags, struct user_namespace *user_ns)
{
	auto *s = static_cast<struct super_block *>(kzalloc(sizeof(struct super_block), GFP_USER));
	if (!s)
		return nullptr;
	INIT_LIST_HEAD(&s->s_mounts);
	if (sb_init_writers(s)) {
		kfree(s);
		return nullptr;
	}
	s->s_user_ns = get_user_ns(user_ns);
	init_rwsem(&s->s_umount);
	down_write(&s->s_umount);
	if (security_sb_alloc(s)) {
		// No module state to free: the modules free their own on failure.
		up_write(&s->s_umount);
		put_user_ns(s->s_user_ns);
		sb_free_writers(s);
		kfree(s);
		return nullptr;
	}
	s->s_bdi = &noop_backing_dev_info;
	s->s_flags = unsigned(flags);
	if (s->s_user_ns != &init_user_ns)
		s->s_iflags |= SBI_NODEV;
	INIT_HLIST_NODE(&s->s_instances);
	INIT_HLIST_HEAD(&s->s_roots);
	INIT_HLIST_HEAD(&s->s_pins);
	INIT_LIST_HEAD(&s->s_inodes);
	spin_lock_init(&s->s_inode_wblist_lock);
	INIT_LIST_HEAD(&s->s_inodes_wb);
	mutex_init(&s->s_sync_lock);
	INIT_LIST_HEAD(&s->s_dentry_lru);
	INIT_LIST_HEAD(&s->s_inode_lru);
	INIT_LIST_HEAD(&s->s_list);
	mutex_init(&s->s_vfs_rename_mutex);
	s->s_count = 1;
	atomic_set(&s->s_active, 1);
	s->s_maxbytes = 0x7fffffff;
	s->s_op = &default_op;
	s->s_time_gran = 1000000000;
	s->s_time_min = TIME64_MIN;
	s->s_time_max = TIME64_MAX;
	s->s_shrink.seeks = DEFAULT_SEEKS;
	s->s_shrink.scan_objects = super_cache_scan;
	s->s_shrink.count_objects = super_cache_count;
	s->s_shrink.batch = 1024;
	s->s_shrink.flags = SHRINKER_NUMA_AWARE | SHRINKER_MEMCG_AWARE;
	if (prealloc_shrinker(&s->s_shrink)) {
		destroy_unused_super(s);
		return nullptr;
	}
	(void)type;
	return s;
}

void destroy_super_work(struct work_struct *work)
{
	struct super_block *s = container_of(work, struct super_block, destroy_work);
	sb_free_writers(s);
	kfree(s);
}

void destroy_super_rcu(struct callback_head *head)
{
	struct super_block *s = container_of(head, struct super_block, rcu);
	INIT_WORK(&s->destroy_work, destroy_super_work);
	schedule_work(&s->destroy_work);
}

void __put_super(struct super_block *s)
{
	if (--s->s_count)
		return;
	list_del_init(&s->s_list);
	WARN_ON(!list_empty(&s->s_mounts));
	security_sb_free(s);
	put_user_ns(s->s_user_ns);
	kfree(s->s_subtype);
	call_rcu(&s->rcu, destroy_super_rcu);
}

void put_super(struct super_block *sb)
{
	__put_super(sb);
}

bool grab_super(struct super_block *s)
{
	s->s_count++;
	down_write(&s->s_umount);
	if ((s->s_flags & SBF_BORN) && atomic_inc_not_zero(&s->s_active)) {
		put_super(s);
		return true;
	}
	up_write(&s->s_umount);
	put_super(s);
	return false;
}

void publish(struct super_block *s, struct file_system_type *type)
{
	s->s_type = type;
	strscpy(s->s_id, type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &type->fs_supers);
	get_filesystem(type);
	register_shrinker_prepared(&s->s_shrink);
}

// The live superblock of the type that test accepts, referenced and
// locked; an error when another user namespace owns it; null when there
// is none, or (*retry set) when it died while being grabbed.
template <class Test>
struct super_block *match_super(struct file_system_type *type, struct user_namespace *user_ns, Test test, bool *retry)
{
	*retry = false;
	struct super_block *old;
	hlist_for_each_entry(old, &type->fs_supers, s_instances) {
		if (!test(old))
			continue;
		if (user_ns != old->s_user_ns)
			return static_cast<struct super_block *>(ERR_PTR(-EBUSY));
		if (!grab_super(old)) {
			*retry = true;
			return nullptr;
		}
		return old;
	}
	return nullptr;
}

int test_single_super(struct super_block *, struct fs_context *)
{
	return 1;
}

int test_keyed_super(struct super_block *sb, struct fs_context *fc)
{
	return sb->s_fs_info == fc->s_fs_info;
}

int compare_single(struct super_block *, void *)
{
	return 1;
}

} // namespace

extern "C" struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
				       int (*set)(struct super_block *, struct fs_context *))
{
	struct super_block *s = nullptr;
	struct user_namespace *user_ns = fc->global ? &init_user_ns : fc->user_ns;
	if (user_ns != &init_user_ns && !(fc->fs_type->fs_flags & FSTYPE_USERNS_MOUNT)) {
		errorfc(fc, "VFS: Mounting from non-initial user namespace is not allowed");
		return static_cast<struct super_block *>(ERR_PTR(-EPERM));
	}
retry:
	if (test) {
		bool again;
		struct super_block *old = match_super(
			fc->fs_type, user_ns, [&](struct super_block *sb) { return test(sb, fc); }, &again);
		if (again)
			goto retry;
		if (old) {
			destroy_unused_super(s);
			return old;
		}
	}
	if (!s) {
		s = alloc_super(fc->fs_type, int(fc->sb_flags), user_ns);
		if (!s)
			return static_cast<struct super_block *>(ERR_PTR(-ENOMEM));
		goto retry;
	}
	s->s_fs_info = fc->s_fs_info;
	int err = set(s, fc);
	if (err) {
		s->s_fs_info = nullptr;
		destroy_unused_super(s);
		return static_cast<struct super_block *>(ERR_PTR(err));
	}
	fc->s_fs_info = nullptr;
	s->s_iflags |= fc->s_iflags;
	publish(s, fc->fs_type);
	return s;
}

extern "C" struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
				    int (*set)(struct super_block *, void *), int flags, void *data)
{
	struct user_namespace *user_ns = current_cred()->user_ns;
	struct super_block *s = nullptr;
	if (flags & int(SBF_SUBMOUNT))
		user_ns = &init_user_ns;
retry:
	if (test) {
		bool again;
		struct super_block *old = match_super(
			type, user_ns, [&](struct super_block *sb) { return test(sb, data); }, &again);
		if (again)
			goto retry;
		if (old) {
			destroy_unused_super(s);
			return old;
		}
	}
	if (!s) {
		s = alloc_super(type, flags & ~int(SBF_SUBMOUNT), user_ns);
		if (!s)
			return static_cast<struct super_block *>(ERR_PTR(-ENOMEM));
		goto retry;
	}
	int err = set(s, data);
	if (err) {
		destroy_unused_super(s);
		return static_cast<struct super_block *>(ERR_PTR(err));
	}
	publish(s, type);
	return s;
}

extern "C" int vfs_get_super(struct fs_context *fc, enum vfs_get_super_keying keying,
			     int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	int (*test)(struct super_block *, struct fs_context *);
	switch (keying) {
	case vfs_get_single_super:
	case vfs_get_single_reconf_super:
		test = test_single_super;
		break;
	case vfs_get_keyed_super:
		test = test_keyed_super;
		break;
	case vfs_get_independent_super:
		test = nullptr;
		break;
	default:
		BUG();
	}
	struct super_block *sb = sget_fc(fc, test, set_anon_super_fc);
	if (IS_ERR(sb))
		return int(PTR_ERR(sb));
	if (!sb->s_root) {
		int err = fill_super(sb, fc);
		if (err) {
			deactivate_locked_super(sb);
			return err;
		}
		sb->s_flags |= SBF_ACTIVE;
		fc->root = dget(sb->s_root);
	} else {
		fc->root = dget(sb->s_root);
		if (keying == vfs_get_single_reconf_super) {
			int err = reconfigure_super(fc);
			if (err < 0) {
				dput(fc->root);
				fc->root = nullptr;
				deactivate_locked_super(sb);
				return err;
			}
		}
	}
	return 0;
}

extern "C" int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_independent_super, fill_super);
}

extern "C" int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_single_super, fill_super);
}

extern "C" int get_tree_single_reconf(struct fs_context *fc,
				      int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_single_reconf_super, fill_super);
}

extern "C" int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc),
			      void *key)
{
	fc->s_fs_info = key;
	return vfs_get_super(fc, vfs_get_keyed_super, fill_super);
}

extern "C" struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
				      int (*fill_super)(struct super_block *, void *, int))
{
	struct super_block *s = sget(fs_type, nullptr, set_anon_super, flags, nullptr);
	if (IS_ERR(s))
		return reinterpret_cast<struct dentry *>(s);
	int error = fill_super(s, data, (flags & int(SBF_SILENT)) ? 1 : 0);
	if (error) {
		deactivate_locked_super(s);
		return static_cast<struct dentry *>(ERR_PTR(error));
	}
	s->s_flags |= SBF_ACTIVE;
	return dget(s->s_root);
}

extern "C" int reconfigure_single(struct super_block *s, int flags, void *data)
{
	struct fs_context *fc = fs_context_for_reconfigure(s->s_root, unsigned(flags), SBF_REMOUNT_MASK);
	if (IS_ERR(fc))
		return int(PTR_ERR(fc));
	int ret = parse_monolithic_mount_data(fc, data);
	if (ret >= 0)
		ret = reconfigure_super(fc);
	put_fs_context(fc);
	return ret;
}

extern "C" struct dentry *mount_single(struct file_system_type *fs_type, int flags, void *data,
				       int (*fill_super)(struct super_block *, void *, int))
{
	struct super_block *s = sget(fs_type, compare_single, set_anon_super, flags, nullptr);
	if (IS_ERR(s))
		return reinterpret_cast<struct dentry *>(s);
	int error;
	if (!s->s_root) {
		error = fill_super(s, data, (flags & int(SBF_SILENT)) ? 1 : 0);
		if (!error)
			s->s_flags |= SBF_ACTIVE;
	} else {
		error = reconfigure_single(s, flags, data);
	}
	if (unlikely(error)) {
		deactivate_locked_super(s);
		return static_cast<struct dentry *>(ERR_PTR(error));
	}
	return dget(s->s_root);
}

extern "C" int vfs_get_tree(struct fs_context *fc)
{
	if (fc->root)
		return -EBUSY;
	int error = fc->ops->get_tree(fc);
	if (error < 0)
		return error;
	if (!fc->root) {
		pr_err("Filesystem %s get_tree() didn't set fc->root\n", fc->fs_type->name);
		BUG();
	}
	struct super_block *sb = fc->root->d_sb;
	error = security_sb_set_mnt_opts(sb, fc->security, 0, nullptr);
	if (unlikely(error)) {
		fc_drop_locked(fc);
		return error;
	}
	sb->s_flags |= SBF_BORN;
	WARN(sb->s_maxbytes < 0, "%s set sb->s_maxbytes to negative value (%lld)\n", fc->fs_type->name,
	     static_cast<long long>(sb->s_maxbytes));
	return 0;
}

extern "C" void deactivate_locked_super(struct super_block *s)
{
	struct file_system_type *fs = s->s_type;
	if (atomic_dec_and_test(&s->s_active)) {
		unregister_shrinker(&s->s_shrink);
		fs->kill_sb(s);
		put_filesystem(fs);
		put_super(s);
	} else {
		up_write(&s->s_umount);
	}
}

extern "C" void deactivate_super(struct super_block *s)
{
	if (atomic_add_unless(&s->s_active, -1, 1))
		return;
	down_write(&s->s_umount);
	deactivate_locked_super(s);
}

extern "C" void generic_shutdown_super(struct super_block *sb)
{
	const struct super_operations *sop = sb->s_op;
	if (sb->s_root) {
		shrink_dcache_for_umount(sb);
		sb->s_flags &= ~SBF_ACTIVE;
		evict_inodes(sb);
		fsnotify_sb_delete(sb);
		if (sop->put_super)
			sop->put_super(sb);
		if (!list_empty(&sb->s_inodes))
			printk("VFS: Busy inodes after unmount of %s. Self-destruct in 5 seconds.  Have a nice "
			       "day...\n",
			       sb->s_id);
	}
	hlist_del_init(&sb->s_instances);
	up_write(&sb->s_umount);
	if (sb->s_dio_done_wq) {
		destroy_workqueue(sb->s_dio_done_wq);
		sb->s_dio_done_wq = nullptr;
	}
	if (sb->s_bdi != &noop_backing_dev_info) {
		if (sb->s_iflags & SBI_PERSB_BDI)
			bdi_unregister(sb->s_bdi);
		bdi_put(sb->s_bdi);
		sb->s_bdi = &noop_backing_dev_info;
	}
}

extern "C" int get_anon_bdev(dev_t *p)
{
	int dev = ida_alloc_range(&unnamed_dev_ida, 1, (1 << 20) - 1, GFP_ATOMIC);
	if (dev == -ENOSPC)
		dev = -EMFILE;
	if (dev < 0)
		return dev;
	*p = dev_t(dev);
	return 0;
}

extern "C" void free_anon_bdev(dev_t dev)
{
	ida_free(&unnamed_dev_ida, dev & 0xfffff);
}

extern "C" int set_anon_super(struct super_block *s, void *)
{
	return get_anon_bdev(&s->s_dev);
}

extern "C" int set_anon_super_fc(struct super_block *sb, struct fs_context *)
{
	return set_anon_super(sb, nullptr);
}

extern "C" void kill_anon_super(struct super_block *sb)
{
	dev_t dev = sb->s_dev;
	generic_shutdown_super(sb);
	free_anon_bdev(dev);
}

extern "C" void kill_litter_super(struct super_block *sb)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

extern "C" bool trylock_super(struct super_block *sb)
{
	if (down_read_trylock(&sb->s_umount)) {
		if (!hlist_unhashed(&sb->s_instances) && sb->s_root && (sb->s_flags & SBF_BORN))
			return true;
		up_read(&sb->s_umount);
	}
	return false;
}

namespace {

// Calls f on sb under a read lock if it is born; the walker's passive
// reference on the previous superblock goes only now, so the walk can
// step on from it.
void visit_super(struct super_block *sb, struct super_block **prev, void (*f)(struct super_block *, void *), void *arg)
{
	sb->s_count++;
	down_read(&sb->s_umount);
	if (sb->s_root && (sb->s_flags & SBF_BORN))
		f(sb, arg);
	up_read(&sb->s_umount);
	if (*prev)
		__put_super(*prev);
	*prev = sb;
}

} // namespace

extern "C" void iterate_supers(void (*f)(struct super_block *, void *), void *arg)
{
	struct super_block *sb, *p = nullptr;
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (!hlist_unhashed(&sb->s_instances))
			visit_super(sb, &p, f, arg);
	}
	if (p)
		__put_super(p);
}

extern "C" void __iterate_supers(void (*f)(struct super_block *))
{
	struct super_block *sb, *p = nullptr;
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances))
			continue;
		sb->s_count++;
		f(sb);
		if (p)
			__put_super(p);
		p = sb;
	}
	if (p)
		__put_super(p);
}

extern "C" void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *), void *arg)
{
	struct super_block *sb, *p = nullptr;
	hlist_for_each_entry(sb, &type->fs_supers, s_instances)
		visit_super(sb, &p, f, arg);
	if (p)
		__put_super(p);
}

namespace {

void lock_super(struct super_block *sb, bool excl)
{
	if (excl)
		down_write(&sb->s_umount);
	else
		down_read(&sb->s_umount);
}

void unlock_super(struct super_block *sb, bool excl)
{
	if (excl)
		up_write(&sb->s_umount);
	else
		up_read(&sb->s_umount);
}

// The first live superblock a test picks, referenced and locked (shared,
// or with excl exclusive), or null.  One that dies while its lock is
// awaited sends the search back to the start of the list.
template <typename Match>
struct super_block *get_live_super(Match match, bool excl = false)
{
rescan:
	struct super_block *sb;
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances) || !match(sb))
			continue;
		sb->s_count++;
		lock_super(sb, excl);
		if (sb->s_root && (sb->s_flags & SBF_BORN))
			return sb;
		unlock_super(sb, excl);
		__put_super(sb);
		goto rescan;
	}
	return nullptr;
}

// The device's live superblock once it is not frozen: a frozen one is let
// go, waited for and looked up again.
__cold struct super_block *get_thawed_super(struct block_device *bdev, bool excl)
{
	if (!bdev)
		return nullptr;
	for (;;) {
		struct super_block *sb =
			get_live_super([bdev](struct super_block *s) { return s->s_bdev == bdev; }, excl);
		if (!sb || sb->s_writers.frozen == SB_UNFROZEN)
			return sb;
		unlock_super(sb, excl);
		wait_event(sb->s_writers.wait_unfrozen, sb->s_writers.frozen == SB_UNFROZEN);
		put_super(sb);
	}
}

} // namespace

extern "C" struct super_block *user_get_super(dev_t dev)
{
	return get_live_super([dev](struct super_block *sb) { return sb->s_dev == dev; });
}

// The live superblock mounted on a device, referenced and read-locked,
// or null.
extern "C" struct super_block *get_super(struct block_device *bdev)
{
	if (!bdev)
		return nullptr;
	return get_live_super([bdev](struct super_block *sb) { return sb->s_bdev == bdev; });
}

extern "C" __cold struct super_block *get_super_thawed(struct block_device *bdev)
{
	return get_thawed_super(bdev, false);
}

extern "C" __cold struct super_block *get_super_exclusive_thawed(struct block_device *bdev)
{
	return get_thawed_super(bdev, true);
}

// The superblock mounted on a device with an active reference and no
// lock held, or null.
extern "C" struct super_block *get_active_super(struct block_device *bdev)
{
	if (!bdev)
		return nullptr;
restart:
	struct super_block *sb;
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances) || sb->s_bdev != bdev)
			continue;
		if (grab_super(sb)) {
			up_write(&sb->s_umount);
			return sb;
		}
		goto restart;
	}
	return nullptr;
}

extern "C" void drop_super(struct super_block *sb)
{
	up_read(&sb->s_umount);
	put_super(sb);
}

extern "C" void drop_super_exclusive(struct super_block *sb)
{
	up_write(&sb->s_umount);
	put_super(sb);
}

extern "C" bool mount_capable(struct fs_context *fc)
{
	if (!(fc->fs_type->fs_flags & FSTYPE_USERNS_MOUNT))
		return capable(CAP_SYS_ADMIN);
	return ns_capable(fc->user_ns, CAP_SYS_ADMIN);
}
