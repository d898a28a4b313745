// Access control lists: the byte format at its limits, validation, the
// permission walk (named users, groups that grant too little, the mask),
// lists set through their extended attributes on a file system that keeps
// them only in the inode cache (an equivalent list becomes mode bits, a
// default list only on directories, only by the owner), inheritance at
// creation with and without a default list, and chmod.
#include "ovtest.h"
#include "ramfs_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/namei.h>
#include <ovrin/posix_acl.h>
#include <ovrin/rwsem.h>
#include <ovrin/string.h>
#include <ovrin/xattr.h>

namespace {

constinit const struct xattr_handler *const acl_handlers[] = {&posix_acl_access_xattr_handler,
							      &posix_acl_default_xattr_handler, nullptr};

constinit const struct inode_operations acl_iops = {
	.set_acl = simple_set_acl,
};

// A super block that keeps access lists, with a directory and a file of
// owner 0, group 50; both start with no list cached.
struct acl_fs {
	struct super_block sb;
	struct inode dir, file;
	struct dentry ddir, dfile;

	acl_fs()
	{
		memset(static_cast<void *>(this), 0, sizeof(*this));
		sb.s_flags = SBF_POSIXACL;
		sb.s_xattr = acl_handlers;
		sb.s_time_gran = 1;
		setup(&dir, &ddir, S_IFDIR | 0755);
		setup(&file, &dfile, S_IFREG | 0640);
	}
	~acl_fs()
	{
		posix_acl_inode_release(&dir);
		posix_acl_inode_release(&file);
	}
	void setup(struct inode *i, struct dentry *d, umode_t mode)
	{
		i->i_sb = &sb;
		i->i_op = &acl_iops;
		i->i_mode = mode;
		i->i_gid = {50};
		i->i_opflags = IOPF_XATTR;
		init_rwsem(&i->i_rwsem);
		d->d_inode = i;
		d->d_sb = &sb;
		d->d_parent = d;
	}
};

struct entry {
	short tag;
	unsigned short perm;
	u32 id;
};

// The byte format of the entries.
template <size_t N>
size_t render(u8 *out, const entry (&e)[N], u32 version = 2)
{
	memcpy(out, &version, 4);
	for (size_t i = 0; i < N; i++) {
		struct posix_acl_xattr_entry x = {u16(e[i].tag), e[i].perm, e[i].id};
		memcpy(out + 4 + 8 * i, &x, 8);
	}
	return 4 + 8 * N;
}

template <size_t N>
struct posix_acl *make(const entry (&e)[N])
{
	struct posix_acl *acl = posix_acl_alloc(int(N), GFP_KERNEL);
	BUG_ON(!acl);
	for (size_t i = 0; i < N; i++) {
		acl->a_entries[i].e_tag = e[i].tag;
		acl->a_entries[i].e_perm = e[i].perm;
		acl->a_entries[i].e_uid = {e[i].id};
	}
	return acl;
}

// Runs body as user uid with fsgid gid and the supplementary group extra
// (0: none).
template <class F>
void as_member(unsigned int uid, unsigned int gid, unsigned int extra, F body)
{
	struct cred *c = prepare_creds();
	BUG_ON(!c);
	c->fsuid = {uid};
	c->fsgid = {gid};
	c->cap_effective = {0};
	struct group_info *gi = groups_alloc(extra ? 1 : 0);
	BUG_ON(!gi);
	if (extra)
		gi->gid[0] = {extra};
	set_groups(c, gi);
	put_group_info(gi);
	const struct cred *old = override_creds(c);
	unsigned long long denied = stub_caps_denied;
	stub_caps_denied = ~0ULL;
	body();
	stub_caps_denied = denied;
	revert_creds(old);
	put_cred(c);
}

constexpr entry NAMED_1000[] = {
	{ACL_USER_OBJ, 7, 0}, {ACL_USER, 7, 1000}, {ACL_GROUP_OBJ, 5, 0}, {ACL_MASK, 4, 0}, {ACL_OTHER, 0, 0}};

} // namespace

