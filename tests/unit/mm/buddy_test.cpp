// The buddy allocator's main road: blocks of every order, merging back to
// the original free blocks, compound pages, partial frees, exact-size
// allocations and page fragments.  Every test leaves memory as it found it.
#include "mm_env.h"

#include <ovrin/mutex.h>
#include <ovrin/string.h>

using namespace mmtest;

namespace {

bool all_zero(const void *p, size_t n)
{
	const u32 *w = static_cast<const u32 *>(p);
	for (size_t i = 0; i < n / 4; i++)
		if (w[i])
			return false;
	return true;
}

// The slab pages that earlier suites keep for their objects may lie in
// every 4 MiB block of the shared zone, and they cannot move: the cases
// that need 4 MiB blocks take them from a node of their own, as start-up
// leaves it (the zone pointer names this node while it lives).
class fresh_node {
public:
	fresh_node()
	{
		node_.init();
		node_.release();
	}

private:
	scratch_node node_;
};

} // namespace

OVTEST(buddy, every_order_aligned_zeroed_and_returned)
{
	struct zone *zone = env();
	fresh_node node;
	snapshot before = take_snapshot();
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		t->context = "order";
		struct page *page = alloc_pages(GFP_KERNEL, order);
		ASSERT_TRUE(page != nullptr);
		unsigned long pfn = page_to_pfn(page);
		EXPECT_EQ(pfn & ((1UL << order) - 1), 0UL);
		EXPECT_TRUE(zone_spans_pfn(zone, pfn));
		EXPECT_EQ(page_ref_count(page), 1);
		EXPECT_EQ(page_private(page), 0UL);
		EXPECT_FALSE(PageBuddy(page));
		EXPECT_FALSE(page_is_pfmemalloc(page));
		EXPECT_EQ(page_address(page), (void *)PFN_PHYS(pfn));
		EXPECT_EQ(virt_to_page(page_address(page)), page);
		// init_on_alloc: the contents are cleared.
		EXPECT_TRUE(all_zero(page_address(page), PAGE_SIZE << order));
		memset(page_address(page), 0xa5, PAGE_SIZE << order);
		drain_local_pages(nullptr);
		EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), before.free_pages - (1UL << order));
		__free_pages(page, order);
	}
	expect_no_leak(t, before);
}

OVTEST(buddy, halves_merge_upward)
{
	struct zone *zone = env();
	fresh_node node;
	snapshot before = take_snapshot();
	// An order-4 block: its two order-3 halves are each other's buddies.
	struct page *page = alloc_pages(GFP_KERNEL, 4);
	ASSERT_TRUE(page != nullptr);
	set_page_count(page + 8, 1);

	unsigned long nr3 = zone->free_area[3].nr_free;
	__free_pages(page, 3);
	EXPECT_TRUE(PageBuddy(page));
	EXPECT_EQ(buddy_order(page), 3U);
	EXPECT_EQ(zone->free_area[3].nr_free, nr3 + 1);
	EXPECT_FALSE(PageBuddy(page + 8));

	__free_pages(page + 8, 3);
	EXPECT_FALSE(PageBuddy(page + 8));
	EXPECT_EQ(page_private(page + 8), 0UL);
	EXPECT_TRUE(is_free_buddy_page(page + 8));
	EXPECT_TRUE(is_free_buddy_page(page + 15));
	expect_no_leak(t, before);

	// A 4 MiB block freed piece by piece, largest piece first, comes back
	// whole: each free merges as far up as the buddies allow.
	page = alloc_pages(GFP_KERNEL | __GFP_MOVABLE, 10);
	ASSERT_TRUE(page != nullptr);
	for (int o = 9; o >= 0; o--) {
		set_page_count(page + (1 << o), 1);
		__free_pages(page + (1 << o), (unsigned)o);
		EXPECT_TRUE(PageBuddy(page + (1 << o)) || o == 0);
	}
	__free_pages(page, 0);
	drain_local_pages(nullptr);
	EXPECT_TRUE(PageBuddy(page));
	EXPECT_EQ(buddy_order(page), 10U);
	expect_no_leak(t, before);

	// Merging stops at order 10: two buddies of 4 MiB stay two blocks.
	// The case takes 4 MiB blocks until it holds such a pair, gives back
	// the rest, then frees the pair.
	struct page *held[8];
	unsigned int nr = 0;
	struct page *a = nullptr, *b = nullptr;
	while (!a && nr < sizeof held / sizeof held[0]) {
		struct page *p = alloc_pages((GFP_KERNEL & ~__GFP_RECLAIM) | __GFP_MOVABLE | __GFP_NOWARN, 10);
		if (!p)
			break;
		for (unsigned int i = 0; i < nr && !a; i++)
			if ((page_to_pfn(held[i]) ^ page_to_pfn(p)) == 1024) {
				a = held[i];
				b = p;
				held[i] = held[--nr];
			}
		if (!a)
			held[nr++] = p;
	}
	while (nr)
		__free_pages(held[--nr], 10);
	ASSERT_TRUE(a != nullptr);
	__free_pages(a, 10);
	__free_pages(b, 10);
	EXPECT_TRUE(PageBuddy(a) && buddy_order(a) == 10U);
	EXPECT_TRUE(PageBuddy(b) && buddy_order(b) == 10U);
	expect_no_leak(t, before);
}

