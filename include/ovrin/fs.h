// File systems: inodes, superblocks, open files and their operation tables,
// as the pseudo file systems and the readiness code use them, and one I/O
// request (kiocb).  A file's page-cache records (its address space, the
// file system's page operations, the readahead state) are in
// <ovrin/address_space.h>, and the calls over these records in
// <ovrin/fs_services.h>; this header includes both.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/errseq.h>
#include <ovrin/list.h>
#include <ovrin/llist.h>
#include <ovrin/mutex.h>
#include <ovrin/percpu-rwsem.h>
#include <ovrin/pid.h>
#include <ovrin/quota.h>
#include <ovrin/rbtree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <ovrin/vm_area.h>
#include <ovrin/shrinker.h>
#include <ovrin/workqueue.h>
#include <ovrin/xarray.h>

struct address_space;
struct backing_dev_info;
struct block_device;
struct cdev;
struct page;
struct pipe_inode_info;
struct readahead_control;
struct swap_info_struct;
struct wait_page_queue;
struct writeback_control;
struct file;
struct fs_context;
struct file_lock;
struct file_lock_context;
struct fsnotify_mark_connector;
struct fsverity_info;
struct fsverity_operations;
struct inode;
struct iov_iter;
struct iovec;
struct kstat;
struct poll_table_struct;
struct seq_file;
struct super_block;
struct user_namespace;
struct vfsmount;
struct xattr_handler;
struct export_operations;
struct dentry_operations;
struct kstatfs;
struct module;

typedef unsigned int __poll_t;
typedef unsigned int fmode_t;

// File types and permission bits of a mode.
#include <uapi/ovrin/stat.h>
#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#define S_IXUGO (S_IXUSR | S_IXGRP | S_IXOTH)

// Directory-entry types of a listing: the mode's file type >> 12.
#define DT_UNKNOWN 0
#define DT_DIR 4
#define DT_REG 8
#define DT_LNK 10

// File mode bits (f_mode).  The FMODE_ spellings are the older names of
// the same bits.
#define FM_READ 0x1U
#define FM_WRITE 0x2U
#define FM_SEEK 0x4U
#define FM_PREAD 0x8U
#define FM_PWRITE 0x10U
#define FM_RANDOM 0x1000U
#define FM_UNSIGNED_OFFSET 0x2000U
#define FM_PATH 0x4000U
#define FM_ATOMIC_POS 0x8000U
#define FM_WRITER 0x10000U
#define FM_CAN_READ 0x20000U
#define FM_CAN_WRITE 0x40000U
#define FM_OPENED 0x80000U
#define FM_CREATED 0x100000U
#define FM_STREAM 0x200000U
#define FM_NO_NOTIFY 0x4000000U
#define FM_NOWAIT 0x8000000U
#define FM_NEED_UNMOUNT 0x10000000U
#define FM_NO_ACCOUNT 0x20000000U
#define FMODE_READ FM_READ
#define FMODE_WRITE FM_WRITE
#define FMODE_LSEEK FM_SEEK
#define FMODE_PREAD FM_PREAD
#define FMODE_PWRITE FM_PWRITE
#define FMODE_EXEC 0x20U
#define FMODE_EXCL 0x80U
#define FMODE_NOCMTIME 0x800U
#define FMODE_RANDOM 0x1000U
#define FMODE_UNSIGNED_OFFSET FM_UNSIGNED_OFFSET
#define FMODE_PATH FM_PATH
#define FMODE_NONOTIFY FM_NO_NOTIFY
#define FMODE_NOWAIT FM_NOWAIT

// The longest path name, with its terminating zero.
#define PATH_MAX 4096

// Open flags (f_flags), with the values of the system-call interface.
#include <uapi/ovrin/fcntl.h>
#define OPEN_ACCESS_MASK 0x3U
#define OPEN_EXEC 0x20U
#define OPEN_CREATE 0x40U
#define OPEN_EXCLUSIVE 0x80U
#define OPEN_NO_CTTY 0x100U
#define OPEN_TRUNCATE 0x200U
#define OPEN_APPEND 0x400U
#define OPEN_NONBLOCK 0x800U
#define OPEN_DATA_SYNC 0x1000U
#define OPEN_ASYNC 0x2000U
#define OPEN_DIRECTORY 0x4000U
#define OPEN_NO_FOLLOW 0x8000U
#define OPEN_DIRECT 0x10000U
#define OPEN_LARGE_FILE 0x20000U
#define OPEN_NO_ATIME 0x40000U
#define OPEN_CLOSE_ON_EXEC 0x80000U
#define OPEN_FILE_SYNC 0x100000U
#define OPEN_PATH 0x200000U
#define OPEN_TEMP 0x400000U
#define OPEN_NO_NOTIFY 0x4000000U

