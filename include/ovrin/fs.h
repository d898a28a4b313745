// File systems: inodes, superblocks, open files and their operation tables,
// as the pseudo file systems and the readiness code use them, and what the
// memory core asks of a file: its address space (its page cache, the areas
// that map it, its writeback error state) with the file system's page
// operations, the per-file readahead state and one I/O request (kiocb).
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

static inline void set_delayed_call(struct delayed_call *call, void (*fn)(void *), void *arg)
{
	call->fn = fn;
	call->arg = arg;
}

static inline void do_delayed_call(struct delayed_call *call)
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
	int (*getattr)(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		       u32 request_mask, unsigned int query_flags);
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
	// With IOCB_WAITQ: the entry queued on a page instead of sleeping.
	struct wait_page_queue *ki_waitq;
};

struct file_operations {
	loff_t (*llseek)(struct file *file, loff_t offset, int whence);
	ssize_t (*read)(struct file *file, user_ptr<char> buf, size_t count, loff_t *pos);
	ssize_t (*write)(struct file *file, user_ptr<const char> buf, size_t count, loff_t *pos);
	ssize_t (*read_iter)(struct kiocb *iocb, struct iov_iter *iter);
	ssize_t (*write_iter)(struct kiocb *iocb, struct iov_iter *iter);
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
};

// writepage answers: not written, the page should stay active (it is still
// locked); readpage answers: the page was truncated and unlocked, look it up
// again.
#define AOP_WRITEPAGE_ACTIVATE 0x80000
#define AOP_TRUNCATED_PAGE 0x80001

// write_begin flags: no file-system recursion in allocations.
#define AOP_FLAG_NOFS 0x2

// A file system's page operations.
struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*readpage)(struct file *file, struct page *page);
	int (*writepages)(struct address_space *mapping, struct writeback_control *wbc);
	int (*set_page_dirty)(struct page *page);
	int (*readpages)(struct file *file, struct address_space *mapping, struct list_head *pages,
			 unsigned nr_pages);
	void (*readahead)(struct readahead_control *ractl);
	int (*write_begin)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			   unsigned flags, struct page **pagep, void **fsdata);
	int (*write_end)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			 unsigned copied, struct page *page, void *fsdata);
	unsigned long (*bmap)(struct address_space *mapping, unsigned long block);
	void (*invalidatepage)(struct page *page, unsigned int offset, unsigned int length);
	int (*releasepage)(struct page *page, gfp_t gfp);
	void (*freepage)(struct page *page);
	ssize_t (*direct_IO)(struct kiocb *iocb, struct iov_iter *iter);
	int (*migratepage)(struct address_space *mapping, struct page *newpage, struct page *page, int mode);
	bool (*isolate_page)(struct page *page, int mode);
	void (*putback_page)(struct page *page);
	int (*launder_page)(struct page *page);
	int (*is_partially_uptodate)(struct page *page, unsigned long from, unsigned long count);
	void (*is_dirty_writeback)(struct page *page, bool *dirty, bool *writeback);
	int (*error_remove_page)(struct address_space *mapping, struct page *page);
	int (*swap_activate)(struct swap_info_struct *sis, struct file *file, loff_t *span);
	void (*swap_deactivate)(struct file *file);
};

// Bits of address_space.flags (the low bits; the allocation-flag part of
// the word is unused here).
#define AS_EIO 0
#define AS_ENOSPC 1
#define AS_MM_ALL_LOCKS 2
#define AS_UNEVICTABLE 3
#define AS_EXITING 4
#define AS_NO_WRITEBACK_TAGS 5
#define AS_THP_SUPPORT 6

// The pages of a file, and the areas that map them.
struct address_space {
	struct inode *host;
	// Page index to page, or to a value entry (a shadow or swap entry);
	// its lock is the page-cache lock.
	struct xarray i_pages;
	gfp_t gfp_mask;
	// Shared writable areas; negative: a seal forbids them.
	atomic_t i_mmap_writable;
	// The areas mapping the file, by page-offset interval.
	struct rb_root_cached i_mmap;
	struct rw_semaphore i_mmap_rwsem;
	unsigned long nrpages;
	unsigned long nrexceptional;
	// Where the next cyclic writeback pass starts.
	unsigned long writeback_index;
	const struct address_space_operations *a_ops;
	unsigned long flags;
	errseq_t wb_err;
	spinlock_t private_lock;
	struct list_head private_list;
	void *private_data;
};

