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

// Rename flags.
#define RENAMEF_NOREPLACE 0x1U
#define RENAMEF_EXCHANGE 0x2U
#define RENAMEF_WHITEOUT 0x4U

// Flags of the at-suffixed name calls.
#define AT_FLAG_REMOVEDIR 0x200
#define AT_FLAG_FOLLOW 0x400

// The arguments of vfs_rename.
struct renamedata {
	struct inode *old_dir;
	struct dentry *old_dentry;
	struct inode *new_dir;
	struct dentry *new_dentry;
	struct inode **delegated_inode;
	unsigned int flags;
};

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
// Symbolic links kept in the page cache: the target (len counts its zero)
// written into page 0, and read back from it, the page held until the
// callback runs; without a dentry (a walk without references) only a page
// already read is used, else -ECHILD.  The raw form leaves the text
// unterminated.
extern const struct inode_operations page_symlink_inode_operations;
int page_symlink(struct inode *inode, const char *symname, int len);
const char *page_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *callback);
const char *page_get_link_raw(struct dentry *dentry, struct inode *inode, struct delayed_call *callback);
void page_put_link(void *arg);
// The page-cache link's text copied to user memory: bytes copied or -errno.
int page_readlink(struct dentry *dentry, user_ptr<char> buffer, int buflen);
// A link's text copied to user memory without a terminating zero: the
// bytes copied or -errno.
int vfs_readlink(struct dentry *dentry, user_ptr<char> buffer, int buflen);
// A link's text for the kernel (the security module asked first), with
// what releases it in done; -EINVAL for a dentry that is no link.
const char *vfs_get_link(struct dentry *dentry, struct delayed_call *done);

// Directory entries, on a parent the caller holds locked; 0 or -errno.
extern int sysctl_protected_hardlinks;
int vfs_create(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
	       bool want_excl);
int vfs_mknod(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
// A regular file made by the file system's own maker f (with arg), after
// the checks a creation needs.
int vfs_mkobj(struct dentry *dentry, umode_t mode, int (*f)(struct dentry *, umode_t, void *), void *arg);
int vfs_symlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, const char *oldname);
int vfs_mkdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode);
int vfs_link(struct dentry *old_dentry, struct user_namespace *mnt_userns, struct inode *dir, struct dentry *new_dentry,
	     struct inode **delegated_inode);
int vfs_unlink(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
	       struct inode **delegated_inode);
int vfs_rmdir(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry);
int vfs_rename(struct renamedata *rd);
// Locks two parents for a rename, the ancestor first; returns the child of
// the ancestor on the way to the other (the trap) or NULL.
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2);
void unlock_rename(struct dentry *p1, struct dentry *p2);
// A negative dentry for the last component, its parent locked and write
// access held on the mount; undone by done_path_create.  Consumes name.
struct dentry *filename_create(int dfd, struct filename *name, struct path *path, unsigned int lookup_flags);
struct dentry *kern_path_create(int dfd, const char *pathname, struct path *path, unsigned int lookup_flags);
struct dentry *user_path_create(int dfd, user_ptr<const char> pathname, struct path *path, unsigned int lookup_flags);
void done_path_create(struct path *path, struct dentry *dentry);
// The file types mknod takes: 0, or -EPERM (directories), -EINVAL.
int may_mknod(umode_t mode);
// Whether fs.protected_hardlinks lets the caller link to the path.
int may_linkat(const struct path *link);
// The name calls on kernel names; each consumes its names.
int do_renameat2(int olddfd, struct filename *from, int newdfd, struct filename *to, unsigned int flags);
int do_unlinkat(int dfd, struct filename *name);
int do_rmdir(int dfd, struct filename *name);

// Opening by name: the checks on an existing inode, whether device nodes
// may be opened on the path, and an unnamed inode made in a directory.
int may_open(const struct path *path, int acc_mode, int flag);
bool may_open_dev(const struct path *path);
struct dentry *vfs_tmpfile(struct dentry *dentry, umode_t mode, int open_flag);
__END_DECLS