// Inode flags: writes only append; in use as a swap area.
#define S_APPEND 0x4
#define S_SWAPFILE 0x100

// Permission masks of an access check.
#define MAY_EXEC 0x00000001
#define MAY_WRITE 0x00000002
#define MAY_READ 0x00000004
#define MAY_APPEND 0x00000008
#define MAY_ACCESS 0x00000010
#define MAY_OPEN 0x00000020
#define MAY_NOT_BLOCK 0x00000080
// The same bits under the access check's own names.
#define PERM_EXEC MAY_EXEC
#define PERM_WRITE MAY_WRITE
#define PERM_READ MAY_READ
#define PERM_APPEND MAY_APPEND
#define PERM_ACCESS MAY_ACCESS
#define PERM_OPEN MAY_OPEN
#define PERM_CHDIR 0x00000040
#define PERM_NOT_BLOCK MAY_NOT_BLOCK

// Inode state bits; __mark_inode_dirty flags (more below).
#define I_NEW 0x8
#define I_WILL_FREE 0x10
#define I_FREEING 0x20
#define I_CLEAR 0x40

// The largest file: every page index fits an unsigned long.
#define MAX_LFS_FILESIZE ((loff_t)0xffffffffULL << 12)

// Attribute-change bits of an iattr.
#define IA_MODE 0x1U
#define IA_UID 0x2U
#define IA_GID 0x4U
#define IA_SIZE 0x8U
#define IA_ATIME 0x10U
#define IA_MTIME 0x20U
#define IA_CTIME 0x40U
#define IA_ATIME_SET 0x80U
#define IA_MTIME_SET 0x100U
#define IA_FORCE 0x200U
#define IA_KILL_SUID 0x800U
#define IA_KILL_SGID 0x1000U
#define IA_FILE 0x2000U
#define IA_OPEN 0x8000U
#define IA_KILL_PRIV 0x4000U
#define IA_TIMES_SET 0x10000U
#define IA_TOUCH 0x20000U

// Update-time flags of update_time.
#define UPD_ATIME 1
#define UPD_MTIME 2
#define UPD_CTIME 4
#define UPD_VERSION 8

// What a stat asks for, and how.
#define STATX_INO 0x00000100U
#define AT_STATX_SYNC_AS_STAT 0x0000
#define AT_FLAG_NO_FOLLOW 0x100
#define AT_FLAG_EACCESS 0x200
#define AT_FLAG_NO_AUTOMOUNT 0x800
#define AT_FLAG_EMPTY_PATH 0x1000
#define AT_FLAG_SYNC_TYPE 0x6000

// Seek origins under the names the seek helpers use.
#define WHENCE_SET SEEK_SET
#define WHENCE_CUR SEEK_CUR
#define WHENCE_END SEEK_END
#define WHENCE_DATA SEEK_DATA
#define WHENCE_HOLE SEEK_HOLE
#define WHENCE_MAX SEEK_HOLE

// vfs_copy_file_range: splice only, no file-system copy or clone (kernel
// callers alone).
#define COPY_SPLICE_ONLY 0x1U
// remap_file_range: the clone may move fewer bytes than asked.
#define REMAP_FILE_CAN_SHORTEN 0x2U

// The owner, mode, size and times an attribute change asks for.
struct iattr {
	unsigned int ia_valid;
	umode_t ia_mode;
	kuid_t ia_uid;
	kgid_t ia_gid;
	loff_t ia_size;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
	// With IA_FILE: the open file the change comes through.
	struct file *ia_file;
};

// Work a caller runs once it is done with what it got (a link's text).
struct delayed_call {
	void (*fn)(void *);
	void *arg;
};

inline void set_delayed_call(struct delayed_call *call, void (*fn)(void *), void *arg)
{
	call->fn = fn;
	call->arg = arg;
}

