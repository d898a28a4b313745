// The dentry cache on the test file system: inline and external names,
// parallel lookups of one name, exchanges, the one-dentry rule of
// directories, deletes and mount marks, and the subtree walk's restart
// after a rename.
#include "ovtest.h"
#include "tfs.h"
#include "../kernel/actors.h"
#include "../../../fs/dcache_internal.h"
#include "../../../fs/mount_internal.h"

#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/wait.h>

namespace {

struct qstr named(struct dentry *parent, const char *name)
{
	struct qstr q = QSTR_INIT(name, u32(strlen(name)));
	q.hash = full_name_hash(parent, name, q.len);
	return q;
}

// One mounted tfs for the length of a test, unmounted at the end.
struct fixture {
	tfs::registered reg;
	struct vfsmount *mnt;
	struct dentry *root;
	fixture() : mnt(tfs::mount()), root(mnt->mnt_root) { tfs::seen = {}; }
	~fixture()
	{
		mntput(mnt);
		flush_work(&delayed_mntput_work);
	}
	fixture(const fixture &) = delete;
};

} // namespace

OVTEST(dcache, names_up_to_39_bytes_are_inline_longer_ones_external)
{
	fixture f;
	static const char text[] = "0123456789012345678901234567890123456789012345678901234567890123456789";
	struct {
		u32 len;
		bool inline_name;
	} cases[] = {{1, true}, {10, true}, {39, true}, {40, false}, {70, false}};
	for (auto &c : cases) {
		struct qstr q = QSTR_INIT(text, c.len);
		struct dentry *d = d_alloc(f.root, &q);
		ASSERT_TRUE(d);
		EXPECT_EQ(d->d_name.name == d->d_iname, c.inline_name);
		EXPECT_EQ(d->d_name.len, c.len);
		EXPECT_EQ(d->d_name.name[c.len], 0);
		EXPECT_EQ(memcmp(d->d_name.name, text, c.len), 0);
		dput(d);
	}
	struct dentry *anon = d_alloc_anon(f.root->d_sb);
	EXPECT_STREQ(reinterpret_cast<const char *>(anon->d_name.name), "/");
	EXPECT_EQ(anon->d_name.hash, 0U);
	EXPECT_TRUE(IS_ROOT(anon));
	dput(anon);
}

OVTEST(dcache, exchange_swaps_an_inline_and_an_external_name)
{
	fixture f;
	struct dentry *dir = tfs::walk(f.root, "dir");
	struct dentry *a = tfs::walk(dir, "file");
	struct dentry *b = tfs::walk(dir, tfs::long_name);
	ASSERT_TRUE(!(IS_ERR(a)));
	ASSERT_TRUE(!(IS_ERR(b)));
	ASSERT_TRUE(a->d_inode && b->d_inode);
	struct inode *ia = a->d_inode, *ib = b->d_inode;
	struct name_snapshot snap;
	take_dentry_name_snapshot(&snap, b); // shares the external name

	d_exchange(a, b);
	EXPECT_STREQ(reinterpret_cast<const char *>(a->d_name.name), tfs::long_name);
	EXPECT_EQ(a->d_name.len, u32(strlen(tfs::long_name)));
	EXPECT_STREQ(reinterpret_cast<const char *>(b->d_name.name), "file");
	EXPECT_EQ(b->d_name.len, 4U);
	EXPECT_TRUE(b->d_name.name == b->d_iname);
	// Each is found under the other's old name, with its own inode.
	struct qstr qlong = named(dir, tfs::long_name), qfile = named(dir, "file");
	struct dentry *found = d_lookup(dir, &qlong);
	EXPECT_EQ(found, a);
	EXPECT_EQ(found->d_inode, ia);
	dput(found);
	found = d_lookup(dir, &qfile);
	EXPECT_EQ(found, b);
	EXPECT_EQ(found->d_inode, ib);
	dput(found);
	EXPECT_STREQ(reinterpret_cast<const char *>(snap.name.name), tfs::long_name);
	release_dentry_name_snapshot(&snap);
	dput(a);
	dput(b);
	dput(dir);
}

namespace {
struct parallel_state {
	struct dentry *parent;
	struct qstr name;
	struct wait_queue_head wq;
	struct dentry *first, *second;
	struct inode *inode;
} par;
} // namespace

OVTEST(dcache, two_parallel_lookups_of_a_name_make_one)
{
	fixture f;
	actors::scene s;
	par = {};
	par.parent = tfs::walk(f.root, "dir");
	par.name = named(par.parent, "newname");
	init_waitqueue_head(&par.wq);
	s.run(s.A, [] { par.first = d_alloc_parallel(par.parent, &par.name, &par.wq); });
	ASSERT_TRUE(!(IS_ERR_OR_NULL(par.first)));
	EXPECT_TRUE(d_in_lookup(par.first));
	s.run(s.B, [] { par.second = d_alloc_parallel(par.parent, &par.name, &par.wq); });
	EXPECT_TRUE(s.B.busy()); // waiting for the owner's answer
	s.run(s.A, [] {
		par.inode = new_inode(par.parent->d_sb);
		par.inode->i_mode = S_IFREG | 0644;
		d_add(par.first, par.inode);
	});
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(par.second, par.first);
	EXPECT_FALSE(d_in_lookup(par.first));
	EXPECT_EQ(par.first->d_lockref.count, 2);
	d_delete(par.second);
	dput(par.second);
	d_drop(par.first);
	dput(par.first);
	dput(par.parent);
}

