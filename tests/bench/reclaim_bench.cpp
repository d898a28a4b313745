// Reclaim and readahead benchmarks: freeing clean, unmapped page-cache
// pages through the page-list reclaim (per page: the reference check, the
// detach with its shadow entry, the free), and a sequential read of a
// cold file page by page through readahead (per page, with the fixture's
// fill of each page it reads).
#include "bench.h"
#include "../unit/mm/pagecache_fixture.h"
#include "../../mm/vmscan.h"

#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/swap.h>
#include <ovrin/truncate.h>
#include <ovrin/uio.h>

namespace {

u8 page_buffer[PAGE_SIZE];

} // namespace

OVTEST(bench, reclaim_clean_page_cache_page)
{
	constexpr unsigned long PAGES = 256;
	mmtest::cached_file f(PAGES * PAGE_SIZE);
	for (int pass = 0; pass < 2; pass++) {
		LIST_HEAD(list);
		for (unsigned long i = 0; i < PAGES; i++) {
			struct page *page = find_or_create_page(&f.pages, i, GFP_KERNEL);
			SetPageUptodate(page);
			ClearPageReferenced(page);
			unlock_page(page);
			lru_add_drain();
			if (!isolate_lru_page(page))
				list_add(&page->lru, &list);
			put_page(page);
		}
		struct scan_control sc = {};
		sc.gfp_mask = GFP_KERNEL;
		sc.priority = DEF_PRIORITY;
		sc.may_unmap = 1;
		sc.reclaim_idx = MAX_NR_ZONES - 1;
		struct reclaim_stat stat;
		if (pass)
			ovbench_start();
		unsigned int freed = shrink_page_list(&list, &contig_page_data, &sc, &stat, false);
		if (pass)
			ovbench_stop("mm.reclaim_clean_page", freed, "page");
		while (!list_empty(&list)) {
			struct page *page = list_entry(list.next, struct page, lru);
			list_del(&page->lru);
			putback_lru_page(page);
		}
		truncate_inode_pages(&f.pages, 0);
	}
}

OVTEST(bench, readahead_sequential_read)
{
	constexpr unsigned long PAGES = 256;
	mmtest::cached_file f(PAGES * PAGE_SIZE);
	for (int pass = 0; pass < 2; pass++) {
		truncate_inode_pages(&f.pages, 0);
		f.file.f_ra.start = 0;
		f.file.f_ra.size = 0;
		f.file.f_ra.async_size = 0;
		f.file.f_ra.prev_pos = -1;
		if (pass)
			ovbench_start();
		for (unsigned long i = 0; i < PAGES; i++) {
			struct kvec v = {page_buffer, PAGE_SIZE};
			struct iov_iter it;
			iov_iter_kvec(&it, READ, &v, 1, PAGE_SIZE);
			struct kiocb kiocb = {.ki_filp = &f.file, .ki_pos = loff_t(i * PAGE_SIZE)};
			ovbench_keep(generic_file_read_iter(&kiocb, &it));
		}
		if (pass)
			ovbench_stop("mm.readahead_sequential_read", PAGES, "page");
	}
	truncate_inode_pages(&f.pages, 0);
}