inline void do_delayed_call(struct delayed_call *call)
{
	if (call->fn)
		call->fn(call->arg);
}

// What statfs reports.
struct kstatfs {
	s32 f_type;
	s32 f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	s32 f_fsid[2];
	s32 f_namelen;
	s32 f_frsize;
	s32 f_flags;
	s32 f_spare[4];
};

// What stat reports.
struct kstat {
	u32 result_mask;
	umode_t mode;
	unsigned int nlink;
	u32 blksize;
	u64 attributes;
	u64 attributes_mask;
	u64 ino;
	dev_t dev;
	dev_t rdev;
	kuid_t uid;
	kgid_t gid;
	loff_t size;
	struct timespec64 atime;
	struct timespec64 mtime;
	struct timespec64 ctime;
	struct timespec64 btime;
	u64 blocks;
	u64 mnt_id;
};

struct posix_acl;
struct fiemap_extent_info;
struct inode_operations {
	struct dentry *(*lookup)(struct inode *dir, struct dentry *dentry, unsigned int flags);
	const char *(*get_link)(struct dentry *dentry, struct inode *inode, struct delayed_call *done);
	int (*permission)(struct user_namespace *mnt_userns, struct inode *inode, int mask);
	struct posix_acl *(*get_acl)(struct inode *inode, int type);
	int (*readlink)(struct dentry *dentry, user_ptr<char> buf, int buflen);
	// Makes a regular file for the negative dentry; excl: the caller
	// asked for a new file only.
	int (*create)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
		      bool excl);
	int (*link)(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
	int (*unlink)(struct inode *dir, struct dentry *dentry);
	int (*symlink)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
		       const char *symname);
	int (*mkdir)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode);
	int (*rmdir)(struct inode *dir, struct dentry *dentry);
	int (*mknod)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
		     dev_t dev);
	int (*rename)(struct user_namespace *mnt_userns, struct inode *old_dir, struct dentry *old_dentry,
		      struct inode *new_dir, struct dentry *new_dentry, unsigned int flags);
	int (*setattr)(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
	int (*getattr)(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32 request_mask,
		       unsigned int query_flags);
	ssize_t (*listxattr)(struct dentry *dentry, char *list, size_t size);
	int (*fiemap)(struct inode *inode, struct fiemap_extent_info *fieinfo, u64 start, u64 len);
	int (*update_time)(struct inode *inode, struct timespec64 *time, int flags);
	// Looks up, creates and opens in one step (finish_open or
	// finish_no_open); FM_CREATED in the file says it created.
	int (*atomic_open)(struct inode *dir, struct dentry *dentry, struct file *file, unsigned open_flag,
			   umode_t create_mode);
	// Makes an unnamed inode for the child dentry of dir.
	int (*tmpfile)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode);
	int (*set_acl)(struct user_namespace *mnt_userns, struct inode *inode, struct posix_acl *acl, int type);
};

// One directory listing in progress: actor emits one name at the position
// pos; it returns true while the consumer takes more.
struct dir_context;
typedef bool (*filldir_t)(struct dir_context *ctx, const char *name, int namelen, loff_t pos, u64 ino,
			  unsigned int d_type);
struct dir_context {
	filldir_t actor;
	loff_t pos;
};

// Request flags (kiocb.ki_flags).
#define IOCB_HIPRI 0x1
#define IOCB_DSYNC 0x2
#define IOCB_SYNC 0x4
#define IOCB_NOWAIT 0x8
#define IOCB_APPEND 0x10
#define IOCB_DIRECT 0x20000
#define IOCB_WAITQ 0x80000
#define IOCB_NOIO 0x100000

// One read or write request.
struct kiocb {
	struct file *ki_filp;
	loff_t ki_pos;
	void (*ki_complete)(struct kiocb *iocb, long ret, long ret2);
	void *private_;
	int ki_flags;
	u16 ki_hint;
	u16 ki_ioprio;
	// A polled request: the last bio's cookie (its queue in private_).
	unsigned ki_cookie;
	// With IOCB_WAITQ: the entry queued on a page instead of sleeping.
	struct wait_page_queue *ki_waitq;
};

