// Readahead: a window per open file that finds sequential streams and
// grows (4, 8, 16 ... pages up to the device's maximum), with a trigger
// page inside each window that starts the next one before the reader gets
// there; random reads read only what they ask.  Pages go into the cache
// locked and reach the file system in one plug per batch.
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/swap.h>
#include <ovrin/syscalls.h>
#include <ovrin/truncate.h>
#include <ovrin/xarray.h>

namespace {

// Forced readahead goes in pieces of 2 MiB.
constexpr unsigned long FORCE_RA_CHUNK = (2UL << 20) / PAGE_SIZE;

unsigned long round_up_pow2(unsigned long n)
{
	unsigned long s = 1;
	while (s < n)
		s <<= 1;
	return s;
}

unsigned long get_init_ra_size(unsigned long size, unsigned long max)
{
	unsigned long newsize = round_up_pow2(size);
	if (newsize <= max / 32)
		return newsize * 4;
	if (newsize <= max / 4)
		return newsize * 2;
	return max;
}

unsigned long get_next_ra_size(struct file_ra_state *ra, unsigned long max)
{
	unsigned long cur = ra->size;
	if (cur < max / 16)
		return 4 * cur;
	if (cur <= max / 2)
		return 2 * cur;
	return max;
}

struct backing_dev_info *ractl_bdi(struct readahead_control *ractl)
{
	return inode_to_bdi(ractl->mapping->host);
}

gfp_t readahead_gfp_mask(struct address_space *mapping)
{
	return mapping->gfp_mask | __GFP_NORETRY | __GFP_NOWARN;
}

void read_pages(struct readahead_control *rac, struct list_head *pages, bool skip_page)
{
	const struct address_space_operations *aops = rac->mapping->a_ops;
	struct blk_plug plug;

	if (!rac->_nr_pages)
		goto out;
	blk_start_plug(&plug);
	if (aops->readahead) {
		aops->readahead(rac);
		// What the file system did not take is given up.
		while (struct page *page = readahead_page(rac)) {
			unlock_page(page);
			put_page(page);
		}
	} else if (aops->readpages) {
		aops->readpages(rac->file, rac->mapping, pages, rac->_nr_pages);
		put_pages_list(pages);
		rac->_index += rac->_nr_pages;
		rac->_nr_pages = 0;
	} else {
		while (struct page *page = readahead_page(rac)) {
			aops->readpage(rac->file, page);
			put_page(page);
		}
	}
	blk_finish_plug(&plug);
	BUG_ON(!list_empty(pages));
	BUG_ON(rac->_nr_pages);
out:
	if (skip_page)
		rac->_index++;
}

unsigned long count_history_pages(struct address_space *mapping, unsigned long index, unsigned long max)
{
	unsigned long head = page_cache_prev_miss(mapping, index - 1, max);
	return index - 1 - head;
}

// Reads exactly what a random access asks, or sets a window from the run
// of cached pages before it: whether the window is set.
bool try_context_readahead(struct readahead_control *ractl, struct file_ra_state *ra, unsigned long index,
			   unsigned long req_size, unsigned long max)
{
	unsigned long size = count_history_pages(ractl->mapping, index, max);
	if (size <= req_size)
		return false;
	// Cached from the very start of the file: a long stream.
	if (size >= index)
		size *= 2;
	ra->start = index;
	ra->size = unsigned(size + req_size < max ? size + req_size : max);
	ra->async_size = 1;
	return true;
}

void ondemand_readahead(struct readahead_control *ractl, struct file_ra_state *ra, bool hit_readahead_marker,
			unsigned long req_size)
{
	struct backing_dev_info *bdi = ractl_bdi(ractl);
	unsigned long max_pages = ra->ra_pages;
	unsigned long index = ractl->_index;
	unsigned long prev_index;

	// A large request may read up to the device's best I/O size.
	if (req_size > max_pages && bdi->io_pages > max_pages)
		max_pages = req_size < bdi->io_pages ? req_size : bdi->io_pages;

	if (!index)
		goto initial_readahead;

	if (index == ra->start + ra->size - ra->async_size || index == ra->start + ra->size) {
		ra->start += ra->size;
		ra->size = unsigned(get_next_ra_size(ra, max_pages));
		ra->async_size = ra->size;
		goto readit;
	}

	// A trigger page of another stream on the same file: rebuild the
	// window from the run of cached pages after it.
	if (hit_readahead_marker) {
		unsigned long start = page_cache_next_miss(ractl->mapping, index + 1, max_pages);
		if (!start || start - index > max_pages)
			return;
		ra->start = start;
		ra->size = unsigned(start - index);
		ra->size += unsigned(req_size);
		ra->size = unsigned(get_next_ra_size(ra, max_pages));
		ra->async_size = ra->size;
		goto readit;
	}

	if (req_size > max_pages)
		goto initial_readahead;

	prev_index = (unsigned long long)ra->prev_pos >> PAGE_SHIFT;
	if (index - prev_index <= 1UL)
		goto initial_readahead;

	if (try_context_readahead(ractl, ra, index, req_size, max_pages))
		goto readit;

	// A random read: only what was asked, the window left alone.
	do_page_cache_ra(ractl, req_size, 0);
	return;

initial_readahead:
	ra->start = index;
	ra->size = unsigned(get_init_ra_size(req_size, max_pages));
	ra->async_size = ra->size > req_size ? unsigned(ra->size - req_size) : ra->size;

readit:
	// The trigger would be the page being read: take the next window now.
	if (index == ra->start && ra->size == ra->async_size) {
		unsigned long add_pages = get_next_ra_size(ra, max_pages);
		if (ra->size + add_pages <= max_pages) {
			ra->async_size = unsigned(add_pages);
			ra->size += unsigned(add_pages);
		} else {
			ra->size = unsigned(max_pages);
			ra->async_size = unsigned(max_pages >> 1);
		}
	}
	ractl->_index = ra->start;
	do_page_cache_ra(ractl, ra->size, ra->async_size);
}

// A list page that will not be read: private data it carries is dropped
// as the mapping would drop it (the page is not in the cache, so the
// mapping is lent for the call), then the list's reference.
void release_list_page(struct address_space *mapping, struct page *page)
{
	if (PagePrivate(page)) {
		lock_page(page);
		page->mapping = mapping;
		do_invalidatepage(page, 0, PAGE_SIZE);
		page->mapping = nullptr;
		unlock_page(page);
	}
	put_page(page);
}

} // namespace

