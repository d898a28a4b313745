// Where blocks come from: migrate-type fallback and pageblock stealing, the
// high-atomic reserve, watermark refusals with the privileges of each kind
// of request, and the per-CPU lists with their batched drains.
#include "mm_env.h"

using namespace mmtest;

namespace {

struct alloc_context context_for(int migratetype)
{
	struct alloc_context ac = {};
	ac.zonelist = contig_page_data.node_zonelists;
	ac.highest_zoneidx = ZONE_NORMAL;
	ac.preferred_zoneref = first_zones_zonelist(ac.zonelist, ac.highest_zoneidx, nullptr);
	ac.migratetype = migratetype;
	return ac;
}

bool on_list(struct list_head *head, struct page *page)
{
	struct page *p;
	list_for_each_entry(p, head, lru)
		if (p == page)
			return true;
	return false;
}

} // namespace

OVTEST(page_policy, fallback_steals_whole_pageblocks)
{
	struct zone *zone = env();
	reset_pageblocks();
	snapshot before = take_snapshot();

	// All free memory is Movable: an unmovable request takes the largest
	// movable block, and its pageblock becomes Unmovable.
	struct page *u = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(u != nullptr);
	EXPECT_EQ(get_pageblock_migratetype(u), (unsigned long)MIGRATE_UNMOVABLE);
	struct per_cpu_pages *pcp = &zone->pageset->pcp;
	EXPECT_EQ(pcp->count, 2); // the rest of the refill batch
	EXPECT_FALSE(list_empty(&pcp->lists[MIGRATE_UNMOVABLE]));
	EXPECT_TRUE(list_empty(&pcp->lists[MIGRATE_MOVABLE]));
	// A movable request stays in its own pageblocks.
	struct page *m = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
	ASSERT_TRUE(m != nullptr);
	EXPECT_EQ(get_pageblock_migratetype(m), (unsigned long)MIGRATE_MOVABLE);
	__free_pages(m, 0);
	__free_pages(u, 0);
	drain_local_pages(nullptr);

	// A reclaimable request looks at Unmovable first: it takes over the
	// pageblock just converted.
	unsigned long upfn = page_to_pfn(u);
	struct page *r = alloc_pages(GFP_KERNEL | __GFP_RECLAIMABLE, 3);
	ASSERT_TRUE(r != nullptr);
	EXPECT_EQ(page_to_pfn(r) >> pageblock_order, upfn >> pageblock_order);
	EXPECT_EQ(get_pageblock_migratetype(r), (unsigned long)MIGRATE_RECLAIMABLE);
	__free_pages(r, 3);
	expect_no_leak(t, before);
	reset_pageblocks();
}

OVTEST(page_policy, fallback_table)
{
	static struct free_area area;
	for (auto &l : area.free_list)
		INIT_LIST_HEAD(&l);
	area.nr_free = 0;
	bool can_steal = true;
	EXPECT_EQ(find_suitable_fallback(&area, 3, MIGRATE_UNMOVABLE, false, &can_steal), -1);

	static struct page a, b;
	list_add(&a.lru, &area.free_list[MIGRATE_MOVABLE]);
	list_add(&b.lru, &area.free_list[MIGRATE_UNMOVABLE]);
	area.nr_free = 2;
	// Movable falls back to Reclaimable, then Unmovable; small blocks are
	// not worth a movable pageblock steal.
	EXPECT_EQ(find_suitable_fallback(&area, 3, MIGRATE_MOVABLE, false, &can_steal), MIGRATE_UNMOVABLE);
	EXPECT_FALSE(can_steal);
	EXPECT_EQ(find_suitable_fallback(&area, 3, MIGRATE_MOVABLE, true, &can_steal), -1);
	EXPECT_EQ(find_suitable_fallback(&area, 5, MIGRATE_MOVABLE, true, &can_steal), MIGRATE_UNMOVABLE);
	EXPECT_TRUE(can_steal);
	// Unmovable and Reclaimable always steal.
	EXPECT_EQ(find_suitable_fallback(&area, 0, MIGRATE_UNMOVABLE, false, &can_steal), MIGRATE_MOVABLE);
	EXPECT_TRUE(can_steal);
	EXPECT_EQ(find_suitable_fallback(&area, 0, MIGRATE_RECLAIMABLE, false, &can_steal), MIGRATE_UNMOVABLE);
	EXPECT_TRUE(can_steal);
}