OVTEST(posix_acl, byte_format_limits)
{
	u8 buf[64];
	const entry three[] = {{ACL_USER_OBJ, 6, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_OTHER, 4, 0}};
	size_t n = render(buf, three);
	struct posix_acl *acl = posix_acl_from_xattr(&init_user_ns, buf, n);
	ASSERT_TRUE(!IS_ERR_OR_NULL(acl));
	EXPECT_EQ(acl->a_count, 3U);
	u8 out[64];
	EXPECT_EQ(posix_acl_to_xattr(&init_user_ns, acl, nullptr, 0), 28);
	EXPECT_EQ(posix_acl_to_xattr(&init_user_ns, acl, out, 27), -ERANGE);
	EXPECT_EQ(posix_acl_to_xattr(&init_user_ns, acl, out, 28), 28);
	// Ids of unnamed entries come out undefined.
	u32 id;
	memcpy(&id, out + 8, 4);
	EXPECT_EQ(id, ACL_UNDEFINED_ID);
	posix_acl_release(acl);

	const entry bad_tag[] = {{0x40, 7, 0}};
	u8 v1[12], bt[12];
	render(v1, three, 1);
	render(bt, bad_tag);
	const struct {
		const char *what;
		const void *value;
		size_t size;
		long expect; // 0: no list
	} cases[] = {
		{"no entries", buf, 4, 0},
		{"a ragged size", buf, 5, -EINVAL},
		{"shorter than the header", buf, 3, -EINVAL},
		{"version 1", v1, 28, -EOPNOTSUPP},
		{"an unknown tag", bt, 12, -EINVAL},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct posix_acl *a = posix_acl_from_xattr(&init_user_ns, c.value, c.size);
		EXPECT_EQ(IS_ERR(a) ? PTR_ERR(a) : long(reinterpret_cast<unsigned long>(a)), c.expect);
	}
}

OVTEST(posix_acl, validation)
{
	const entry no_mask[] = {{ACL_USER_OBJ, 7, 0}, {ACL_USER, 7, 1000}, {ACL_GROUP_OBJ, 5, 0}, {ACL_OTHER, 0, 0}};
	const entry minimal[] = {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 5, 0}, {ACL_OTHER, 0, 0}};
	const entry out_of_order[] = {{ACL_GROUP_OBJ, 5, 0}, {ACL_USER_OBJ, 7, 0}, {ACL_OTHER, 0, 0}};
	const entry bad_perm[] = {{ACL_USER_OBJ, 8, 0}, {ACL_GROUP_OBJ, 5, 0}, {ACL_OTHER, 0, 0}};
	const entry after_other[] = {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 5, 0}, {ACL_OTHER, 0, 0}, {ACL_MASK, 0, 0}};
	const entry two_owners[] = {
		{ACL_USER_OBJ, 7, 0}, {ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 5, 0}, {ACL_OTHER, 0, 0}};
	struct posix_acl *lists[] = {make(NAMED_1000), make(minimal),	  make(no_mask),   make(out_of_order),
				     make(bad_perm),   make(after_other), make(two_owners)};
	const int expect[] = {0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL, -EINVAL};
	for (size_t i = 0; i < ARRAY_SIZE(lists); i++) {
		EXPECT_EQ(posix_acl_valid(&init_user_ns, lists[i]), expect[i]);
		posix_acl_release(lists[i]);
	}
}