extern "C" {

int read_cache_pages(struct address_space *mapping, struct list_head *pages,
		     int (*filler)(void *data, struct page *page), void *data)
{
	while (!list_empty(pages)) {
		struct page *page = list_entry(pages->prev, struct page, lru);
		list_del(&page->lru);
		if (add_to_page_cache_lru(page, mapping, page->index, readahead_gfp_mask(mapping))) {
			release_list_page(mapping, page);
			continue;
		}
		put_page(page);
		int ret = filler(data, page);
		if (ret) {
			while (!list_empty(pages)) {
				struct page *rest = list_entry(pages->prev, struct page, lru);
				list_del(&rest->lru);
				release_list_page(mapping, rest);
			}
			return ret;
		}
		current->ioac.read_bytes += PAGE_SIZE;
	}
	return 0;
}

struct page *readahead_page(struct readahead_control *rac)
{
	BUG_ON(rac->_batch_count > rac->_nr_pages);
	rac->_nr_pages -= rac->_batch_count;
	rac->_index += rac->_batch_count;
	if (!rac->_nr_pages) {
		rac->_batch_count = 0;
		return nullptr;
	}
	// The batch's pages carry the reference of their allocation: it goes
	// to the caller with the page.
	struct page *page = static_cast<struct page *>(xa_load(&rac->mapping->i_pages, rac->_index));
	BUG_ON(!page || xa_is_value(page) || !PageLocked(page));
	rac->_batch_count = compound_nr(page);
	return page;
}

void file_ra_state_init(struct file_ra_state *ra, struct address_space *mapping)
{
	ra->ra_pages = unsigned(inode_to_bdi(mapping->host)->ra_pages);
	ra->prev_pos = -1;
}

void page_cache_ra_unbounded(struct readahead_control *ractl, unsigned long nr_to_read, unsigned long lookahead_size)
{
	struct address_space *mapping = ractl->mapping;
	unsigned long index = ractl->_index;
	LIST_HEAD(page_pool);
	gfp_t gfp_mask = readahead_gfp_mask(mapping);

	// Reclaim must not enter the file system while locked pages that
	// are not submitted yet sit in the cache.
	unsigned int saved = current->flags & PF_MEMALLOC_NOFS;
	current->flags |= PF_MEMALLOC_NOFS;

	for (unsigned long i = 0; i < nr_to_read; i++) {
		// A look without a reference: a page being migrated has its
		// count frozen, and taking one would wait for it.
		struct page *page = static_cast<struct page *>(xa_load(&mapping->i_pages, index + i));
		BUG_ON(index + i != ractl->_index + ractl->_nr_pages);
		if (page && !xa_is_value(page)) {
			// Already cached: submit what came before and step past.
			read_pages(ractl, &page_pool, true);
			continue;
		}
		page = alloc_page(gfp_mask);
		if (!page)
			break;
		if (mapping->a_ops->readpages) {
			page->index = index + i;
			list_add(&page->lru, &page_pool);
		} else if (add_to_page_cache_lru(page, mapping, index + i, gfp_mask) < 0) {
			put_page(page);
			read_pages(ractl, &page_pool, true);
			continue;
		}
		if (i == nr_to_read - lookahead_size)
			SetPageReadahead(page);
		ractl->_nr_pages++;
	}
	read_pages(ractl, &page_pool, false);
	current->flags = (current->flags & ~PF_MEMALLOC_NOFS) | saved;
}

void do_page_cache_ra(struct readahead_control *ractl, unsigned long nr_to_read, unsigned long lookahead_size)
{
	struct inode *inode = ractl->mapping->host;
	unsigned long index = ractl->_index;
	loff_t isize = i_size_read(inode);
	if (isize == 0)
		return;
	unsigned long end_index = (unsigned long)((isize - 1) >> PAGE_SHIFT);
	if (index > end_index)
		return;
	// A window crossing the end of the file is cut at its last page.
	if (nr_to_read > end_index - index)
		nr_to_read = end_index - index + 1;
	page_cache_ra_unbounded(ractl, nr_to_read, lookahead_size);
}

void force_page_cache_ra(struct readahead_control *ractl, struct file_ra_state *ra, unsigned long nr_to_read)
{
	struct address_space *mapping = ractl->mapping;
	struct backing_dev_info *bdi = inode_to_bdi(mapping->host);
	if (!mapping->a_ops || (!mapping->a_ops->readpage && !mapping->a_ops->readpages && !mapping->a_ops->readahead))
		return;
	unsigned long max_pages = bdi->io_pages > ra->ra_pages ? bdi->io_pages : ra->ra_pages;
	if (nr_to_read > max_pages)
		nr_to_read = max_pages;
	while (nr_to_read) {
		unsigned long this_chunk = nr_to_read < FORCE_RA_CHUNK ? nr_to_read : FORCE_RA_CHUNK;
		unsigned long index = ractl->_index;
		do_page_cache_ra(ractl, this_chunk, 0);
		ractl->_index = index + this_chunk;
		nr_to_read -= this_chunk;
	}
}

void page_cache_sync_ra(struct readahead_control *ractl, struct file_ra_state *ra, unsigned long req_count)
{
	bool do_forced_ra = ractl->file && (ractl->file->f_mode & FM_RANDOM);
	// Without a window the page asked for is still read here.
	if (!ra->ra_pages) {
		if (!ractl->file)
			return;
		req_count = 1;
		do_forced_ra = true;
	}
	if (do_forced_ra) {
		force_page_cache_ra(ractl, ra, req_count);
		return;
	}
	ondemand_readahead(ractl, ra, false, req_count);
}

void page_cache_async_ra(struct readahead_control *ractl, struct file_ra_state *ra, struct page *page,
			 unsigned long req_count)
{
	if (!ra->ra_pages)
		return;
	// Under writeback the mark means reclaim's, not ours.
	if (PageWriteback(page))
		return;
	ClearPageReadahead(page);
	if (inode_read_congested(ractl->mapping->host))
		return;
	ondemand_readahead(ractl, ra, true, req_count);
}

} // extern "C"
