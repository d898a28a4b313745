// File locks and leases: POSIX byte-range locks owned by a descriptor
// table, open-file-description (OFD) locks and flock locks owned by an
// open file, and leases; the per-inode lock context that keeps them with
// the requests waiting for them; the lock commands of file control and the
// flock call; mandatory locking; lease breaking for opens, truncations
// and the changes that break delegations; /proc/locks and the lock lines
// of fdinfo.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/list.h>
#include <ovrin/notifier.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

struct fasync_struct;
struct files_struct;
struct module;
struct pid_namespace;
struct seq_file;

// A lock's end meaning "to the end of the file and beyond".
#define LOCK_EOF ((loff_t)0x7fffffffffffffffLL)
// Inner lock functions: the request conflicts and waits behind a blocker.
#define LOCK_QUEUED 1

// Kinds and states of a lock (fl_flags).
#define FL_POSIX 0x1U
#define FL_FLOCK 0x2U
#define FL_DELEG 0x4U
#define FL_ACCESS 0x8U
#define FL_EXISTS 0x10U
#define FL_LEASE 0x20U
#define FL_CLOSE 0x40U
#define FL_SLEEP 0x80U
#define FL_DOWNGRADE_PENDING 0x100U
#define FL_UNLOCK_PENDING 0x200U
#define FL_OFDLCK 0x400U
#define FL_ALT_LEASE 0x800U
#define FL_LEASE_KINDS (FL_LEASE | FL_DELEG | FL_ALT_LEASE)
#define FL_BREAKING (FL_DOWNGRADE_PENDING | FL_UNLOCK_PENDING)

// The flock call's operation bits.
#define FLOCK_SHARED 1
#define FLOCK_EXCLUSIVE 2
#define FLOCK_NONBLOCK 4
#define FLOCK_UNLOCK 8
#define FLOCK_MSNFS 32
#define FLOCK_MSNFS_READ 64
#define FLOCK_MSNFS_WRITE 128

// Commands only a file system's lock operation receives.
#define FCNTL_CANCEL_LOCK 1029

typedef void *fl_owner_t;

struct file_lock;

// A file system's hooks on the private data of its locks.
struct file_lock_operations {
	void (*fl_copy_lock)(struct file_lock *nw, struct file_lock *old);
	void (*fl_release_private)(struct file_lock *fl);
};

// A lock manager's callbacks.
struct lock_manager_operations {
	struct module *lm_mod_owner;
	fl_owner_t (*lm_get_owner)(fl_owner_t owner);
	void (*lm_put_owner)(fl_owner_t owner);
	void (*lm_notify)(struct file_lock *waiter);
	int (*lm_grant)(struct file_lock *fl, int result);
	bool (*lm_break)(struct file_lock *lease);
	int (*lm_change)(struct file_lock *lease, int type, struct list_head *dispose);
	void (*lm_setup)(struct file_lock *lease, void **priv);
	bool (*lm_breaker_owns_lease)(struct file_lock *lease);
	bool (*lm_lock_expirable)(struct file_lock *fl);
	void (*lm_expire_lock)(void);
};

// One lock, lease or request.
struct file_lock {
	struct file_lock *fl_blocker;
	struct list_head fl_list;
	struct hlist_node fl_link;
	struct list_head fl_blocked_requests;
	struct list_head fl_blocked_member;
	fl_owner_t fl_owner;
	unsigned int fl_flags;
	unsigned char fl_type;
	unsigned int fl_pid;
	int fl_link_cpu;
	wait_queue_head_t fl_wait;
	struct file *fl_file;
	loff_t fl_start;
	loff_t fl_end;
	struct fasync_struct *fl_fasync;
	unsigned long fl_break_time;
	unsigned long fl_downgrade_time;
	const struct file_lock_operations *fl_ops;
	const struct lock_manager_operations *fl_lmops;
	union {
		unsigned long words[4];
	} fl_u;
};

// The locks of one inode: flock locks, POSIX and OFD locks (grouped by
// owner, each owner's in ascending order), leases.
struct file_lock_context {
	spinlock_t flc_lock;
	struct list_head flc_flock;
	struct list_head flc_posix;
	struct list_head flc_lease;
};

inline bool lease_kind(const struct file_lock *fl)
{
	return fl->fl_flags & FL_LEASE_KINDS;
}

inline struct file_lock_context *locks_inode_context(const struct inode *inode)
{
	return READ_ONCE(inode->i_flctx);
}

__BEGIN_DECLS
// Settings: "leases-enable" and "lease-break-time" (seconds).
extern int leases_enable;
extern int lease_break_time;

// Start-up: the caches and the lists (core level), /proc/locks (fs level).
int filelock_init(void);
int proc_locks_init(void);

// Lock objects and contexts.
struct file_lock *locks_alloc_lock(void);
void locks_init_lock(struct file_lock *fl);
void locks_release_private(struct file_lock *fl);
void locks_free_lock(struct file_lock *fl);
void locks_copy_conflock(struct file_lock *nw, struct file_lock *fl);
void locks_copy_lock(struct file_lock *nw, struct file_lock *fl);
void locks_free_lock_context(struct inode *inode);
bool vfs_inode_has_locks(struct inode *inode);
bool locks_owner_has_blockers(struct file_lock_context *flctx, fl_owner_t owner);