// Readahead state of an open file.
struct file_ra_state {
	unsigned long start;
	unsigned int size;
	unsigned int async_size;
	unsigned int ra_pages;
	unsigned int mmap_miss;
	loff_t prev_pos;
};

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
	void *i_private;
	// A device file's driver object and its place on the object's list
	// of inodes; a FIFO's pipe.
	struct cdev *i_cdev;
	struct list_head i_devices;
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
#define IFLAG_DIRSYNC 0x40
#define IFLAG_NOCMTIME 0x80
#define IFLAG_SWAPFILE 0x100
#define IFLAG_PRIVATE 0x200
#define IFLAG_AUTOMOUNT 0x800
#define IFLAG_NOSEC 0x1000

// File-system type flags.
#define FSTYPE_REQUIRES_DEV 0x1
#define FSTYPE_BINARY_MOUNTDATA 0x2
#define FSTYPE_HAS_SUBTYPE 0x4
#define FSTYPE_USERNS_MOUNT 0x8
#define FSTYPE_DISALLOW_NOTIFY_PERM 0x10
#define FSTYPE_RENAME_DOES_MOVE 0x8000

struct fs_parameter_spec;
struct module;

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
	unsigned long s_flags;
	unsigned long s_iflags;
	unsigned long s_magic;
	struct block_device *s_bdev;
	struct backing_dev_info *s_bdi;
	errseq_t s_wb_err;
	struct dentry *s_root;
	struct rw_semaphore s_umount;
	int s_count;
	atomic_t s_active;
	const struct xattr_handler *const *s_xattr;
	// Anonymous roots of exported trees (d_obtain_root).
	struct hlist_head s_roots;
	struct list_head s_mounts;
	struct hlist_node s_instances;
	void *s_fs_info;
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
};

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

static inline struct inode *file_inode(const struct file *f)
{
	return f->f_inode;
}

static inline struct file *get_file(struct file *f)
{
	atomic_long_inc(&f->f_count);
	return f;
}

// Write access to an inode: writers count up, a running program or a
// kernel reader of the whole file counts down to deny them.
static inline int get_write_access(struct inode *inode)
{
	int v = atomic_read(&inode->i_writecount);
	do {
		if (v < 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &v, v + 1));
	return 0;
}

static inline void put_write_access(struct inode *inode)
{
	atomic_dec(&inode->i_writecount);
}

static inline int deny_write_access(struct file *file)
{
	struct inode *inode = file_inode(file);
	int v = atomic_read(&inode->i_writecount);
	do {
		if (v > 0)
			return -ETXTBSY;
	} while (!atomic_try_cmpxchg(&inode->i_writecount, &v, v - 1));
	return 0;
}

static inline void allow_write_access(struct file *file)
{
	if (file)
		atomic_inc(&file_inode(file)->i_writecount);
}

static inline void i_size_write(struct inode *inode, loff_t size)
{
	inode->i_size = size;
}

static inline loff_t i_size_read(const struct inode *inode)
{
	return inode->i_size;
}

static inline void inode_lock(struct inode *) {}
static inline void inode_unlock(struct inode *) {}

static inline unsigned int dt_type(const struct inode *inode)
{
	return (inode->i_mode >> 12) & 15;
}

static inline bool dir_emit(struct dir_context *ctx, const char *name, int namelen, u64 ino, unsigned int type)
{
	return ctx->actor(ctx, name, namelen, ctx->pos, ino, type);
}

static inline bool dir_emit_dot(struct file *file, struct dir_context *ctx)
{
	return ctx->actor(ctx, ".", 1, ctx->pos, file->f_path.dentry->d_inode->i_ino, DT_DIR);
}

