// The lockless walk: it goes through cached entries, "..", mounts and
// symbolic links without references and must notice, by the entries' and
// the mount table's sequence counts, a rename that moves a directory it
// stands in, an unmount under it or a link it is inside renamed away,
// falling back to the walk with references, which sees the tree as it is
// now.
#include "ovtest.h"
#include "ofs.h"
#include "../../../fs/mount_internal.h"

#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/namei.h>

namespace {

struct rename_plan {
	struct inode *trigger; // the rename happens when the walk checks search permission here
	struct dentry *victim; // the directory renamed
	struct dentry *dir;    // its parent
	const char *new_name;
	int lockless_checks; // permission asked without blocking, in the victim
	bool done;
};
rename_plan plan;

// Renames victim to new_name in dir, in the file system and the cache.
void rename_entry(struct dentry *victim, struct dentry *dir, const char *new_name)
{
	struct dentry *target = lookup_one_len(new_name, dir, int(strlen(new_name)));
	BUG_ON(IS_ERR(target) || target->d_inode);
	auto *n = static_cast<ofs::node *>(victim->d_inode->i_private);
	strscpy(n->name, new_name, sizeof(ofs::node::name));
	n->parent = dir->d_inode->i_ino;
	// The old parent is held across the move, as a rename holds it.
	struct dentry *old_parent = dget(victim->d_parent);
	d_move(victim, target);
	dput(old_parent);
	dput(target);
}

// The victim directory is renamed in the middle of the walk: when the walk
// stands in the trigger directory, before it looks up the next name.
void rename_in_walk(struct inode *dir, int mask)
{
	if (dir != plan.trigger || plan.done)
		return;
	if (mask & PERM_NOT_BLOCK)
		plan.lockless_checks++;
	plan.done = true;
	rename_entry(plan.victim, plan.dir, plan.new_name);
}

long walk(const ofs::session &s, const char *name)
{
	struct path p;
	int err = vfs_path_lookup(s.root.dentry, s.root.mnt, name, 0, &p);
	if (err)
		return err;
	long ino = long(p.dentry->d_inode->i_ino);
	path_put(&p);
	return ino;
}

} // namespace

OVTEST(namei_rcu, rename_during_a_lockless_walk)
{
	const struct {
		const char *name;    // walked, with its entries cached first
		const char *trigger; // where the walk stands when the rename happens
		const char *victim;  // the directory renamed mid-walk ("" none)
		long expect;
	} cases[] = {
		// Nothing moves: the lockless walk finds x.
		{"dir/sub/x", "", "", 12},
		// "sub" becomes "moved" while the walk stands in it: "dir/sub/x"
		// no longer exists, and the walk must not answer x.
		{"dir/sub/x", "dir/sub", "dir/sub", -ENOENT},
		{"dir/sub/x", "dir", "dir", -ENOENT},
		// A directory the walk already left may move: the walk went
		// through it before the rename.
		{"dir/sub/x", "dir/sub", "dir", 12},
	};
	for (const auto &c : cases) {
		ofs::session s;
		ASSERT_EQ(walk(s, c.name), 12L); // caches every entry
		plan = {};
		if (*c.victim) {
			struct path v, trig;
			ASSERT_EQ(vfs_path_lookup(s.root.dentry, s.root.mnt, c.victim, 0, &v), 0);
			ASSERT_EQ(vfs_path_lookup(s.root.dentry, s.root.mnt, c.trigger, 0, &trig), 0);
			plan.trigger = trig.dentry->d_inode;
			plan.victim = v.dentry;
			plan.dir = v.dentry->d_parent;
			plan.new_name = "moved";
			ofs::permission_hook = rename_in_walk;
			long got = walk(s, c.name);
			if (got != c.expect)
				ovtest_printf("  case: %s, %s renamed in %s\n", c.name, c.victim, c.trigger);
			EXPECT_EQ(got, c.expect);
			EXPECT_EQ(plan.lockless_checks, 1);
			ofs::permission_hook = nullptr;
			path_put(&v);
			path_put(&trig);
		} else {
			EXPECT_EQ(walk(s, c.name), c.expect);
		}
	}
}

