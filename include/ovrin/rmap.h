// The reverse map: from a page to the areas and page-table entries that
// map it.  Anonymous pages belong to an anon_vma (one per fork generation
// of an area, linked to every area of its family by chains); file pages to
// their file's address space, whose tree holds the areas by file offset.
#pragma once

#include <asm/pgtable.h>
#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/rbtree.h>
#include <ovrin/rwsem.h>
#include <ovrin/types.h>
#include <ovrin/vm_area.h>

struct address_space;
struct mm_struct;
struct page;
struct vm_area_struct;

struct anon_vma {
	// The family's root (a root points to itself); all members share its
	// lock.
	struct anon_vma *root;
	// Used in the root only: guards the trees of the whole family.
	struct rw_semaphore rwsem;
	atomic_t refcount;
	// anon_vmas whose parent this is (a fresh root counts itself).
	unsigned long num_children;
	// Areas whose own anon_vma this is.
	unsigned long num_active_vmas;
	struct anon_vma *parent;
	// The chains to this anon_vma, by the areas' page-offset intervals.
	struct rb_root_cached rb_root;
};

// One link between an area and an anon_vma of its family.
struct anon_vma_chain {
	struct vm_area_struct *vma;
	struct anon_vma *anon_vma;
	struct list_head same_vma; // the area's chains, newest first
	struct rb_node rb;
	unsigned long rb_subtree_last;
};

// One walk over the mappings of a page.
struct rmap_walk_control {
	void *arg;
	// False stops the walk.
	bool (*rmap_one)(struct page *page, struct vm_area_struct *vma, unsigned long addr, void *arg);
	// Non-zero stops the walk after an area.
	int (*done)(struct page *page);
	struct anon_vma *(*anon_lock)(struct page *page);
	// True skips the area.
	bool (*invalid_vma)(struct vm_area_struct *vma, void *arg);
};

#define MAPPED_WALK_SYNC 0x1
#define MAPPED_WALK_MIGRATION 0x2

// The search for a page's entry inside one area.
struct page_vma_mapped_walk {
	struct page *page;
	struct vm_area_struct *vma;
	unsigned long address;
	pmd_t *pmd;
	pte_t *pte;	 // mapped while set
	spinlock_t *ptl; // held while set
	unsigned int flags;
};

// Unmapping modes.
enum ttu_flags {
	TTU_MIGRATION = 0x1,
	TTU_MUNLOCK = 0x2,
	TTU_SPLIT_HUGE_PMD = 0x4,
	TTU_IGNORE_MLOCK = 0x8,
	TTU_SYNC = 0x10,
	TTU_IGNORE_HWPOISON = 0x20,
	TTU_BATCH_FLUSH = 0x40,
	TTU_RMAP_LOCKED = 0x80,
	TTU_SPLIT_FREEZE = 0x100,
};

// do_page_add_anon_rmap flags: the mapping is the page's only one; the
// page is compound.
#define RMAP_EXCLUSIVE 0x01
#define RMAP_COMPOUND 0x02

__BEGIN_DECLS
void anon_vma_init(void);
int __anon_vma_prepare(struct vm_area_struct *vma);
int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src);
int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma);
void unlink_anon_vmas(struct vm_area_struct *vma);
void __put_anon_vma(struct anon_vma *anon_vma);
struct anon_vma *page_get_anon_vma(struct page *page);
struct anon_vma *page_lock_anon_vma_read(struct page *page);
void page_unlock_anon_vma_read(struct anon_vma *anon_vma);

void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool compound);
void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, bool compound);
void do_page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, int flags);
void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma);
void page_add_file_rmap(struct page *page, bool compound);
void page_remove_rmap(struct page *page, bool compound);

unsigned long vma_address(struct page *page, struct vm_area_struct *vma);
unsigned long vma_address_end(struct page *page, struct vm_area_struct *vma);
unsigned long page_address_in_vma(struct page *page, struct vm_area_struct *vma);
pmd_t *mm_find_pmd(struct mm_struct *mm, unsigned long address);
bool page_vma_mapped_walk(struct page_vma_mapped_walk *pvmw);
void page_vma_mapped_walk_done(struct page_vma_mapped_walk *pvmw);
int page_mapped_in_vma(struct page *page, struct vm_area_struct *vma);

void rmap_walk(struct page *page, struct rmap_walk_control *rwc);
void rmap_walk_locked(struct page *page, struct rmap_walk_control *rwc);
int page_referenced(struct page *page, int is_locked, void *memcg, unsigned long *vm_flags);
int page_mkclean(struct page *page);
bool try_to_unmap(struct page *page, enum ttu_flags flags);
void try_to_munlock(struct page *page);

// The areas of a file by page-offset interval, and the chains of an
// anon_vma the same way.
void vma_interval_tree_insert(struct vm_area_struct *node, struct rb_root_cached *root);
void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
				    struct rb_root_cached *root);
void vma_interval_tree_remove(struct vm_area_struct *node, struct rb_root_cached *root);
struct vm_area_struct *vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
						    unsigned long last);
struct vm_area_struct *vma_interval_tree_iter_next(struct vm_area_struct *node, unsigned long start,
						   unsigned long last);
void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root_cached *root);
void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root_cached *root);
struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long start,
							 unsigned long last);
struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node, unsigned long start,
							unsigned long last);
__END_DECLS

inline void get_anon_vma(struct anon_vma *anon_vma)
{
	atomic_inc(&anon_vma->refcount);
}

inline void put_anon_vma(struct anon_vma *anon_vma)
{
	if (atomic_dec_and_test(&anon_vma->refcount))
		__put_anon_vma(anon_vma);
}

inline void anon_vma_lock_write(struct anon_vma *anon_vma)
{
	down_write(&anon_vma->root->rwsem);
}

inline void anon_vma_unlock_write(struct anon_vma *anon_vma)
{
	up_write(&anon_vma->root->rwsem);
}

inline void anon_vma_lock_read(struct anon_vma *anon_vma)
{
	down_read(&anon_vma->root->rwsem);
}

inline void anon_vma_unlock_read(struct anon_vma *anon_vma)
{
	up_read(&anon_vma->root->rwsem);
}

// The first anon_vma of an area, made on its first anonymous page.
inline int anon_vma_prepare(struct vm_area_struct *vma)
{
	if (likely(vma->anon_vma))
		return 0;
	return __anon_vma_prepare(vma);
}

#define vma_interval_tree_foreach(vma, root, start, last)                \
	for (vma = vma_interval_tree_iter_first(root, start, last); vma; \
	     vma = vma_interval_tree_iter_next(vma, start, last))

#define anon_vma_interval_tree_foreach(avc, root, start, last)                \
	for (avc = anon_vma_interval_tree_iter_first(root, start, last); avc; \
	     avc = anon_vma_interval_tree_iter_next(avc, start, last))