static inline bool dir_emit_dotdot(struct file *file, struct dir_context *ctx)
{
	return ctx->actor(ctx, "..", 2, ctx->pos, file->f_path.dentry->d_parent->d_inode->i_ino, DT_DIR);
}

// "." at position 0 and ".." at 1, each once however often the listing
// resumes; false if the caller's buffer filled first.
static inline bool dir_emit_dots(struct file *file, struct dir_context *ctx)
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

static inline bool mapping_mapped(const struct address_space *mapping)
{
	return mapping->i_mmap.rb_root.rb_node != nullptr;
}

static inline bool mapping_unevictable(const struct address_space *mapping)
{
	return mapping && ((mapping->flags >> AS_UNEVICTABLE) & 1);
}

// Shared writable areas exist (their writes reach the pages behind the
// kernel's back).
static inline bool mapping_writably_mapped(const struct address_space *mapping)
{
	return atomic_read(&mapping->i_mmap_writable) > 0;
}

static inline bool mapping_use_writeback_tags(const struct address_space *mapping)
{
	return !((mapping->flags >> AS_NO_WRITEBACK_TAGS) & 1);
}

struct ctl_table;

__BEGIN_DECLS
// One line naming a page's address space (operations, inode, dentry), read
// with fault-tolerant reads, for descriptor dumps.
void dump_mapping(const struct address_space *mapping);

// Inode cache.
extern long nr_inodes, nr_unused;
// The inode counts as "inode-nr" and "inode-state" show them.
struct inodes_stat_t {
	long nr_inodes;
	long nr_unused;
	long dummy[5];
};
extern struct inodes_stat_t inodes_stat;
int proc_nr_inodes(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// A fresh inode (count 1, state 0) on the superblock's list, or NULL;
// the pseudo form stays off the list.
struct inode *new_inode(struct super_block *sb);
struct inode *new_inode_pseudo(struct super_block *sb);
struct inode *alloc_inode(struct super_block *sb);
int inode_init_always(struct super_block *sb, struct inode *inode);
void inode_init_once(struct inode *inode);
void inode_sb_list_add(struct inode *inode);
// The cached inode of that number, or a new one locked in I_NEW (NULL
// without memory); finish a new one with unlock_new_inode, or give up
// with iget_failed or discard_new_inode.
struct inode *iget_locked(struct super_block *sb, unsigned long ino);
struct inode *iget5_locked(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			   int (*set)(struct inode *, void *), void *data);
struct inode *inode_insert5(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			    int (*set)(struct inode *, void *), void *data);
void unlock_new_inode(struct inode *inode);
void discard_new_inode(struct inode *inode);
void iget_failed(struct inode *inode);
// The cached inode of that number with a reference, or NULL.
struct inode *ilookup(struct super_block *sb, unsigned long ino);
struct inode *ilookup5(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *), void *data);
struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			      void *data);
struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
				int (*match)(struct inode *, unsigned long, void *), void *data);
struct inode *find_inode_rcu(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			     void *data);
struct inode *find_inode_by_ino_rcu(struct super_block *sb, unsigned long ino);
int insert_inode_locked(struct inode *inode);
int insert_inode_locked4(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *), void *data);
void __insert_inode_hash(struct inode *inode, unsigned long hashval);
void __remove_inode_hash(struct inode *inode);
void __iget(struct inode *inode);
struct inode *igrab(struct inode *inode);
void ihold(struct inode *inode);
void iput(struct inode *inode);
void clear_inode(struct inode *inode);
void inc_nlink(struct inode *inode);
void drop_nlink(struct inode *inode);
void clear_nlink(struct inode *inode);
void set_nlink(struct inode *inode, unsigned int nlink);
unsigned int get_next_ino(void);
unsigned long iunique(struct super_block *sb, unsigned long max_reserved);
// Reclaim: unused inodes of a superblock evicted at unmount, on request
// (1: some were busy) or under memory pressure.
void evict_inodes(struct super_block *sb);
int invalidate_inodes(struct super_block *sb, bool kill_dirty);
long prune_icache_sb(struct super_block *sb, struct shrink_control *sc);
void inode_add_lru(struct inode *inode);
long get_nr_dirty_inodes(void);
// Marks an inode that could not be read: operations fail, it is unhashed.
void make_bad_inode(struct inode *inode);
bool is_bad_inode(struct inode *inode);
// The page-cache pages of an inode being evicted dropped.
void truncate_inode_pages_final(struct address_space *mapping);
// Frees a link text handed out with set_delayed_call.
void kfree_link(void *p);
int generic_delete_inode(struct inode *inode);
struct timespec64 current_time(struct inode *inode);
// A directory that stays empty: lookups find nothing, nothing is created.
void make_empty_dir_inode(struct inode *inode);