OVTEST(dcache, a_directory_alias_above_the_name_is_a_loop)
{
	fixture f;
	struct dentry *dir = tfs::walk(f.root, "dir");
	struct dentry *sub = tfs::walk(dir, "sub");
	struct inode *dir_inode = igrab(dir->d_inode);
	struct qstr q = named(sub, "loop");
	struct dentry *child = d_alloc(sub, &q);
	ovtest_capture_start();
	struct dentry *res = d_splice_alias(dir_inode, child);
	EXPECT_EQ(PTR_ERR(res), -ELOOP);
	EXPECT_LOGGED("VFS: Lookup of 'loop' in tfs tfs would have caused loop");
	EXPECT_TRUE(d_unhashed(child));
	EXPECT_EQ(dir->d_parent, f.root); // the alias stayed where it was
	dput(child);

	// With no alias left, the inode gets a disconnected dentry.
	struct dentry *file = tfs::walk(dir, "file");
	struct inode *fi = igrab(file->d_inode);
	d_drop(file);
	dput(file);
	struct dentry *anon = d_obtain_alias(igrab(fi));
	EXPECT_TRUE(anon->d_flags & DENTRY_DISCONNECTED);
	iput(fi);
	dput(anon);
	dput(sub);
	dput(dir);
}

OVTEST(dcache, delete_and_mount_marks)
{
	fixture f;
	struct dentry *dir = tfs::walk(f.root, "dir");
	struct dentry *file = tfs::walk(dir, "file");
	// With another user the name goes, the inode stays.
	dget(file);
	d_delete(file);
	EXPECT_TRUE(d_unhashed(file));
	EXPECT_TRUE(file->d_inode);
	dput(file);
	dput(file);
	// The only user turns it negative in place, still hashed.
	file = tfs::walk(dir, "file");
	d_delete(file);
	EXPECT_FALSE(d_unhashed(file));
	EXPECT_FALSE(file->d_inode);
	EXPECT_TRUE(d_is_negative(file));
	dput(file);

	struct dentry *sub = tfs::walk(dir, "sub");
	EXPECT_EQ(d_set_mounted(sub), 0);
	EXPECT_EQ(d_set_mounted(sub), -EBUSY);
	sub->d_flags &= ~DENTRY_MOUNTED;
	d_drop(dir);
	EXPECT_EQ(d_set_mounted(sub), -ENOENT);
	d_rehash(dir);
	dput(sub);
	dput(dir);
}

namespace {

// Counts the visits of a walk over a tfs tree (root, "dir", "dir/sub" in
// the cache) and plays a rename at the first visit of "sub", as a callback
// that slept might see; with no_retry the start turns restarts off.
struct walk_log {
	struct dentry *start;
	int visits, start_visits;
	bool renamed, no_retry;
};

enum d_walk_ret log_and_rename(void *data, struct dentry *dentry)
{
	auto *log = static_cast<walk_log *>(data);
	log->visits++;
	if (dentry == log->start) {
		log->start_visits++;
		return log->no_retry ? D_WALK_NORETRY : D_WALK_CONTINUE;
	}
	if (!log->renamed && !strcmp(reinterpret_cast<const char *>(dentry->d_name.name), "sub")) {
		log->renamed = true;
		write_seqcount_begin(&rename_lock);
		write_seqcount_end(&rename_lock);
	}
	return D_WALK_CONTINUE;
}

} // namespace

OVTEST(dcache, a_rename_during_a_walk_restarts_it_once_unless_told_not_to)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	struct dentry *root = mnt->mnt_root;
	struct dentry *dir = tfs::walk(root, "dir");
	struct dentry *sub = tfs::walk(dir, "sub");
	int quiet_visits;
	{
		walk_log log = {root, 0, 0, true, false};
		d_walk(root, &log, log_and_rename);
		EXPECT_EQ(log.start_visits, 1);
		quiet_visits = log.visits;
		EXPECT_TRUE(quiet_visits >= 3);
	}
	static const struct {
		const char *row;
		bool no_retry;
		int start_visits;
	} cases[] = {
		{"restarts on", false, 2},
		{"restarts off", true, 1},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		walk_log log = {root, 0, 0, false, c.no_retry};
		d_walk(root, &log, log_and_rename);
		EXPECT_TRUE(log.renamed);
		EXPECT_EQ(log.start_visits, c.start_visits);
		// The second pass walks the whole tree again and does not restart.
		if (!c.no_retry)
			EXPECT_TRUE(log.visits > quiet_visits);
	}
	dput(sub);
	dput(dir);
	mntput(mnt);
	flush_work(&delayed_mntput_work);
}