// A page comes back with whatever word its owner left in it, and only a
// block's head has that word cleared when it is handed out again: a word
// left behind on a page that merges under another would reach the next
// owner of the larger block as its tail's word.
OVTEST(buddy, freed_pages_keep_no_owner_word)
{
	env();
	snapshot before = take_snapshot();
	// What an empty slab of 21 objects leaves: its object counters.
	constexpr unsigned long LEFT = 0x150000;
	static const struct {
		const char *what;
		unsigned int order;  // the block allocated
		unsigned int marked; // its page whose word is left set
		bool page_by_page;   // freed as single pages through the per-CPU lists
	} cases[] = {
		{"a tail of a block freed whole", 2, 3, false},
		{"a single page merging under its buddy", 1, 1, true},
		{"a single page merging under a larger block", 3, 5, true},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct page *page = alloc_pages(GFP_KERNEL, c.order);
		ASSERT_TRUE(page != nullptr);
		unsigned int nr = 1U << c.order;
		set_page_private(page + c.marked, LEFT);
		if (c.page_by_page) {
			for (unsigned int i = 1; i < nr; i++)
				set_page_count(page + i, 1);
			for (unsigned int i = 0; i < nr; i++)
				__free_pages(page + i, 0);
		} else {
			__free_pages(page, c.order);
		}
		drain_local_pages(nullptr);
		EXPECT_TRUE(is_free_buddy_page(page + c.marked));
		EXPECT_FALSE(PageBuddy(page + c.marked));
		EXPECT_EQ(page_private(page + c.marked), 0UL);
	}
	t->context = nullptr;
	expect_no_leak(t, before);
}

OVTEST(buddy, order_above_ten_fails)
{
	snapshot before = take_snapshot();
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_ORDER), (struct page *)nullptr);
	EXPECT_EQ(__get_free_pages(GFP_KERNEL | __GFP_NOWARN, 12), 0UL);
	expect_no_leak(t, before);
}

OVTEST(buddy, compound_pages)
{
	snapshot before = take_snapshot();
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_COMP, 3);
	ASSERT_TRUE(page != nullptr);
	EXPECT_TRUE(PageHead(page));
	EXPECT_EQ(compound_order(page), 3U);
	EXPECT_EQ(compound_nr(page), 8U);
	EXPECT_EQ(page[1].compound_dtor, (unsigned char)COMPOUND_PAGE_DTOR);
	EXPECT_EQ(atomic_read(compound_mapcount_ptr(page)), -1);
	EXPECT_EQ(atomic_read(compound_pincount_ptr(page)), 0);
	for (int i = 1; i < 8; i++) {
		EXPECT_EQ(compound_head(page + i), page);
		EXPECT_EQ(page_ref_count(page + i), 0);
	}
	EXPECT_EQ(page[5].mapping, COMPOUND_TAIL_MAPPING);
	// A reference taken through a tail page lands on the head.
	get_page(page + 6);
	EXPECT_EQ(page_ref_count(page), 2);
	put_page(page + 6);
	ovtest_capture_start();
	__free_pages(page, 3);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("Bad page"));
	expect_no_leak(t, before);

	// The last put through the destructor frees the whole block.
	page = alloc_pages(GFP_KERNEL | __GFP_COMP, 1);
	ASSERT_TRUE(page != nullptr);
	put_page(page + 1);
	expect_no_leak(t, before);
}

