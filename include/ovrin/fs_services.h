// What the file layers offer the rest of the kernel, over the records of
// <ovrin/fs.h>: the inode cache, file-system types and superblocks, open
// files, reading and writing, seeking and copying, status, and what the
// page cache asks of them.
#pragma once

#include <ovrin/fs.h>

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
// An inode allocated and never made visible, freed without a grace period.
void free_inode_nonrcu(struct inode *inode);
// The cache of plain inodes (those of file systems without their own).
extern struct kmem_cache *inode_cachep;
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
// The superblock mounted on a device: read-locked with a passive
// reference (drop_super), or active and unlocked (deactivate_super).
struct super_block *get_super(struct block_device *bdev);
struct super_block *get_active_super(struct block_device *bdev);
// The same, once it is not frozen: read-locked, or write-locked for
// drop_super_exclusive.
struct super_block *get_super_thawed(struct block_device *bdev);
struct super_block *get_super_exclusive_thawed(struct block_device *bdev);
void drop_super(struct super_block *sb);
void drop_super_exclusive(struct super_block *sb);
// Block-device superblocks: the legacy mount of the file system on the
// device at dev_name (one superblock per device, shared by mounts of the
// same read-only state, -EBUSY for another or a frozen device); the
// kill_sb that closes the device; the set function binding a superblock
// to a device (data), its number and its backing device.
struct dentry *mount_bdev(struct file_system_type *fs_type, int flags, const char *dev_name, void *data,
			  int (*fill_super)(struct super_block *, void *, int));
void kill_block_super(struct super_block *sb);
int set_bdev_super(struct super_block *s, void *data);
// A private backing device for the superblock, registered under the name
// (super_setup_bdi: the type's name and a sequence number), unregistered
// when the superblock shuts down.
__printf(2, 3) int super_setup_bdi_name(struct super_block *sb, const char *fmt, ...);
int super_setup_bdi(struct super_block *sb);

// Open files: a reference dropped; the last one releases the file.
void fput(struct file *file);
// Opening: the file of a path opened with the given flags and
// credentials, or an error pointer; the open protocol on a file whose
// path is set; what a file system's open may call.
struct file *dentry_open(const struct path *path, int flags, const struct cred *creds);
struct file *dentry_create(const struct path *path, int flags, umode_t mode, const struct cred *cred);
struct file *open_with_fake_path(const struct path *path, int flags, struct inode *inode, const struct cred *cred);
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
ssize_t vfs_writev(struct file *file, user_ptr<const struct iovec> vec, unsigned long vlen, loff_t *pos, int flags);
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
// vm.drop_caches (fs/fhandle): 1 drops clean page-cache pages, 2
// reclaimable objects, 4 silences the message from then on.
extern int sysctl_drop_caches;
int drop_caches_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *length, loff_t *ppos);
// Attributes of a lower inode copied into the one stacked on it.
void fsstack_copy_inode_size(struct inode *dst, struct inode *src);
void fsstack_copy_attr_all(struct inode *dest, const struct inode *src);
void ksys_sync(void);
int sync_file_range(struct file *file, loff_t offset, loff_t nbytes, unsigned int flags);
int ksys_sync_file_range(int fd, loff_t offset, loff_t nbytes, unsigned int flags);
// Waits until no direct I/O is in flight on the inode.
void inode_dio_wait(struct inode *inode);
// A direct request starts and ends on the inode; the last end wakes
// inode_dio_wait.
void inode_dio_begin(struct inode *inode);
void inode_dio_end(struct inode *inode);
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
// Opens a file by a copied name, relative to the working directory; the
// file or an error pointer.
struct filename;
struct file *file_open_name(struct filename *name, int flags, umode_t mode);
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
void inode_init_owner(struct user_namespace *mnt_userns, struct inode *inode, const struct inode *dir, umode_t mode);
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
// Sets up and frees a new superblock's freeze state.
int sb_init_writers(struct super_block *sb);
void sb_free_writers(struct super_block *sb);
__END_DECLS

// A write into a regular file holds its superblock's freeze protection.
inline void file_start_write(struct file *file)
{
	if (S_ISREG(file_inode(file)->i_mode))
		sb_start_write(file_inode(file)->i_sb);
}

inline void file_end_write(struct file *file)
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
// Access-pattern advice (POSIX_FADV_*) on a range: the file's own, else
// the generic one; 0, -EINVAL, -ESPIPE for a FIFO.
int vfs_fadvise(struct file *file, loff_t offset, loff_t len, int advice);
int generic_fadvise(struct file *file, loff_t offset, loff_t len, int advice);
int ksys_fallocate(int fd, int mode, loff_t offset, loff_t len);
// The access check of a name, with the real ids unless AT_FLAG_EACCESS.
long do_faccessat(int dfd, user_ptr<const char> filename, int mode, int flags);
// Sets the times of a name, or of dfd itself when filename is null; times
// (access, modification) null means both now.
long do_utimes(int dfd, user_ptr<const char> filename, struct timespec64 *times, int flags);
// SysRq's emergencies: write every dirty file system back, remount every
// file system read-only, thaw every frozen one; each queued to run soon.
void emergency_sync(void);
void emergency_remount(void);
void emergency_thaw_all(void);
__END_DECLS