OVTEST(page_policy, high_atomic_reserve)
{
	struct zone *zone = env();
	reset_pageblocks();
	snapshot before = take_snapshot();
	{
		// The low watermark refuses everything, the minimum nothing: the
		// atomic request succeeds on the slow path with the harder flag.
		wmark_guard g;
		g.set(0, before.free_pages + 100, before.free_pages + 200);
		struct page *p = alloc_pages(GFP_ATOMIC, 2);
		ASSERT_TRUE(p != nullptr);
		EXPECT_EQ(get_pageblock_migratetype(p), (unsigned long)MIGRATE_HIGHATOMIC);
		EXPECT_EQ(zone->nr_reserved_highatomic, pageblock_nr_pages);

		// Order-0 requests never take from the reserve.
		static struct page *small[64];
		for (auto &s : small) {
			s = alloc_pages(GFP_ATOMIC, 0);
			ASSERT_TRUE(s != nullptr);
			EXPECT_NE(get_pageblock_migratetype(s), (unsigned long)MIGRATE_HIGHATOMIC);
		}
		for (auto &s : small)
			__free_pages(s, 0);

		// A reserve page freed alone passes through the movable per-CPU
		// list, and returns to the reserve's lists when drained.
		split_page(p, 2);
		__free_pages(p + 1, 0);
		EXPECT_TRUE(on_list(&zone->pageset->pcp.lists[MIGRATE_MOVABLE], p + 1));
		EXPECT_EQ(p[1].index, (unsigned long)MIGRATE_HIGHATOMIC);
		drain_local_pages(nullptr);
		EXPECT_TRUE(is_free_buddy_page(p + 1));
		__free_pages(p, 0);
		__free_pages(p + 2, 0);
		__free_pages(p + 3, 0);
		drain_local_pages(nullptr);
		bool reserve_free = false;
		for (int o = 0; o < MAX_ORDER; o++)
			reserve_free |= !free_area_empty(&zone->free_area[o], MIGRATE_HIGHATOMIC);
		EXPECT_TRUE(reserve_free);
	}

	// Only a release gives the pageblock back to ordinary use.
	struct alloc_context ac = context_for(MIGRATE_MOVABLE);
	EXPECT_FALSE(unreserve_highatomic_pageblock(&ac, false)); // one pageblock is kept
	EXPECT_TRUE(unreserve_highatomic_pageblock(&ac, true));
	EXPECT_EQ(zone->nr_reserved_highatomic, 0UL);
	for (int o = 0; o < MAX_ORDER; o++)
		EXPECT_TRUE(free_area_empty(&zone->free_area[o], MIGRATE_HIGHATOMIC));
	EXPECT_FALSE(unreserve_highatomic_pageblock(&ac, true));
	expect_no_leak(t, before);
	reset_pageblocks();
}

namespace {

struct wmark_case {
	const char *row;
	unsigned long mark;
	long free;
	unsigned int alloc_flags;
	unsigned long highatomic;
	long reserve;
	bool ok;
};

// Order 0 on a zone with no free lists: only the arithmetic.
const wmark_case wmark_cases[] = {
	{"above the mark", 800, 801, 0, 0, 0, true},
	{"at the mark", 800, 800, 0, 0, 0, false},
	{"high: half the mark", 800, 401, ALLOCF_HIGH, 0, 0, true},
	{"high: not below half", 800, 400, ALLOCF_HIGH, 0, 0, false},
	{"atomic: three eighths", 800, 301, ALLOCF_HIGH | ALLOCF_HARDER, 0, 0, true},
	{"atomic: not below three eighths", 800, 300, ALLOCF_HIGH | ALLOCF_HARDER, 0, 0, false},
	{"harder: three quarters", 800, 601, ALLOCF_HARDER, 0, 0, true},
	{"oom: half", 800, 401, ALLOCF_OOM, 0, 0, true},
	{"high-atomic reserve withheld", 800, 1801, 0, 1000, 0, true},
	{"high-atomic reserve withheld (fail)", 800, 1800, 0, 1000, 0, false},
	{"harder ignores the reserve", 800, 801, ALLOCF_HARDER, 1000, 0, true},
	{"lowmem reserve added", 800, 1800, 0, 0, 1000, false},
	{"lowmem reserve added (pass)", 800, 1801, 0, 0, 1000, true},
};

} // namespace

