// The simple file-system library: ready-made operations for file systems
// whose directories live in the dentry cache, name operations for file
// systems whose whole state is the dentry tree, superblock builders,
// pinned internal mounts, anonymous inodes, permanently empty
// directories, recursive removal, and the file-level helpers (buffers as
// files, transaction and numeric attribute files, page-cache operations of
// memory-backed files, generic fsync).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/mutex.h>
#include <ovrin/parser.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct fid;
struct fs_context;
struct vfsmount;
struct xattr_handler;

// One file of a static-table superblock: the row's index is its inode
// number; a NULL name is a hole, an empty name ends the table.
struct tree_descr {
	const char *name;
	const struct file_operations *ops;
	int mode;
};

// The private part of a pseudo file system's mount context.
struct pseudo_fs_context {
	const struct super_operations *ops;
	const struct xattr_handler *const *xattr;
	const struct dentry_operations *dops;
	unsigned long magic;
};

// One open numeric attribute file.
// The owner, group and mode a pseudo file system's mount options give its
// root, and which of them the last parse named (OWNER_OPT_* bits).
struct owner_mount_opts {
	kuid_t uid;
	kgid_t gid;
	umode_t mode;
	unsigned int given;
};
#define OWNER_OPT_UID (1u << 0)
#define OWNER_OPT_GID (1u << 1)
#define OWNER_OPT_MODE (1u << 2)

struct simple_attr {
	int (*get)(void *data, u64 *val);
	int (*set)(void *data, u64 val);
	char get_buf[24];
	char set_buf[24];
	void *data;
	const char *fmt;
	struct mutex mutex;
};

// The page of one open transaction file: the response length, then the
// request and the response.
struct simple_transaction_argresp {
	ssize_t size;
	char data[];
};
#define SIMPLE_TRANSACTION_LIMIT (PAGE_SIZE - sizeof(struct simple_transaction_argresp))

// Flags of a rename.
#define RENAMEF_NOREPLACE 0x1U

// A child that exists: it has an inode and is hashed.
inline bool simple_positive(const struct dentry *dentry)
{
	return dentry->d_inode && !d_unhashed(dentry);
}

__BEGIN_DECLS
extern const struct file_operations simple_dir_operations;
extern const struct inode_operations simple_dir_inode_operations;
extern const struct dentry_operations simple_dentry_operations;
extern const struct inode_operations simple_symlink_inode_operations;
extern const struct super_operations simple_super_operations;

int always_delete_dentry(const struct dentry *dentry);
int simple_open(struct inode *inode, struct file *file);
// The setlease of a file system without leases: -EINVAL.
struct file_lock;
int simple_nosetlease(struct file *file, long arg, struct file_lock **lease, void **priv);
int noop_set_page_dirty(struct page *page);
void noop_invalidatepage(struct page *page, unsigned int offset, unsigned int length);
ssize_t noop_direct_IO(struct kiocb *iocb, struct iov_iter *iter);
const char *simple_get_link(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
int simple_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32 request_mask,
		   unsigned int query_flags);

struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
int dcache_dir_open(struct inode *inode, struct file *file);
int dcache_dir_close(struct inode *inode, struct file *file);
loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence);
int dcache_readdir(struct file *file, struct dir_context *ctx);
int simple_empty(struct dentry *dentry);
int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int simple_unlink(struct inode *dir, struct dentry *dentry);
int simple_rmdir(struct inode *dir, struct dentry *dentry);
int simple_rename(struct user_namespace *mnt_userns, struct inode *old_dir, struct dentry *old_dentry,
		  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags);
int simple_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);

int simple_fill_super(struct super_block *s, unsigned long magic, const struct tree_descr *files);
// The private context of a pseudo file system's mount context, or NULL.
struct pseudo_fs_context *init_pseudo(struct fs_context *fc, unsigned long magic);
int simple_pin_fs(struct file_system_type *type, struct vfsmount **mount, int *count);
void simple_release_fs(struct vfsmount **mount, int *count);
struct inode *alloc_anon_inode(struct super_block *s);
// A new inode of a pseudo file system with the next free number and its
// times now, or NULL.
struct inode *simple_new_inode(struct super_block *sb);
// The values of the "uid=", "gid=" and "mode=" mount options of pseudo
// file systems: ids as the mounting caller's user namespace maps them, a
// mode in octal masked to the permission and set-id bits.  0, or -EINVAL
// for a malformed value or an id without a mapping.
int match_mount_uid(substring_t *arg, kuid_t *uid);
int match_mount_gid(substring_t *arg, kgid_t *gid);
int match_mount_mode(substring_t *arg, umode_t *mode);
// Parses "uid=", "gid=" and "mode=" into opts, ignoring anything else;
// the mode starts from default_mode on every parse, the ids stay.
int parse_owner_mount_options(char *data, struct owner_mount_opts *opts, umode_t default_mode);
// The options a mount listing shows: those that differ from root and
// default_mode.
void show_owner_mount_options(struct seq_file *m, const struct owner_mount_opts *opts, umode_t default_mode);
// Removes the subtree at dentry, deepest first; callback sees each victim.
void simple_recursive_removal(struct dentry *dentry, void (*callback)(struct dentry *));
struct dentry *generic_fh_to_dentry(struct super_block *sb, struct fid *fid, int fh_len, int fh_type,
				    struct inode *(*get_inode)(struct super_block *sb, u64 ino, u32 gen));
struct dentry *generic_fh_to_parent(struct super_block *sb, struct fid *fid, int fh_len, int fh_type,
				    struct inode *(*get_inode)(struct super_block *sb, u64 ino, u32 gen));
int generic_check_addressable(unsigned int blocksize_bits, u64 num_blocks);
bool is_empty_dir_inode(struct inode *inode);

// Buffers as files.
ssize_t simple_read_from_buffer(user_ptr<void> to, size_t count, loff_t *ppos, const void *from, size_t available);
ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, user_ptr<const void> from, size_t count);
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available);
// Transaction files: one write carries a request, the reads that follow
// return the response.
char *simple_transaction_get(struct file *file, user_ptr<const char> buf, size_t size);
void simple_transaction_set(struct file *file, size_t n);
ssize_t simple_transaction_read(struct file *file, user_ptr<char> buf, size_t size, loff_t *pos);
int simple_transaction_release(struct inode *inode, struct file *file);
// Numeric attribute files.
int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt);
int simple_attr_release(struct inode *inode, struct file *file);
ssize_t simple_attr_read(struct file *file, user_ptr<char> buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write(struct file *file, user_ptr<const char> buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write_signed(struct file *file, user_ptr<const char> buf, size_t len, loff_t *ppos);
// Page-cache operations of memory-backed files.
int simple_readpage(struct file *file, struct page *page);
int simple_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		       struct page **pagep, void **fsdata);
int simple_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		     struct page *page, void *fsdata);
int __generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync);
int generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync);
__END_DECLS
