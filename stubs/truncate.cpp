// Stand-in for truncation and invalidation until they are built: the
// direct-I/O paths' invalidation of a byte range drops the clean,
// unmapped, unlocked pages of the range and reports -EBUSY for any other
// page (so that a direct write falls back to buffered writing); the final
// truncation of an evicted inode deletes every cached page of its mapping
// (shadow entries stay, as no file page is reclaimed yet); a size change
// drops the pages wholly past the new end and zeroes the rest of the page
// it falls in (mapped pages are not unmapped first).
#include <asm/cacheflush.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/string.h>
#include <ovrin/fs.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/truncate.h>
#include <ovrin/writeback.h>

namespace {

// Deletes every cached page of the mapping from index start on (shadow
// entries are left).
void delete_pages_from(struct address_space *mapping, unsigned long start)
{
	struct page *pages[16];
	unsigned long indices[16];
	for (;;) {
		unsigned int n = find_get_entries(mapping, start, 16, pages, indices);
		if (!n)
			return;
		for (unsigned int i = 0; i < n; i++) {
			start = indices[i] + 1;
			struct page *page = pages[i];
			if (xa_is_value(page))
				continue;
			lock_page(page);
			if (page->mapping == mapping) {
				// Truncated data is never written: its dirty state
				// goes with it.
				if (PageDirty(page))
					__cancel_dirty_page(page);
				delete_from_page_cache(page);
			}
			unlock_page(page);
			put_page(page);
		}
	}
}

} // namespace

extern "C" {

int invalidate_inode_pages2_range(struct address_space *mapping, unsigned long start, unsigned long end)
{
	int ret = 0;
	for (unsigned long index = start; index <= end; index++) {
		struct page *page = find_get_entry(mapping, index);
		if (!page || xa_is_value(page))
			goto next;
		if (!trylock_page(page)) {
			ret = -EBUSY;
		} else {
			if (page->mapping == mapping) {
				if (PageDirty(page) || PageWriteback(page) || page_mapped(page))
					ret = -EBUSY;
				else
					delete_from_page_cache(page);
			}
			unlock_page(page);
		}
		put_page(page);
	next:
		if (index == end)
			break;
	}
	return ret;
}

unsigned long invalidate_mapping_pages(struct address_space *mapping, unsigned long start, unsigned long end)
{
	unsigned long count = 0;
	for (unsigned long index = start; index <= end; index++) {
		struct page *page = find_get_entry(mapping, index);
		if (page && !xa_is_value(page)) {
			if (trylock_page(page)) {
				if (page->mapping == mapping && !PageDirty(page) && !PageWriteback(page) &&
				    !page_mapped(page)) {
					delete_from_page_cache(page);
					count++;
				}
				unlock_page(page);
			}
			put_page(page);
		}
		if (index == end)
			break;
	}
	return count;
}

void truncate_inode_pages_final(struct address_space *mapping)
{
	delete_pages_from(mapping, 0);
}

void truncate_setsize(struct inode *inode, loff_t newsize)
{
	struct address_space *mapping = inode->i_mapping;
	i_size_write(inode, newsize);
	unsigned int offset = unsigned(newsize & (PAGE_SIZE - 1));
	unsigned long start = (unsigned long)(newsize >> PAGE_SHIFT);
	if (offset) {
		struct page *page = find_lock_page(mapping, start);
		if (page) {
			void *kaddr = kmap(page);
			memset(static_cast<char *>(kaddr) + offset, 0, PAGE_SIZE - offset);
			kunmap(page);
			flush_dcache_page(page);
			unlock_page(page);
			put_page(page);
		}
		start++;
	}
	delete_pages_from(mapping, start);
}

} // extern "C"
