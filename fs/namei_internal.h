// What the path walk's files share: the walk's record, the step flags and
// the helpers of the walk (namei.cpp) that its steps and callers
// (namei_walk.cpp) and opening by name (namei_open.cpp) use.
#pragma once

#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/namei.h>

// Step flags of one component, apart from the lookup flags.
enum { WALK_TRAILING = 1, WALK_MORE = 2, WALK_NOFOLLOW = 4 };

struct saved {
	struct path link;
	struct delayed_call done;
	const char *name;
	unsigned int seq;
};

struct nameidata {
	struct path path;
	struct qstr last;
	struct path root;
	struct inode *inode;
	unsigned int flags;
	unsigned int seq, m_seq, r_seq;
	int last_type;
	unsigned int depth;
	int total_link_count;
	struct saved *stack;
	struct saved internal[2];
	struct filename *name;
	struct nameidata *saved;
	unsigned int root_seq;
	int dfd;
	kuid_t dir_uid;
	umode_t dir_mode;
};

template <typename T>
inline T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

// Whether the caller's file-system ids map into the superblock's user
// namespace (what a new inode's owner would be).
inline bool fsuidgid_has_mapping(struct super_block *sb)
{
	struct user_namespace *ns = sb->s_user_ns ? sb->s_user_ns : &init_user_ns;
	return kuid_has_mapping(ns, current_cred()->fsuid) && kgid_has_mapping(ns, current_cred()->fsgid);
}

inline bool d_can_lookup(const struct dentry *dentry)
{
	return __d_entry_type(dentry) == DENTRY_TYPE_DIRECTORY;
}

inline bool path_equal(const struct path *a, const struct path *b)
{
	return a->mnt == b->mnt && a->dentry == b->dentry;
}

static constexpr unsigned int managed = DENTRY_MOUNTED | DENTRY_NEED_AUTOMOUNT | DENTRY_MANAGE_TRANSIT;

__BEGIN_DECLS
struct filename *names_alloc();
// A separate header: the text fills the whole buffer.
struct filename *separate_header(struct filename *buf);
bool capable_over_inode(int cap);
int acl_permission_check(struct inode *inode, int mask);
void set_nameidata(struct nameidata *nd, int dfd, struct filename *name, const struct path *root);
void restore_nameidata(struct nameidata *nd);
void terminate_walk(struct nameidata *nd);
// Leaves lockless mode, keeping the walk where it is: references on the
// position and on a root the walk took from the task; false (the caller
// answers -ECHILD) when anything moved meanwhile.
bool try_to_unlazy(struct nameidata *nd);
void put_link(struct nameidata *nd);
int nd_jump_root(struct nameidata *nd);
int d_revalidate(struct dentry *dentry, unsigned int flags);
// A cached entry, revalidated: the dentry, NULL when absent or stale, or
// the file system's error.
struct dentry *lookup_dcache(const struct qstr *name, struct dentry *dir, unsigned int flags);
struct dentry *lookup_slow_locked(const struct qstr *name, struct dentry *dir, unsigned int flags);
struct dentry *lookup_slow(const struct qstr *name, struct dentry *dir, unsigned int flags);
int lookup_one_len_common(const char *name, struct dentry *base, int len, struct qstr *this_name);
bool path_connected(struct vfsmount *mnt, struct dentry *dentry);
int traverse_mounts_locked(struct path *path, bool *jumped, int *count, unsigned int lookup_flags);
// Moves the walk to dentry (referenced by the caller), across mounts on
// it, or starts following it as a link.
const char *step_into(struct nameidata *nd, int flags, struct dentry *dentry);
// step_into for the lockless walk: dentry, its inode and sequence count as
// the walk saw them, nothing referenced.  Whatever cannot be done so goes
// on with references, from dentry.
const char *step_into_rcu(struct nameidata *nd, int flags, struct dentry *dentry, struct inode *inode,
			  unsigned int seq);
const char *handle_dots(struct nameidata *nd, int type);
int link_path_walk(const char *name, struct nameidata *nd);
const char *path_init(struct nameidata *nd, unsigned int flags);
int complete_walk(struct nameidata *nd);
int path_lookupat(struct nameidata *nd, unsigned int flags, struct path *result);
__END_DECLS
