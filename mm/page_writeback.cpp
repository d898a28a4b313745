// The page side of writeback: marking a page-cache page dirty with its
// accounting and the dirty mark of its mapping, cleaning it before I/O,
// entering and leaving writeback with the writeback mark, and the loop
// that writes a mapping's dirty pages back in index order.
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/pagemap.h>
#include <ovrin/pagevec.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/swap.h>
#include <ovrin/trace_writeback_dirty.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

namespace {

// Pages marked to-write between two breaks of the marking walk.
constexpr unsigned WRITEBACK_TAG_BATCH = 4096;

void dirty_counters(struct page *page, long delta)
{
	mod_node_page_state(page_pgdat(page), NR_FILE_DIRTY, delta);
	mod_zone_page_state(page_zone(page), NR_ZONE_WRITE_PENDING, delta);
}

int writepage_of(struct page *page, struct writeback_control *wbc, void *data)
{
	auto *mapping = static_cast<struct address_space *>(data);
	int ret = mapping->a_ops->writepage(page, wbc);
	// A page kept active is no failure of the mapping.
	if (ret < 0)
		mapping_set_error(mapping, ret);
	return ret;
}

} // namespace

extern "C" void account_page_dirtied(struct page *page, struct address_space *mapping)
{
	trace_writeback_dirty_page(page, mapping);
	if (!mapping_can_writeback(mapping))
		return;
	struct bdi_writeback *wb = inode_to_wb(mapping->host);
	dirty_counters(page, 1);
	mod_node_page_state(page_pgdat(page), NR_DIRTIED, 1);
	inc_wb_stat(wb, WB_RECLAIMABLE);
	inc_wb_stat(wb, WB_DIRTIED);
	current->ioac.write_bytes += PAGE_SIZE;
	current->nr_dirtied++;
	bdp_ratelimits++;
}

extern "C" void account_page_redirty(struct page *page)
{
	struct address_space *mapping = page->mapping;
	if (mapping && mapping_can_writeback(mapping)) {
		current->nr_dirtied--;
		mod_node_page_state(page_pgdat(page), NR_DIRTIED, -1);
		dec_wb_stat(inode_to_wb(mapping->host), WB_DIRTIED);
	}
}

extern "C" void account_page_cleaned(struct page *page, struct address_space *mapping, struct bdi_writeback *wb)
{
	if (!mapping_can_writeback(mapping))
		return;
	dirty_counters(page, -1);
	dec_wb_stat(wb, WB_RECLAIMABLE);
	current->ioac.cancelled_write_bytes += PAGE_SIZE;
}

extern "C" int __set_page_dirty_no_writeback(struct page *page)
{
	return !TestSetPageDirty(page);
}

extern "C" int __set_page_dirty_nobuffers(struct page *page)
{
	if (TestSetPageDirty(page))
		return 0;
	struct address_space *mapping = page_mapping(page);
	if (!mapping)
		return 1;
	{
		ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
		BUG_ON(page_mapping(page) != mapping);
		WARN_ON_ONCE(!PagePrivate(page) && !PageUptodate(page));
		account_page_dirtied(page, mapping);
		__xa_set_mark(&mapping->i_pages, page_index(page), PAGECACHE_TAG_DIRTY);
	}
	if (mapping->host)
		__mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
	return 1;
}

extern "C" int set_page_dirty(struct page *page)
{
	page = compound_head(page);
	struct address_space *mapping = page_mapping(page);
	if (likely(mapping)) {
		// A page dirtied again is no reclaim candidate at the list's tail.
		if (PageReclaim(page))
			ClearPageReclaim(page);
		if (mapping->a_ops && mapping->a_ops->set_page_dirty)
			return mapping->a_ops->set_page_dirty(page);
		return __set_page_dirty_buffers(page);
	}
	if (!PageDirty(page)) {
		if (!TestSetPageDirty(page))
			return 1;
	}
	return 0;
}

extern "C" int set_page_dirty_lock(struct page *page)
{
	lock_page(page);
	int ret = set_page_dirty(page);
	unlock_page(page);
	return ret;
}

extern "C" int redirty_page_for_writepage(struct writeback_control *wbc, struct page *page)
{
	wbc->pages_skipped++;
	int ret = __set_page_dirty_nobuffers(page);
	account_page_redirty(page);
	return ret;
}

extern "C" void __cancel_dirty_page(struct page *page)
{
	struct address_space *mapping = page_mapping(page);
	if (mapping && mapping_can_writeback(mapping)) {
		if (TestClearPageDirty(page))
			account_page_cleaned(page, mapping, inode_to_wb(mapping->host));
	} else {
		ClearPageDirty(page);
	}
}

