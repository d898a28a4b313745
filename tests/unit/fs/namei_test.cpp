// The path walk and the inode access check, on "wfs", a small file system
// whose tree (owners, modes, link bodies) a test lays out in a table, and
// on tfs mounted inside it: names, links nested in links, links that move
// the walk themselves, cached-only walks, starting points, mounts and
// permissions.
#include "ovtest.h"
#include "tfs.h"
#include "../../../fs/mount_internal.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/namei.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/workqueue.h>
#include <ovrin/task_work.h>

namespace {

struct wnode {
	unsigned long ino;
	unsigned long parent;
	const char *name;
	umode_t mode;
	unsigned int uid;
	const char *link;
};

// The tree: 41 chained links c0 -> c1 -> ... -> c40 -> "dir" sit after the
// fixed entries.
constexpr wnode fixed[] = {
	{1, 1, "", S_IFDIR | 0755, 0, nullptr},
	{2, 1, "dir", S_IFDIR | 0755, 0, nullptr},
	{3, 2, "file", S_IFREG | 0644, 0, nullptr},
	{4, 2, "sub", S_IFDIR | 0700, 0, nullptr},
	{5, 1, "link", S_IFLNK | 0777, 0, "dir/file"},
	{6, 1, "dirlink", S_IFLNK | 0777, 0, "dir"},
	{7, 1, "abs", S_IFLNK | 0777, 0, "/dir"},
	{8, 1, "slashes", S_IFLNK | 0777, 0, "///"},
	{9, 1, "up", S_IFLNK | 0777, 0, "dir/.."},
	{10, 1, "tmp", S_IFDIR | 01777, 3000, nullptr},
	{11, 10, "alien", S_IFLNK | 0777, 2000, "/dir"},
	{12, 10, "mine", S_IFLNK | 0777, 3000, "/dir"},
	{13, 1, "mnt", S_IFDIR | 0755, 0, nullptr},
	{14, 2, "empty", S_IFLNK | 0777, 0, ""},
	{15, 1, "nest", S_IFLNK | 0777, 0, nullptr},
	// Links met halfway through other links' bodies (a link that ends a
	// body replaces it): four deep.
	{16, 1, "n1", S_IFLNK | 0777, 0, "n2/file"},
	{17, 1, "n2", S_IFLNK | 0777, 0, "n3/."},
	{18, 1, "n3", S_IFLNK | 0777, 0, "n4/."},
	{19, 1, "n4", S_IFLNK | 0777, 0, "dir"},
	// A link that moves the walk itself, to jump_to.
	{20, 1, "magic", S_IFLNK | 0777, 0, nullptr},
};
constexpr unsigned long chain_base = 100, chain_links = 41;

char chain_names[chain_links][4];
char chain_bodies[chain_links][4];

bool find(unsigned long ino, wnode *out)
{
	for (const wnode &n : fixed)
		if (n.ino == ino) {
			*out = n;
			return true;
		}
	if (ino < chain_base || ino >= chain_base + chain_links)
		return false;
	unsigned long k = ino - chain_base;
	*out = {ino, 1, chain_names[k], S_IFLNK | 0777, 0, k + 1 < chain_links ? chain_bodies[k] : "dir"};
	return true;
}

struct inode *get_inode(struct super_block *sb, unsigned long ino);

struct dentry *lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	wnode n;
	for (unsigned long ino = 1; ino < chain_base + chain_links; ino++) {
		if (ino == 1 || !find(ino, &n) || n.parent != dir->i_ino)
			continue;
		if (strlen(n.name) == dentry->d_name.len && !memcmp(n.name, dentry->d_name.name, dentry->d_name.len))
			return d_splice_alias(get_inode(dir->i_sb, ino), dentry);
	}
	return d_splice_alias(nullptr, dentry);
}

// "nest" walks nest_target itself, as a file system resolving a link
// by name would, before it answers "dir".  "magic" puts the walk at
// jump_to itself, as the process files' links do.
struct path nest_root;
const char *nest_target;
struct path jump_to;

