// Zone and memory-map set-up over the test RAM: spans, managed pages after
// the hand-over from the boot map, reserved frames, the zonelist, per-CPU
// list sizes and the watermarks computed from them.
#include "mm_env.h"

#include <ovrin/sprintf.h>

using namespace mmtest;

OVTEST(zone_init, spans_and_hand_over)
{
	struct zone *zone = env();
	struct pglist_data *pgdat = &contig_page_data;
	EXPECT_EQ(zone->zone_start_pfn, PFN_DOWN(RAM_BASE));
	EXPECT_EQ(mem_map, pgdat->node_mem_map);
	EXPECT_EQ(zone->spanned_pages, PFN_DOWN(RAM_SIZE));
	EXPECT_EQ(zone->present_pages, PFN_DOWN(RAM_SIZE));
	EXPECT_EQ(pgdat->nr_zones, 1);
	EXPECT_FALSE(populated_zone(&pgdat->node_zones[ZONE_HIGHMEM]));
	EXPECT_FALSE(populated_zone(&pgdat->node_zones[ZONE_MOVABLE]));
	EXPECT_STREQ(zone->name, "Normal");
	EXPECT_TRUE(zone->contiguous);

	// The zonelist holds only Normal, then the terminator.
	EXPECT_EQ(pgdat->node_zonelists[0]._zonerefs[0].zone, zone);
	EXPECT_EQ(pgdat->node_zonelists[0]._zonerefs[1].zone, (struct zone *)nullptr);
	EXPECT_EQ(page_group_by_mobility_disabled, 0);

	// Managed: every frame but the reserved ones (the image and low memory,
	// device tree, memory map, pageblock bitmap).
	unsigned long reserved = 0;
	for (unsigned long pfn = zone->zone_start_pfn; pfn < zone_end_pfn(zone); pfn++)
		reserved += PageReserved(pfn_to_page(pfn));
	EXPECT_EQ(zone_managed_pages(zone), zone->present_pages - reserved);
	EXPECT_GE(reserved,
		  PFN_DOWN(LOW_RESERVED) + PFN_DOWN(DT_SIZE) + PFN_DOWN(PFN_DOWN(RAM_SIZE) * sizeof(struct page)));
	EXPECT_TRUE(PageReserved(virt_to_page(pgdat)));
	EXPECT_TRUE(PageReserved(virt_to_page(__va(DT_BASE))));
	EXPECT_TRUE(PageReserved(virt_to_page(__va(DT_BASE + DT_SIZE - 1))));
	EXPECT_FALSE(PageReserved(virt_to_page(__va(DT_BASE + DT_SIZE))));
	EXPECT_TRUE(PageReserved(virt_to_page(pgdat->node_mem_map)));

	// A linear address finds the descriptor of its frame, on every byte
	// of a page, at both ends of the node's memory.
	static const phys_addr_t spots[] = {RAM_BASE,
					    RAM_BASE + 1,
					    RAM_BASE + PAGE_SIZE - 1,
					    RAM_BASE + PAGE_SIZE,
					    RAM_BASE + RAM_SIZE / 2 + 123,
					    RAM_BASE + RAM_SIZE - 1};
	for (phys_addr_t phys : spots) {
		t->context = "linear address";
		EXPECT_EQ(virt_to_page(__va(phys)), pfn_to_page(PFN_DOWN(phys)));
	}
}

OVTEST(zone_init, pcp_sizes_and_watermarks)
{
	struct zone *zone = env();
	unsigned long managed = zone_managed_pages(zone);
	// About 16k pages: 16 -> 4 -> 6 -> 3.
	EXPECT_EQ(zone_batchsize(zone), 3);
	EXPECT_EQ(zone->pageset->pcp.batch, 3);
	EXPECT_EQ(zone->pageset->pcp.high, 18);

	// min_free_kbytes = sqrt(free buffer pages * 4 * 16); one lowmem zone
	// takes all of it; the gap is a quarter of min or 0.1% of the zone.
	unsigned long min = (unsigned long)min_free_kbytes / 4;
	EXPECT_EQ(zone->_watermark[WMARK_MIN], min);
	unsigned long gap = min / 4 > managed / 1000 ? min / 4 : managed * 10 / 10000;
	EXPECT_EQ(zone->_watermark[WMARK_LOW], min + gap);
	EXPECT_EQ(zone->_watermark[WMARK_HIGH], min + 2 * gap);
	EXPECT_EQ(totalreserve_pages, zone->_watermark[WMARK_HIGH]);
	EXPECT_EQ(zone->lowmem_reserve[ZONE_HIGHMEM], 0L);
}

namespace {

struct batch_case {
	const char *row;
	unsigned long managed;
	int batch;
};

const batch_case batch_cases[] = {
	{"256 MiB", 65536, 15},	       {"1 GiB", 262144, 63},	{"4 GiB caps at 1 MiB", 1048576, 63},
	{"below 8192 pages", 8191, 0}, {"8192 pages", 8192, 1}, {"32768 pages", 32768, 7},
};

} // namespace

OVTEST(zone_init, batch_sizes)
{
	static struct zone z;
	for (const auto &c : batch_cases) {
		t->context = c.row;
		atomic_long_set(&z.managed_pages, (long)c.managed);
		EXPECT_EQ(zone_batchsize(&z), c.batch);
	}
}

OVTEST(zone_init, memory_summary_line)
{
	struct zone *zone = env();
	drain_local_pages(nullptr);
	static char want[96];
	snprintf(want, sizeof want, "Memory: %luK/%luK available (", zone_page_state(zone, NR_FREE_PAGES) * 4,
		 zone->present_pages * 4);
	ovtest_capture_start();
	mem_init_print_info("test");
	ovtest_capture_stop();
	EXPECT_LOGGED(want);
	// Reserved: present pages the allocator was never given.
	snprintf(want, sizeof want, "K bss, %luK reserved, 0K cma-reserved, 0K highmem, test)",
		 (zone->present_pages - totalram_pages()) * 4);
	EXPECT_LOGGED(want);
}
