// The page cache: one page per index, page waits that share a hashed
// queue but wake only their own page's waiters, the lock handed to a
// waiter that lost it too often, writeback errors reported once with EIO
// winning over ENOSPC, and the page-vector look-ups.
#include "ovtest.h"
#include "pagecache_fixture.h"
#include "../kernel/actors.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/errseq.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/pagevec.h>
#include <ovrin/swap.h>

using mmtest::cached_file;

OVTEST(pagecache, the_second_page_at_an_index_is_refused)
{
	cached_file f(4 * PAGE_SIZE);
	struct page *first = alloc_page(GFP_KERNEL), *second = alloc_page(GFP_KERNEL);
	ASSERT_EQ(add_to_page_cache_lru(first, &f.pages, 1, GFP_KERNEL), 0);
	EXPECT_EQ(add_to_page_cache_lru(second, &f.pages, 1, GFP_KERNEL), -EEXIST);
	EXPECT_TRUE(second->mapping == nullptr);
	EXPECT_FALSE(PageLocked(second));
	EXPECT_EQ(page_count(second), 1);
	EXPECT_EQ(f.pages.nrpages, 1ul);
	struct page *found = find_get_page(&f.pages, 1);
	EXPECT_EQ(found, first);
	put_page(found);
	unlock_page(first);
	put_page(first);
	put_page(second);
}

namespace {

struct page *bucket_pages[2];
struct page *handover_page;

void lock_first()
{
	lock_page(bucket_pages[0]);
}
void lock_second()
{
	lock_page(bucket_pages[1]);
}
void lock_handover()
{
	lock_page(handover_page);
}

} // namespace

OVTEST(pagecache, waiters_of_two_pages_in_one_queue_wake_only_their_own)
{
	// Two pages whose waits hash to the same queue.
	struct page *pool[300];
	unsigned n = 0, a = 0, b = 0;
	bool found = false;
	for (; n < 300 && !found; n++) {
		pool[n] = alloc_page(GFP_KERNEL);
		for (unsigned k = 0; k < n; k++) {
			if (page_waitqueue(pool[k]) == page_waitqueue(pool[n])) {
				a = k;
				b = n;
				found = true;
				break;
			}
		}
	}
	ASSERT_TRUE(found);
	bucket_pages[0] = pool[a];
	bucket_pages[1] = pool[b];
	ASSERT_TRUE(trylock_page(pool[a]));
	ASSERT_TRUE(trylock_page(pool[b]));
	{
		actors::scene s;
		s.run(s.A, lock_first);
		s.run(s.C, lock_second);
		EXPECT_TRUE(s.A.busy());
		EXPECT_TRUE(s.C.busy());
		EXPECT_TRUE(PageWaiters(pool[a]));
		EXPECT_TRUE(PageWaiters(pool[b]));

		unlock_page(pool[a]);
		actors::settle();
		EXPECT_FALSE(s.A.busy());
		EXPECT_TRUE(s.C.busy());	  // not woken for the other page
		EXPECT_TRUE(PageLocked(pool[a])); // A holds it now
		// The other page still has a waiter: its mark stays.
		EXPECT_TRUE(PageWaiters(pool[b]));

		unlock_page(pool[b]);
		actors::settle();
		EXPECT_FALSE(s.C.busy());
		EXPECT_EQ(s.C.sleeps(), 1ul);
		// Nobody waits any more: the next unlock finds no mark.
		unlock_page(pool[a]);
		unlock_page(pool[b]);
		EXPECT_FALSE(PageWaiters(pool[a]));
	}
	for (unsigned k = 0; k < n; k++)
		__free_page(pool[k]);
}

OVTEST(pagecache, the_lock_is_handed_over_after_five_losses)
{
	handover_page = alloc_page(GFP_KERNEL);
	struct page *page = handover_page;
	ASSERT_TRUE(trylock_page(page));
	{
		actors::scene s;
		s.run(s.A, lock_handover);
		ASSERT_TRUE(s.A.busy());
		// Each unlock wakes A, but the lock is taken again before A runs.
		unsigned stolen = 0;
		for (unsigned round = 0; round < 8; round++) {
			unlock_page(page);
			if (!trylock_page(page))
				break;
			stolen++;
			actors::settle();
			ASSERT_TRUE(s.A.busy());
		}
		// The sixth wake-up takes the lock on A's behalf.
		EXPECT_EQ(stolen, 5u);
		actors::settle();
		EXPECT_FALSE(s.A.busy());
		EXPECT_TRUE(PageLocked(page));
		unlock_page(page);
	}
	__free_page(page);
}

