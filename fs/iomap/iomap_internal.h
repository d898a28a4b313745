// What the extent-mapping library's files share: the page record's
// helpers, the device of a mapping's bios and the buffer-head page steps
// a mapping that asks for buffer heads goes through.
#pragma once

#include <ovrin/bio.h>
#include <ovrin/blkdev.h>
#include <ovrin/iomap.h>
#include <ovrin/fs.h>
#include <ovrin/mm.h>

inline struct iomap_page *to_iomap_page(struct page *page)
{
	return PagePrivate(page) ? reinterpret_cast<struct iomap_page *>(page_private(page)) : nullptr;
}

inline void iomap_bio_set_dev(struct bio *bio, struct block_device *bdev)
{
	bio->bi_disk = bdev ? bdev->bd_disk : nullptr;
	bio->bi_partno = bdev ? bdev->bd_partno : 0;
}

__BEGIN_DECLS
// The record of a page of several blocks (none for a page of one block).
struct iomap_page *iomap_page_create(struct inode *inode, struct page *page);
void iomap_page_release(struct page *page);
void iomap_set_range_uptodate(struct page *page, unsigned off, unsigned len);
__END_DECLS

inline unsigned blocks_per_page_of(const struct inode *inode)
{
	return PAGE_SIZE >> inode->i_blkbits;
}