OVTEST(page_policy, watermark_arithmetic)
{
	static struct zone z;
	for (auto &a : z.free_area) {
		for (auto &l : a.free_list)
			INIT_LIST_HEAD(&l);
		a.nr_free = 0;
	}
	for (const auto &c : wmark_cases) {
		t->context = c.row;
		z.nr_reserved_highatomic = c.highatomic;
		z.lowmem_reserve[ZONE_NORMAL] = c.reserve;
		EXPECT_EQ(__zone_watermark_ok(&z, 0, c.mark, ZONE_NORMAL, c.alloc_flags, c.free), c.ok);
	}
	// Above order 0 a block of the order must exist; the reserve's only
	// for the privileged.
	t->context = "order 2";
	z.nr_reserved_highatomic = 0;
	z.lowmem_reserve[ZONE_NORMAL] = 0;
	static struct page blk;
	EXPECT_FALSE(__zone_watermark_ok(&z, 2, 10, ZONE_NORMAL, 0, 1000));
	list_add(&blk.lru, &z.free_area[3].free_list[MIGRATE_HIGHATOMIC]);
	z.free_area[3].nr_free = 1;
	EXPECT_FALSE(__zone_watermark_ok(&z, 2, 10, ZONE_NORMAL, 0, 1000));
	EXPECT_TRUE(__zone_watermark_ok(&z, 2, 10, ZONE_NORMAL, ALLOCF_HARDER, 1000));
	list_del(&blk.lru);
	list_add(&blk.lru, &z.free_area[3].free_list[MIGRATE_RECLAIMABLE]);
	EXPECT_TRUE(__zone_watermark_ok(&z, 2, 10, ZONE_NORMAL, 0, 1000));
	// Free pages must cover the block: 2^order - 1 are taken off first.
	EXPECT_FALSE(__zone_watermark_ok(&z, 2, 10, ZONE_NORMAL, 0, 13));
	EXPECT_TRUE(__zone_watermark_ok(&z, 2, 10, ZONE_NORMAL, 0, 14));
}

OVTEST(page_policy, watermarks_refuse_by_privilege)
{
	snapshot before = take_snapshot();
	unsigned long free = before.free_pages;
	kswapd_requested();
	unsigned long reclaim = direct_reclaim_runs();
	{
		// Free memory sits at half the minimum: only atomic requests
		// (down to three eighths) get through.
		wmark_guard g;
		g.set(2 * free - 100, 2 * free, 2 * free + 100);
		next_report_window();
		EXPECT_EQ(alloc_pages(GFP_NOWAIT | __GFP_NOWARN, 0), (struct page *)nullptr);
		EXPECT_TRUE(kswapd_requested());
		EXPECT_EQ(direct_reclaim_runs(), reclaim);
		struct page *p = alloc_pages(GFP_ATOMIC, 0);
		EXPECT_TRUE(p != nullptr);
		if (p)
			__free_pages(p, 0);

		// The high-atomic reserve is not free memory for an ordinary
		// order-0 request, not even in the fast check; atomic requests
		// may use it.
		unsigned long now = zone_page_state(env(), NR_FREE_PAGES);
		g.set(now - 100, now - 100, now - 100);
		env()->nr_reserved_highatomic = 200;
		EXPECT_EQ(alloc_pages(GFP_NOWAIT | __GFP_NOWARN, 0), (struct page *)nullptr);
		p = alloc_pages(GFP_ATOMIC, 0);
		env()->nr_reserved_highatomic = 0;
		EXPECT_TRUE(p != nullptr);
		if (p)
			__free_pages(p, 0);

		// The lowmem reserve for requests that could use higher zones.
		g.set(0, 0, 0);
		env()->lowmem_reserve[ZONE_MOVABLE] = (long)free + 10;
		EXPECT_EQ(alloc_pages((GFP_HIGHUSER_MOVABLE | __GFP_NOWARN) & ~__GFP_DIRECT_RECLAIM, 0),
			  (struct page *)nullptr);
		p = alloc_pages(GFP_NOWAIT, 0);
		EXPECT_TRUE(p != nullptr);
		if (p)
			__free_pages(p, 0);
	}
	expect_no_leak(t, before);
}