OVTEST(pagecache, writeback_errors_are_reported_once_and_eio_wins)
{
	cached_file f(PAGE_SIZE);
	struct file *other = &f.file;
	other->f_wb_err = errseq_sample(&f.pages.wb_err);

	mapping_set_error(&f.pages, -ENOSPC);
	mapping_set_error(&f.pages, -EIO);
	EXPECT_EQ(filemap_check_and_keep_errors(&f.pages), -EIO);
	EXPECT_EQ(filemap_check_errors(&f.pages), -EIO);
	EXPECT_EQ(filemap_check_errors(&f.pages), 0);

	// An open file sees the latest error once.
	EXPECT_EQ(file_check_and_advance_wb_err(other), -EIO);
	EXPECT_EQ(file_check_and_advance_wb_err(other), 0);
	// ENOSPC alone is reported as itself.
	mapping_set_error(&f.pages, -ENOSPC);
	EXPECT_EQ(filemap_check_errors(&f.pages), -ENOSPC);
	EXPECT_EQ(file_check_and_advance_wb_err(other), -ENOSPC);
	mapping_set_error(&f.pages, 0);
	EXPECT_EQ(file_check_and_advance_wb_err(other), 0);
}

// A vector holds 15 pages whatever the caller asks; the range look-up moves
// the start past what it returned; the entry look-up hands shadow entries
// back with their indexes, and dropping them keeps the pages' order.
OVTEST(pagecache, page_vector_lookups)
{
	cached_file f(50 * PAGE_SIZE);
	for (unsigned long i = 0; i < 50; i++) {
		struct page *page = read_mapping_page(&f.pages, i, nullptr);
		ASSERT_TRUE(!IS_ERR(page));
		put_page(page);
	}
	for (unsigned long i = 0; i < 40; i++)
		xa_set_mark(&f.pages.i_pages, i, PAGECACHE_TAG_TOWRITE);
	for (unsigned long i = 60; i < 62; i++) {
		xa_store(&f.pages.i_pages, i, xa_mk_value(i), GFP_KERNEL);
		f.pages.nrexceptional++;
	}
	struct pagevec pvec;
	pagevec_init(&pvec);

	unsigned long index = 0;
	EXPECT_EQ(pagevec_lookup_range_nr_tag(&pvec, &f.pages, &index, ULONG_MAX, PAGECACHE_TAG_TOWRITE, 40), 15u);
	EXPECT_EQ(index, 15ul);
	pagevec_release(&pvec);
	EXPECT_EQ(pagevec_lookup_range_nr_tag(&pvec, &f.pages, &index, ULONG_MAX, PAGECACHE_TAG_TOWRITE, 4), 4u);
	EXPECT_EQ(pvec.pages[0]->index, 15ul);
	EXPECT_EQ(index, 19ul);
	pagevec_release(&pvec);

	index = 45;
	EXPECT_EQ(pagevec_lookup_range(&pvec, &f.pages, &index, 55), 5u);
	EXPECT_EQ(pvec.pages[4]->index, 49ul);
	EXPECT_EQ(index, 56ul);
	pagevec_release(&pvec);

	unsigned long indices[PAGEVEC_SIZE];
	ASSERT_EQ(pagevec_lookup_entries(&pvec, &f.pages, 48, PAGEVEC_SIZE, indices), 4u);
	static const unsigned long want[] = {48, 49, 60, 61};
	for (unsigned i = 0; i < 4; i++) {
		EXPECT_EQ(indices[i], want[i]);
		EXPECT_EQ(xa_is_value(pvec.pages[i]), i >= 2);
	}
	pagevec_remove_exceptionals(&pvec);
	ASSERT_EQ(pagevec_count(&pvec), 2u);
	EXPECT_EQ(pvec.pages[0]->index, 48ul);
	EXPECT_EQ(pvec.pages[1]->index, 49ul);
	pagevec_release(&pvec);
	for (unsigned long i = 60; i < 62; i++)
		xa_erase(&f.pages.i_pages, i);
	f.pages.nrexceptional = 0;
}