const char *get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *)
{
	wnode n;
	find(inode->i_ino, &n);
	if (n.link)
		return n.link;
	// Moving the walk or walking needs references: not lockless.
	if (!dentry)
		return static_cast<const char *>(ERR_PTR(-ECHILD));
	if (inode->i_ino == 20) {
		path_get(&jump_to);
		int err = nd_jump_link(&jump_to);
		return err ? static_cast<const char *>(ERR_PTR(err)) : nullptr;
	}
	struct path p;
	int err = vfs_path_lookup(nest_root.dentry, nest_root.mnt, nest_target, WALK_FOLLOW, &p);
	if (err)
		return static_cast<const char *>(ERR_PTR(err));
	path_put(&p);
	return "dir";
}

constexpr struct inode_operations dir_iops = {.lookup = lookup};
constexpr struct inode_operations link_iops = {.get_link = get_link};
constexpr struct inode_operations file_iops = {};

struct inode *get_inode(struct super_block *sb, unsigned long ino)
{
	struct inode *inode = iget_locked(sb, ino);
	if (!inode || !(inode->i_state & I_NEW))
		return inode;
	wnode n;
	find(ino, &n);
	inode->i_mode = n.mode;
	inode->i_uid = {n.uid};
	inode->i_gid = {n.uid};
	inode->i_op = S_ISDIR(n.mode) ? &dir_iops : S_ISLNK(n.mode) ? &link_iops : &file_iops;
	unlock_new_inode(inode);
	return inode;
}

constexpr struct super_operations sops = {.statfs = simple_statfs};

int fill_super(struct super_block *sb, struct fs_context *)
{
	sb->s_op = &sops;
	sb->s_root = d_make_root(get_inode(sb, 1));
	return sb->s_root ? 0 : -ENOMEM;
}

int get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, fill_super);
}

constexpr struct fs_context_operations context_ops = {.get_tree = get_tree};

int init_fs_context(struct fs_context *fc)
{
	fc->ops = &context_ops;
	return 0;
}

struct file_system_type wfs_type = {
	.name = "wfs",
	.init_fs_context = init_fs_context,
	.kill_sb = kill_anon_super,
};

// A mounted wfs (and a registered tfs) for one test, joined to the
// namespace on the start-up root so that mounts can go inside it.
struct scene {
	tfs::registered tfs_reg;
	struct vfsmount *mnt;
	struct path root;

	scene()
	{
		for (unsigned long k = 0; k < chain_links; k++) {
			snprintf(chain_names[k], sizeof(chain_names[k]), "c%lu", k);
			snprintf(chain_bodies[k], sizeof(chain_bodies[k]), "c%lu", k + 1);
		}
		BUG_ON(register_filesystem(&wfs_type));
		mnt = vfs_kern_mount(&wfs_type, 0, "wfs", nullptr);
		BUG_ON(IS_ERR(mnt));
		struct path top = init_fs.root;
		BUG_ON(graft_mount(mntget(mnt), &top));
		root = {mnt, mnt->mnt_root};
		nest_root = root;
	}
	~scene()
	{
		BUG_ON(detach_mount(mnt));
		mntput(mnt);
		flush_work(&delayed_mntput_work);
		unregister_filesystem(&wfs_type);
	}
	scene(const scene &) = delete;

	// Walks name from start (default: the root) with the root as the
	// walk's root; the inode number found, or the error.
	long walk(const char *name, unsigned int flags, const char *start = nullptr)
	{
		struct path from = root;
		if (start) {
			struct path p;
			int err = vfs_path_lookup(root.dentry, root.mnt, start, WALK_FOLLOW, &p);
			if (err)
				return 1000 + err;
			from = p;
			long res = walk_from(&from, name, flags);
			path_put(&p);
			return res;
		}
		return walk_from(&from, name, flags);
	}

	static long walk_from(struct path *from, const char *name, unsigned int flags)
	{
		struct path p;
		int err = vfs_path_lookup(from->dentry, from->mnt, name, flags, &p);
		if (err)
			return err;
		long ino = long(p.dentry->d_inode->i_ino);
		path_put(&p);
		return ino;
	}
};

