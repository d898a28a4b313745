// Compaction on a fragmented zone (half its pages free, none next to
// another): direct compaction makes an order-4 block for a movable
// request; a whole-zone run (the sysctl's) leaves the pages packed at the
// top, never moving one into a pageblock at or below a source; a fatal
// signal ends a run as contended; kcompactd's work for an order.  And the
// rules that decide runs: suitability against the watermarks and the
// fragmentation index, deferral, the proactive marks.
#include "fragmented_zone.h"
#include "../kernel/actors.h"

#include "../../../mm/compaction_internal.h"

#include <ovrin/compaction.h>
#include <ovrin/vmalloc.h>
#include <ovrin/vmstat.h>

using namespace mmtest;

namespace {

unsigned long event(enum vm_event_item item)
{
	static unsigned long ev[NR_VM_EVENT_ITEMS];
	all_vm_events(ev);
	return ev[item];
}

// An allocation context over the node's zone list, as the page allocator
// builds it.
struct alloc_context normal_context()
{
	struct alloc_context ac = {};
	ac.zonelist = &contig_page_data.node_zonelists[0];
	ac.highest_zoneidx = ZONE_NORMAL;
	ac.migratetype = MIGRATE_MOVABLE;
	ac.preferred_zoneref = ac.zonelist->_zonerefs;
	return ac;
}

struct compact_control whole_zone_request(struct zone *zone)
{
	struct compact_control cc = {};
	cc.order = -1;
	cc.mode = MIGRATE_SYNC;
	cc.ignore_skip_hint = true;
	cc.whole_zone = true;
	cc.gfp_mask = GFP_KERNEL;
	cc.zone = zone;
	return cc;
}

} // namespace

// A movable order-4 request finds no block: direct compaction moves the
// owner's pages out of the way and the allocation succeeds.
OVTEST(compaction, order4_request_succeeds_through_direct_compaction)
{
	fragmented_zone fz;
	ASSERT_TRUE(owner.nr > FRAG_PAGES / 2);
	ASSERT_EQ(fz.free_blocks_from(1), 0ul);
	unsigned long owned = fz.owned();
	unsigned long stalls = event(COMPACTSTALL), successes = event(COMPACTSUCCESS);
	struct page *page = alloc_pages(GFP_HIGHUSER_MOVABLE, 4);
	ASSERT_TRUE(page != nullptr);
	EXPECT_EQ(page_to_pfn(page) & 15, 0ul);
	EXPECT_EQ(event(COMPACTSTALL), stalls + 1);
	EXPECT_EQ(event(COMPACTSUCCESS), successes + 1);
	EXPECT_GT(owner.migrates, 0ul);
	EXPECT_TRUE(fz.intact());
	EXPECT_EQ(fz.owned(), owned);
	__free_pages(page, 4);
}

// The sysctl's run over the whole zone: pages move up, none into a
// pageblock at or below one it took a page from.  Here the targets above
// the first pageblock are fewer than a pass of its movable pages (16, in
// the third pageblock), so the free scanner would reach into the
// migration scanner's block if it could.
OVTEST(compaction, whole_zone_run_and_scanners_never_share_a_pageblock)
{
	fragmented_zone fz;
	struct zone *zone = fz.zone();
	unsigned long second = zone->zone_start_pfn + pageblock_nr_pages, third = second + pageblock_nr_pages;
	LIST_HEAD(taken);
	for (;;) {
		struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE | __GFP_NOWARN | __GFP_NORETRY, 0);
		if (!p)
			break;
		list_add(&p->lru, &taken);
	}
	struct page *p, *n;
	list_for_each_entry_safe(p, n, &taken, lru) {
		unsigned long pfn = page_to_pfn(p);
		if (pfn < second || (pfn >= third && pfn < third + 64 && !(pfn & 2))) {
			list_del(&p->lru);
			__free_page(p);
		}
	}
	drain_local_pages(nullptr);
	unsigned long owned = fz.owned();
	unsigned long migrated = event(PGMIGRATE_SUCCESS);
	EXPECT_EQ(sysctl_compaction_handler(nullptr, 1, nullptr, nullptr, nullptr), 0);
	EXPECT_GT(owner.migrates, 0ul);
	EXPECT_EQ(event(PGMIGRATE_SUCCESS), migrated + owner.migrates);
	EXPECT_LT(owner.highest_source >> pageblock_order, owner.lowest_target >> pageblock_order);
	EXPECT_TRUE(fz.intact());
	EXPECT_EQ(fz.owned(), owned);
	for (unsigned long i = 0; i < owner.nr; i++)
		if (owner.slot[i])
			EXPECT_FALSE(PageIsolated(owner.slot[i]));
	list_for_each_entry_safe(p, n, &taken, lru) {
		list_del(&p->lru);
		__free_page(p);
	}
}