int generic_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask);
void generic_fillattr(struct user_namespace *mnt_userns, struct inode *inode, struct kstat *stat);
int setattr_prepare(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
void setattr_copy(struct user_namespace *mnt_userns, struct inode *inode, const struct iattr *attr);

// Seeking: the position a file's llseek slot moved to, or a negative
// errno.  vfs_llseek asks the slot of a seekable file; the helpers are
// what file systems put there.
loff_t vfs_llseek(struct file *file, loff_t offset, int whence);
loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize);
loff_t generic_file_llseek(struct file *file, loff_t offset, int whence);
loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize, loff_t eof);
loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size);
loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence);
loff_t no_seek_end_llseek_size(struct file *file, loff_t offset, int whence, loff_t size);
loff_t default_llseek(struct file *file, loff_t offset, int whence);
loff_t no_llseek(struct file *file, loff_t offset, int whence);
loff_t noop_llseek(struct file *file, loff_t offset, int whence);
// Copying between two open files: bytes copied or a negative errno.
int generic_file_rw_checks(struct file *in, struct file *out);
ssize_t vfs_copy_file_range(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, size_t len,
			    unsigned int flags);
ssize_t generic_copy_file_range(struct file *in, loff_t pos_in, struct file *out, loff_t pos_out, size_t len,
				unsigned int flags);
ssize_t generic_read_dir(struct file *filp, user_ptr<char> buf, size_t siz, loff_t *ppos);
int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync);
int simple_statfs(struct dentry *dentry, struct kstatfs *buf);

// File-system types.
int register_filesystem(struct file_system_type *fs);
int unregister_filesystem(struct file_system_type *fs);
// The type of that name (the part before a dot) with a reference, or NULL.
struct file_system_type *get_fs_type(const char *name);
struct file_system_type *get_filesystem(struct file_system_type *fs);
void put_filesystem(struct file_system_type *fs);
int get_filesystem_list(char *buf);

// The root file system's type, registered at start-up.
extern struct file_system_type rootfs_fs_type;
void init_rootfs(void);

// Superblocks.
extern struct list_head super_blocks;
// Calls f on every hashed superblock with a passive reference and no lock.
void __iterate_supers(void (*f)(struct super_block *));
struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
			 int (*set)(struct super_block *, void *), int flags, void *data);
void deactivate_super(struct super_block *sb);
void deactivate_locked_super(struct super_block *sb);
void generic_shutdown_super(struct super_block *sb);
void kill_anon_super(struct super_block *sb);
// Freezing: writers are stopped and the file system made consistent on
// disk until the thaw; 0, -EBUSY (frozen already), -EINVAL (thaw of an
// unfrozen one) or the error of the sync or of the file system.
int freeze_super(struct super_block *sb);
int thaw_super(struct super_block *sb);
void kill_litter_super(struct super_block *sb);
int set_anon_super(struct super_block *sb, void *data);
int get_anon_bdev(dev_t *p);
void free_anon_bdev(dev_t dev);
struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
			   int (*fill_super)(struct super_block *, void *, int));
struct dentry *mount_single(struct file_system_type *fs_type, int flags, void *data,
			    int (*fill_super)(struct super_block *, void *, int));
int reconfigure_single(struct super_block *s, int flags, void *data);
bool trylock_super(struct super_block *sb);
void iterate_supers(void (*f)(struct super_block *, void *), void *arg);
void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *), void *arg);
struct super_block *user_get_super(dev_t dev);
void drop_super(struct super_block *sb);
void drop_super_exclusive(struct super_block *sb);