// Runs body with the filesystem ids uid/gid and the capabilities caps.
template <class F>
void as_user(unsigned int uid, unsigned int gid, u32 caps, F body)
{
	struct cred *c = prepare_creds();
	BUG_ON(!c);
	c->fsuid = {uid};
	c->fsgid = {gid};
	c->cap_effective = {caps};
	const struct cred *old = override_creds(c);
	body();
	revert_creds(old);
	put_cred(c);
}

} // namespace

OVTEST(namei, the_path_table)
{
	scene s;
	struct case_ {
		const char *name;
		unsigned int flags;
		const char *start;
		long expect; // inode number, or an error
	} cases[] = {
		{"dir/file", 0, nullptr, 3},
		{"//dir///file", 0, nullptr, 3},
		{"dir/file/", 0, nullptr, -ENOTDIR},
		{"dir/file/x", 0, nullptr, -ENOTDIR},
		{"dir/nothing", 0, nullptr, -ENOENT},
		{"dir/nothing/x", 0, nullptr, -ENOENT},
		{"dir/file", WALK_DIRECTORY, nullptr, -ENOTDIR},
		// A trailing slash follows a link without being asked to.
		{"dirlink", 0, nullptr, 6},
		{"dirlink/", 0, nullptr, 2},
		{"link", WALK_FOLLOW, nullptr, 3},
		{"link", WALK_FOLLOW | WALK_NO_SYMLINKS, nullptr, -ELOOP},
		// ".." at the walk's root stays there; "up" is "dir/..".
		{"../../dir", 0, nullptr, 2},
		{"dir/../..", 0, nullptr, 1},
		{"up/dir/file", 0, nullptr, 3},
		// Absolute bodies restart at the walk's root; an empty body or
		// one of slashes leaves the walk where it put it.
		{"abs/file", 0, nullptr, 3},
		{"slashes/dir", 0, nullptr, 2},
		{"dir/empty/file", 0, nullptr, 3},
		// 40 links resolve, 41 do not.
		{"c1", WALK_FOLLOW, nullptr, 2},
		{"c0", WALK_FOLLOW, nullptr, -ELOOP},
		{"c1/file", 0, nullptr, 3},
		{"c0/file", 0, nullptr, -ELOOP},
		// Beneath "dir": ".." past the start, absolute bodies and names.
		{"file", WALK_BENEATH, "dir", 3},
		{"sub/../file", WALK_BENEATH, "dir", 3},
		{"../dir/file", WALK_BENEATH, "dir", -EXDEV},
		{"..", WALK_BENEATH, "dir", -EXDEV},
	};
	for (const case_ &c : cases) {
		long got = s.walk(c.name, c.flags, c.start);
		if (got != c.expect)
			ovtest_printf("  case: %s (flags %#x)\n", c.name, c.flags);
		EXPECT_EQ(got, c.expect);
	}
}

OVTEST(namei, the_link_limit_counts_across_nested_walks)
{
	scene s;
	// "nest" is one link; the walk inside it crosses c2..c40 (39) or
	// c1..c40 (40).
	nest_target = "c2";
	EXPECT_EQ(s.walk("nest/file", 0), 3);
	nest_target = "c1";
	EXPECT_EQ(s.walk("nest/file", 0), -ELOOP);
	// Outside any walk the same inner name resolves: nothing leaked.
	EXPECT_EQ(s.walk("c1", WALK_FOLLOW), 2);
	EXPECT_EQ(current->nameidata, nullptr);
}

