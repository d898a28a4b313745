// Path names: the kernel copy of a user's name, the walk from a name to a
// {mount, dentry} pair or to the parent of its last component, and the
// access check applied to every directory searched.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/dcache.h>
#include <ovrin/types.h>
#include <ovrin/uaccess.h>

struct inode;
struct audit_names;
struct vfsmount;

// Lookup flags.
#define WALK_FOLLOW 0x1U
#define WALK_DIRECTORY 0x2U
#define WALK_AUTOMOUNT 0x4U
#define WALK_ROOT_GRABBED 0x8U
#define WALK_PARENT 0x10U
#define WALK_REVAL 0x20U
#define WALK_RCU 0x40U
#define WALK_MOUNTPOINT 0x80U
#define WALK_OPEN 0x100U
#define WALK_CREATE 0x200U
#define WALK_EXCLUSIVE 0x400U
#define WALK_RENAME_TARGET 0x800U
#define WALK_JUMPED 0x1000U
#define WALK_ROOT 0x2000U
#define WALK_EMPTY 0x4000U
#define WALK_DOWN 0x8000U
#define WALK_NO_SYMLINKS 0x10000U
#define WALK_NO_MAGICLINKS 0x20000U
#define WALK_NO_XDEV 0x40000U
#define WALK_BENEATH 0x80000U
#define WALK_IN_ROOT 0x100000U
#define WALK_CACHED 0x200000U
#define WALK_SCOPED (WALK_BENEATH | WALK_IN_ROOT)

// Kinds of the last component.
enum { LAST_NORM, LAST_ROOT, LAST_DOT, LAST_DOTDOT };

// Relative names start at the working directory.
#define DIRFD_CWD (-100)

// The most links (and automount points) one walk crosses, nested walks
// included.
#define MAXSYMLINKS 40

#define PATH_MAX 4096

struct filename {
	const char *name;
	const char *uptr;
	int refcnt;
	struct audit_names *aname;
	char iname[];
};

// Room for the text in a names buffer that also holds the header.
#define FILENAME_INLINE_MAX (PATH_MAX - sizeof(struct filename))

__BEGIN_DECLS
// fs.protected_symlinks: a trailing link in a sticky world-writable
// directory is followed only by its owner or the directory's.
extern int sysctl_protected_symlinks;
// fs.protected_fifos, fs.protected_regular: the same rule for existing
// FIFOs and regular files opened with OPEN_CREATE (2: also in
// group-writable sticky directories).
extern int sysctl_protected_fifos, sysctl_protected_regular;

struct filename *getname_flags(user_ptr<const char> name, unsigned int flags, int *empty);
struct filename *getname(user_ptr<const char> name);
struct filename *getname_kernel(const char *name);
void putname(struct filename *name);

int filename_lookup(int dfd, struct filename *name, unsigned int flags, struct path *result, struct path *root);
struct filename *filename_parentat(int dfd, struct filename *name, unsigned int flags, struct path *parent,
				   struct qstr *last, int *type);
int kern_path(const char *name, unsigned int flags, struct path *path);
int vfs_path_lookup(struct dentry *dentry, struct vfsmount *mnt, const char *name, unsigned int flags,
		    struct path *path);
int user_path_at_empty(int dfd, user_ptr<const char> name, unsigned int flags, struct path *path, int *empty);
int user_path_at(int dfd, user_ptr<const char> name, unsigned int flags, struct path *path);
struct dentry *kern_path_locked(const char *name, struct path *path);
int path_pts(struct path *path);

struct dentry *try_lookup_one_len(const char *name, struct dentry *base, int len);
struct dentry *__lookup_hash(const struct qstr *name, struct dentry *base, unsigned int flags);

int follow_up(struct path *path);
int follow_down_one(struct path *path);
int follow_down(struct path *path);
int nd_jump_link(struct path *path);

int inode_permission(struct inode *inode, int mask);

// Opening by name: the checks on an existing inode, whether device nodes
// may be opened on the path, and an unnamed inode made in a directory.
int may_open(const struct path *path, int acc_mode, int flag);
bool may_open_dev(const struct path *path);
struct dentry *vfs_tmpfile(struct dentry *dentry, umode_t mode, int open_flag);
__END_DECLS