// On a zone with room the run packs the movable pages at the top and the
// free memory merges into large blocks; the cached positions are back at
// the zone's ends.
OVTEST(compaction, whole_zone_run_merges_free_memory)
{
	fragmented_zone fz;
	unsigned long top = pageblock_start_pfn(zone_end_pfn(fz.zone()) - 1);
	for (unsigned long i = 0; i < owner.nr; i++)
		if (owner.slot[i] && page_to_pfn(owner.slot[i]) >= top)
			fz.release(i);
	drain_local_pages(nullptr);
	EXPECT_EQ(sysctl_compaction_handler(nullptr, 1, nullptr, nullptr, nullptr), 0);
	EXPECT_TRUE(fz.intact());
	EXPECT_GT(fz.free_blocks_from(pageblock_order - 1), 0ul);
	struct zone *zone = fz.zone();
	EXPECT_EQ(zone->compact_cached_migrate_pfn[0], zone->zone_start_pfn);
	EXPECT_EQ(zone->compact_cached_free_pfn, pageblock_start_pfn(zone_end_pfn(zone) - 1));
}

namespace {

struct compact_control *signal_cc;
enum compact_result signal_result;

} // namespace

// A fatal signal stops the migration scanner at its next check (every 32
// pfns, the first at the zone's start) and the run ends contended with
// nothing isolated.
OVTEST(compaction, a_pending_fatal_signal_ends_the_run_as_contended)
{
	actors::scene s;
	fragmented_zone fz;
	static struct compact_control cc;
	cc = whole_zone_request(fz.zone());
	signal_cc = &cc;
	stub_set_signal(s.A, true, true);
	s.run(s.A, [] { signal_result = compact_zone(signal_cc, nullptr); });
	stub_set_signal(s.A, false, false);
	EXPECT_EQ(signal_result, COMPACT_CONTENDED);
	EXPECT_TRUE(cc.contended);
	EXPECT_EQ(cc.total_migrate_scanned, 0ul);
	EXPECT_EQ(owner.migrates, 0ul);
	EXPECT_EQ(cc.nr_migratepages, 0u);
	EXPECT_EQ(cc.nr_freepages, 0u);
	for (unsigned long i = 0; i < owner.nr; i++)
		if (owner.slot[i])
			EXPECT_FALSE(PageIsolated(owner.slot[i]));
}

// Pages their owner will not move are tried for every pass and handed
// back to it; the run still goes over the whole zone.
OVTEST(compaction, pages_the_owner_will_not_move_go_back)
{
	fragmented_zone fz;
	owner.refuse = true;
	struct compact_control cc = whole_zone_request(fz.zone());
	unsigned long failed = event(PGMIGRATE_FAIL);
	enum compact_result r = compact_zone(&cc, nullptr);
	EXPECT_EQ(r, COMPACT_COMPLETE);
	EXPECT_GT(event(PGMIGRATE_FAIL), failed);
	EXPECT_EQ(owner.migrates, 0ul);
	EXPECT_EQ(fz.free_blocks_from(1), 0ul);
	for (unsigned long i = 0; i < owner.nr; i++)
		if (owner.slot[i])
			EXPECT_FALSE(PageIsolated(owner.slot[i]));
	EXPECT_TRUE(fz.intact());
}