// Links met inside other links' bodies, four deep: the walk keeps the
// rest of each body while it follows the next, past the two it keeps in
// its own record.  The room it takes for more comes from the allocator,
// which is first handed back an object full of garbage, and the walk
// leaves nothing of itself behind.
OVTEST(namei, links_inside_links_keep_the_rest_of_each_body)
{
	scene s;
	static const struct {
		const char *name;
		unsigned int flags;
		long expect;
	} rows[] = {
		{"n1", WALK_FOLLOW, 3},	   {"n1", 0, 16},	 {"n2/file", 0, 3},
		{"n2/file/", 0, -ENOTDIR}, {"n1/", 0, -ENOTDIR}, {"dir/../n1", WALK_FOLLOW, 3},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		void *garbage = kmalloc(1024, GFP_KERNEL);
		ASSERT_TRUE(garbage != nullptr);
		memset(garbage, 0x6b, 1024);
		kfree(garbage);
		EXPECT_EQ(s.walk(r.name, r.flags), r.expect);
		EXPECT_EQ(current->nameidata, nullptr);
	}
	t->context = nullptr;
}

// A link that moves the walk itself: refused by a walk that may not
// follow such links (-ELOOP), one that may not leave its mount when the
// jump does, and one held beneath a point or in a root (-EXDEV).
OVTEST(namei, links_that_move_the_walk_and_their_refusals)
{
	scene s;
	struct path dir;
	ASSERT_EQ(vfs_path_lookup(s.root.dentry, s.root.mnt, "dir", 0, &dir), 0);
	struct vfsmount *other = tfs::mount();
	ASSERT_TRUE(!IS_ERR(other));
	struct path other_root = {other, other->mnt_root};
	static const struct {
		const char *name;
		bool to_other_mount;
		unsigned int flags;
		long expect;
	} rows[] = {
		{"magic/file", false, 0, 3},
		{"magic/file", false, WALK_NO_MAGICLINKS, -ELOOP},
		{"magic", false, WALK_FOLLOW | WALK_NO_MAGICLINKS, -ELOOP},
		{"magic", false, 0, 20},
		{"magic/file", false, WALK_NO_XDEV, 3},
		{"magic", true, WALK_FOLLOW | WALK_NO_XDEV, -EXDEV},
		{"magic/file", false, WALK_BENEATH, -EXDEV},
		{"magic/file", false, WALK_IN_ROOT, -EXDEV},
		{"magic", false, WALK_FOLLOW | WALK_NO_SYMLINKS, -ELOOP},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		jump_to = r.to_other_mount ? other_root : dir;
		long got = s.walk(r.name, r.flags);
		if (got != r.expect)
			ovtest_printf("  case: %s (flags %#x)\n", r.name, r.flags);
		EXPECT_EQ(got, r.expect);
	}
	t->context = nullptr;
	path_put(&dir);
	mntput(other);
	flush_work(&delayed_mntput_work);
}

// A cached-only walk goes through links whose names are all in the cache
// (after a plain walk met them), and gives up (-EAGAIN) on a name that
// would need the file system.
OVTEST(namei, cached_walks_through_links)
{
	scene s;
	static const char *const names[] = {"link", "abs/file", "n1"};
	for (const char *name : names) {
		t->context = name;
		EXPECT_EQ(s.walk(name, WALK_FOLLOW | WALK_CACHED), -EAGAIN);
		EXPECT_EQ(s.walk(name, WALK_FOLLOW), 3);
		EXPECT_EQ(s.walk(name, WALK_FOLLOW | WALK_CACHED), 3);
	}
	t->context = nullptr;
}

