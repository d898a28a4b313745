// Swap I/O benchmark: one page out to its slot on a memdisk and back in
// (a bio each way, completed inline by the disk), per page; and what the
// disk does for it as a device's DMA would, two copies of 4 KiB and the
// cache clean after the read, measured alone so that the swap paths' own
// cost is the difference.
#include "bench.h"
#include "../unit/mm/swap_fixture.h"

#include <asm/cacheflush.h>

#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>
#include <ovrin/syscalls.h>
#include <ovrin/writeback.h>

namespace {

u8 copy_buffer[PAGE_SIZE];

} // namespace

OVTEST(bench, swap_out_and_in)
{
	constexpr unsigned PAGES = 32;
	if (!swap_avail_heads)
		swapfile_init();
	mmtest::set_header(1, PAGES * 2, 0, false);
	wfs::scratch root;
	mmtest::swap_file f("s", PAGES * 2 + 1);
	ASSERT_EQ(sys_swapon(ovtest_user("s"), 0), 0L);

	struct page *pages[PAGES];
	for (unsigned i = 0; i < PAGES; i++) {
		struct page *page = alloc_page(GFP_KERNEL);
		__SetPageLocked(page);
		__SetPageSwapBacked(page);
		swp_entry_t entry = get_swap_page(page);
		ASSERT_NE(entry.val, 0ul);
		ASSERT_EQ(add_to_swap_cache(page, entry, GFP_KERNEL, nullptr), 0);
		ASSERT_EQ(swap_duplicate(entry), 0); // a user: the write is not skipped
		SetPageUptodate(page);
		SetPageDirty(page);
		pages[i] = page;
	}
	for (int pass = 0; pass < 2; pass++) {
		struct writeback_control wbc = {};
		wbc.sync_mode = WB_SYNC_NONE;
		wbc.for_reclaim = 1;
		wbc.nr_to_write = 1;
		if (pass)
			ovbench_start();
		for (unsigned i = 0; i < PAGES; i++) {
			struct page *page = pages[i];
			ClearPageDirty(page);
			swap_writepage(page, &wbc);
			lock_page(page);
			ClearPageUptodate(page);
			swap_readpage(page, true);
			lock_page(page);
		}
		if (pass)
			ovbench_stop("mm.swap_out_and_in", PAGES, "page");
	}
	for (int pass = 0; pass < 2; pass++) {
		if (pass)
			ovbench_start();
		for (unsigned i = 0; i < PAGES; i++) {
			memcpy(copy_buffer, page_address(pages[i]), PAGE_SIZE);
			memcpy(page_address(pages[i]), copy_buffer, PAGE_SIZE);
			flush_dcache_page(pages[i]);
		}
		if (pass)
			ovbench_stop("mm.swap_out_and_in_copies", PAGES, "page");
	}
	bool intact = true;
	for (unsigned i = 0; i < PAGES; i++)
		intact &= PageUptodate(pages[i]) && !PageError(pages[i]);
	EXPECT_TRUE(intact);
	for (unsigned i = 0; i < PAGES; i++) {
		swp_entry_t entry = {page_private(pages[i])};
		delete_from_swap_cache(pages[i]);
		unlock_page(pages[i]);
		put_page(pages[i]);
		swap_free(entry);
	}
	EXPECT_EQ(sys_swapoff(ovtest_user("s")), 0L);
}