extern "C" int clear_page_dirty_for_io(struct page *page)
{
	struct address_space *mapping = page_mapping(page);
	BUG_ON(!PageLocked(page));
	if (mapping && mapping_can_writeback(mapping)) {
		// Hardware dirty bits of the user mappings move into PG_dirty;
		// the page lock keeps faults from dirtying it again meanwhile.
		if (page_mkclean(page))
			set_page_dirty(page);
		if (TestClearPageDirty(page)) {
			dirty_counters(page, -1);
			dec_wb_stat(inode_to_wb(mapping->host), WB_RECLAIMABLE);
			return 1;
		}
		return 0;
	}
	return TestClearPageDirty(page);
}

extern "C" int __test_set_page_writeback(struct page *page, bool keep_write)
{
	struct address_space *mapping = page_mapping(page);
	int ret;
	if (mapping && mapping_use_writeback_tags(mapping)) {
		XA_STATE(xas, &mapping->i_pages, page_index(page));
		struct inode *inode = mapping->host;
		ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
		xas_load(&xas);
		ret = TestSetPageWriteback(page);
		if (!ret) {
			bool on_wblist = mapping_tagged(mapping, PAGECACHE_TAG_WRITEBACK);
			xas_set_mark(&xas, PAGECACHE_TAG_WRITEBACK);
			if (inode_to_bdi(inode)->capabilities & BDI_CAP_WRITEBACK_ACCT)
				inc_wb_stat(inode_to_wb(inode), WB_WRITEBACK);
			if (inode && !on_wblist)
				sb_mark_inode_writeback(inode);
		}
		if (!PageDirty(page))
			xas_clear_mark(&xas, PAGECACHE_TAG_DIRTY);
		if (!keep_write)
			xas_clear_mark(&xas, PAGECACHE_TAG_TOWRITE);
	} else {
		ret = TestSetPageWriteback(page);
	}
	if (!ret) {
		mod_node_page_state(page_pgdat(page), NR_WRITEBACK, 1);
		mod_zone_page_state(page_zone(page), NR_ZONE_WRITE_PENDING, 1);
	}
	return ret;
}

extern "C" int test_clear_page_writeback(struct page *page)
{
	struct address_space *mapping = page_mapping(page);
	int ret;
	if (mapping && mapping_use_writeback_tags(mapping)) {
		struct inode *inode = mapping->host;
		struct backing_dev_info *bdi = inode_to_bdi(inode);
		ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
		ret = TestClearPageWriteback(page);
		if (ret) {
			__xa_clear_mark(&mapping->i_pages, page_index(page), PAGECACHE_TAG_WRITEBACK);
			if (bdi->capabilities & BDI_CAP_WRITEBACK_ACCT) {
				struct bdi_writeback *wb = inode_to_wb(inode);
				dec_wb_stat(wb, WB_WRITEBACK);
				__wb_writeout_inc(wb);
			}
		}
		if (inode && !mapping_tagged(mapping, PAGECACHE_TAG_WRITEBACK))
			sb_clear_inode_writeback(inode);
	} else {
		ret = TestClearPageWriteback(page);
	}
	// Writeback holds no reference: only state that outlives the page.
	if (ret) {
		mod_node_page_state(page_pgdat(page), NR_WRITEBACK, -1);
		mod_zone_page_state(page_zone(page), NR_ZONE_WRITE_PENDING, -1);
		mod_node_page_state(page_pgdat(page), NR_WRITTEN, 1);
	}
	return ret;
}

extern "C" void tag_pages_for_writeback(struct address_space *mapping, unsigned long start, unsigned long end)
{
	XA_STATE(xas, &mapping->i_pages, start);
	unsigned int tagged = 0;
	void *page;
	xas_lock_irq(&xas);
	xas_for_each_marked(&xas, page, end, PAGECACHE_TAG_DIRTY) {
		xas_set_mark(&xas, PAGECACHE_TAG_TOWRITE);
		if (++tagged % WRITEBACK_TAG_BATCH)
			continue;
		xas_pause(&xas);
		xas_unlock_irq(&xas);
		_cond_resched();
		xas_lock_irq(&xas);
	}
	xas_unlock_irq(&xas);
}