OVTEST(namei, descriptor_starting_points)
{
	scene s;
	struct path dir, file_path;
	ASSERT_EQ(vfs_path_lookup(s.root.dentry, s.root.mnt, "dir", 0, &dir), 0);
	ASSERT_EQ(vfs_path_lookup(s.root.dentry, s.root.mnt, "dir/file", 0, &file_path), 0);
	// Path-only descriptors serve as starting points too.
	__close_range(0, ~0U, 0);
	struct file *fdir = dentry_open(&dir, O_PATH, current_cred());
	struct file *ffile = dentry_open(&file_path, O_PATH, current_cred());
	ASSERT_TRUE(!IS_ERR(fdir) && !IS_ERR(ffile));
	ASSERT_EQ(replace_fd(5, fdir, 0), 5);
	ASSERT_EQ(replace_fd(6, ffile, 0), 6);
	fput(fdir);
	fput(ffile);
	struct case_ {
		int dfd;
		const char *name;
		unsigned int flags;
		long expect;
	} cases[] = {
		{5, "file", 0, 3},
		{5, "sub/..", 0, 2},
		{6, "x", 0, -ENOTDIR},
		{6, "", WALK_EMPTY, 3}, // an empty name names the descriptor's file
		{5, "", WALK_EMPTY, 2},
		{7, "file", 0, -EBADF},
		{5, "../dir/file", WALK_BENEATH, -EXDEV},
		{5, "../dir/file", WALK_IN_ROOT, -ENOENT}, // ".." stops at dir
		{5, "file", WALK_IN_ROOT, 3},
	};
	for (const case_ &c : cases) {
		struct path p;
		int empty = 0;
		long got = user_path_at_empty(c.dfd, ovtest_user<const char>(c.name), c.flags, &p, &empty);
		if (!got) {
			got = long(p.dentry->d_inode->i_ino);
			path_put(&p);
		}
		if (got != c.expect)
			ovtest_printf("  case: %d \"%s\"\n", c.dfd, c.name);
		EXPECT_EQ(got, c.expect);
		EXPECT_EQ(empty, !*c.name);
	}
	__close_range(0, ~0U, 0);
	task_work_run();
	path_put(&dir);
	path_put(&file_path);
}

OVTEST(namei, names_are_bounded_and_copied_from_the_caller)
{
	char *buf = static_cast<char *>(kmalloc(4200, GFP_KERNEL));
	ASSERT_TRUE(buf != nullptr);
	struct case_ {
		size_t len;
		long expect; // 0: accepted
		bool inline_text;
	} cases[] = {
		{4079, 0, true},
		{4080, 0, false},
		{4095, 0, false},
		{4096, -ENAMETOOLONG, false},
	};
	for (const case_ &c : cases) {
		memset(buf, 'a', c.len);
		buf[c.len] = 0;
		for (int kernel = 0; kernel < 2; kernel++) {
			struct filename *f = kernel ? getname_kernel(buf) : getname(ovtest_user<const char>(buf));
			if (c.expect) {
				EXPECT_EQ(PTR_ERR(f), c.expect);
				continue;
			}
			ASSERT_TRUE(!IS_ERR(f));
			EXPECT_EQ(strlen(f->name), c.len);
			EXPECT_EQ(f->name == f->iname, c.inline_text);
			EXPECT_EQ(f->uptr, kernel ? nullptr : buf);
			putname(f);
		}
	}
	kfree(buf);

	int empty = 0;
	EXPECT_EQ(PTR_ERR(getname_flags(ovtest_user<const char>(""), 0, &empty)), -ENOENT);
	EXPECT_EQ(empty, 1);
	struct filename *f = getname_flags(ovtest_user<const char>(""), WALK_EMPTY, nullptr);
	ASSERT_TRUE(!IS_ERR(f));
	EXPECT_STREQ(f->name, "");
	putname(f);
	// A name at or past the end of user space faults before any lookup.
	struct path p;
	mm_segment_t fs = get_fs();
	set_fs(USER_DS);
	EXPECT_EQ(user_path_at(DIRFD_CWD, user_ptr<const char>(USER_DS), 0, &p), -EFAULT);
	set_fs(fs);
}

OVTEST(namei, the_root_and_the_parent_of_a_name)
{
	struct qstr last;
	int type = -1;
	struct path parent;
	struct filename *name = filename_parentat(DIRFD_CWD, getname_kernel("/"), 0, &parent, &last, &type);
	ASSERT_TRUE(!IS_ERR(name));
	EXPECT_EQ(type, LAST_ROOT);
	EXPECT_TRUE(parent.dentry == init_fs.root.dentry && parent.mnt == init_fs.root.mnt);
	path_put(&parent);
	putname(name);

	scene s;
	struct path dir;
	ASSERT_EQ(vfs_path_lookup(s.root.dentry, s.root.mnt, "dir", 0, &dir), 0);
	name = filename_parentat(DIRFD_CWD, getname_kernel("/dir/sub/x/"), 0, &parent, &last, &type);
	// The task's root is covered by the scene's mount only for walks that
	// step into it, so "/dir" is not found from the start-up root.
	EXPECT_EQ(PTR_ERR(name), -ENOENT);
	struct dentry *d = kern_path_locked("/..", &parent);
	EXPECT_EQ(PTR_ERR(d), -EINVAL);
	path_put(&dir);
}