// Open files: a reference dropped; the last one releases the file.
void fput(struct file *file);
// Opening: the file of a path opened with the given flags and
// credentials, or an error pointer; the open protocol on a file whose
// path is set; what a file system's open may call.
struct file *dentry_open(const struct path *path, int flags, const struct cred *creds);
struct file *dentry_create(const struct path *path, int flags, umode_t mode, const struct cred *cred);
struct file *open_with_fake_path(const struct path *path, int flags, struct inode *inode,
				 const struct cred *cred);
struct file *file_open_root(const struct path *root, const char *filename, int flags, umode_t mode);
int vfs_open(const struct path *path, struct file *file);
int finish_open(struct file *file, struct dentry *dentry, int (*open)(struct inode *, struct file *));
int finish_no_open(struct file *file, struct dentry *dentry);
int generic_file_open(struct inode *inode, struct file *filp);
int nonseekable_open(struct inode *inode, struct file *filp);
int stream_open(struct inode *inode, struct file *filp);
long do_sys_open(int dfd, user_ptr<const char> filename, int flags, umode_t mode);
// Changes the size to length (time bits: IA_*), under the inode's lock.
int do_truncate(struct dentry *dentry, loff_t length, unsigned int time_attrs, struct file *filp);
// The file operations of path-only files: none.
extern const struct file_operations empty_fops;

// Reading and writing.
int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count);
ssize_t vfs_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *pos);
ssize_t vfs_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *pos);
ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
ssize_t __kernel_read(struct file *file, void *buf, size_t count, loff_t *pos);
ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
ssize_t __kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos);
ssize_t vfs_iter_read(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags);
ssize_t vfs_iter_write(struct file *file, struct iov_iter *iter, loff_t *ppos, int flags);
ssize_t vfs_iocb_iter_read(struct file *file, struct kiocb *iocb, struct iov_iter *iter);
ssize_t vfs_iocb_iter_write(struct file *file, struct kiocb *iocb, struct iov_iter *iter);
ssize_t vfs_readv(struct file *file, user_ptr<const struct iovec> vec, unsigned long vlen, loff_t *pos, int flags);
ssize_t vfs_writev(struct file *file, user_ptr<const struct iovec> vec, unsigned long vlen, loff_t *pos,
		   int flags);
void init_sync_kiocb(struct kiocb *kiocb, struct file *filp);
int generic_write_check_limits(struct file *file, loff_t pos, loff_t *count);
ssize_t ksys_read(unsigned int fd, user_ptr<char> buf, size_t count);
ssize_t ksys_write(unsigned int fd, user_ptr<const char> buf, size_t count);
ssize_t ksys_pread64(unsigned int fd, user_ptr<char> buf, size_t count, loff_t pos);
ssize_t ksys_pwrite64(unsigned int fd, user_ptr<const char> buf, size_t count, loff_t pos);
// The next part of a directory listing from the file's position.
int iterate_dir(struct file *file, struct dir_context *ctx);
// File status: the attributes of a path's inode (without the security
// hook for the nosec form), of a user path relative to a directory
// descriptor, of a descriptor, copied to a user statx record.
int vfs_getattr_nosec(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags);
int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags);
int vfs_statx(int dfd, user_ptr<const char> filename, int flags, struct kstat *stat, u32 request_mask);
int vfs_fstatat(int dfd, user_ptr<const char> filename, struct kstat *stat, int flags);
int vfs_fstat(int fd, struct kstat *stat);
int do_statx(int dfd, user_ptr<const char> filename, unsigned int flags, unsigned int mask,
	     user_ptr<struct statx> buffer);
