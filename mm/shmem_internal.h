// What the shmem files share among themselves: the page-cache insertion
// and block recalculation of the data side, the swap side's swap-in,
// slot freeing and the list of inodes with pages in swap, and the
// handles' operations the file system's super block names.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/shmem.h>
#include <ovrin/vm_area.h>

__BEGIN_DECLS
// Inodes that have (or may have) pages in swap, for swapoff; an inode joins
// before its first page leaves the page cache.
extern struct list_head shmem_swaplist;
extern struct mutex shmem_swaplist_mutex;

// Stores page at index where expected (nothing, or the swap entry the page
// replaces) still is; -EEXIST if something else got there.
int shmem_add_to_page_cache(struct page *page, struct address_space *mapping, unsigned long index, void *expected,
			    gfp_t gfp);
// Gives back the blocks of pages dropped behind the file's back; the info
// lock is held.
void __shmem_recalc_inode(struct inode *inode);

// Brings the page whose swap entry *pagep holds back into the file at index:
// 0 with the page locked in *pagep, -EEXIST when the entry changed under us,
// -ENOMEM, -EIO.
int shmem_swapin_page(struct inode *inode, unsigned long index, struct page **pagep, enum sgp_type sgp, gfp_t gfp,
		      struct vm_area_struct *vma, vm_fault_t *fault_type);
// Erases the value entry at index if it is still radswap and frees its
// slot: 0, or -ENOENT when the entry changed.
int shmem_free_swap(struct address_space *mapping, unsigned long index, void *radswap);
// An evicted inode leaves the swap list, once swapoff is done with it.
void shmem_swaplist_leave(struct shmem_inode_info *info);
// Stores the security attributes of a new inode (a list ending at the
// first record without a value): 0 or -ENOMEM.
struct xattr;
int shmem_initxattrs(struct inode *inode, const struct xattr *xattr_array, void *fs_info);

// How tmpfs files are named by handle, for the super block.
extern const struct export_operations shmem_export_ops;
__END_DECLS