OVTEST(namei, search_permission_and_the_sticky_link_rule)
{
	scene s;
	// The walk checks search permission on every directory it passes.
	as_user(1000, 1000, 0, [&] {
		EXPECT_EQ(s.walk("dir/sub/x", 0), -EACCES);
		EXPECT_EQ(s.walk("dir/sub", 0), 4); // the last component is not searched
	});
	// dac_read_search lets anyone search.
	as_user(1000, 1000, 1U << CAP_DAC_READ_SEARCH, [&] { EXPECT_EQ(s.walk("dir/sub/x", 0), -ENOENT); });

	struct case_ {
		unsigned int uid;
		int protect;
		const char *name;
		unsigned int flags;
		long expect;
	} cases[] = {
		// A link in the sticky world-writable tmp owned by neither the
		// follower nor the directory's owner.
		{1000, 1, "tmp/alien", WALK_FOLLOW, -EACCES},
		{1000, 0, "tmp/alien", WALK_FOLLOW, 2},
		{1000, 1, "tmp/alien/file", 0, 3},	// not trailing: always followed
		{1000, 1, "tmp/alien", 0, 11},		// not followed at all
		{2000, 1, "tmp/alien", WALK_FOLLOW, 2}, // its owner
		{1000, 1, "tmp/mine", WALK_FOLLOW, 2},	// owned with the directory
		{1000, 1, "tmp/alien/", 0, -EACCES},	// a trailing slash still trails
	};
	for (const case_ &c : cases) {
		sysctl_protected_symlinks = c.protect;
		as_user(c.uid, c.uid, 0, [&] {
			long got = s.walk(c.name, c.flags);
			if (got != c.expect)
				ovtest_printf("  case: uid %u protect %d %s\n", c.uid, c.protect, c.name);
			EXPECT_EQ(got, c.expect);
		});
	}
	sysctl_protected_symlinks = 1;
}

OVTEST(namei, walks_cross_mounts_both_ways)
{
	scene s;
	struct vfsmount *inner = tfs::mount();
	ASSERT_TRUE(!IS_ERR(inner));
	struct path mnt_dir;
	ASSERT_EQ(vfs_path_lookup(s.root.dentry, s.root.mnt, "mnt", 0, &mnt_dir), 0);
	ASSERT_EQ(graft_mount(mntget(inner), &mnt_dir), 0);

	struct path p;
	ASSERT_EQ(vfs_path_lookup(s.root.dentry, s.root.mnt, "mnt/dir/file", 0, &p), 0);
	EXPECT_EQ(p.mnt, inner);
	EXPECT_EQ(p.dentry->d_sb, inner->mnt_sb);
	path_put(&p);
	// ".." at the root of a mount continues at the mount point's parent.
	ASSERT_EQ(vfs_path_lookup(s.root.dentry, s.root.mnt, "mnt/../dir", 0, &p), 0);
	EXPECT_TRUE(p.mnt == s.mnt && p.dentry->d_inode->i_ino == 2);
	path_put(&p);
	// The mount point itself is the mount's root.
	ASSERT_EQ(vfs_path_lookup(s.root.dentry, s.root.mnt, "mnt", 0, &p), 0);
	EXPECT_TRUE(p.mnt == inner && p.dentry == inner->mnt_root);
	EXPECT_EQ(follow_up(&p), 1);
	EXPECT_TRUE(p.mnt == s.mnt && p.dentry == mnt_dir.dentry);
	EXPECT_EQ(follow_down_one(&p), 1);
	EXPECT_TRUE(p.mnt == inner && p.dentry == inner->mnt_root);
	path_put(&p);
	EXPECT_EQ(s.walk("mnt/dir", WALK_NO_XDEV), -EXDEV);
	EXPECT_EQ(s.walk("mnt/..", WALK_NO_XDEV), -EXDEV);
	// tfs's own link is relative to its directory inside the mount.
	ASSERT_EQ(vfs_path_lookup(s.root.dentry, s.root.mnt, "mnt/link", WALK_FOLLOW, &p), 0);
	EXPECT_TRUE(p.mnt == inner && p.dentry->d_inode->i_ino == 3);
	path_put(&p);

	EXPECT_EQ(detach_mount(inner), 0);
	path_put(&mnt_dir);
	mntput(inner);
	flush_work(&delayed_mntput_work);
}