OVTEST(page_policy, per_cpu_lists_drain_in_batches)
{
	struct zone *zone = env();
	snapshot before = take_snapshot();
	struct per_cpu_pages *pcp = &zone->pageset->pcp;
	ASSERT_EQ(pcp->high, 18);
	ASSERT_EQ(pcp->batch, 3);
	EXPECT_EQ(pcp->count, 0);

	struct page *u = alloc_pages(GFP_KERNEL, 0); // leaves 2 on the Unmovable list
	ASSERT_TRUE(u != nullptr);
	static struct page *m[15];
	for (auto &p : m) {
		p = alloc_pages(GFP_HIGHUSER_MOVABLE, 0);
		ASSERT_TRUE(p != nullptr);
	}
	EXPECT_EQ(pcp->count, 2);
	__free_pages(u, 0);
	for (int i = 0; i < 14; i++)
		__free_pages(m[i], 0);
	EXPECT_EQ(pcp->count, 17);
	for (auto p : m)
		EXPECT_FALSE(is_free_buddy_page(p));

	// Reaching high returns one batch, the Movable list first and its
	// coldest page first; the round-robin then moves on to Unmovable.
	__free_pages(m[14], 0);
	EXPECT_EQ(pcp->count, 15);
	EXPECT_TRUE(is_free_buddy_page(m[0]));
	EXPECT_FALSE(is_free_buddy_page(m[1]));
	EXPECT_FALSE(is_free_buddy_page(m[14]));
	EXPECT_FALSE(is_free_buddy_page(u)); // the newest unmovable page stays
	EXPECT_TRUE(on_list(&pcp->lists[MIGRATE_UNMOVABLE], u));
	EXPECT_TRUE(list_is_singular(&pcp->lists[MIGRATE_UNMOVABLE])); // only u is left

	drain_all_pages(nullptr);
	EXPECT_EQ(pcp->count, 0);
	for (auto p : m)
		EXPECT_TRUE(is_free_buddy_page(p));
	EXPECT_TRUE(is_free_buddy_page(u));
	expect_no_leak(t, before);
}

OVTEST(page_policy, grouping_off_stores_unmovable)
{
	struct zone *zone = env();
	struct page *page = pfn_to_page(zone->zone_start_pfn + 3 * pageblock_nr_pages);
	unsigned long saved = get_pageblock_migratetype(page);
	int saved_grouping = page_group_by_mobility_disabled;
	page_group_by_mobility_disabled = 1;
	set_pageblock_migratetype(page, MIGRATE_MOVABLE);
	EXPECT_EQ(get_pageblock_migratetype(page), (unsigned long)MIGRATE_UNMOVABLE);
	set_pageblock_migratetype(page, MIGRATE_RECLAIMABLE);
	EXPECT_EQ(get_pageblock_migratetype(page), (unsigned long)MIGRATE_UNMOVABLE);
	set_pageblock_migratetype(page, MIGRATE_HIGHATOMIC);
	EXPECT_EQ(get_pageblock_migratetype(page), (unsigned long)MIGRATE_HIGHATOMIC);
	page_group_by_mobility_disabled = saved_grouping;
	set_pageblock_migratetype(page, (int)saved);
	EXPECT_EQ(get_pageblock_migratetype(page), saved);
}
