// Pageblock stealing in detail, on a scratch node whose free memory the
// test lays out page by page: a pageblock changes type only when enough of
// it is free or compatible, and a movable request that cannot take a
// pageblock takes the smallest foreign block.
#include "mm_env.h"

#include <ovrin/trace_kmem.h>
#include <ovrin/tracepoint.h>

#include "../kernel/tp_install.h"

using namespace mmtest;

namespace {

constexpr unsigned long NODE_PAGES = NODE_SIZE >> PAGE_SHIFT;
struct page *held[NODE_PAGES];
unsigned long nr_held;

// Takes every free page of the node, as movable single pages.
void take_rest()
{
	while (nr_held < NODE_PAGES) {
		struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE | __GFP_NOWARN | __GFP_NORETRY, 0);
		if (!p)
			break;
		held[nr_held++] = p;
	}
}

// Frees the held pages of [first, first + n) frames.
void give_back(unsigned long first, unsigned long n)
{
	for (unsigned long i = 0; i < nr_held; i++) {
		if (held[i] && page_to_pfn(held[i]) >= first && page_to_pfn(held[i]) < first + n) {
			__free_pages(held[i], 0);
			held[i] = nullptr;
		}
	}
}

void mark_lru(unsigned long first, unsigned long n, bool on)
{
	for (unsigned long pfn = first; pfn < first + n; pfn++) {
		struct page *p = pfn_to_page(pfn);
		if (!PageBuddy(p) && page_ref_count(p)) {
			if (on)
				__SetPageLRU(p);
			else
				__ClearPageLRU(p);
		}
	}
}

} // namespace

OVTEST(steal, partial_pageblocks_and_smallest_fallback)
{
	scratch_node node;
	node.init();
	node.release();
	page_group_by_mobility_disabled = 0; // group even on this small node
	struct zone *zone = &contig_page_data.node_zones[ZONE_NORMAL];
	unsigned long base = zone->zone_start_pfn;
	nr_held = 0;
	take_rest();
	ASSERT_TRUE(nr_held > 3 * pageblock_nr_pages);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), 0UL);

	// Pageblock 0: 16 pages free, the rest in use on LRU lists (movable):
	// an unmovable request takes the free block but not the pageblock.
	unsigned long pb0 = base;
	give_back(pb0 + 512, 16);
	mark_lru(pb0, pageblock_nr_pages, true);
	struct page *u = alloc_pages(GFP_NOWAIT | __GFP_NOWARN, 0);
	ASSERT_TRUE(u != nullptr);
	EXPECT_EQ(page_to_pfn(u) >> pageblock_order, pb0 >> pageblock_order);
	EXPECT_EQ(get_pageblock_migratetype(u), (unsigned long)MIGRATE_MOVABLE);
	mark_lru(pb0, pageblock_nr_pages, false);
	__free_pages(u, 0);
	take_rest();

	// Pageblock 1: 16 pages free, the rest in use but not movable: they
	// count as compatible, so the unmovable request takes the pageblock.
	unsigned long pb1 = base + pageblock_nr_pages;
	give_back(pb1 + 512, 16);
	u = alloc_pages(GFP_NOWAIT | __GFP_NOWARN, 0);
	ASSERT_TRUE(u != nullptr);
	EXPECT_EQ(page_to_pfn(u) >> pageblock_order, pb1 >> pageblock_order);
	EXPECT_EQ(get_pageblock_migratetype(u), (unsigned long)MIGRATE_UNMOVABLE);
	__free_pages(u, 0);
	take_rest();

	// Only unmovable blocks are free, of orders 4 and 2: a movable order-0
	// request cannot take a pageblock, so it takes the smaller block.
	give_back(pb1 + 512, 16);
	give_back(pb1 + 600, 4);
	EXPECT_EQ(zone->free_area[4].nr_free, 1UL);
	EXPECT_EQ(zone->free_area[2].nr_free, 1UL);
	static struct {
		unsigned long count;
		int order, migratetype, fallback_order, fallback_migratetype;
	} steal;
	steal = {};
	void *probe = reinterpret_cast<void *>(+[](void *, struct page *, int ao, int fo, int amt, int fmt) {
		steal = {steal.count + 1, ao, amt, fo, fmt};
	});
	struct page *m;
	{
		tp_install on(__tracepoint_mm_page_alloc_extfrag, probe);
		m = alloc_pages(GFP_NOWAIT | __GFP_MOVABLE | __GFP_NOWARN, 0);
	}
	ASSERT_TRUE(m != nullptr);
	// Each take from a foreign list is traced: which types, which orders.
	EXPECT_GT(steal.count, 0ul);
	EXPECT_EQ(steal.order, 0);
	EXPECT_EQ(steal.migratetype, int(MIGRATE_MOVABLE));
	EXPECT_EQ(steal.fallback_migratetype, int(MIGRATE_UNMOVABLE));
	EXPECT_GE(steal.fallback_order, 2);
	EXPECT_GE(page_to_pfn(m), pb1 + 600);
	EXPECT_LT(page_to_pfn(m), pb1 + 604);
	EXPECT_EQ(zone->free_area[4].nr_free, 1UL);
	EXPECT_EQ(get_pageblock_migratetype(m), (unsigned long)MIGRATE_UNMOVABLE);

	// Everything back: the node is whole again.
	__free_pages(m, 0);
	give_back(base, NODE_PAGES);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), zone_managed_pages(zone));
}
