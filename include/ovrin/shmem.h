// Shared memory files: the in-memory files of tmpfs, of shared anonymous
// mappings and of memory file descriptors.  Their data lives only in the
// page cache (and, under memory pressure, in swap).
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <ovrin/xattr.h>
#include <uapi/ovrin/fcntl.h>

struct address_space;
struct file;
struct fs_context;
struct vfsmount;
struct vm_area_struct;
struct vm_fault;
struct writeback_control;

// The in-memory part of a shmem inode.
struct shmem_inode_info {
	spinlock_t lock;       // guards alloced and swapped
	u32 seals;	       // F_SEAL_* bits
	unsigned long flags;   // VM_NORESERVE, VM_LOCKED
	unsigned long alloced; // pages charged: in the cache or in swap
	unsigned long swapped; // pages now in swap
	struct list_head shrinklist;
	struct list_head swaplist;
	struct simple_xattrs xattrs;
	atomic_t stop_eviction;
	struct inode vfs_inode;
};

// One tmpfs instance.  stat_lock guards the inode counts and numbers.
struct shmem_sb_info {
	unsigned long max_blocks; // 0: unlimited
	s64 used_blocks;
	unsigned long max_inodes; // 0: unlimited
	unsigned long free_inodes;
	spinlock_t stat_lock;
	umode_t mode;
	unsigned char huge;
	kuid_t uid;
	kgid_t gid;
	bool full_inums;
	u32 next_ino;
	u32 ino_batch;
	struct list_head shrinklist;
	unsigned long shrinklist_len;
};

// A fallocate in progress, published through the inode's private pointer:
// a punch has a wait queue for the faults it holds off.
struct shmem_falloc {
	wait_queue_head_t *waitq;
	unsigned long start;
	unsigned long next;
	unsigned long nr_falloced;
	unsigned long nr_unswapped;
};

// How shmem_getpage_gfp treats a missing page.
enum sgp_type {
	SGP_READ,  // a hole gives no page
	SGP_CACHE, // allocate, but not beyond the end of the file
	SGP_NOHUGE,
	SGP_HUGE,
	SGP_WRITE,  // allocate for a write: the caller fills the page
	SGP_FALLOC, // allocate a reserved page that stays not up to date
};

#define TMPFS_MAGIC 0x01021994
#define SHMEM_MAX_BYTES 0xfffffffff000LL

inline struct shmem_inode_info *SHMEM_I(struct inode *inode)
{
	return container_of(inode, struct shmem_inode_info, vfs_inode);
}

inline struct shmem_sb_info *SHMEM_SB(struct super_block *sb)
{
	return static_cast<struct shmem_sb_info *>(sb->s_fs_info);
}

__BEGIN_DECLS
extern struct vfsmount *shm_mnt;
extern struct file_system_type shmem_fs_type;
extern const struct address_space_operations shmem_aops;
extern const struct file_operations shmem_file_operations;
extern const struct vm_operations_struct shmem_vm_ops;
extern const struct inode_operations shmem_inode_operations;

// Gives a shared anonymous area its backing object; 0 or a negative errno.
int shmem_zero_setup(struct vm_area_struct *vma);
unsigned long shmem_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				      unsigned long flags);
// Whether the mapping is a shared-memory file's (its value entries are swap
// entries, not shadows).
bool shmem_mapping(struct address_space *mapping);
bool vma_is_shmem(struct vm_area_struct *vma);
// Brings back the pages of swap area type that shmem files hold; 0 or an
// errno (2: the frontswap quota was reached).
int shmem_unuse(unsigned int type, bool frontswap, unsigned long *fs_pages_to_unuse);
// Sets up a mount context of the shared-memory file system.
int shmem_init_fs_context(struct fs_context *fc);
void shmem_init(void);

// Unlinked shmem files on the internal instance (or the given mount).
struct file *shmem_file_setup(const char *name, loff_t size, unsigned long flags);
struct file *shmem_kernel_file_setup(const char *name, loff_t size, unsigned long flags);
struct file *shmem_file_setup_with_mnt(struct vfsmount *mnt, const char *name, loff_t size, unsigned long flags);

// The page at index, locked and with a reference (none for SGP_READ on a
// hole); 0 or a negative errno.
int shmem_getpage_gfp(struct inode *inode, unsigned long index, struct page **pagep, enum sgp_type sgp, gfp_t gfp,
		      struct vm_area_struct *vma, struct vm_fault *vmf, vm_fault_t *fault_type);
int shmem_getpage(struct inode *inode, unsigned long index, struct page **pagep, enum sgp_type sgp);
struct page *shmem_read_mapping_page_gfp(struct address_space *mapping, unsigned long index, gfp_t gfp);
vm_fault_t shmem_fault(struct vm_fault *vmf);
int shmem_writepage(struct page *page, struct writeback_control *wbc);
// Removes the pages of [start, end] (end -1: to the end of the file) and
// zeroes the partial pages at either end.
void shmem_truncate_range(struct inode *inode, loff_t start, loff_t end);
int shmem_lock(struct file *file, int lock, struct user_struct *user);
void shmem_unlock_mapping(struct address_space *mapping);
unsigned long shmem_partial_swap_usage(struct address_space *mapping, unsigned long start, unsigned long end);
unsigned long shmem_swap_usage(struct vm_area_struct *vma);
// Gives back the blocks of pages dropped behind the file's back.
void shmem_recalc_inode(struct inode *inode);
__END_DECLS