namespace {

// ofs with two links, "ln" -> "dir/sub" and "abs" -> "/dir/sub", and, when
// asked, a second ofs (the same tree) mounted on "dir/sub".
struct scene : ofs::session {
	struct vfsmount *inner = nullptr;
	scene(bool mounted)
	{
		ofs::node *ln = ofs::add(1, "ln", S_IFLNK | 0777, 0), *abs = ofs::add(1, "abs", S_IFLNK | 0777, 0);
		ofs::must(ln && abs);
		ln->link = "dir/sub";
		abs->link = "/dir/sub";
		if (!mounted)
			return;
		inner = vfs_kern_mount(&ofs::type, 0, "ofs", nullptr);
		ofs::must(!IS_ERR(inner));
		struct path sub = at("dir/sub");
		ofs::must(!graft_mount(mntget(inner), &sub));
		path_put(&sub);
	}
	~scene()
	{
		if (inner) {
			if (real_mount(inner)->mnt_ns)
				detach_mount(inner);
			mntput(inner);
			flush_work(&delayed_mntput_work);
		}
	}
	scene(const scene &) = delete;

	struct path at(const char *name) const
	{
		struct path p;
		ofs::must(!vfs_path_lookup(root.dentry, root.mnt, name, 0, &p));
		return p;
	}
	// The inode number the walk finds (1000 more on the inner mount), or
	// its error.
	long walk(const char *name, unsigned int flags) const
	{
		struct path p;
		int err = vfs_path_lookup(root.dentry, root.mnt, name, flags, &p);
		if (err)
			return err;
		long ino = long(p.dentry->d_inode->i_ino) + (p.mnt == inner ? 1000 : 0);
		path_put(&p);
		return ino;
	}
};

struct {
	int lockless, blocking;
} checks;

void count_checks(struct inode *, int mask)
{
	if (mask & PERM_NOT_BLOCK)
		checks.lockless++;
	else
		checks.blocking++;
}

} // namespace

// With everything cached, a walk through "..", into and out of a mount and
// through links stays lockless to its end: no search check is made with
// references.
OVTEST(namei_rcu, dots_mounts_and_links_stay_lockless)
{
	const struct {
		const char *name;
		bool mounted;
		unsigned int flags;
		long expect;
	} cases[] = {
		{"dir/sub/../sub/x", false, 0, 12},
		{"dir/sub/x/..", false, 0, -ENOTDIR},
		{"ln/x", false, 0, 12},
		{"abs/x", false, 0, 12},
		{"ln", false, WALK_FOLLOW, 11},
		{"dir/sub/file", true, 0, 1002},
		// Up out of the inner root to the mount point's parent.
		{"dir/sub/dir/../../../file", true, 0, 2},
		{"ln/dir", true, 0, 1004},
		// ".." at the walk's root stays there.
		{"../file", false, 0, 2},
	};
	for (const auto &c : cases) {
		scene s(c.mounted);
		// The first walk caches the entries and sets the links' access
		// times.
		ASSERT_EQ(s.walk(c.name, c.flags), c.expect);
		checks = {};
		ofs::permission_hook = count_checks;
		long got = s.walk(c.name, c.flags);
		ofs::permission_hook = nullptr;
		if (got != c.expect || checks.blocking)
			ovtest_printf("  case: %s\n", c.name);
		EXPECT_EQ(got, c.expect);
		EXPECT_GT(checks.lockless, 0);
		EXPECT_EQ(checks.blocking, 0);
	}
}

