// SEEK_HOLE and SEEK_DATA from extent mappings.  Inside an unwritten
// extent the blocks read as zeroes, so there only what the page cache holds
// counts as data.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/iomap.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/pagevec.h>
#include <uapi/ovrin/fcntl.h>

namespace {

// Whether the page holds what whence looks for at or after *lastoff,
// moving *lastoff to where it found it or past the page.
bool page_seek_hole_data(struct inode *inode, struct page *page, loff_t *lastoff, int whence)
{
	const struct address_space_operations *ops = inode->i_mapping->a_ops;
	unsigned bsize = 1U << inode->i_blkbits;
	loff_t poff = page_offset(page);

	if (WARN_ON_ONCE(*lastoff >= poff + loff_t(PAGE_SIZE)))
		return false;

	// A gap in the cache before this page is a hole.
	if (*lastoff < poff) {
		if (whence == SEEK_HOLE)
			return true;
		*lastoff = poff;
	}

	if (bsize == PAGE_SIZE || !ops->is_partially_uptodate)
		return PageUptodate(page) == (whence == SEEK_DATA);

	lock_page(page);
	bool found = false;
	if (unlikely(page->mapping != inode->i_mapping))
		goto out;
	for (unsigned off = 0; off < PAGE_SIZE; off += bsize) {
		if (poff + loff_t(off) + loff_t(bsize) <= *lastoff)
			continue;
		if (!!ops->is_partially_uptodate(page, off, bsize) == (whence == SEEK_DATA)) {
			found = true;
			break;
		}
		*lastoff = poff + loff_t(off) + loff_t(bsize);
	}
out:
	unlock_page(page);
	return found;
}

// The first hole or data (whence) of [offset, offset + length) as the page
// cache sees it, or -ENOENT.
loff_t page_cache_seek_hole_data(struct inode *inode, loff_t offset, loff_t length, int whence)
{
	if (length <= 0)
		return -ENOENT;
	unsigned long index = static_cast<unsigned long>(offset >> PAGE_SHIFT);
	unsigned long end = static_cast<unsigned long>((offset + length + loff_t(PAGE_SIZE) - 1) >> PAGE_SHIFT);
	loff_t lastoff = offset;
	struct pagevec pvec;
	pagevec_init(&pvec);

	do {
		unsigned nr = pagevec_lookup_range(&pvec, inode->i_mapping, &index, end - 1);
		if (nr == 0)
			break;
		for (unsigned i = 0; i < nr; i++) {
			struct page *page = pvec.pages[i];
			if (page_seek_hole_data(inode, page, &lastoff, whence))
				goto check_range;
			lastoff = page_offset(page) + loff_t(PAGE_SIZE);
		}
		pagevec_release(&pvec);
	} while (index < end);

	// No page after the last one: that is a hole.
	if (whence != SEEK_HOLE)
		goto not_found;

check_range:
	if (lastoff < offset + length)
		goto out;
not_found:
	lastoff = -ENOENT;
out:
	pagevec_release(&pvec);
	return lastoff;
}

loff_t iomap_seek_hole_actor(struct inode *inode, loff_t offset, loff_t length, void *data, struct iomap *iomap,
			     struct iomap *)
{
	switch (iomap->type) {
	case IOMAP_TYPE_UNWRITTEN:
		offset = page_cache_seek_hole_data(inode, offset, length, SEEK_HOLE);
		if (offset < 0)
			return length;
		[[fallthrough]];
	case IOMAP_TYPE_HOLE:
		*static_cast<loff_t *>(data) = offset;
		return 0;
	default:
		return length;
	}
}

loff_t iomap_seek_data_actor(struct inode *inode, loff_t offset, loff_t length, void *data, struct iomap *iomap,
			     struct iomap *)
{
	switch (iomap->type) {
	case IOMAP_TYPE_HOLE:
		return length;
	case IOMAP_TYPE_UNWRITTEN:
		offset = page_cache_seek_hole_data(inode, offset, length, SEEK_DATA);
		if (offset < 0)
			return length;
		[[fallthrough]];
	default:
		*static_cast<loff_t *>(data) = offset;
		return 0;
	}
}

} // namespace

extern "C" loff_t iomap_seek_hole(struct inode *inode, loff_t offset, const struct iomap_ops *ops)
{
	loff_t size = i_size_read(inode);
	if (offset < 0 || offset >= size)
		return -ENXIO;

	while (offset < size) {
		loff_t ret =
			iomap_apply(inode, offset, size - offset, IOMAP_OP_REPORT, ops, &offset, iomap_seek_hole_actor);
		if (ret < 0)
			return ret;
		if (ret == 0)
			break;
		offset += ret;
	}
	return offset;
}

extern "C" loff_t iomap_seek_data(struct inode *inode, loff_t offset, const struct iomap_ops *ops)
{
	loff_t size = i_size_read(inode);
	if (offset < 0 || offset >= size)
		return -ENXIO;

	while (offset < size) {
		loff_t ret =
			iomap_apply(inode, offset, size - offset, IOMAP_OP_REPORT, ops, &offset, iomap_seek_data_actor);
		if (ret < 0)
			return ret;
		if (ret == 0)
			return offset;
		offset += ret;
	}
	// Nothing but holes up to the end of the file.
	return -ENXIO;
}