// POSIX and OFD locks.
void posix_test_lock(struct file *filp, struct file_lock *fl);
int vfs_test_lock(struct file *filp, struct file_lock *fl);
int posix_lock_file(struct file *filp, struct file_lock *fl, struct file_lock *conflock);
int vfs_lock_file(struct file *filp, unsigned int cmd, struct file_lock *fl, struct file_lock *conf);
int vfs_cancel_lock(struct file *filp, struct file_lock *fl);
int locks_lock_inode_wait(struct inode *inode, struct file_lock *fl);
int locks_delete_block(struct file_lock *waiter);
// flock locks, as a file system's flock operation may call them.
int locks_lock_file_wait(struct file *filp, struct file_lock *fl);

// The lock commands and the flock call (records already copied in).
int fcntl_getlk(struct file *filp, unsigned int cmd, struct flock *flock);
int fcntl_getlk64(struct file *filp, unsigned int cmd, struct flock64 *flock);
int fcntl_setlk(unsigned int fd, struct file *filp, unsigned int cmd, struct flock *flock);
int fcntl_setlk64(unsigned int fd, struct file *filp, unsigned int cmd, struct flock64 *flock);
// Close-time removal: the owner's POSIX locks on the file; at the last
// release, the file's OFD, flock and lease locks.
void locks_remove_posix(struct file *filp, fl_owner_t owner);
void locks_remove_file(struct file *filp);

// Mandatory locking: whether it applies, the check of a read or write
// range (F_RDLCK or F_WRLCK), and the check that no other owner holds a
// lock (truncation on open, mapping).
bool mandatory_lock(struct inode *inode);
int locks_mandatory_area(struct inode *inode, struct file *filp, loff_t start, loff_t end, unsigned char type);
int locks_mandatory_locked(struct file *filp);

// Leases.
int fcntl_setlease(unsigned int fd, struct file *filp, long arg);
int fcntl_getlease(struct file *filp);
int vfs_setlease(struct file *filp, long arg, struct file_lock **lease, void **priv);
int generic_setlease(struct file *filp, long arg, struct file_lock **flp, void **priv);
int lease_modify(struct file_lock *fl, int arg, struct list_head *dispose);
int __break_lease(struct inode *inode, unsigned int mode, unsigned int type);
void lease_get_mtime(struct inode *inode, struct timespec64 *time);
int lease_register_notifier(struct notifier_block *nb);
void lease_unregister_notifier(struct notifier_block *nb);
void locks_remove_lease(struct file *filp, struct file_lock_context *ctx);

// Listing: a lock's pid as seen from a namespace, and the lock lines of
// a descriptor's fdinfo record.
pid_t locks_translate_pid(struct file_lock *fl, struct pid_namespace *ns);
void show_fd_locks(struct seq_file *f, struct file *filp, struct files_struct *files);
__END_DECLS

// Breaking leases and delegations before an access: one look at the
// inode's lease list when it has none.
inline int break_lease(struct inode *inode, unsigned int mode)
{
	struct file_lock_context *ctx = locks_inode_context(inode);
	if (ctx && !list_empty_careful(&ctx->flc_lease))
		return __break_lease(inode, mode, FL_LEASE);
	return 0;
}

inline int break_deleg(struct inode *inode, unsigned int mode)
{
	struct file_lock_context *ctx = locks_inode_context(inode);
	if (ctx && !list_empty_careful(&ctx->flc_lease))
		return __break_lease(inode, mode, FL_DELEG);
	return 0;
}

// The non-waiting delegation break of a change made under the inode's
// lock: on -EAGAIN the inode is held in *delegated_inode for the wait
// that follows once the lock is dropped.
inline int try_break_deleg(struct inode *inode, struct inode **delegated_inode)
{
	int ret = break_deleg(inode, O_WRONLY | OPEN_NONBLOCK);
	if (ret == -EAGAIN && delegated_inode) {
		*delegated_inode = inode;
		ihold(inode);
	}
	return ret;
}

// Waits for the delegation and drops the inode held for it.
inline int break_deleg_wait(struct inode **delegated_inode)
{
	int ret = break_deleg(*delegated_inode, O_WRONLY);
	iput(*delegated_inode);
	*delegated_inode = nullptr;
	return ret;
}

// A mandatory-lock check of a truncation to size.
inline int locks_verify_truncate(struct inode *inode, struct file *filp, loff_t size)
{
	if (!locks_inode_context(inode) || !mandatory_lock(inode))
		return 0;
	if (size < inode->i_size)
		return locks_mandatory_area(inode, filp, size, inode->i_size - 1, 1);
	return locks_mandatory_area(inode, filp, inode->i_size, size - 1, 1);
}

inline int locks_verify_locked(struct file *file)
{
	if (mandatory_lock(file_inode(file)))
		return locks_mandatory_locked(file);
	return 0;
}
