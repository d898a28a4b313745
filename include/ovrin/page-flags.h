// Page flags, page types and compound-page accessors.
//
// Flags live in bits 0-21 of page->flags and are changed with atomic bit
// operations by their owners (the __ forms are for pages nobody else can see
// yet).  Page types overlay _mapcount: a typed page has the top four bits of
// the word set and its own type bit clear.
#pragma once

#include <asm/bitops.h>
#include <ovrin/mm_types.h>

enum pageflags {
	PG_locked = 0,
	PG_referenced,
	PG_uptodate,
	PG_dirty,
	PG_lru,
	PG_active,
	PG_workingset,
	PG_waiters,
	PG_error,
	PG_slab,
	PG_owner_priv_1,
	PG_arch_1,
	PG_reserved,
	PG_private,
	PG_private_2,
	PG_writeback,
	PG_head,
	PG_mappedtodisk,
	PG_reclaim,
	PG_swapbacked,
	PG_unevictable,
	PG_mlocked,
	__NR_PAGEFLAGS,

	// Aliases: other owners' names for the same bits.
	PG_checked = PG_owner_priv_1,
	PG_swapcache = PG_owner_priv_1,
	PG_pinned = PG_owner_priv_1,
	PG_foreign = PG_owner_priv_1,
	PG_xen_remapped = PG_owner_priv_1,
	PG_fscache = PG_private_2,
	PG_savepinned = PG_dirty,
	PG_slob_free = PG_private,
	PG_double_map = PG_workingset,
	PG_isolated = PG_reclaim,
	PG_reported = PG_uptodate,
};
static_assert(__NR_PAGEFLAGS == 22, "22 page flags");

#define PAGE_FLAGS_MASK ((1UL << __NR_PAGEFLAGS) - 1)

#define __PAGEFLAG_OPS(uname, lname)                                        \
	static __always_inline bool Page##uname(const struct page *page)    \
	{                                                                   \
		return (page->flags >> PG_##lname) & 1;                     \
	}                                                                   \
	static __always_inline void SetPage##uname(struct page *page)       \
	{                                                                   \
		set_bit(PG_##lname, &page->flags);                          \
	}                                                                   \
	static __always_inline void ClearPage##uname(struct page *page)     \
	{                                                                   \
		clear_bit(PG_##lname, &page->flags);                        \
	}                                                                   \
	static __always_inline void __SetPage##uname(struct page *page)     \
	{                                                                   \
		page->flags |= 1UL << PG_##lname;                           \
	}                                                                   \
	static __always_inline void __ClearPage##uname(struct page *page)   \
	{                                                                   \
		page->flags &= ~(1UL << PG_##lname);                        \
	}                                                                   \
	static __always_inline bool TestClearPage##uname(struct page *page) \
	{                                                                   \
		return test_and_clear_bit(PG_##lname, &page->flags);        \
	}                                                                   \
	static __always_inline bool TestSetPage##uname(struct page *page)   \
	{                                                                   \
		return test_and_set_bit(PG_##lname, &page->flags);          \
	}

__PAGEFLAG_OPS(Locked, locked)
__PAGEFLAG_OPS(Referenced, referenced)
__PAGEFLAG_OPS(Uptodate, uptodate)
__PAGEFLAG_OPS(Dirty, dirty)
__PAGEFLAG_OPS(LRU, lru)
__PAGEFLAG_OPS(Active, active)
__PAGEFLAG_OPS(Workingset, workingset)
__PAGEFLAG_OPS(Waiters, waiters)
__PAGEFLAG_OPS(Error, error)
__PAGEFLAG_OPS(Slab, slab)
__PAGEFLAG_OPS(Checked, checked)
__PAGEFLAG_OPS(Reserved, reserved)
__PAGEFLAG_OPS(Private, private)
__PAGEFLAG_OPS(Private2, private_2)
__PAGEFLAG_OPS(Writeback, writeback)
__PAGEFLAG_OPS(Head, head)
__PAGEFLAG_OPS(MappedToDisk, mappedtodisk)
__PAGEFLAG_OPS(Reclaim, reclaim)
__PAGEFLAG_OPS(SwapBacked, swapbacked)
__PAGEFLAG_OPS(Unevictable, unevictable)
__PAGEFLAG_OPS(Mlocked, mlocked)
__PAGEFLAG_OPS(Isolated, isolated)
__PAGEFLAG_OPS(Reported, reported)
// The page has no dirty lines in the data cache under its kernel address
// (the architecture's own flag).
__PAGEFLAG_OPS(DcacheClean, arch_1)
// A slab made of pages from the emergency reserves.
__PAGEFLAG_OPS(SlabPfmemalloc, active)

#undef __PAGEFLAG_OPS

// The low bits of page->mapping say what it points at.
#define PAGE_MAPPING_ANON 0x1UL
#define PAGE_MAPPING_MOVABLE 0x2UL
#define PAGE_MAPPING_FLAGS (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)

// Swap cache: the owner's bit means it only on swap-backed pages.
static __always_inline bool PageSwapCache(const struct page *page)
{
	return PageSwapBacked(page) && ((page->flags >> PG_swapcache) & 1);
}

static __always_inline void SetPageSwapCache(struct page *page)
{
	set_bit(PG_swapcache, &page->flags);
}

static __always_inline void ClearPageSwapCache(struct page *page)
{
	clear_bit(PG_swapcache, &page->flags);
}

// Compound pages.
#define COMPOUND_TAIL_MAPPING ((struct address_space *)0x400)

static __always_inline bool PageTail(const struct page *page)
{
	return READ_ONCE(page->compound_head) & 1;
}

static __always_inline bool PageCompound(const struct page *page)
{
	return PageHead(page) || PageTail(page);
}

static __always_inline struct page *compound_head(const struct page *page)
{
	unsigned long head = READ_ONCE(page->compound_head);
	if (unlikely(head & 1))
		return (struct page *)(head - 1);
	return (struct page *)page;
}

static __always_inline void set_compound_head(struct page *page, struct page *head)
{
	WRITE_ONCE(page->compound_head, (unsigned long)head + 1);
}

static __always_inline void clear_compound_head(struct page *page)
{
	WRITE_ONCE(page->compound_head, 0);
}

// Page types.
#define PAGE_TYPE_BASE 0xf0000000U
#define PAGE_MAPCOUNT_RESERVE -128
#define PG_buddy 0x00000080U
#define PG_offline 0x00000100U
#define PG_table 0x00000200U

#define __PAGE_TYPE_OPS(uname, lname)                                                       \
	static __always_inline bool Page##uname(const struct page *page)                    \
	{                                                                                   \
		return (page->page_type & (PAGE_TYPE_BASE | PG_##lname)) == PAGE_TYPE_BASE; \
	}                                                                                   \
	static __always_inline void __SetPage##uname(struct page *page)                     \
	{                                                                                   \
		page->page_type &= ~PG_##lname;                                             \
	}                                                                                   \
	static __always_inline void __ClearPage##uname(struct page *page)                   \
	{                                                                                   \
		page->page_type |= PG_##lname;                                              \
	}

__PAGE_TYPE_OPS(Buddy, buddy)
__PAGE_TYPE_OPS(Offline, offline)
__PAGE_TYPE_OPS(Table, table)

#undef __PAGE_TYPE_OPS