OVTEST(buddy, shared_first_page_frees_the_rest_at_once)
{
	struct zone *zone = env();
	snapshot before = take_snapshot();
	struct page *page = alloc_pages(GFP_KERNEL, 2);
	ASSERT_TRUE(page != nullptr);
	get_page(page);
	unsigned long free_before = zone_page_state(zone, NR_FREE_PAGES);
	__free_pages(page, 2);
	// Pages 2-3 went back as an order-1 block, page 1 to the per-CPU list.
	EXPECT_TRUE(PageBuddy(page + 2));
	EXPECT_EQ(buddy_order(page + 2), 1U);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), free_before + 2);
	EXPECT_EQ(page_ref_count(page), 1);
	EXPECT_FALSE(is_free_buddy_page(page));
	__free_pages(page, 0);
	expect_no_leak(t, before);
}

OVTEST(buddy, address_helpers)
{
	snapshot before = take_snapshot();
	EXPECT_EQ(get_order(1), 0);
	EXPECT_EQ(get_order(4096), 0);
	EXPECT_EQ(get_order(4097), 1);
	EXPECT_EQ(get_order(5 * 4096), 3);

	unsigned long addr = get_zeroed_page(GFP_KERNEL);
	ASSERT_NE(addr, 0UL);
	EXPECT_TRUE(all_zero((void *)addr, PAGE_SIZE));
	free_page(addr);
	free_pages(0, 3); // nothing to do

	// High memory is asked for, direct-mapped memory is given.
	addr = __get_free_pages(GFP_KERNEL | __GFP_HIGHMEM, 0);
	ASSERT_NE(addr, 0UL);
	EXPECT_FALSE(PageHighMem(virt_to_page((void *)addr)));
	free_pages(addr, 0);

	// Five pages of an order-3 block; the other three go back at once.
	struct zone *zone = env();
	drain_local_pages(nullptr);
	unsigned long free_before = zone_page_state(zone, NR_FREE_PAGES);
	void *p = alloc_pages_exact(5 * PAGE_SIZE, GFP_KERNEL);
	ASSERT_TRUE(p != nullptr);
	drain_local_pages(nullptr);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), free_before - 5);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(page_ref_count(virt_to_page((char *)p + i * PAGE_SIZE)), 1);
	free_pages_exact(p, 5 * PAGE_SIZE);
	expect_no_leak(t, before);
}

OVTEST(buddy, page_fragments)
{
	snapshot before = take_snapshot();
	struct page_frag_cache nc = {};
	// Larger than the block: refused, but the block stays cached.
	EXPECT_EQ(page_frag_alloc(&nc, 40000, GFP_KERNEL), (void *)nullptr);
	ASSERT_TRUE(nc.va != nullptr);
	EXPECT_EQ(nc.size, 32768);
	void *block = nc.va;

	char *a = (char *)page_frag_alloc(&nc, 100, GFP_KERNEL);
	char *b = (char *)page_frag_alloc(&nc, 200, GFP_KERNEL);
	EXPECT_EQ(a, (char *)block + 32768 - 100);
	EXPECT_EQ(b, a - 200);
	page_frag_free(a);
	page_frag_free(b);
	// Drop the references the cache still holds for fragments not handed out.
	__page_frag_cache_drain(virt_to_page(nc.va), nc.pagecnt_bias);
	expect_no_leak(t, before);
}