struct file_operations {
	// The module whose code the table runs: an open file holds a
	// reference on it, so that the module cannot go while the file is
	// open.  Null for built-in tables.
	struct module *owner;
	loff_t (*llseek)(struct file *file, loff_t offset, int whence);
	ssize_t (*read)(struct file *file, user_ptr<char> buf, size_t count, loff_t *pos);
	ssize_t (*write)(struct file *file, user_ptr<const char> buf, size_t count, loff_t *pos);
	ssize_t (*read_iter)(struct kiocb *iocb, struct iov_iter *iter);
	ssize_t (*write_iter)(struct kiocb *iocb, struct iov_iter *iter);
	// Looks for the completion of an asynchronous direct transfer
	// (spinning a while with spin): > 0 when something completed.
	int (*iopoll)(struct kiocb *kiocb, bool spin);
	// A directory's walk: iterate_shared runs with the directory locked
	// for reading, so listings may run side by side; iterate excludes
	// every other listing.
	int (*iterate)(struct file *file, struct dir_context *ctx);
	int (*iterate_shared)(struct file *file, struct dir_context *ctx);
	__poll_t (*poll)(struct file *file, struct poll_table_struct *pt);
	long (*unlocked_ioctl)(struct file *file, unsigned int cmd, unsigned long arg);
	// Sets up an area mapping the file; 0 or a negative errno.
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
	// Mapping flags a validated shared mapping may carry beyond the legacy set.
	unsigned long mmap_supported_flags;
	int (*open)(struct inode *inode, struct file *file);
	int (*flush)(struct file *file, void *id);
	int (*release)(struct inode *inode, struct file *file);
	int (*fsync)(struct file *file, loff_t start, loff_t end, int datasync);
	unsigned long (*get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	int (*fasync)(int fd, struct file *file, int on);
	// Vets the flags FCNTL_SET_FLAGS is about to give the file: 0 or an
	// error.
	int (*check_flags)(int flags);
	long (*fallocate)(struct file *file, int mode, loff_t offset, loff_t len);
	// Splicing: fill a pipe from the file at *pos, drain a pipe into it.
	ssize_t (*splice_read)(struct file *in, loff_t *pos, struct pipe_inode_info *pipe, size_t len,
			       unsigned int flags);
	ssize_t (*splice_write)(struct pipe_inode_info *pipe, struct file *out, loff_t *pos, size_t len,
				unsigned int flags);
	ssize_t (*sendpage)(struct file *file, struct page *page, int offset, size_t size, loff_t *pos, int more);
	// Appends the file kind's own lines to its /proc/N/fdinfo record.
	void (*show_fdinfo)(struct seq_file *m, struct file *f);
	// The file system's own copy and clone between two of its files.
	ssize_t (*copy_file_range)(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, size_t len,
				   unsigned int flags);
	loff_t (*remap_file_range)(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, loff_t len,
				   unsigned int remap_flags);
	// Access-pattern advice of the file's own (else the generic one).
	int (*fadvise)(struct file *file, loff_t offset, loff_t len, int advice);
	// A file system's own POSIX and flock locking and leases, in place
	// of the generic ones.
	int (*lock)(struct file *file, int cmd, struct file_lock *fl);
	int (*flock)(struct file *file, int cmd, struct file_lock *fl);
	int (*setlease)(struct file *file, long arg, struct file_lock **lease, void **priv);
};

struct writeback_control;
struct super_operations {
	struct inode *(*alloc_inode)(struct super_block *sb);
	void (*destroy_inode)(struct inode *inode);
	void (*free_inode)(struct inode *inode);
	void (*dirty_inode)(struct inode *inode, int flags);
	int (*write_inode)(struct inode *inode, struct writeback_control *wbc);
	int (*drop_inode)(struct inode *inode);
	void (*evict_inode)(struct inode *inode);
	void (*put_super)(struct super_block *sb);
	int (*sync_fs)(struct super_block *sb, int wait);
	int (*freeze_super)(struct super_block *sb);
	int (*thaw_super)(struct super_block *sb);
	int (*freeze_fs)(struct super_block *sb);
	int (*unfreeze_fs)(struct super_block *sb);
	int (*statfs)(struct dentry *dentry, struct kstatfs *buf);
	int (*remount_fs)(struct super_block *sb, int *flags, char *data);
	void (*umount_begin)(struct super_block *sb);
	int (*show_options)(struct seq_file *m, struct dentry *root);
	int (*show_devname)(struct seq_file *m, struct dentry *root);
	int (*show_path)(struct seq_file *m, struct dentry *root);
	int (*show_stats)(struct seq_file *m, struct dentry *root);
	long (*nr_cached_objects)(struct super_block *sb, struct shrink_control *sc);
	long (*free_cached_objects)(struct super_block *sb, struct shrink_control *sc);
	// A quota file system's quota-file I/O (bypassing the page cache) and
	// its inodes' three quota records.
	ssize_t (*quota_read)(struct super_block *sb, int type, char *data, size_t len, loff_t off);
	ssize_t (*quota_write)(struct super_block *sb, int type, const char *data, size_t len, loff_t off);
	struct dquot **(*get_dquots)(struct inode *inode);
};

// The page-cache records an inode embeds and an open file carries.
#include <ovrin/address_space.h>

// Locking: i_rwsem (inode_lock) guards what a change through the inode's
// operations changes: i_size (read it with i_size_read), the times,
// i_mode, i_uid, i_gid, i_flags, i_nlink, i_link and a directory's
// entries.  i_lock guards i_blocks and i_bytes, and the writeback state:
// i_state's dirty and I_SYNC bits, dirtied_when, dirtied_time_when and
// i_io_list (with the device's list_lock, fs/fs_writeback.cpp).  The hash,
// the superblock's lists and the LRU (i_hash, i_sb_list, i_lru), i_dentry
// and i_state's other bits change with no lock held: on this single
// processor, with no preemption, the code that changes them does not
// sleep in between, and no interrupt handler touches them.  i_count,
// i_writecount, i_readcount, i_dio_count and i_version are atomic; the
// rest is set while the inode is new (I_NEW), before anyone can find it.
struct inode {
	umode_t i_mode;
	unsigned short i_opflags;
	kuid_t i_uid;
	kgid_t i_gid;
	unsigned int i_flags;
	const struct inode_operations *i_op;
	struct super_block *i_sb;
	struct address_space *i_mapping;
	unsigned long i_ino;
	unsigned int i_nlink;
	dev_t i_rdev;
	loff_t i_size;
	struct timespec64 i_atime;
	struct timespec64 i_mtime;
	struct timespec64 i_ctime;
	unsigned short i_bytes;
	u8 i_blkbits;
	// The expected lifetime of data written to the inode (WRITE_LIFE_*).
	u8 i_write_hint;
	u64 i_blocks;
	unsigned long i_state;
	// Guards the byte accounting (i_blocks, i_bytes).
	spinlock_t i_lock;
	struct rw_semaphore i_rwsem;
	// Bit 0: the value was read since the last increment.
	atomic64_t i_version;
	// Direct I/O in flight.
	atomic_t i_dio_count;
	// Link in the inode hash (pprev NULL: unhashed), on the superblock's
	// LRU of unused inodes, and on its list of all inodes.
	struct hlist_node i_hash;
	struct list_head i_lru;
	struct list_head i_sb_list;
	// The dentries naming this inode.
	struct hlist_head i_dentry;
	struct rcu_head i_rcu;
	atomic_t i_count;
	// Positive: writers; negative: writes denied (the file is mapped
	// with writes denied).
	atomic_t i_writecount;
	// Opens for reading only.
	atomic_t i_readcount;
	const struct file_operations *i_fop;
	struct address_space i_data;
	// A directory's in-lookup sequence: odd while a child leaves the
	// in-lookup state.
	unsigned int i_dir_seq;
	u32 i_generation;
	// Names the inode in futex keys: given on first use, never reused.
	u64 i_sequence;
	// Notification interest of the marks on this inode, and their list.
	u32 i_fsnotify_mask;
	struct fsnotify_mark_connector *i_fsnotify_marks;
	void *i_security; // the security modules' blob (null while none asks)
	void *i_private;
	// A device file's driver object and its place on the object's list
	// of inodes; a FIFO's pipe.
	struct cdev *i_cdev;
	struct list_head i_devices;
	// A block device node's device (its i_mapping is the device's cache).
	struct block_device *i_bdev;
	struct pipe_inode_info *i_pipe;
	// A symbolic link's target kept in memory (simple_get_link).
	char *i_link;
	// Writeback: jiffies when the inode was first dirtied since it was
	// last clean (moved on by requeueing), when only its times became
	// dirty; its place on one of its device's dirty lists, and on the
	// superblock's list of inodes with pages under writeback.
	unsigned long dirtied_when;
	unsigned long dirtied_time_when;
	struct list_head i_io_list;
	struct list_head i_wb_list;
	// The file locks and leases on the inode (made on first need).
	struct file_lock_context *i_flctx;
	// The cached access and default access control lists
	// (ACL_NOT_CACHED until the file system was asked).
	struct posix_acl *i_acl;
	struct posix_acl *i_default_acl;
	// A verity file's state, made on its first open (fs/verity).
	struct fsverity_info *i_verity_info;
};

// Inode state bits beyond the new and freeing ones.
#define I_DIRTY_SYNC 0x1
#define I_DIRTY_DATASYNC 0x2
#define I_DIRTY_PAGES 0x4
#define I_SYNC 0x80
#define I_REFERENCED 0x100
#define I_TMPFILE_LINKABLE 0x400
#define I_DIRTY_TIME 0x800
#define I_IN_CREATION 0x8000
#define I_DROP_UNUSED 0x10000
#define I_LRU_PINNED 0x80000
#define I_DIRTY_ALL (I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES | I_DIRTY_TIME)
#define I_QUEUED_FOR_IO 0x20000
#define I_DIRTY_METADATA (I_DIRTY_SYNC | I_DIRTY_DATASYNC)
#define I_DIRTY_MASK (I_DIRTY_METADATA | I_DIRTY_PAGES)
#define I_DIRTY_OR_TIME (I_DIRTY_MASK | I_DIRTY_TIME)
// The bit number of I_SYNC: writeback waiters sleep on it.
#define __I_SYNC 7

// Cached facts about an inode's operations.
#define IOPF_FASTPERM 0x1
#define IOPF_LOOKUP 0x2
#define IOPF_NOFOLLOW 0x4
#define IOPF_XATTR 0x8
#define IOPF_DEFAULT_READLINK 0x10

// Inode flags (i_flags).
#define IFLAG_SYNC 0x1
#define IFLAG_NOATIME 0x2
#define IFLAG_APPEND 0x4
#define IFLAG_IMMUTABLE 0x8
#define IFLAG_DEAD 0x10
// Never charged to disk quotas (quota files).
#define IFLAG_NOQUOTA 0x20
#define IFLAG_DIRSYNC 0x40
#define IFLAG_NOCMTIME 0x80
#define IFLAG_SWAPFILE 0x100
#define IFLAG_PRIVATE 0x200
#define IFLAG_AUTOMOUNT 0x800
#define IFLAG_NOSEC 0x1000
// Contents encrypted by the file system.
#define IFLAG_ENCRYPTED 0x4000

// File-system type flags.
#define FSTYPE_REQUIRES_DEV 0x1
#define FSTYPE_BINARY_MOUNTDATA 0x2
#define FSTYPE_HAS_SUBTYPE 0x4
#define FSTYPE_USERNS_MOUNT 0x8
#define FSTYPE_DISALLOW_NOTIFY_PERM 0x10
#define FSTYPE_RENAME_DOES_MOVE 0x8000

struct fs_parameter_spec;

struct file_system_type {
	const char *name;
	int fs_flags;
	int (*init_fs_context)(struct fs_context *fc);
	const struct fs_parameter_spec *parameters;
	struct dentry *(*mount)(struct file_system_type *type, int flags, const char *dev_name, void *data);
	void (*kill_sb)(struct super_block *sb);
	struct module *owner;
	struct file_system_type *next;
	struct hlist_head fs_supers;
};

// Superblock flags (also a mount context's sb_flags).
#define SBF_READONLY 0x1U
#define SBF_SYNCHRONOUS 0x10U
#define SBF_MANDLOCK 0x40U
#define SBF_DIRSYNC 0x80U
#define SBF_NOATIME 0x400U
#define SBF_NODIRATIME 0x800U
#define SBF_SILENT 0x8000U
#define SBF_POSIXACL 0x10000U
#define SBF_KERNMOUNT 0x400000U
#define SBF_IVERSION 0x800000U
#define SBF_LAZYTIME 0x2000000U
#define SBF_SUBMOUNT 0x4000000U
#define SBF_FORCE 0x8000000U
#define SBF_NOSEC 0x10000000U
#define SBF_BORN 0x20000000U
#define SBF_ACTIVE 0x40000000U
#define SBF_NOUSER 0x80000000U
#define SBF_REMOUNT_MASK 0x02800051U

// Internal superblock flags.
#define SBI_CGROUPWB 0x001U
#define SBI_NOEXEC 0x002U
#define SBI_NODEV 0x004U
#define SBI_STABLE_WRITES 0x008U
#define SBI_USERNS_VISIBLE 0x010U
#define SBI_SKIP_SYNC 0x100U
#define SBI_PERSB_BDI 0x200U
#define SBI_TS_EXPIRY_WARNED 0x400U

// Freeze levels: new writers, writing page faults and the file system's
// internal writers are stopped in turn; then the superblock is frozen.
#define SB_UNFROZEN 0
#define SB_FREEZE_WRITE 1
#define SB_FREEZE_PAGEFAULT 2
#define SB_FREEZE_FS 3
#define SB_FREEZE_COMPLETE 4
#define SB_FREEZE_LEVELS (SB_FREEZE_COMPLETE - 1)

struct sb_writers {
	int frozen;
	wait_queue_head_t wait_unfrozen;
	struct percpu_rw_semaphore rw_sem[SB_FREEZE_LEVELS];
};

struct super_block {
	struct list_head s_list;
	dev_t s_dev;
	unsigned char s_blocksize_bits;
	unsigned long s_blocksize;
	loff_t s_maxbytes;
	struct file_system_type *s_type;
	const struct super_operations *s_op;
	const struct export_operations *s_export_op;
	// The verity callbacks of a file system that offers verity files.
	const struct fsverity_operations *s_vop;
	unsigned long s_flags;
	unsigned long s_iflags;
	unsigned long s_magic;
	struct block_device *s_bdev;
	unsigned int s_mode; // the mode s_bdev was opened with
	struct backing_dev_info *s_bdi;
	errseq_t s_wb_err;
	struct dentry *s_root;
	struct rw_semaphore s_umount;
	int s_count;
	atomic_t s_active;
	const struct xattr_handler *const *s_xattr;
	struct hlist_head s_roots; // anonymous roots of exported trees (d_obtain_root)
	struct list_head s_mounts;
	struct hlist_node s_instances;
	void *s_fs_info;
	void *s_security; // the security modules' own, theirs to manage
	u32 s_time_gran;
	time64_t s_time_min;
	time64_t s_time_max;
	// Notification interest of marks on this superblock, their list, and
	// the connectors attached to it or to its inodes and mounts.
	u32 s_fsnotify_mask;
	struct fsnotify_mark_connector *s_fsnotify_marks;
	char s_id[32];
	unsigned int s_max_links;
	struct mutex s_vfs_rename_mutex;
	const char *s_subtype;
	const struct dentry_operations *s_d_op;
	struct shrinker s_shrink;
	atomic_long_t s_remove_count;
	atomic_long_t s_fsnotify_connectors;
	int s_readonly_remount;
	// Freezing: the level reached and a reader/writer semaphore per level
	// that writers of that level hold for reading.
	struct sb_writers s_writers;
	// Pins to kill before the superblock goes read-only.
	struct hlist_head s_pins;
	struct user_namespace *s_user_ns;
	// Completes asynchronous direct I/O in process context; made on first
	// need, destroyed at unmount.
	struct workqueue_struct *s_dio_done_wq;
	// Unused dentries and inodes, oldest first, with their counts.
	struct list_head s_dentry_lru;
	long s_nr_dentry_unused;
	struct list_head s_inode_lru;
	long s_nr_inodes_unused;
	struct rcu_head rcu;
	struct work_struct destroy_work;
	struct list_head s_inodes;
	// Inodes with pages under writeback, oldest at the tail (taken with
	// interrupts off: writeback ends in interrupt context).
	spinlock_t s_inode_wblist_lock;
	struct list_head s_inodes_wb;
	// One waiter for the inodes under writeback at a time (sync).
	struct mutex s_sync_lock;
	// Disk quotas: the state, the record callbacks and the types the
	// file system supports (bit per type).
	struct quota_info s_dquot;
	const struct dquot_operations *dq_op;
	const struct quotactl_ops *s_qcop;
	unsigned int s_quota_types;
};

inline struct quota_info *sb_dqopt(struct super_block *sb)
{
	return &sb->s_dquot;
}

// Who receives the I/O signals of an open file, and which signal (0: the
// plain SIGIO).  Changed with interrupts masked, since terminals and
// sockets signal from interrupt context.
struct fown_struct {
	spinlock_t lock;
	struct pid *pid;
	enum pid_type pid_type;
	kuid_t uid, euid;
	int signum;
};

// Write-lifetime hints of inodes and open files.
enum rw_hint {
	WRITE_LIFE_NOT_SET = 0,
	WRITE_LIFE_NONE = 1,
	WRITE_LIFE_SHORT = 2,
	WRITE_LIFE_MEDIUM = 3,
	WRITE_LIFE_LONG = 4,
	WRITE_LIFE_EXTREME = 5,
};

struct file {
	// Used only once the last reference is gone: on the delayed-release
	// list, as task work, or for the deferred free.
	union {
		struct llist_node fu_llist;
		struct rcu_head fu_rcuhead;
	} f_u;
	struct path f_path;
	struct inode *f_inode;
	const struct file_operations *f_op;
	spinlock_t f_lock;
	int f_write_hint;
	atomic_long_t f_count;
	unsigned int f_flags;
	fmode_t f_mode;
	struct mutex f_pos_lock;
	loff_t f_pos;
	struct fown_struct f_owner;
	const struct cred *f_cred; // the opener's credentials
	// The pages of the file, and the areas that map them.
	struct file_ra_state f_ra;
	u64 f_version;
	void *f_security;
	void *private_data;
	struct list_head f_ep_links;
	struct list_head f_tfile_llink;
	struct address_space *f_mapping;
	// The writeback errors this open file reported last, of its pages and
	// of its superblock.
	errseq_t f_wb_err;
	errseq_t f_sb_err;
};

inline struct inode *file_inode(const struct file *f)
{
	return f->f_inode;
}

inline struct file *get_file(struct file *f)
{
	atomic_long_inc(&f->f_count);
	return f;
}

// Write access to an inode: writers count up, a running program or a
// kernel reader of the whole file counts down to deny them.
inline int get_write_access(struct inode *inode)
{
	int v = atomic_read(&inode->i_writecount);
	do {
		if (v < 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &v, v + 1));
	return 0;
}

inline void put_write_access(struct inode *inode)
{
	atomic_dec(&inode->i_writecount);
}

inline int deny_write_access(struct file *file)
{
	struct inode *inode = file_inode(file);
	int v = atomic_read(&inode->i_writecount);
	do {
		if (v > 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &v, v - 1));
	return 0;
}

inline void allow_write_access(struct file *file)
{
	if (file)
		atomic_inc(&file_inode(file)->i_writecount);
}

inline void i_size_write(struct inode *inode, loff_t size)
{
	inode->i_size = size;
}

inline loff_t i_size_read(const struct inode *inode)
{
	return inode->i_size;
}

inline void inode_lock(struct inode *)
{
}
inline void inode_unlock(struct inode *)
{
}

inline unsigned int dt_type(const struct inode *inode)
{
	return (inode->i_mode >> 12) & 15;
}

inline bool dir_emit(struct dir_context *ctx, const char *name, int namelen, u64 ino, unsigned int type)
{
	return ctx->actor(ctx, name, namelen, ctx->pos, ino, type);
}

inline bool dir_emit_dot(struct file *file, struct dir_context *ctx)
{
	return ctx->actor(ctx, ".", 1, ctx->pos, file->f_path.dentry->d_inode->i_ino, DT_DIR);
}

inline bool dir_emit_dotdot(struct file *file, struct dir_context *ctx)
{
	return ctx->actor(ctx, "..", 2, ctx->pos, file->f_path.dentry->d_parent->d_inode->i_ino, DT_DIR);
}

// "." at position 0 and ".." at 1, each once however often the listing
// resumes; false if the caller's buffer filled first.
inline bool dir_emit_dots(struct file *file, struct dir_context *ctx)
{
	if (ctx->pos == 0) {
		if (!dir_emit_dot(file, ctx))
			return false;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		if (!dir_emit_dotdot(file, ctx))
			return false;
		ctx->pos = 2;
	}
	return true;
}

// The calls over these records.
#include <ovrin/fs_services.h>
