// Page migration: moving the contents and identity of isolated pages to
// other frames while their users keep working.  Mapped pages are replaced
// by migration entries for the time of the move (the fault paths wait on
// them); pages off the LRU take part when their owner marks them movable
// and supplies the isolate, migrate and put-back operations.
#pragma once

#include <asm/pgtable.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/list.h>
#include <ovrin/mm_types.h>
#include <ovrin/page-flags.h>
#include <ovrin/spinlock.h>

struct address_space;
struct mm_struct;
struct nodemask;
struct vm_area_struct;

enum migrate_mode {
	MIGRATE_ASYNC,	      // never block
	MIGRATE_SYNC_LIGHT,   // may block on locks, not on writeback
	MIGRATE_SYNC,	      // may wait for writeback and write dirty pages out
	MIGRATE_SYNC_NO_COPY, // as MIGRATE_SYNC, but the caller copies the data
};

enum migrate_reason {
	MR_COMPACTION,
	MR_MEMORY_FAILURE,
	MR_MEMORY_HOTPLUG,
	MR_SYSCALL,
	MR_MEMPOLICY_MBIND,
	MR_NUMA_MISPLACED,
	MR_CONTIG_RANGE,
	MR_TYPES
};

// A target page for page (null: none), and the return of an unused one.
typedef struct page *new_page_t(struct page *page, unsigned long private_);
typedef void free_page_t(struct page *page, unsigned long private_);

// What alloc_migration_target allocates: node (-1 for any), node mask
// (null for any), flags.
struct migration_target_control {
	int nid;
	struct nodemask *nmask;
	gfp_t gfp_mask;
};

__BEGIN_DECLS
// The pages of from that could not be moved (0: all moved), or -ENOMEM
// when a target was missing; pages still to be retried stay on from.
int migrate_pages(struct list_head *from, new_page_t get_new_page, free_page_t put_new_page, unsigned long private_,
		  enum migrate_mode mode, int reason);
void putback_movable_pages(struct list_head *l);
int isolate_movable_page(struct page *page, unsigned int mode);
void putback_movable_page(struct page *page);

// The generic migratepage operation and its steps, for the owners'
// own operations.
int migrate_page(struct address_space *mapping, struct page *newpage, struct page *page, int mode);
int buffer_migrate_page(struct address_space *mapping, struct page *newpage, struct page *page, int mode);
int buffer_migrate_page_norefs(struct address_space *mapping, struct page *newpage, struct page *page, int mode);
int migrate_page_move_mapping(struct address_space *mapping, struct page *newpage, struct page *page, int extra_count);
int migrate_huge_page_move_mapping(struct address_space *mapping, struct page *newpage, struct page *page);
void migrate_page_copy(struct page *newpage, struct page *page);
void migrate_page_states(struct page *newpage, struct page *page);

// Puts mappings of old back, pointing at new (old again after a failure).
void remove_migration_ptes(struct page *old, struct page *newpage, bool locked);

// The fault paths on a migration entry: wait until the move has ended.
void migration_entry_wait(struct mm_struct *mm, pmd_t *pmd, unsigned long address);
void __migration_entry_wait(struct mm_struct *mm, pte_t *ptep, spinlock_t *ptl);
void migration_entry_wait_huge(struct vm_area_struct *vma, struct mm_struct *mm, pte_t *pte);

// Drain the LRU add caches (all CPUs, this one) before isolating.
int migrate_prep(void);
int migrate_prep_local(void);
// A new_page_t for generic callers: private_ is a migration_target_control.
struct page *alloc_migration_target(struct page *page, unsigned long private_);

// Pages off the LRU whose owner moves them: the mapping word holds the
// owner's address space with its low two bits 2.
bool PageMovable(struct page *page);
void __SetPageMovable(struct page *page, struct address_space *mapping);
void __ClearPageMovable(struct page *page);
__END_DECLS

// Marked movable (owned or not), whatever else.
inline bool __PageMovable(const struct page *page)
{
	return ((unsigned long)page->mapping & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_MOVABLE;
}