// File-system statistics: of the file system holding a dentry (no mount
// flags), a path (with them), a user path, a descriptor; a file system's
// identifier.
int statfs_by_dentry(struct dentry *dentry, struct kstatfs *buf);
int vfs_statfs(const struct path *path, struct kstatfs *buf);
int vfs_get_fsid(struct dentry *dentry, s32 fsid[2]);
int user_statfs(user_ptr<const char> pathname, struct kstatfs *st);
int fd_statfs(int fd, struct kstatfs *st);
// Space used by an inode: i_blocks 512-byte blocks plus i_bytes (< 512).
void __inode_add_bytes(struct inode *inode, loff_t bytes);
void inode_add_bytes(struct inode *inode, loff_t bytes);
void __inode_sub_bytes(struct inode *inode, loff_t bytes);
void inode_sub_bytes(struct inode *inode, loff_t bytes);
loff_t inode_get_bytes(struct inode *inode);
void inode_set_bytes(struct inode *inode, loff_t bytes);
// Whether the mapping's backing device writes dirty pages back (so that
// shared writable areas must learn of the first write to a page).
bool mapping_can_writeback(struct address_space *mapping);
// Sets the file's modification and change times to now; 0 or an errno.
int file_update_time(struct file *file);
// Sets up a mapping that was zero-filled (its page tree, lock and lists).
void address_space_init_once(struct address_space *mapping);

// What the page cache asks of the file layers.
// Clears set-id bits before a write; 0 or an errno.
int file_remove_privs(struct file *file);
// Updates the access time unless the file was opened without it.
void file_accessed(struct file *file);
// The write's limits: the bytes that may be written, or a negative errno.
ssize_t generic_write_checks(struct kiocb *iocb, struct iov_iter *from);
// Flushing (fs/sync): a file's range (end inclusive) or all of it, with
// datasync only what reading it back needs; a superblock (the caller holds
// s_umount); every writable superblock; the same from a context that
// cannot sleep (queued; nothing when memory is short); a byte range with
// the SFR_* flags 0x1 wait before, 0x2 write, 0x4 wait after.
int vfs_fsync_range(struct file *file, loff_t start, loff_t end, int datasync);
int vfs_fsync(struct file *file, int datasync);
int sync_filesystem(struct super_block *sb);
void ksys_sync(void);
void emergency_sync(void);
int sync_file_range(struct file *file, loff_t offset, loff_t nbytes, unsigned int flags);
int ksys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned int flags);
// Waits until no direct I/O is in flight on the inode.
void inode_dio_wait(struct inode *inode);
// Queues the inode for writeback (flags: I_DIRTY_*).
void __mark_inode_dirty(struct inode *inode, int flags);
// The inode joins or leaves its super block's list of inodes under writeback.
void sb_mark_inode_writeback(struct inode *inode);
void sb_clear_inode_writeback(struct inode *inode);
// The read side of a file system's page-fault freeze protection.
void sb_start_pagefault(struct super_block *sb);
void sb_end_pagefault(struct super_block *sb);
// Pages with buffers: dirtying, freeing the buffers, dropping part of a page.
int __set_page_dirty_buffers(struct page *page);
int try_to_free_buffers(struct page *page);
void block_invalidatepage(struct page *page, unsigned int offset, unsigned int length);
// Writes the buffers associated with a mapping; its metadata.
int sync_mapping_buffers(struct address_space *mapping);
int sync_inode_metadata(struct inode *inode, int wait);
// Opens a file by name (a kernel string); the file or an error pointer.
struct file *file_open_name(const char *name, int flags, umode_t mode);
int filp_close(struct file *file, void *id);
// The file's path in buf, or an error pointer.
char *file_path(struct file *file, char *buf, int buflen);

// Inode times, ownership and helpers.
struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode);
struct timespec64 inode_set_ctime_current(struct inode *inode);
bool atime_needs_update(const struct path *path, struct inode *inode);
// Updates the access time when needed; never fails.
void touch_atime(const struct path *path);
int generic_update_time(struct inode *inode, struct timespec64 *time, int flags);
int inode_update_time(struct inode *inode, struct timespec64 *time, int flags);
// Set-id removal, then the write times (unless FMODE_NOCMTIME).
int file_modified(struct file *file);
// IA_KILL_* bits a write must apply to the dentry's inode, or an errno.
int dentry_needs_remove_privs(struct dentry *dentry);
void inode_init_owner(struct user_namespace *mnt_userns, struct inode *inode, const struct inode *dir,
		      umode_t mode);