OVTEST(posix_acl, permission_walk)
{
	acl_fs fs;
	struct posix_acl *acl = make(NAMED_1000);
	// Two groups: the first grants too little, the second enough.
	const entry groups[] = {
		{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 4, 0}, {ACL_GROUP, 2, 60}, {ACL_MASK, 7, 0}, {ACL_OTHER, 7, 0}};
	struct posix_acl *glist = make(groups);
	const struct {
		const char *what;
		struct posix_acl *acl;
		unsigned int uid, gid;
		unsigned int extra;
		int want, expect;
	} cases[] = {
		{"the named user reads", acl, 1000, 1000, 0, PERM_READ, 0},
		{"the mask keeps the named user from writing", acl, 1000, 1000, 0, PERM_WRITE, -EACCES},
		{"the owner writes", acl, 0, 0, 0, PERM_WRITE, 0},
		{"a group member reads", acl, 2000, 50, 0, PERM_READ, 0},
		{"the mask keeps a group member from executing", acl, 2000, 50, 0, PERM_EXEC, -EACCES},
		{"anybody else gets nothing", acl, 2000, 2000, 0, PERM_READ, -EACCES},
		{"a second group grants what the first did not", glist, 2000, 50, 60, PERM_WRITE, 0},
		{"a too-small group never falls through to other", glist, 2000, 50, 0, PERM_WRITE, -EACCES},
		{"other applies to non-members", glist, 2000, 2000, 0, PERM_WRITE, 0},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		as_member(c.uid, c.gid, c.extra,
			  [&] { EXPECT_EQ(posix_acl_permission(&fs.file, c.acl, c.want), c.expect); });
	}
	// Through the permission check, with the list cached on the file.
	set_cached_acl(&fs.file, ACL_TYPE_ACCESS, acl);
	fs.file.i_mode = S_IFREG | 0740;
	as_member(1000, 1000, 0, [&] {
		EXPECT_EQ(inode_permission(&fs.file, PERM_READ), 0);
		EXPECT_EQ(inode_permission(&fs.file, PERM_WRITE), -EACCES);
	});
	// Without group bits the list is not consulted.
	fs.file.i_mode = S_IFREG | 0704;
	as_member(1000, 1000, 0, [&] { EXPECT_EQ(inode_permission(&fs.file, PERM_READ), 0); });
	as_member(1000, 1000, 0, [&] { EXPECT_EQ(inode_permission(&fs.file, PERM_WRITE), -EACCES); });
	posix_acl_release(acl);
	posix_acl_release(glist);
}

OVTEST(posix_acl, set_through_the_attributes)
{
	acl_fs fs;
	u8 buf[64];
	char out[64];
	// An equivalent list is not kept: it becomes the mode.
	const entry plain[] = {{ACL_USER_OBJ, 7, 0}, {ACL_GROUP_OBJ, 5, 0}, {ACL_OTHER, 1, 0}};
	size_t n = render(buf, plain);
	EXPECT_EQ(vfs_setxattr(&init_user_ns, &fs.dfile, XATTR_NAME_POSIX_ACL_ACCESS, buf, n, 0), 0);
	EXPECT_EQ(fs.file.i_mode, umode_t(S_IFREG | 0751));
	EXPECT_EQ(vfs_getxattr(&init_user_ns, &fs.dfile, XATTR_NAME_POSIX_ACL_ACCESS, out, sizeof out), -ENODATA);

	// A list with a named user is kept; the mask becomes the group bits.
	n = render(buf, NAMED_1000);
	EXPECT_EQ(vfs_setxattr(&init_user_ns, &fs.dfile, XATTR_NAME_POSIX_ACL_ACCESS, buf, n, 0), 0);
	EXPECT_EQ(fs.file.i_mode, umode_t(S_IFREG | 0740));
	EXPECT_EQ(vfs_getxattr(&init_user_ns, &fs.dfile, XATTR_NAME_POSIX_ACL_ACCESS, out, sizeof out), long(n));
	EXPECT_EQ(memcmp(out, buf, 8), 0);
	EXPECT_EQ(memcmp(out + 12, buf + 12, 8), 0); // the named user's entry, its id with it
	char names[128];
	ssize_t len = generic_listxattr(&fs.dfile, names, sizeof names);
	EXPECT_EQ(len, ssize_t(sizeof XATTR_NAME_POSIX_ACL_ACCESS + sizeof XATTR_NAME_POSIX_ACL_DEFAULT));

	// Four bytes remove it.
	EXPECT_EQ(vfs_setxattr(&init_user_ns, &fs.dfile, XATTR_NAME_POSIX_ACL_ACCESS, buf, 4, 0), 0);
	EXPECT_EQ(vfs_getxattr(&init_user_ns, &fs.dfile, XATTR_NAME_POSIX_ACL_ACCESS, out, sizeof out), -ENODATA);

	// Default lists are for directories; lists for their owners.
	n = render(buf, NAMED_1000);
	EXPECT_EQ(vfs_setxattr(&init_user_ns, &fs.dfile, XATTR_NAME_POSIX_ACL_DEFAULT, buf, n, 0), -EACCES);
	EXPECT_EQ(vfs_removexattr(&init_user_ns, &fs.dfile, XATTR_NAME_POSIX_ACL_DEFAULT), 0);
	const entry no_mask[] = {{ACL_USER_OBJ, 7, 0}, {ACL_USER, 7, 1000}, {ACL_GROUP_OBJ, 5, 0}, {ACL_OTHER, 0, 0}};
	size_t bad = render(buf, no_mask);
	EXPECT_EQ(vfs_setxattr(&init_user_ns, &fs.dfile, XATTR_NAME_POSIX_ACL_ACCESS, buf, bad, 0), -EINVAL);
	n = render(buf, NAMED_1000);
	ramfs_test::as_user(1000, 1000, 0, [&] {
		EXPECT_EQ(vfs_setxattr(&init_user_ns, &fs.dfile, XATTR_NAME_POSIX_ACL_ACCESS, buf, n, 0), -EPERM);
	});
	EXPECT_EQ(fs.file.i_mode, umode_t(S_IFREG | 0740));
}

