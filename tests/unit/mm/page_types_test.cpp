// The page-frame vocabulary: zone and migrate type from GFP flags, page
// types against mapcounts, and the pageblock bitmap's word sharing.
#include "ovtest.h"

#include <ovrin/gfp.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>
#include <ovrin/vmstat.h>

namespace {

struct gfp_case {
	const char *row;
	gfp_t flags;
	enum zone_type zone;
	int migratetype;
};

const gfp_case gfp_cases[] = {
	{"GFP_KERNEL", GFP_KERNEL, ZONE_NORMAL, MIGRATE_UNMOVABLE},
	{"GFP_DMA", GFP_KERNEL | GFP_DMA, ZONE_NORMAL, MIGRATE_UNMOVABLE},
	{"GFP_DMA32", GFP_DMA32, ZONE_NORMAL, MIGRATE_UNMOVABLE},
	{"HIGHMEM", __GFP_HIGHMEM, ZONE_HIGHMEM, MIGRATE_UNMOVABLE},
	{"MOVABLE alone", __GFP_MOVABLE, ZONE_NORMAL, MIGRATE_MOVABLE},
	{"HIGHMEM|MOVABLE", GFP_HIGHUSER_MOVABLE, ZONE_MOVABLE, MIGRATE_MOVABLE},
	{"DMA|HIGHMEM|MOVABLE", GFP_DMA | __GFP_HIGHMEM | __GFP_MOVABLE, ZONE_NORMAL, MIGRATE_MOVABLE},
	{"RECLAIMABLE", GFP_KERNEL | __GFP_RECLAIMABLE, ZONE_NORMAL, MIGRATE_RECLAIMABLE},
};

} // namespace

OVTEST(page_types, gfp_zone_and_migratetype)
{
	for (const auto &c : gfp_cases) {
		t->context = c.row;
		EXPECT_EQ(gfp_zone(c.flags), c.zone);
		EXPECT_EQ(gfp_migratetype(c.flags), c.migratetype);
	}
}

OVTEST(page_types, buddy_type_is_not_a_mapcount)
{
	struct page p = {};
	atomic_set(&p._mapcount, -1);
	EXPECT_FALSE(PageBuddy(&p));
	__SetPageBuddy(&p);
	EXPECT_TRUE(PageBuddy(&p));
	EXPECT_EQ(p.page_type, 0xffffff7fU);
	EXPECT_FALSE(PageOffline(&p));
	__ClearPageBuddy(&p);
	EXPECT_EQ(atomic_read(&p._mapcount), -1);
	// A mapped page (mapcount 0 or more) never reads as typed.
	static const int mapcounts[] = {0, 1, 0x7f, 1000};
	for (int mc : mapcounts) {
		atomic_set(&p._mapcount, mc);
		EXPECT_FALSE(PageBuddy(&p));
	}
}

OVTEST(page_types, compound_head_and_order)
{
	static struct page pages[4];
	memset(pages, 0, sizeof pages);
	EXPECT_EQ(compound_head(&pages[2]), &pages[2]);
	EXPECT_EQ(compound_order(&pages[0]), 0U);
	__SetPageHead(&pages[0]);
	set_compound_order(&pages[0], 2);
	for (int i = 1; i < 4; i++)
		set_compound_head(&pages[i], &pages[0]);
	EXPECT_EQ(compound_head(&pages[3]), &pages[0]);
	EXPECT_TRUE(PageTail(&pages[1]));
	EXPECT_TRUE(PageCompound(&pages[0]));
	EXPECT_FALSE(PageTail(&pages[0]));
	EXPECT_EQ(compound_order(&pages[0]), 2U);
	EXPECT_EQ(compound_nr(&pages[0]), 4U);
}

OVTEST(page_types, pageblock_bits_share_words)
{
	// A zone of our own in an unused slot: eight pageblocks per word.
	struct zone *z = &contig_page_data.node_zones[ZONE_MOVABLE];
	struct zone saved = *z;
	static unsigned long bits[2];
	bits[0] = 0xffffffff;
	bits[1] = 0;
	z->pageblock_flags = bits;
	z->zone_start_pfn = 0x10000;
	struct page p = {};
	set_page_zone(&p, ZONE_MOVABLE);

	set_pfnblock_flags_mask(&p, MIGRATE_RECLAIMABLE, 0x10000 + 3 * 1024 + 5, MIGRATETYPE_MASK);
	EXPECT_EQ(bits[0], 0xffffafffUL);
	EXPECT_EQ(get_pfnblock_flags_mask(&p, 0x10000 + 3 * 1024, MIGRATETYPE_MASK), 2UL);
	EXPECT_EQ(get_pfnblock_flags_mask(&p, 0x10000 + 3 * 1024, 1UL << PB_migrate_skip), 8UL);
	EXPECT_EQ(get_pfnblock_flags_mask(&p, 0x10000 + 2 * 1024 + 1023, MIGRATETYPE_MASK), 7UL);
	// Pageblock 8 is the next word.
	set_pfnblock_flags_mask(&p, MIGRATE_MOVABLE, 0x10000 + 8 * 1024, MIGRATETYPE_MASK);
	EXPECT_EQ(bits[1], 1UL);
	EXPECT_EQ(bits[0], 0xffffafffUL);
	*z = saved;
}