// kcompactd woken for order 4 compacts the zone and clears the request;
// without I/O direct compaction is not tried at all.
OVTEST(compaction, kcompactd_work_and_requests_without_io)
{
	fragmented_zone fz;
	struct pglist_data *pgdat = &contig_page_data;
	struct alloc_context ac = normal_context();
	struct page *captured = nullptr;
	unsigned long scanned = event(COMPACTMIGRATE_SCANNED);
	EXPECT_EQ(try_to_compact_pages(GFP_NOIO, 4, 0, &ac, COMPACT_PRIO_SYNC_FULL, &captured), COMPACT_SKIPPED);
	EXPECT_EQ(event(COMPACTMIGRATE_SCANNED), scanned);

	unsigned long wakes = event(KCOMPACTD_WAKE);
	pgdat->kcompactd_max_order = 4;
	pgdat->kcompactd_highest_zoneidx = ZONE_NORMAL;
	kcompactd_do_work(pgdat);
	EXPECT_EQ(event(KCOMPACTD_WAKE), wakes + 1);
	EXPECT_EQ(pgdat->kcompactd_max_order, 0);
	EXPECT_GT(owner.migrates, 0ul);
	EXPECT_GT(fz.free_blocks_from(4), 0ul);
	EXPECT_TRUE(fz.intact());
}

// Whether a zone is worth a run: an order the zone can serve already
// succeeds; one with too little free memory above the watermark, or whose
// shortage comes from too little memory rather than its fragmentation
// (index at most extfrag_threshold, costly orders only), is skipped.
OVTEST(compaction, suitability_against_watermarks_and_fragmentation)
{
	struct row {
		const char *name;
		unsigned int block_order; // free blocks of this order...
		unsigned int blocks;	  // ...this many
		unsigned long low;	  // low watermark
		int order;
		int threshold;
		enum compact_result result;
		int fragindex;
	} rows[] = {
		{"five order-3 blocks, order 4: index 300", 3, 5, 0, 4, 500, COMPACT_SKIPPED, 300},
		{"the same under a threshold of 299", 3, 5, 0, 4, 299, COMPACT_CONTINUE, 300},
		{"order 3 can be served", 3, 5, 0, 3, 500, COMPACT_SUCCESS, -1000},
		{"order 3 never asks the index", 2, 10, 0, 3, 500, COMPACT_CONTINUE, 400},
		{"40 free, not more than low 8 + 32", 3, 5, 8, 4, 0, COMPACT_SKIPPED, 300},
		{"40 free, more than low 7 + 32", 3, 5, 7, 4, 0, COMPACT_CONTINUE, 300},
		{"the sysctl's order", 3, 5, 100, -1, 500, COMPACT_CONTINUE, 300},
	};
	int saved = sysctl_extfrag_threshold;
	for (const row &r : rows) {
		t->context = r.name;
		fragmented_zone fz;
		struct zone *zone = fz.zone();
		// Only the row's blocks stay free: everything else is taken.
		LIST_HEAD(taken);
		for (;;) {
			struct page *p = alloc_pages(GFP_HIGHUSER_MOVABLE | __GFP_NOWARN | __GFP_NORETRY, 0);
			if (!p)
				break;
			list_add(&p->lru, &taken);
		}
		ASSERT_EQ(zone_page_state(zone, NR_FREE_PAGES), 0ul);
		// Give back aligned blocks from owned pages and taken ones alike:
		// release whole aligned groups, 64 pages apart.
		unsigned long size = 1UL << r.block_order;
		unsigned long base = pageblock_start_pfn(zone->zone_start_pfn) + pageblock_nr_pages;
		for (unsigned b = 0; b < r.blocks; b++) {
			unsigned long first = base + b * 64;
			for (unsigned long i = 0; i < owner.nr; i++)
				if (owner.slot[i] && page_to_pfn(owner.slot[i]) - first < size)
					fz.release(i);
			struct page *p, *n;
			list_for_each_entry_safe(p, n, &taken, lru) {
				if (page_to_pfn(p) - first < size) {
					list_del(&p->lru);
					__free_page(p);
				}
			}
		}
		drain_local_pages(nullptr);
		ASSERT_EQ(zone->free_area[r.block_order].nr_free, (unsigned long)r.blocks);
		wmark_guard g;
		g.set(0, r.low, r.low);
		sysctl_extfrag_threshold = r.threshold;
		if (r.order > 0)
			EXPECT_EQ(fragmentation_index(zone, unsigned(r.order)), r.fragindex);
		EXPECT_EQ(compaction_suitable(zone, r.order, ALLOCF_WMARK_LOW, ZONE_NORMAL), r.result);
		sysctl_extfrag_threshold = saved;
		struct page *p, *n;
		list_for_each_entry_safe(p, n, &taken, lru) {
			list_del(&p->lru);
			__free_page(p);
		}
	}
	t->context = nullptr;
}

