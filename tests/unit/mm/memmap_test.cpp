// The memory map's fast paths at boot: descriptors written by the one-store
// initialiser, and blocks handed to the buddy allocator in one pass, which
// must still refuse a block holding a page that is not clean.
#include "mm_env.h"

#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

using namespace mmtest;

namespace {

// A descriptor as a fresh memory map holds it, one field at a time.
void reference_desc(struct page *p, unsigned long flags)
{
	memset(p, 0, sizeof *p);
	p->flags = flags;
	set_page_count(p, 1);
	page_mapcount_reset(p);
	INIT_LIST_HEAD(&p->lru);
}

} // namespace

OVTEST(memmap, initialiser_matches_field_by_field)
{
	// Guards on both sides catch a store past the range.
	struct page pages[5], ref;
	for (unsigned long zone = 0; zone < 4; zone++) {
		for (unsigned long bit = 0; bit <= __NR_PAGEFLAGS; bit++) {
			unsigned long flags = zone << ZONES_PGSHIFT;
			if (bit < __NR_PAGEFLAGS)
				flags |= 1UL << bit;
			for (unsigned long nr = 1; nr <= 3; nr++) {
				memset(pages, 0xa5, sizeof pages);
				init_page_descs(&pages[1], nr, flags);
				t->context = "guard below";
				EXPECT_EQ(pages[0].flags, 0xa5a5a5a5UL);
				for (unsigned long i = 1; i <= nr; i++) {
					t->context = "descriptor";
					reference_desc(&ref, flags);
					// The empty list points at the descriptor's own lru.
					EXPECT_EQ((unsigned long)pages[i].lru.next, (unsigned long)&pages[i].lru);
					ref.lru = pages[i].lru;
					EXPECT_EQ(memcmp(&pages[i], &ref, sizeof ref), 0);
					EXPECT_EQ(page_zonenum(&pages[i]), (enum zone_type)zone);
				}
				t->context = "guard above";
				EXPECT_EQ(pages[nr + 1].flags, 0xa5a5a5a5UL);
				EXPECT_EQ(atomic_read(&pages[nr + 1]._refcount), (int)0xa5a5a5a5);
			}
		}
	}
}

namespace {

struct boot_block_case {
	const char *row;
	unsigned int bad; // the page of the block that is corrupted
	void (*corrupt)(struct page *);
	const char *reason;
};

const boot_block_case boot_block_cases[] = {
	{"clean", 0, nullptr, nullptr},
	{"first page mapped", 0, [](struct page *p) { atomic_set(&p->_mapcount, 0); }, "nonzero mapcount"},
	{"middle page mapping", 5, [](struct page *p) { p->mapping = (struct address_space *)0x1234; },
	 "non-NULL mapping"},
	{"last page slab", 7, [](struct page *p) { __SetPageSlab(p); }, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"},
};

} // namespace

OVTEST(memmap, boot_hand_over_checks_every_page)
{
	struct zone *zone = env();
	snapshot before = take_snapshot();
	for (const auto &c : boot_block_cases) {
		t->context = c.row;
		time_test::pass_jiffies(61 * HZ);
		struct page *page = alloc_pages(GFP_KERNEL, 3);
		ASSERT_TRUE(page != nullptr);
		// As boot memory is before the hand-over: reserved, one reference.
		for (unsigned int i = 0; i < 8; i++) {
			init_page_descs(page + i, 1, page[i].flags & ~PAGE_FLAGS_MASK);
			__SetPageReserved(page + i);
		}
		if (c.corrupt)
			c.corrupt(page + c.bad);
		long managed = atomic_long_read(&zone->managed_pages);

		ovtest_capture_start();
		__free_pages_core(page, 3);
		ovtest_capture_stop();
		EXPECT_EQ(atomic_long_read(&zone->managed_pages), managed + 8);
		atomic_long_add(-8, &zone->managed_pages);
		for (unsigned int i = 0; i < 8; i++) {
			EXPECT_FALSE(PageReserved(page + i));
			EXPECT_EQ(page_ref_count(page + i), 0);
		}
		if (!c.corrupt) {
			EXPECT_STREQ(ovtest_captured(), "");
			EXPECT_TRUE(is_free_buddy_page(page));
			EXPECT_TRUE(is_free_buddy_page(page + 7));
			continue;
		}
		EXPECT_LOGGED("BUG: Bad page state");
		EXPECT_LOGGED(c.reason);
		// The whole block stays out of the free lists.
		EXPECT_FALSE(is_free_buddy_page(page));
		EXPECT_FALSE(is_free_buddy_page(page + 7));
		// Back into use, clean.
		for (unsigned int i = 0; i < 8; i++) {
			page[i].mapping = nullptr;
			page[i].flags &= ~PAGE_FLAGS_MASK;
			page_mapcount_reset(page + i);
		}
		set_page_count(page, 1);
		__free_pages(page, 3);
	}
	expect_no_leak(t, before);
}
