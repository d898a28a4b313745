// File namespace core benchmarks on the test file system: a lock-free
// dentry lookup that hits, an inode-cache lookup that hits, and a whole
// mount and unmount of the test file system, and whole path walks: of
// cached components, through a mount and back up by "..", and through a
// symbolic link.
#include "bench.h"

#include "../unit/fs/mounted_tfs.h"
#include "../../fs/mount_internal.h"

#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>

OVTEST(bench, d_lookup_rcu_hit)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	struct dentry *dir = tfs::walk(mnt->mnt_root, "dir");
	struct dentry *file = tfs::walk(dir, "file");
	struct qstr name = QSTR_INIT("file", 4);
	name.hash = full_name_hash(dir, "file", 4);
	constexpr unsigned int LOOKUPS = 1024;
	unsigned long found = 0;
	ovbench_start();
	for (unsigned int i = 0; i < LOOKUPS; i++) {
		unsigned int seq;
		struct dentry *d = __d_lookup_rcu(dir, &name, &seq);
		found += d && !read_seqcount_retry(&d->d_seq, seq);
	}
	ovbench_stop("vfs.d_lookup_rcu_hit", LOOKUPS, "lookup");
	ovbench_keep(found);
	dput(file);
	dput(dir);
	mntput(mnt);
	flush_work(&delayed_mntput_work);
}

OVTEST(bench, iget_locked_hit)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	struct inode *held = tfs::get_inode(mnt->mnt_sb, tfs::find(3));
	constexpr unsigned int LOOKUPS = 1024;
	unsigned long found = 0;
	ovbench_start();
	for (unsigned int i = 0; i < LOOKUPS; i++) {
		struct inode *inode = iget_locked(mnt->mnt_sb, 3);
		found += inode == held;
		iput(inode);
	}
	ovbench_stop("vfs.iget_locked_hit", LOOKUPS, "lookup");
	ovbench_keep(found);
	iput(held);
	mntput(mnt);
	flush_work(&delayed_mntput_work);
}

OVTEST(bench, mount_and_unmount)
{
	tfs::registered reg;
	constexpr unsigned int ROUNDS = 64;
	unsigned long ok = 0;
	ovbench_start();
	for (unsigned int i = 0; i < ROUNDS; i++) {
		struct vfsmount *mnt = tfs::mount();
		ok += !IS_ERR(mnt);
		mntput(mnt);
		flush_work(&delayed_mntput_work);
	}
	ovbench_stop("vfs.mount_unmount", ROUNDS, "mount");
	ovbench_keep(ok);
}

// A walk of five cached components ("./dir/sub/../file"), from the root
// of a mount given as the walk's root, with the result's references.
OVTEST(bench, path_walk_five_cached_components)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	struct path warm;
	BUG_ON(vfs_path_lookup(mnt->mnt_root, mnt, "./dir/sub/../file", 0, &warm));
	constexpr unsigned int WALKS = 256;
	unsigned long found = 0;
	ovbench_start();
	for (unsigned int i = 0; i < WALKS; i++) {
		struct path p;
		if (!vfs_path_lookup(mnt->mnt_root, mnt, "./dir/sub/../file", 0, &p)) {
			found += p.dentry == warm.dentry;
			path_put(&p);
		}
	}
	ovbench_stop("vfs.path_walk_5_cached", WALKS, "walk");
	ovbench_keep(found);
	path_put(&warm);
	mntput(mnt);
	flush_work(&delayed_mntput_work);
}

namespace {

// Walks name from the task's root (tfs mounted there, a second tfs on
// "/dir/sub") WALKS times and records the figure; every walk must end on
// the dentry the first one found.
void bench_walk(const char *figure, const char *name, unsigned int flags)
{
	tfs::mounted m;
	struct vfsmount *inner = tfs::mount();
	struct path at = m.at(m.sub);
	BUG_ON(graft_mount(mntget(inner), &at));
	struct path warm;
	BUG_ON(kern_path(name, flags, &warm));
	constexpr unsigned int WALKS = 256;
	unsigned long found = 0;
	ovbench_start();
	for (unsigned int i = 0; i < WALKS; i++) {
		struct path p;
		if (!kern_path(name, flags, &p)) {
			found += p.dentry == warm.dentry;
			path_put(&p);
		}
	}
	ovbench_stop(figure, WALKS, "walk");
	BUG_ON(found != WALKS);
	ovbench_keep(found);
	path_put(&warm);
	mntput(inner);
}

} // namespace

// Down into the mount on "sub", a ".." inside it, a ".." out of its root
// to the mount point's parent, and the file there.
OVTEST(bench, path_walk_mount_and_dotdot)
{
	bench_walk("vfs.path_walk_mount_dotdot", "/dir/sub/dir/../../file", 0);
}

// "/link" followed to "dir/file".
OVTEST(bench, path_walk_symlink)
{
	bench_walk("vfs.path_walk_symlink", "/link", WALK_FOLLOW);
}