OVTEST(buddy, list_and_range_frees)
{
	struct zone *zone = env();
	snapshot before = take_snapshot();
	LIST_HEAD(list);
	for (int i = 0; i < 40; i++) {
		struct page *p = alloc_pages(GFP_KERNEL, 0);
		ASSERT_TRUE(p != nullptr);
		set_page_count(p, 0); // the list's owner dropped its references
		list_add(&p->lru, &list);
	}
	unsigned long pgfree = vm_event_states.event[PGFREE];
	free_unref_page_list(&list);
	EXPECT_EQ(vm_event_states.event[PGFREE], pgfree + 40);
	expect_no_leak(t, before);

	// Consecutive frames freed one by one; those still held are counted.
	struct page *page = alloc_pages(GFP_KERNEL, 2);
	ASSERT_TRUE(page != nullptr);
	split_page(page, 2);
	get_page(page + 3);
	ovtest_capture_start();
	free_contig_range(page_to_pfn(page), 4);
	ovtest_capture_stop();
	EXPECT_LOGGED("1 pages are still in use!");
	__free_pages(page + 3, 0);
	expect_no_leak(t, before);
	(void)zone;
}

// init_on_free is a boot setting: the case switches it on with free blocks
// that were never cleared, so it takes a node of its own, where the block it
// gives back is the one it gets again (in the shared zone a freed pair may
// merge and the next one come from a list of pairs freed before).
OVTEST(buddy, init_on_free_clears_on_the_way_back)
{
	fresh_node node;
	snapshot before = take_snapshot();
	scoped_value<bool> on_free(init_on_free, true);
	scoped_value<bool> on_alloc(init_on_alloc, init_on_alloc);
	struct page *page = alloc_pages(GFP_KERNEL, 1);
	ASSERT_TRUE(page != nullptr);
	memset(page_address(page), 0x5a, 2 * PAGE_SIZE);
	__free_pages(page, 1);
	EXPECT_TRUE(all_zero(page_address(page), 2 * PAGE_SIZE));
	// Allocation then leaves the (already clear) contents alone.
	init_on_alloc = true;
	struct page *freed = page;
	page = alloc_pages(GFP_KERNEL, 1);
	ASSERT_TRUE(page != nullptr);
	EXPECT_EQ(page, freed);
	EXPECT_TRUE(all_zero(page_address(page), 2 * PAGE_SIZE));
	__free_pages(page, 1);
	init_on_free = on_free.old;

	// Without either, __GFP_ZERO still clears.
	init_on_alloc = false;
	page = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(page != nullptr);
	memset(page_address(page), 0x5a, PAGE_SIZE);
	__free_pages(page, 0);
	page = alloc_pages(GFP_KERNEL, 0); // the same hot page comes back dirty
	ASSERT_TRUE(page != nullptr);
	EXPECT_FALSE(all_zero(page_address(page), PAGE_SIZE));
	__free_pages(page, 0);
	page = alloc_pages(GFP_KERNEL | __GFP_ZERO, 0);
	ASSERT_TRUE(page != nullptr);
	EXPECT_TRUE(all_zero(page_address(page), PAGE_SIZE));
	__free_pages(page, 0);
	expect_no_leak(t, before);
}

// A page its caller fills whole skips init_on_alloc's clearing (the hot
// page comes back as it was freed), but not an explicit __GFP_ZERO.
OVTEST(buddy, a_page_to_fill_is_cleared_only_on_request)
{
	snapshot before = take_snapshot();
	scoped_value<bool> on_alloc(init_on_alloc, true);
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	EXPECT_TRUE(all_zero(page_address(page), PAGE_SIZE));
	memset(page_address(page), 0x5a, PAGE_SIZE);
	__free_pages(page, 0);
	struct page *again = alloc_page_to_fill(GFP_KERNEL);
	EXPECT_EQ(again, page);
	EXPECT_FALSE(all_zero(page_address(again), PAGE_SIZE));
	__free_pages(again, 0);
	again = alloc_page_to_fill(GFP_KERNEL | __GFP_ZERO);
	ASSERT_TRUE(again != nullptr);
	EXPECT_TRUE(all_zero(page_address(again), PAGE_SIZE));
	__free_pages(again, 0);
	expect_no_leak(t, before);
}

