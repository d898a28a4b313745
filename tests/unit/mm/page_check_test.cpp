// Corrupted page descriptors: a freed or allocated page that is not clean
// is reported with "BUG: Bad page state", dumped, and kept out of the free
// lists, never handed out; the report throttle; double frees.
#include "mm_env.h"

#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>

using namespace mmtest;

namespace {

struct corrupt_case {
	const char *row;
	void (*corrupt)(struct page *);
	const char *reason;
};

const corrupt_case free_cases[] = {
	{"mapcount", [](struct page *p) { atomic_set(&p->_mapcount, 0); }, "nonzero mapcount"},
	{"mapping", [](struct page *p) { p->mapping = (struct address_space *)0x1234; }, "non-NULL mapping"},
	{"locked", [](struct page *p) { __SetPageLocked(p); }, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"},
	{"slab", [](struct page *p) { __SetPageSlab(p); }, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"},
	// The last reason that applies is the one reported.
	{"mapping and lru",
	 [](struct page *p) {
		 p->mapping = (struct address_space *)0x1234;
		 __SetPageLRU(p);
	 },
	 "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"},
};

// Puts a reported page back into use: clean, one reference, freed.
void repair_and_free(struct page *page, unsigned int order)
{
	page->mapping = nullptr;
	page->flags &= ~PAGE_FLAGS_MASK;
	page_mapcount_reset(page);
	set_page_count(page, 1);
	__free_pages(page, order);
}

char expected_header[80];

const char *header_for(struct page *page)
{
	snprintf(expected_header, sizeof expected_header, "BUG: Bad page state in process swapper  pfn:%05lx",
		 page_to_pfn(page));
	return expected_header;
}

} // namespace

OVTEST(page_check, bad_page_on_free_is_reported_and_kept_out)
{
	for (const auto &c : free_cases) {
		t->context = c.row;
		// Out of any throttle burst, before the count: the timers that
		// fire on the way free what earlier cases left them outside it.
		time_test::pass_jiffies(61 * HZ);
		snapshot before = take_snapshot();
		struct page *page = alloc_pages(GFP_KERNEL, 1);
		ASSERT_TRUE(page != nullptr);
		c.corrupt(page);
		ovtest_capture_start();
		__free_pages(page, 1);
		ovtest_capture_stop();
		EXPECT_LOGGED(header_for(page));
		EXPECT_LOGGED(c.reason);
		EXPECT_LOGGED("page dumped because: ");
		EXPECT_LOGGED("raw: ");
		// The block is nowhere on the free lists, and the page is untyped.
		EXPECT_FALSE(is_free_buddy_page(page));
		EXPECT_FALSE(is_free_buddy_page(page + 1));
		EXPECT_EQ(atomic_read(&page->_mapcount), -1);
		repair_and_free(page, 1);
		expect_no_leak(t, before);
	}
}

OVTEST(page_check, flags_are_named_in_the_dump)
{
	// Past the report's rate limit first: the timers that fire on the way
	// free what earlier cases left to them before the count, not after.
	time_test::pass_jiffies(61 * HZ);
	snapshot before = take_snapshot();
	struct page *page = alloc_pages(GFP_KERNEL, 1);
	ASSERT_TRUE(page != nullptr);
	__SetPageLocked(page);
	__SetPageDirty(page);
	ovtest_capture_start();
	__free_pages(page, 1);
	ovtest_capture_stop();
	EXPECT_LOGGED("(locked|dirty)");
	EXPECT_LOGGED("refcount:0 mapcount:0 mapping:");
	repair_and_free(page, 1);
	expect_no_leak(t, before);
}

// The line before the flags names what the mapping is: the anonymous tag,
// or a description of the address space (unreadable here).
OVTEST(page_check, dump_names_the_mapping)
{
	static const struct {
		const char *row;
		unsigned long mapping;
		const char *line;
	} rows[] = {
		{"anonymous", 0x1235, "\nanon flags: "},
		{"address space", 0x1234, "\nfailed to read mapping contents, not a valid kernel address?\nflags: "},
		{"none", 0, "\nflags: "},
	};
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	for (const auto &r : rows) {
		t->context = r.row;
		page->mapping = (struct address_space *)r.mapping;
		ovtest_capture_start();
		dump_page(page, "test");
		ovtest_capture_stop();
		EXPECT_LOGGED(r.line);
		EXPECT_EQ(ovtest_captured_contains("failed to read"), r.mapping == 0x1234);
	}
	t->context = nullptr;
	page->mapping = nullptr;
	__free_page(page);
}

OVTEST(page_check, order0_checked_when_leaving_the_per_cpu_list)
{
	snapshot before = take_snapshot();
	time_test::pass_jiffies(61 * HZ);
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(page != nullptr);
	page->mapping = (struct address_space *)0x40;
	ovtest_capture_start();
	__free_pages(page, 0);
	EXPECT_FALSE(ovtest_captured_contains("Bad page"));
	drain_local_pages(nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED(header_for(page));
	EXPECT_LOGGED("non-NULL mapping");
	EXPECT_FALSE(is_free_buddy_page(page));
	repair_and_free(page, 0);
	expect_no_leak(t, before);
}

OVTEST(page_check, double_free_is_reported)
{
	snapshot before = take_snapshot();
	time_test::pass_jiffies(61 * HZ);
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(page != nullptr);
	__free_pages(page, 0);
	struct per_cpu_pages *pcp = &env()->pageset->pcp;
	int count = pcp->count;
	ovtest_capture_start();
	__free_pages(page, 0);
	ovtest_capture_stop();
	EXPECT_LOGGED(header_for(page));
	EXPECT_LOGGED("freeing a page with zero _refcount");
	EXPECT_EQ(pcp->count, count);
	EXPECT_EQ(page_ref_count(page), 0);
	expect_no_leak(t, before);

	// The same for a block freed straight to the buddy lists.
	page = alloc_pages(GFP_KERNEL, 2);
	ASSERT_TRUE(page != nullptr);
	__free_pages(page, 2);
	snapshot after_first = take_snapshot();
	ovtest_capture_start();
	__free_pages(page, 2);
	ovtest_capture_stop();
	EXPECT_LOGGED("freeing a page with zero _refcount");
	expect_no_leak(t, after_first);
}

OVTEST(page_check, bad_free_block_is_never_handed_out)
{
	struct zone *zone = env();
	snapshot before = take_snapshot();
	time_test::pass_jiffies(61 * HZ);
	// Earlier unmovable requests may have claimed every pageblock that
	// holds a large free block: give the blocks back to the Movable lists.
	reset_pageblocks();
	// Corrupt the second page of the first free movable block of order 6
	// or more: the next movable request of that order meets it first.
	struct page *victim = nullptr;
	unsigned int order = 6;
	for (; order < MAX_ORDER && !victim; order++)
		victim = get_page_from_free_area(&zone->free_area[order], MIGRATE_MOVABLE);
	ASSERT_TRUE(victim != nullptr);
	order--;
	__SetPageDirty(victim + 1);

	ovtest_capture_start();
	struct page *page = alloc_pages(GFP_HIGHUSER_MOVABLE, order);
	ovtest_capture_stop();
	ASSERT_TRUE(page != nullptr);
	EXPECT_NE(page, victim);
	EXPECT_LOGGED(header_for(victim + 1));
	EXPECT_LOGGED("PAGE_FLAGS_CHECK_AT_PREP flag(s) set");
	EXPECT_FALSE(is_free_buddy_page(victim));
	// Neither block counts as free now.
	drain_local_pages(nullptr);
	EXPECT_EQ(zone_page_state(zone, NR_FREE_PAGES), before.free_pages - (2UL << order));

	__free_pages(page, order);
	__ClearPageDirty(victim + 1);
	set_page_count(victim, 1);
	__free_pages(victim, order);
	expect_no_leak(t, before);
}

namespace {

struct page *throttle_pages[200];
int throttle_used;

// Frees one more corrupted block; whether its report was shown.
bool free_bad_block()
{
	struct page *p = alloc_pages(GFP_KERNEL, 1);
	if (!p)
		return false;
	throttle_pages[throttle_used++] = p;
	p->mapping = (struct address_space *)0x1234;
	ovtest_capture_start();
	__free_pages(p, 1);
	ovtest_capture_stop();
	return ovtest_captured_contains("BUG: Bad page state in process");
}

} // namespace

OVTEST(page_check, reports_are_throttled)
{
	snapshot before = take_snapshot();
	throttle_used = 0;
	// Wherever earlier reports left the throttle, within two bursts one
	// report is dropped; drop one more.
	time_test::pass_jiffies(61 * HZ);
	while (throttle_used < 130 && free_bad_block())
		;
	ASSERT_TRUE(throttle_used < 130);
	EXPECT_FALSE(free_bad_block());

	// After the minute, the next report first says how many were dropped,
	// and opens a burst of exactly 60.
	time_test::pass_jiffies(61 * HZ);
	EXPECT_TRUE(free_bad_block());
	EXPECT_LOGGED("BUG: Bad page state: 2 messages suppressed");
	int shown = 1;
	while (shown < 61 && free_bad_block())
		shown++;
	EXPECT_EQ(shown, 60);
	EXPECT_EQ(atomic_read(&throttle_pages[throttle_used - 1]->_mapcount), -1);

	for (int i = 0; i < throttle_used; i++)
		repair_and_free(throttle_pages[i], 1);
	expect_no_leak(t, before);
}