umode_t mode_strip_sgid(struct user_namespace *mnt_userns, const struct inode *dir, umode_t mode);
bool in_group_or_capable(struct user_namespace *mnt_userns, const struct inode *inode, kgid_t gid);
bool inode_owner_or_capable(struct user_namespace *mnt_userns, const struct inode *inode);
void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev);
void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask);
void inode_nohighmem(struct inode *inode);
bool inode_needs_sync(struct inode *inode);
int bmap(struct inode *inode, u64 *block);
void lock_two_nondirectories(struct inode *a, struct inode *b);
void unlock_two_nondirectories(struct inode *a, struct inode *b);
void lock_two_inodes(struct inode *a, struct inode *b, unsigned int subclass_a, unsigned int subclass_b);
// The file operations of device and FIFO inodes.
extern const struct file_operations def_chr_fops;
extern const struct file_operations def_blk_fops;
extern const struct file_operations pipefifo_fops;
// The write side of a superblock's freeze protection: ordinary writers,
// and the file system's internal ones (the non-waiting entry fails while
// the level is frozen or being frozen).
bool sb_start_write_trylock(struct super_block *sb);
void sb_start_write(struct super_block *sb);
void sb_end_write(struct super_block *sb);
void sb_start_intwrite(struct super_block *sb);
void sb_end_intwrite(struct super_block *sb);
// The emergency forms of freezing and remounting (fs/super_freeze): a
// read-only remount or a thaw of every superblock, queued.
void emergency_remount(void);
void emergency_thaw_all(void);
// Sets up and frees a new superblock's freeze state.
int sb_init_writers(struct super_block *sb);
void sb_free_writers(struct super_block *sb);
__END_DECLS

// A write into a regular file holds its superblock's freeze protection.
static inline void file_start_write(struct file *file)
{
	if (S_ISREG(file_inode(file)->i_mode))
		sb_start_write(file_inode(file)->i_sb);
}

static inline void file_end_write(struct file *file)
{
	if (S_ISREG(file_inode(file)->i_mode))
		sb_end_write(file_inode(file)->i_sb);
}
__BEGIN_DECLS

// Attribute changes.
int notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr,
		  struct inode **delegated_inode);
int inode_newsize_ok(const struct inode *inode, loff_t offset);
int setattr_should_drop_sgid(struct user_namespace *mnt_userns, const struct inode *inode);
int setattr_should_drop_suidgid(struct user_namespace *mnt_userns, struct inode *inode);
int vfs_ioc_setflags_prepare(struct inode *inode, unsigned int oldflags, unsigned int flags);
struct fsxattr;
int vfs_ioc_fssetxattr_check(struct inode *inode, const struct fsxattr *old_fa, struct fsxattr *fa);
// Mode and owner changes by path or open file (the caller of chown_common
// holds write access to the mount).
int chmod_common(const struct path *path, umode_t mode);
int do_fchmodat(int dfd, user_ptr<const char> filename, umode_t mode);
int chown_common(const struct path *path, uid_t user, gid_t group);
int do_fchownat(int dfd, user_ptr<const char> filename, uid_t user, gid_t group, int flag);
int ksys_fchown(unsigned int fd, uid_t user, gid_t group);
// Size and allocation changes.  small: the length came through the 32-bit
// call and must fit it unless the file was opened for large files.
long do_sys_truncate(user_ptr<const char> pathname, loff_t length);
long do_sys_ftruncate(unsigned int fd, loff_t length, int small);
int vfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len);
int ksys_fallocate(int fd, int mode, loff_t offset, loff_t len);
// The access check of a name, with the real ids unless AT_FLAG_EACCESS.
long do_faccessat(int dfd, user_ptr<const char> filename, int mode, int flags);
// Sets the times of a name, or of dfd itself when filename is null; times
// (access, modification) null means both now.
long do_utimes(int dfd, user_ptr<const char> filename, struct timespec64 *times, int flags);
__END_DECLS
