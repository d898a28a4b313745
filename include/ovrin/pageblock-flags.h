// Pageblocks: the 1024-page units whose migrate type (and compaction skip
// hint) each zone keeps in a bitmap of four bits per pageblock.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

enum pageblock_bits {
	PB_migrate = 0,
	PB_migrate_end = PB_migrate + 3 - 1, // three bits of migrate type
	PB_migrate_skip,		     // compaction's skip hint
	NR_PAGEBLOCK_BITS,
};
static_assert(NR_PAGEBLOCK_BITS == 4, "four bits per pageblock");

#define pageblock_order 10
#define pageblock_nr_pages (1UL << pageblock_order)

#define MIGRATETYPE_MASK ((1UL << (PB_migrate_end + 1)) - 1)

struct page;

__BEGIN_DECLS
unsigned long get_pfnblock_flags_mask(struct page *page, unsigned long pfn, unsigned long mask);
void set_pfnblock_flags_mask(struct page *page, unsigned long flags, unsigned long pfn, unsigned long mask);
__END_DECLS

inline bool get_pageblock_skip(struct page *page, unsigned long pfn)
{
	return get_pfnblock_flags_mask(page, pfn, 1UL << PB_migrate_skip);
}

__BEGIN_DECLS
// Stores the migrate type of page's pageblock (Unmovable in place of the
// three ordinary types while grouping by mobility is off).
void set_pageblock_migratetype(struct page *page, int migratetype);
__END_DECLS