// Deferral: after a failure at order 4 the next attempt at that order or
// above is skipped and the one after runs; lower orders are never
// deferred; six failures in a row skip 63 attempts, after which the zone
// is compacted again with its skip hints reset; a successful allocation
// ends the deferral.
OVTEST(compaction, deferral_windows)
{
	struct zone z = {};
	z.compact_order_failed = 11;
	defer_compaction(&z, 4);
	EXPECT_EQ(z.compact_defer_shift, 1u);
	EXPECT_EQ(z.compact_order_failed, 4);
	EXPECT_FALSE(compaction_deferred(&z, 3));
	EXPECT_TRUE(compaction_deferred(&z, 4));
	EXPECT_FALSE(compaction_deferred(&z, 5));

	for (int i = 0; i < 6; i++)
		defer_compaction(&z, 4);
	EXPECT_EQ(z.compact_defer_shift, 6u);
	unsigned skipped = 0;
	while (compaction_deferred(&z, 4))
		skipped++;
	EXPECT_EQ(skipped, 63u);
	EXPECT_TRUE(compaction_restarting(&z, 4));
	EXPECT_FALSE(compaction_restarting(&z, 3));

	compaction_defer_reset(&z, 4, false);
	EXPECT_EQ(z.compact_defer_shift, 6u); // only an allocation that worked resets it
	EXPECT_EQ(z.compact_order_failed, 5);
	compaction_defer_reset(&z, 5, true);
	EXPECT_EQ(z.compact_defer_shift, 0u);
	EXPECT_EQ(z.compact_considered, 0u);
	EXPECT_EQ(z.compact_order_failed, 6);
	EXPECT_FALSE(compaction_deferred(&z, 6));
}

// Proactive compaction's marks follow vm.compaction_proactiveness; 0
// switches it off.
OVTEST(compaction, proactive_marks)
{
	struct row {
		int proactiveness;
		unsigned int low, high;
	} rows[] = {{100, 5, 15}, {20, 80, 90}, {95, 5, 15}, {90, 10, 20}, {0, 100, 100}};
	int saved = sysctl_compaction_proactiveness;
	for (const row &r : rows) {
		sysctl_compaction_proactiveness = r.proactiveness;
		EXPECT_EQ(fragmentation_score_wmark(&contig_page_data, true), r.low);
		EXPECT_EQ(fragmentation_score_wmark(&contig_page_data, false), r.high);
	}
	sysctl_compaction_proactiveness = saved;
}

// The fragmentation score looks at order 9: with the free half of the zone
// in single pages it is near 100; a proactive run (proactiveness 100, low
// mark 5) compacts until the score is at most the low mark or the
// scanners meet, and counts what it scanned as kcompactd's.
OVTEST(compaction, proactive_run_lowers_the_score)
{
	fragmented_zone fz;
	struct pglist_data *pgdat = &contig_page_data;
	unsigned int before = fragmentation_score_node(pgdat);
	EXPECT_EQ(extfrag_for_order(fz.zone(), 9), 100u);
	EXPECT_GE(before, 90u);
	int saved = sysctl_compaction_proactiveness;
	sysctl_compaction_proactiveness = 100;
	unsigned long scanned = event(KCOMPACTD_MIGRATE_SCANNED);
	proactive_compact_node(pgdat);
	sysctl_compaction_proactiveness = saved;
	EXPECT_GT(event(KCOMPACTD_MIGRATE_SCANNED), scanned);
	EXPECT_LT(fragmentation_score_node(pgdat), before / 2);
	EXPECT_TRUE(fz.intact());
}

// With the MMU off the vmalloc area is plain RAM at its own addresses, and
// part of it is the scratch node's: memory the owner wrote and gave back
// must not show through a zeroed vmalloc allocation made after the zone
// is put back (swap maps were read as full of users that way).
OVTEST(compaction, a_zeroed_vmalloc_area_after_the_zone_goes_is_zero)
{
	{
		fragmented_zone fz;
		ASSERT_TRUE(owner.nr > FRAG_PAGES / 2);
	}
	const unsigned long size = 256 << 10;
	auto *p = static_cast<const u8 *>(vzalloc(size));
	ASSERT_TRUE(p != nullptr);
	unsigned long dirty = 0;
	for (unsigned long i = 0; i < size; i++)
		dirty += p[i] != 0;
	vfree(p);
	EXPECT_EQ(dirty, 0ul);
}