namespace {

// The tree changes at the nth search check in the trigger directory.
struct change_plan {
	struct inode *trigger;
	int nth, seen;
	void (*change)(scene &s);
	bool lockless; // the check that changed the tree was lockless
	scene *s;
	bool unlock_namespace;
};
change_plan change;

void change_in_walk(struct inode *dir, int mask)
{
	if (dir != change.trigger || ++change.seen != change.nth)
		return;
	change.lockless = mask & PERM_NOT_BLOCK;
	change.change(*change.s);
}

// "sub" moves to the root as "moved" (the walk stands in it).
void move_sub_up(scene &s)
{
	struct path sub = s.at("dir/sub");
	rename_entry(sub.dentry, s.root.dentry, "moved");
	path_put(&sub);
}

// "dir" becomes "moved" (the walk stands below it).
void rename_dir(scene &s)
{
	struct path dir = s.at("dir");
	rename_entry(dir.dentry, s.root.dentry, "moved");
	path_put(&dir);
}

// The inner mount goes; the namespace lock is let go after the walk, as
// letting it go waits for the lockless readers.
void unmount_inner(scene &s)
{
	namespace_lock();
	lock_mount_hash();
	umount_tree(real_mount(s.inner), UMOUNT_SYNC);
	unlock_mount_hash();
	change.unlock_namespace = true;
}

// The link the walk is inside becomes "gone".
void rename_link(scene &s)
{
	struct dentry *ln = lookup_one_len("ln", s.root.dentry, 2);
	BUG_ON(IS_ERR(ln) || !ln->d_inode);
	rename_entry(ln, s.root.dentry, "gone");
	dput(ln);
}

} // namespace

// A change the lockless walk meets halfway ends in the answer of the walk
// with references on the changed tree, never in one made of the tree
// before and after.
OVTEST(namei_rcu, changes_met_halfway_end_in_the_walk_with_references)
{
	const struct {
		const char *what;
		const char *name;
		bool mounted;
		const char *trigger; // the directory the walk stands in
		int nth;
		void (*change)(scene &s);
		const char *warm; // walked first, to cache what the walk meets
		long expect;
	} cases[] = {
		// Its position moved: ".." would lead to the new parent, the
		// root, and find "dir" there, which is neither the answer before
		// nor after.
		{"position moved before ..", "dir/sub/../dir", false, "dir/sub", 1, move_sub_up, "dir/sub", -ENOENT},
		// A directory the walk already left moved: ".." still leads
		// through it.
		{"parent moved before ..", "dir/sub/../../file", false, "dir/sub", 1, rename_dir, "dir/sub/../../file",
		 2},
		// The walk stands on the mount's root when it goes.
		{"unmount after the crossing", "dir/sub/file", true, "", 1, unmount_inner, "dir/sub/file", -ENOENT},
		// Inside ln's body, before its first name is looked up (not
		// cached, so the walk must leave lockless mode there).
		{"link renamed inside its body", "ln/x", false, "", 2, rename_link, "ln", -ENOENT},
	};
	for (const auto &c : cases) {
		scene s(c.mounted);
		t->context = c.what;
		long warm = s.walk(c.warm, 0);
		EXPECT_GT(warm, 0L);
		change = {};
		if (*c.trigger) {
			struct path trig = s.at(c.trigger);
			change.trigger = trig.dentry->d_inode;
			path_put(&trig);
		} else {
			change.trigger = c.mounted ? s.inner->mnt_root->d_inode : s.root.dentry->d_inode;
		}
		if (!c.mounted) {
			// Following ln must not write its access time, which would
			// leave lockless mode by itself.
			struct path ln = s.at("ln");
			ln.dentry->d_inode->i_flags |= IFLAG_NOATIME;
			path_put(&ln);
		}
		change.nth = c.nth;
		change.change = c.change;
		change.s = &s;
		ofs::permission_hook = change_in_walk;
		long got = s.walk(c.name, 0);
		ofs::permission_hook = nullptr;
		if (change.unlock_namespace)
			namespace_unlock();
		if (got != c.expect || !change.lockless)
			ovtest_printf("  case: %s\n", c.what);
		EXPECT_EQ(got, c.expect);
		EXPECT_TRUE(change.lockless);
		EXPECT_EQ(current->nameidata, nullptr);
	}
	t->context = nullptr;
}