extern "C" int write_cache_pages(struct address_space *mapping, struct writeback_control *wbc, writepage_t writepage,
				 void *data)
{
	int ret = 0;
	bool done = false;
	struct pagevec pvec;
	unsigned long index, end, done_index;
	bool range_whole = false;
	xa_mark_t tag;

	pagevec_init(&pvec);
	if (wbc->range_cyclic) {
		index = mapping->writeback_index;
		end = ULONG_MAX;
	} else {
		index = (unsigned long)(wbc->range_start >> PAGE_SHIFT);
		end = (unsigned long)(wbc->range_end >> PAGE_SHIFT);
		if (wbc->range_start == 0 && wbc->range_end == LLONG_MAX)
			range_whole = true;
	}
	// An integrity pass writes what was dirty when it started: pages
	// dirtied meanwhile do not keep it going.
	if (wbc->sync_mode == WB_SYNC_ALL || wbc->tagged_writepages) {
		tag_pages_for_writeback(mapping, index, end);
		tag = PAGECACHE_TAG_TOWRITE;
	} else {
		tag = PAGECACHE_TAG_DIRTY;
	}
	done_index = index;
	while (!done && index <= end) {
		unsigned nr = find_get_pages_range_tag(mapping, &index, end, tag, PAGEVEC_SIZE, pvec.pages);
		pvec.nr = (unsigned char)nr;
		if (nr == 0)
			break;
		for (unsigned i = 0; i < nr; i++) {
			struct page *page = pvec.pages[i];
			done_index = page->index;
			lock_page(page);
			if (unlikely(page->mapping != mapping) || !PageDirty(page)) {
				unlock_page(page);
				continue;
			}
			if (PageWriteback(page)) {
				if (wbc->sync_mode != WB_SYNC_NONE) {
					wait_on_page_writeback(page);
				} else {
					unlock_page(page);
					continue;
				}
			}
			BUG_ON(PageWriteback(page));
			if (!clear_page_dirty_for_io(page)) {
				unlock_page(page);
				continue;
			}
			trace_wbc_writepage(wbc, inode_to_bdi(mapping->host));
			int error = writepage(page, wbc, data);
			if (unlikely(error)) {
				if (error == AOP_WRITEPAGE_ACTIVATE) {
					unlock_page(page);
					error = 0;
				} else if (wbc->sync_mode != WB_SYNC_ALL) {
					ret = error;
					done_index = page->index + 1;
					done = true;
					break;
				}
				if (!ret)
					ret = error;
			}
			if (--wbc->nr_to_write <= 0 && wbc->sync_mode == WB_SYNC_NONE) {
				done = true;
				break;
			}
		}
		pagevec_release(&pvec);
		_cond_resched();
	}
	// A cyclic pass that reached the end starts again from the beginning.
	if (wbc->range_cyclic && !done)
		done_index = 0;
	if (wbc->range_cyclic || (range_whole && wbc->nr_to_write > 0))
		mapping->writeback_index = done_index;
	return ret;
}

extern "C" int generic_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	if (!mapping->a_ops || !mapping->a_ops->writepage)
		return 0;
	struct blk_plug plug;
	blk_start_plug(&plug);
	int ret = write_cache_pages(mapping, wbc, writepage_of, mapping);
	blk_finish_plug(&plug);
	return ret;
}

extern "C" int do_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	if (wbc->nr_to_write <= 0)
		return 0;
	for (;;) {
		int ret;
		if (mapping->a_ops && mapping->a_ops->writepages)
			ret = mapping->a_ops->writepages(mapping, wbc);
		else
			ret = generic_writepages(mapping, wbc);
		if (ret != -ENOMEM || wbc->sync_mode != WB_SYNC_ALL)
			return ret;
		_cond_resched();
		congestion_wait(BLK_RW_ASYNC, HZ / 50);
	}
}

extern "C" int write_one_page(struct page *page)
{
	struct address_space *mapping = page->mapping;
	int ret = 0;
	struct writeback_control wbc = {.nr_to_write = 1, .sync_mode = WB_SYNC_ALL};
	BUG_ON(!PageLocked(page));
	wait_on_page_writeback(page);
	if (clear_page_dirty_for_io(page)) {
		get_page(page);
		ret = mapping->a_ops->writepage(page, &wbc);
		if (ret == 0)
			wait_on_page_writeback(page);
		put_page(page);
	} else {
		unlock_page(page);
	}
	if (!ret)
		ret = filemap_check_errors(mapping);
	return ret;
}

extern "C" void wait_on_page_writeback(struct page *page)
{
	while (PageWriteback(page)) {
		trace_wait_on_page_writeback(page, page_mapping(page));
		wait_on_page_bit(page, PG_writeback);
	}
}

extern "C" void wait_for_stable_page(struct page *page)
{
	struct address_space *mapping = page_mapping(page);
	if (mapping && mapping->host && mapping->host->i_sb && (mapping->host->i_sb->s_iflags & SBI_STABLE_WRITES))
		wait_on_page_writeback(page);
}
