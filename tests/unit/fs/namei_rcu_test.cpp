// The lockless walk: it goes through cached entries without references
// and must notice, by the entries' sequence counts, a rename that moves a
// directory it stands in, falling back to the walk with references, which
// sees the tree as it is now.
#include "ovtest.h"
#include "ofs.h"

#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/namei.h>

namespace {

struct rename_plan {
	struct inode *trigger;  // the rename happens when the walk checks search permission here
	struct dentry *victim;  // the directory renamed
	struct dentry *dir;     // its parent
	const char *new_name;
	int lockless_checks;    // permission asked without blocking, in the victim
	bool done;
};
rename_plan plan;

// The victim directory is renamed in the middle of the walk: when the walk
// stands in the trigger directory, before it looks up the next name.
void rename_in_walk(struct inode *dir, int mask)
{
	if (dir != plan.trigger || plan.done)
		return;
	if (mask & PERM_NOT_BLOCK)
		plan.lockless_checks++;
	plan.done = true;
	struct dentry *target = lookup_one_len(plan.new_name, plan.dir, int(strlen(plan.new_name)));
	BUG_ON(IS_ERR(target) || target->d_inode);
	strscpy(static_cast<ofs::node *>(plan.victim->d_inode->i_private)->name, plan.new_name,
		sizeof(ofs::node::name));
	d_move(plan.victim, target);
	dput(target);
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
