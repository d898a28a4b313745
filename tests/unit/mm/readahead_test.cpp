// Readahead through the buffered read path: a sequential reader's windows
// grow 4, 8, 16, 32 at pages 0, 4, 12, 28 and 60, each started at the
// previous one's trigger page; random reads read only their page; windows
// stop at the end of the file; no window still reads the page needed.
#include "ovtest.h"
#include "pagecache_fixture.h"

#include <ovrin/fs.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/swap.h>
#include <ovrin/uio.h>

using mmtest::cached_file;

namespace {

bool read_page(cached_file &f, unsigned long index)
{
	static char buf[PAGE_SIZE];
	struct kvec v = {buf, PAGE_SIZE};
	struct iov_iter it;
	iov_iter_kvec(&it, READ, &v, 1, PAGE_SIZE);
	struct kiocb kiocb = {.ki_filp = &f.file, .ki_pos = loff_t(index) * PAGE_SIZE};
	return generic_file_read_iter(&kiocb, &it) > 0;
}

bool marked(cached_file &f, unsigned long index)
{
	struct page *page = find_get_page(&f.pages, index);
	if (!page)
		return false;
	bool m = PageReadahead(page);
	put_page(page);
	return m;
}

struct window_step {
	unsigned long page; // read next
	unsigned long start, size, async_size, reads;
	unsigned long trigger; // the page marked for the next window
};

const window_step sequential[] = {
	{0, 0, 4, 3, 4, 1},
	{1, 4, 8, 8, 12, 4},
	{4, 12, 16, 16, 28, 12},
	{12, 28, 32, 32, 60, 28},
	{28, 60, 32, 32, 92, 60},
	{60, 92, 32, 32, 124, 92},
};

} // namespace

OVTEST(readahead, sequential_windows_grow_at_their_triggers)
{
	cached_file f(256 * PAGE_SIZE);
	unsigned long next = 0;
	for (const auto &s : sequential) {
		// The pages between triggers are cache hits: nothing more is read.
		for (; next < s.page; next++) {
			ASSERT_TRUE(read_page(f, next));
		}
		unsigned long before = f.reads;
		ASSERT_TRUE(read_page(f, s.page));
		next = s.page + 1;
		EXPECT_EQ(f.file.f_ra.start, s.start);
		EXPECT_EQ(f.file.f_ra.size, unsigned(s.size));
		EXPECT_EQ(f.file.f_ra.async_size, unsigned(s.async_size));
		EXPECT_EQ(f.reads, unsigned(s.reads));
		EXPECT_TRUE(marked(f, s.trigger));
		EXPECT_GT(f.reads, unsigned(before));
	}
}

OVTEST(readahead, random_reads_read_only_their_page)
{
	cached_file f(256 * PAGE_SIZE);
	ASSERT_TRUE(read_page(f, 50));
	unsigned long start = f.file.f_ra.start;
	unsigned size = f.file.f_ra.size;
	unsigned reads = f.reads;
	ASSERT_TRUE(read_page(f, 10));
	EXPECT_EQ(f.reads, reads + 1);
	ASSERT_TRUE(read_page(f, 200));
	EXPECT_EQ(f.reads, reads + 2);
	EXPECT_EQ(f.file.f_ra.start, start);
	EXPECT_EQ(f.file.f_ra.size, size);
}

OVTEST(readahead, windows_stop_at_the_end_of_the_file)
{
	{
		cached_file f(6 * PAGE_SIZE - 100);
		ASSERT_TRUE(read_page(f, 0));
		EXPECT_EQ(f.reads, 4u);
		ASSERT_TRUE(read_page(f, 1));
		EXPECT_EQ(f.reads, 6u);
		EXPECT_EQ(f.pages.nrpages, 6UL);
	}
	{
		// Nothing at all in an empty file.
		cached_file f(0);
		struct readahead_control ractl = {.file = &f.file, .mapping = &f.pages, ._index = 0};
		page_cache_sync_ra(&ractl, &f.file.f_ra, 1);
		EXPECT_EQ(f.reads, 0u);
	}
	{
		// With no window the page needed is still read, alone.
		cached_file f(64 * PAGE_SIZE);
		f.file.f_ra.ra_pages = 0;
		ASSERT_TRUE(read_page(f, 0));
		EXPECT_EQ(f.reads, 1u);
		EXPECT_EQ(f.pages.nrpages, 1UL);
	}
	{
		// Forced readahead of a range beyond the window reads it all.
		cached_file f(64 * PAGE_SIZE);
		struct readahead_control ractl = {.file = &f.file, .mapping = &f.pages, ._index = 8};
		force_page_cache_ra(&ractl, &f.file.f_ra, 20);
		EXPECT_EQ(f.reads, 20u);
		EXPECT_FALSE(marked(f, 8));
		// Each page read ahead is left with the cache's reference only.
		lru_add_drain();
		struct page *page = find_get_page(&f.pages, 27);
		ASSERT_TRUE(page != nullptr);
		EXPECT_EQ(page_ref_count(page), 2);
		put_page(page);
	}
}
