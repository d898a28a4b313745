// Block layer benchmarks: a bio from a set and back (one vector, inline;
// 64, from the vector caches), and a 4 KiB read through submit_bio_wait on
// a memdisk beside the copy of 4 KiB that the disk does for it.
#include "bench.h"

#include <ovrin/bio.h>
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>
#include <tests/fixtures/block/memdisk.h>

namespace {

void bio_pair(const char *name, unsigned nr)
{
	constexpr unsigned rounds = 1000;
	memdisk_block_init();
	// Warm: the pools and caches have their objects.
	bio_put(bio_alloc_bioset(GFP_NOIO, nr, &fs_bio_set));
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		struct bio *bio = bio_alloc_bioset(GFP_NOIO, nr, &fs_bio_set);
		ovbench_keep(bio);
		bio_put(bio);
	}
	ovbench_stop(name, rounds, "pair");
}

} // namespace

OVTEST(bench, bio_alloc_put)
{
	bio_pair("block.bio_alloc_put_1", 1);
	bio_pair("block.bio_alloc_put_64", 64);
}

OVTEST(bench, submit_bio_wait_4k_read)
{
	constexpr unsigned rounds = 200;
	struct memdisk_config cfg = {.name = "memdisk0", .capacity = 64};
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct page *page = alloc_page(GFP_KERNEL);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		struct bio *bio = bio_alloc(GFP_NOIO, 1);
		bio->bi_disk = &md->disk;
		bio->bi_opf = REQ_OP_READ;
		bio->bi_iter.bi_sector = 8;
		bio_add_page(bio, page, PAGE_SIZE, 0);
		ovbench_keep(submit_bio_wait(bio));
		bio_put(bio);
	}
	ovbench_stop("block.submit_bio_wait_4k_read", rounds, "read");
	void *to = page_address(page);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		memcpy(to, memdisk_sector(md, 8), PAGE_SIZE);
		ovbench_keep(to);
	}
	ovbench_stop("block.copy_4k", rounds, "copy");
	__free_page(page);
	memdisk_destroy(md);
}
