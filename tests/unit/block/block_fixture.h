// What the block layer's tests share: the layer set up on first use, a
// completion recorder, pages to carry data and bios built on a memdisk.
#pragma once

#include "ovtest.h"

#include <ovrin/bio.h>
#include <ovrin/blkdev.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>
#include <tests/fixtures/block/memdisk.h>

namespace blocktest {

// What a bio's end told: how often it ran and the status it saw.
struct ended {
	int calls;
	blk_status_t status;
};

inline void record_end(struct bio *bio)
{
	auto *e = static_cast<struct ended *>(bio->bi_private);
	e->calls++;
	e->status = bio->bi_status;
}

// A bio of the op on the disk (partition partno) at sector with the pages
// (one vector each, whole), ending into e.
inline struct bio *make_bio(struct memdisk *md, unsigned op, sector_t sector, struct page **pages = nullptr,
			    unsigned nr = 0, struct ended *e = nullptr, u8 partno = 0)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, nr);
	bio->bi_disk = md->disk;
	bio->bi_partno = partno;
	bio->bi_opf = op;
	bio->bi_iter.bi_sector = sector;
	for (unsigned i = 0; i < nr; i++)
		bio_add_page(bio, pages[i], PAGE_SIZE, 0);
	if (e) {
		bio->bi_private = e;
		bio->bi_end_io = record_end;
	}
	return bio;
}

// A bio with no data of op and size bytes (discard, write-zeroes).
inline struct bio *make_sized_bio(struct memdisk *md, unsigned op, sector_t sector, unsigned bytes, struct ended *e)
{
	struct bio *bio = make_bio(md, op, sector, nullptr, 0, e);
	bio->bi_iter.bi_size = bytes;
	return bio;
}

inline struct memdisk *disk(struct memdisk_config cfg)
{
	if (!cfg.capacity)
		cfg.capacity = 128;
	return memdisk_create(&cfg);
}

inline void fill(struct page *page, u8 seed)
{
	u8 *p = static_cast<u8 *>(page_address(page));
	for (unsigned i = 0; i < PAGE_SIZE; i++)
		p[i] = u8(seed + i * 13);
}

} // namespace blocktest
