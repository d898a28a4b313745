// File systems: what the memory core asks of a file's address space (the
// areas that map it, its lock and flags), and its description in dumps.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/rbtree.h>
#include <ovrin/rwsem.h>
#include <ovrin/types.h>

struct file;
struct vm_area_struct;

// How a file was opened (file.f_mode).
#define FMODE_READ 0x1
#define FMODE_WRITE 0x2
#define FMODE_UNSIGNED_OFFSET 0x2000

// Inode flags: writes only append; in use as a swap area.
#define S_APPEND 0x4
#define S_SWAPFILE 0x100

// What the memory core reads of an inode.
struct inode {
	umode_t i_mode;
	unsigned int i_flags;
	// Positive: writers; negative: writes denied (the file is mapped
	// with writes denied).
	atomic_t i_writecount;
	struct address_space *i_mapping;
};

// What the memory core calls of a file's operations.
struct file_operations {
	// Sets up an area mapping the file; 0 or a negative errno.
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
	// Mapping flags a validated shared mapping may carry beyond the legacy set.
	unsigned long mmap_supported_flags;
	unsigned long (*get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
};

// Bits of address_space.flags.
#define AS_EIO 0
#define AS_ENOSPC 1
#define AS_MM_ALL_LOCKS 2
#define AS_UNEVICTABLE 3

struct address_space {
	struct inode *host;
	// The areas mapping the file, by page-offset interval.
	struct rb_root_cached i_mmap;
	struct rw_semaphore i_mmap_rwsem;
	// Shared writable areas; negative: a seal forbids them.
	atomic_t i_mmap_writable;
	unsigned long flags;
	gfp_t gfp_mask;
};

static inline bool mapping_mapped(const struct address_space *mapping)
{
	return mapping->i_mmap.rb_root.rb_node != nullptr;
}

static inline bool mapping_unevictable(const struct address_space *mapping)
{
	return mapping && ((mapping->flags >> AS_UNEVICTABLE) & 1);
}

__BEGIN_DECLS
// One line naming a page's address space (operations, inode, dentry), read
// with fault-tolerant reads, for descriptor dumps.
void dump_mapping(const struct address_space *mapping);
// Whether the mapping's backing device writes dirty pages back (so that
// shared writable areas must learn of the first write to a page).
bool mapping_can_writeback(struct address_space *mapping);
// Sets the file's modification and change times to now; 0 or an errno.
int file_update_time(struct file *file);
__END_DECLS