OVTEST(namei, inode_access_checks)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	ASSERT_TRUE(!IS_ERR(mnt));
	struct inode *file = d_inode(mnt->mnt_root);
	umode_t saved_mode = file->i_mode;
	kuid_t saved_uid = file->i_uid;
	kgid_t saved_gid = file->i_gid;
	constexpr u32 override = 1U << CAP_DAC_OVERRIDE, search = 1U << CAP_DAC_READ_SEARCH;
	struct case_ {
		const char *what;
		umode_t mode;
		unsigned int uid; // the caller's; the file is owned by 10, group 20
		unsigned int gid;
		u32 caps;
		int mask;
		int expect;
	} cases[] = {
		{"owner judged by owner bits", S_IFREG | 0077, 10, 20, 0, PERM_READ, -EACCES},
		{"owner reads", S_IFREG | 0400, 10, 20, 0, PERM_READ, 0},
		{"group reads", S_IFREG | 0040, 11, 20, 0, PERM_READ, 0},
		{"group refused though other allows", S_IFREG | 0604, 11, 20, 0, PERM_READ, -EACCES},
		{"other reads", S_IFREG | 0004, 11, 21, 0, PERM_READ, 0},
		{"override writes", S_IFREG | 0000, 11, 21, override, PERM_WRITE, 0},
		{"override never runs without x", S_IFREG | 0666, 11, 21, override, PERM_EXEC, -EACCES},
		{"override runs with some x", S_IFREG | 0001, 10, 20, override, PERM_EXEC, 0},
		{"read_search reads a file", S_IFREG | 0000, 11, 21, search, PERM_READ, 0},
		{"read_search does not write", S_IFREG | 0000, 11, 21, search, PERM_WRITE, -EACCES},
		{"read_search searches a directory", S_IFDIR | 0000, 11, 21, search, PERM_EXEC, 0},
		{"override writes a directory", S_IFDIR | 0000, 11, 21, override, PERM_WRITE, 0},
	};
	for (const case_ &c : cases) {
		file->i_mode = c.mode;
		file->i_uid = {10};
		file->i_gid = {20};
		as_user(c.uid, c.gid, c.caps, [&] {
			int got = inode_permission(file, c.mask);
			if (got != c.expect)
				ovtest_printf("  case: %s\n", c.what);
			EXPECT_EQ(got, c.expect);
		});
	}

	// Rules that hold whatever the mode: read-only superblocks refuse
	// writes to files, directories and links but not to device nodes;
	// immutable inodes refuse every write.
	file->i_mode = S_IFREG | 0666;
	mnt->mnt_sb->s_flags |= SBF_READONLY;
	EXPECT_EQ(inode_permission(file, PERM_WRITE), -EROFS);
	EXPECT_EQ(inode_permission(file, PERM_READ), 0);
	file->i_mode = S_IFCHR | 0666;
	EXPECT_EQ(inode_permission(file, PERM_WRITE), 0);
	mnt->mnt_sb->s_flags &= ~SBF_READONLY;
	file->i_flags |= IFLAG_IMMUTABLE;
	EXPECT_EQ(inode_permission(file, PERM_WRITE), -EPERM);
	file->i_flags &= ~IFLAG_IMMUTABLE;

	file->i_mode = saved_mode;
	file->i_uid = saved_uid;
	file->i_gid = saved_gid;
	mntput(mnt);
	flush_work(&delayed_mntput_work);
}