OVTEST(posix_acl, inheritance_and_chmod)
{
	acl_fs fs;
	struct posix_acl *def, *acc;
	// No default list: the umask applies.
	umode_t mode = S_IFREG | 0666;
	int old = current->fs->umask;
	current->fs->umask = 077;
	EXPECT_EQ(posix_acl_create(&fs.dir, &mode, &def, &acc), 0);
	EXPECT_EQ(mode, umode_t(S_IFREG | 0600));
	EXPECT_TRUE(!def && !acc);

	// A default list replaces the umask; a file gets a masked access list.
	struct posix_acl *d = make(NAMED_1000);
	set_cached_acl(&fs.dir, ACL_TYPE_DEFAULT, d);
	mode = S_IFREG | 0666;
	EXPECT_EQ(posix_acl_create(&fs.dir, &mode, &def, &acc), 0);
	EXPECT_EQ(mode, umode_t(S_IFREG | 0640));
	EXPECT_TRUE(def == nullptr);
	ASSERT_TRUE(acc != nullptr);
	EXPECT_EQ(acc->a_entries[0].e_perm, 6); // owner rwx & rw-
	EXPECT_EQ(acc->a_entries[3].e_perm, 4); // mask r & rw-
	posix_acl_release(acc);

	// A subdirectory inherits the default list as both.
	mode = S_IFDIR | 0777;
	EXPECT_EQ(posix_acl_create(&fs.dir, &mode, &def, &acc), 0);
	EXPECT_TRUE(def == d);
	ASSERT_TRUE(acc != nullptr && acc != d);
	EXPECT_EQ(mode, umode_t(S_IFDIR | 0740));
	posix_acl_release(def);
	posix_acl_release(acc);

	// A symbolic link inherits nothing.
	mode = S_IFLNK | 0777;
	EXPECT_EQ(posix_acl_create(&fs.dir, &mode, &def, &acc), 0);
	EXPECT_TRUE(!def && !acc);
	EXPECT_EQ(mode, umode_t(S_IFLNK | 0777));
	current->fs->umask = old;

	// chmod rewrites owner, mask and other; the named user stays.
	set_cached_acl(&fs.file, ACL_TYPE_ACCESS, d);
	EXPECT_EQ(posix_acl_chmod(&init_user_ns, &fs.file, S_IFREG | 0750), 0);
	struct posix_acl *now = get_acl(&fs.file, ACL_TYPE_ACCESS);
	ASSERT_TRUE(!IS_ERR_OR_NULL(now));
	EXPECT_TRUE(now != d);
	const unsigned short want[] = {7, 7, 5, 5, 0};
	for (unsigned int i = 0; i < 5; i++)
		EXPECT_EQ(now->a_entries[i].e_perm, want[i]);
	EXPECT_EQ(d->a_entries[3].e_perm, 4); // the shared list is untouched
	posix_acl_release(now);
	posix_acl_release(d);
}