// A refill of the per-CPU list takes small free blocks whole: every page
// it hands out is fresh (no buddy mark or order left on it), none twice,
// and the free counts match what is out, per order too once all is back.
OVTEST(buddy, refills_hand_out_clean_pages_once)
{
	struct zone *zone = env();
	drain_local_pages(nullptr);
	snapshot before = take_snapshot();
	constexpr unsigned N = 40;
	struct page *pages[N];
	for (unsigned i = 0; i < N; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		ASSERT_TRUE(pages[i] != nullptr);
		EXPECT_FALSE(PageBuddy(pages[i]));
		EXPECT_EQ(page_private(pages[i]), 0UL);
		EXPECT_EQ(page_ref_count(pages[i]), 1);
		for (unsigned j = 0; j < i; j++)
			EXPECT_NE(pages[j], pages[i]);
	}
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES) + N + (unsigned long)zone->pageset->pcp.count,
		  before.free_pages);
	for (unsigned i = 0; i < N; i++)
		__free_pages(pages[i], 0);
	drain_local_pages(nullptr);
	expect_no_leak(t, before);
}

OVTEST(buddy, drains_and_isolation)
{
	struct zone *zone = env();
	snapshot before = take_snapshot();
	struct page *p = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(p != nullptr);
	__free_pages(p, 0);
	EXPECT_GT(zone->pageset->pcp.count, 0);
	// A drain of every zone already running does the caller's work.
	mutex_lock(&pcpu_drain_mutex);
	drain_all_pages(nullptr);
	EXPECT_GT(zone->pageset->pcp.count, 0);
	mutex_unlock(&pcpu_drain_mutex);
	drain_all_pages(nullptr);
	EXPECT_EQ(zone->pageset->pcp.count, 0);

	// Compaction's isolation takes a free block off its list.
	struct page *blk = nullptr;
	for (int mt = 0; mt < MIGRATE_TYPES && !blk; mt++)
		blk = get_page_from_free_area(&zone->free_area[4], mt);
	ASSERT_TRUE(blk != nullptr);
	EXPECT_EQ(__isolate_free_page(blk, 4), 16);
	EXPECT_FALSE(PageBuddy(blk));
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), before.free_pages - 16);
	__putback_isolated_page(blk, 4, (int)get_pageblock_migratetype(blk));
	expect_no_leak(t, before);
}

// A single page given back to the per-CPU list records its pageblock's
// migrate type (read from the page's memory-map entry, not its frame
// number) and joins that type's list; a high-atomic block's page joins the
// movable list with its own type recorded.
OVTEST(buddy, freed_page_takes_its_pageblocks_type)
{
	struct zone *zone = env();
	struct per_cpu_pages *pcp = &zone->pageset->pcp;
	const struct {
		int type, list;
	} cases[] = {
		{MIGRATE_UNMOVABLE, MIGRATE_UNMOVABLE},
		{MIGRATE_RECLAIMABLE, MIGRATE_RECLAIMABLE},
		{MIGRATE_MOVABLE, MIGRATE_MOVABLE},
		{MIGRATE_HIGHATOMIC, MIGRATE_MOVABLE},
	};
	snapshot before = take_snapshot();
	for (const auto &c : cases) {
		struct page *page = alloc_pages(GFP_KERNEL, 0);
		ASSERT_TRUE(page != nullptr);
		int saved = (int)get_pageblock_migratetype(page);
		set_pageblock_migratetype(page, c.type);
		__free_pages(page, 0);
		EXPECT_EQ(page->index, (unsigned long)c.type);
		EXPECT_TRUE(pcp->lists[c.list].next == &page->lru);
		// Back to the buddy lists, and the block's free pages with its
		// type to the lists they came from.
		drain_local_pages(nullptr);
		unsigned long flags;
		spin_lock_irqsave(&zone->lock, flags);
		set_pageblock_migratetype(page, saved);
		move_freepages_block(zone, page, saved, nullptr);
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	expect_no_leak(t, before);
}