OVTEST(namei, single_name_lookups_refuse_what_is_not_one_name)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	ASSERT_TRUE(!IS_ERR(mnt));
	const struct {
		const char *name;
		int len;
	} bad[] = {{"", 0},
		   {".", 1},
		   {"..", 2},
		   {"dir/file", 8},
		   {"dir\0x", 5},
		   // A negative length is refused before the name is read at all
		   // (as unsigned it would be 4 GiB of name).
		   {"x", -1},
		   {"x", -0x7fffffff - 1}};
	for (const auto &b : bad)
		EXPECT_EQ(PTR_ERR(lookup_one_len(b.name, mnt->mnt_root, b.len)), -EACCES);
	struct dentry *d = try_lookup_one_len("nothing-cached", mnt->mnt_root, 14);
	EXPECT_EQ(d, nullptr);
	d = lookup_positive_unlocked("nothing", mnt->mnt_root, 7);
	EXPECT_EQ(PTR_ERR(d), -ENOENT);
	d = lookup_one_len_unlocked("dir", mnt->mnt_root, 3);
	ASSERT_TRUE(!IS_ERR(d));
	EXPECT_EQ(try_lookup_one_len("dir", mnt->mnt_root, 3), d);
	dput(d);
	dput(d);
	mntput(mnt);
	flush_work(&delayed_mntput_work);
}

namespace {
int revalidations, automounts;

int counting_revalidate(struct dentry *, unsigned int)
{
	revalidations++;
	return 1;
}

struct vfsmount *counting_automount(struct path *)
{
	automounts++;
	return static_cast<struct vfsmount *>(ERR_PTR(-ENOENT));
}

constinit const struct dentry_operations revalidated_ops = {.d_revalidate = counting_revalidate};
constinit const struct dentry_operations automount_ops = {.d_automount = counting_automount};
} // namespace

// A cached-only walk never waits on the file system: a name that needs
// revalidating, or a point that would be mounted on the way, ends it with
// -EAGAIN before the file system is asked; a plain walk through the same
// names asks it.
OVTEST(namei, cached_walks_neither_revalidate_nor_automount)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	ASSERT_TRUE(!IS_ERR(mnt));
	struct dentry *dir = tfs::walk(mnt->mnt_root, "dir");
	struct dentry *file = tfs::walk(dir, "file");
	struct dentry *sub = tfs::walk(dir, "sub");
	ASSERT_TRUE(!IS_ERR(dir) && !IS_ERR(file) && !IS_ERR(sub));
	struct path p;
	ASSERT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, "dir/file", WALK_CACHED, &p), 0);
	path_put(&p);

	d_set_d_op(file, &revalidated_ops);
	d_set_d_op(sub, &automount_ops);
	sub->d_flags |= DENTRY_NEED_AUTOMOUNT;
	const struct {
		const char *name;
		int *calls;
		int plain_result;
	} rows[] = {
		{"dir/file", &revalidations, 0},
		{"dir/sub/x", &automounts, -ENOENT},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		revalidations = automounts = 0;
		EXPECT_EQ(vfs_path_lookup(mnt->mnt_root, mnt, r.name, WALK_CACHED, &p), -EAGAIN);
		EXPECT_EQ(*r.calls, 0);
		int err = vfs_path_lookup(mnt->mnt_root, mnt, r.name, 0, &p);
		EXPECT_EQ(err, r.plain_result);
		if (!err)
			path_put(&p);
		EXPECT_EQ(*r.calls, 1);
	}
	t->context = nullptr;
	sub->d_flags &= ~(DENTRY_NEED_AUTOMOUNT | DENTRY_OP_REVALIDATE);
	file->d_flags &= ~DENTRY_OP_REVALIDATE;
	file->d_op = sub->d_op = nullptr;
	dput(sub);
	dput(file);
	dput(dir);
	mntput(mnt);
	flush_work(&delayed_mntput_work);
}
