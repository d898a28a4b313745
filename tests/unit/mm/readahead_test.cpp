// Readahead through the buffered read path: a sequential reader's windows
// grow 4, 8, 16, 32 at pages 0, 4, 12, 28 and 60, each started at the
// previous one's trigger page; random reads read only their page; windows
// stop at the end of the file; no window still reads the page needed.  A
// file system's readpages list is filled page by page through its filler.
#include "ovtest.h"
#include "pagecache_fixture.h"

#include <ovrin/fs.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/swap.h>
#include <ovrin/uio.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>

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
	{0, 0, 4, 3, 4, 1},	  {1, 4, 8, 8, 12, 4},	    {4, 12, 16, 16, 28, 12},
	{12, 28, 32, 32, 60, 28}, {28, 60, 32, 32, 92, 60}, {60, 92, 32, 32, 124, 92},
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

namespace {

// A readpages list run through read_cache_pages: what the filler saw, in
// order, and which released pages had their private data dropped by the
// mapping (with the mapping lent for the call).
struct listed_read {
	unsigned long seen[8];
	unsigned nseen;
	unsigned long fail_at; // the filler's error comes at this index
	unsigned invalidated;
	bool lent_mapping;
	bool all_locked;
};
listed_read lr;

int filler(void *data, struct page *page)
{
	auto *r = static_cast<listed_read *>(data);
	if (r->nseen < 8)
		r->seen[r->nseen++] = page->index;
	r->all_locked &= PageLocked(page);
	SetPageUptodate(page);
	unlock_page(page);
	return page->index == r->fail_at ? -EIO : 0;
}

void invalidate(struct page *page, unsigned int offset, unsigned int length)
{
	lr.invalidated++;
	lr.lent_mapping = page->mapping != nullptr && offset == 0 && length == PAGE_SIZE;
	detach_page_private(page);
}

struct listed_file : cached_file {
	static constexpr struct address_space_operations aops = {
		.readpage = cached_file::readpage,
		.invalidatepage = invalidate,
	};
	struct list_head list;
	struct page *held[4];

	// Pages of the indices given, newest first as readahead lists them;
	// the one of index priv carries private data.
	listed_file(const unsigned long (&indices)[4], unsigned long priv) : cached_file(16 * PAGE_SIZE), held{}
	{
		pages.a_ops = &aops;
		INIT_LIST_HEAD(&list);
		file.f_ra.ra_pages = 0; // a read caches its page alone
		lr = {};
		lr.fail_at = ~0ul;
		lr.all_locked = true;
		for (unsigned i = 0; i < 4; i++) {
			struct page *page = alloc_page(GFP_KERNEL);
			BUG_ON(!page);
			page->index = indices[i];
			if (indices[i] == priv)
				attach_page_private(page, this);
			get_page(page); // the test's, to see what the call leaves
			held[i] = page;
			list_add(&page->lru, &list);
		}
	}
	~listed_file()
	{
		for (struct page *page : held)
			put_page(page);
	}
};

} // namespace

OVTEST(readahead, a_readpages_list_fills_from_its_tail_and_releases_what_it_cannot_read)
{
	// Index 5 is cached already: refused by the cache, released with its
	// private data dropped, and the others still read, lowest first.
	{
		listed_file f({4, 5, 6, 7}, 5);
		ASSERT_TRUE(read_page(f, 5));
		const u64 before = current->ioac.read_bytes;
		EXPECT_EQ(read_cache_pages(&f.pages, &f.list, filler, &lr), 0);
		EXPECT_TRUE(list_empty(&f.list));
		ASSERT_EQ(lr.nseen, 3u);
		EXPECT_EQ(lr.seen[0], 4ul);
		EXPECT_EQ(lr.seen[1], 6ul);
		EXPECT_EQ(lr.seen[2], 7ul);
		EXPECT_TRUE(lr.all_locked);
		EXPECT_EQ(lr.invalidated, 1u);
		EXPECT_TRUE(lr.lent_mapping);
		EXPECT_TRUE(f.held[1]->mapping == nullptr);
		EXPECT_EQ(page_count(f.held[1]), 1); // only the test's
		EXPECT_EQ(current->ioac.read_bytes - before, u64(3 * PAGE_SIZE));
		EXPECT_TRUE(find_get_page(&f.pages, 6) == f.held[2]);
		put_page(f.held[2]);
	}
	// The filler fails at 9: its error is returned, and the pages still
	// listed are released without reaching it or the cache.
	{
		listed_file f({8, 9, 10, 11}, 11);
		lr.fail_at = 9;
		const u64 before = current->ioac.read_bytes;
		EXPECT_EQ(read_cache_pages(&f.pages, &f.list, filler, &lr), -EIO);
		EXPECT_TRUE(list_empty(&f.list));
		EXPECT_EQ(lr.nseen, 2u);
		EXPECT_EQ(lr.invalidated, 1u);
		EXPECT_EQ(current->ioac.read_bytes - before, u64(PAGE_SIZE));
		EXPECT_TRUE(find_get_page(&f.pages, 10) == nullptr);
		EXPECT_EQ(page_count(f.held[2]), 1);
		EXPECT_EQ(page_count(f.held[3]), 1);
	}
}
