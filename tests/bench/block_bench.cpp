// Block layer benchmarks: a bio from a set and back (one vector, inline;
// 64, from the vector caches), a 4 KiB read through submit_bio_wait on a
// memdisk beside the copy of 4 KiB that the disk does for it, the same
// read from submit_bio to its end through the BLOCK softirq and with
// direct completion, 32 plugged contiguous writes merged into one
// request, a tag taken and given back, a PREFLUSH and FUA write as its
// three steps, and a 1 GiB discard cut into 1 MiB bios.
#include "bench.h"

#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/genhd.h>
#include <ovrin/gfp.h>
#include <ovrin/interrupt.h>
#include <ovrin/printk.h>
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
		bio->bi_disk = md->disk;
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

namespace {

unsigned bench_ended;
void bench_end_io(struct bio *)
{
	bench_ended++;
}

struct bio *bench_bio(struct memdisk *md, unsigned op, sector_t sector, struct page *page)
{
	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	bio->bi_disk = md->disk;
	bio->bi_opf = op;
	bio->bi_iter.bi_sector = sector;
	bio_add_page(bio, page, PAGE_SIZE, 0);
	bio->bi_end_io = bench_end_io;
	return bio;
}

// submit_bio to bi_end_io; the softirq runs when bottom halves come back
// on, as at the end of the driver's interrupt.
void read_4k(const char *name, bool two_queues)
{
	constexpr unsigned rounds = 200;
	struct memdisk_config cfg = {
		.name = "memdisk0", .capacity = 64, .completion = MEMDISK_COMPLETE_SOFTIRQ, .read_queue = two_queues};
	struct memdisk *md = memdisk_create(&cfg);
	struct page *page = alloc_page(GFP_KERNEL);
	bench_ended = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		struct bio *bio = bench_bio(md, REQ_OP_READ, 8, page);
		local_bh_disable();
		submit_bio(bio);
		local_bh_enable();
		bio_put(bio);
	}
	ovbench_stop(name, rounds, "read");
	if (bench_ended != rounds)
		pr_err("%s: %u of %u reads ended\n", name, bench_ended, rounds);
	__free_page(page);
	memdisk_destroy(md);
}

} // namespace

OVTEST(bench, mq_4k_read)
{
	read_4k("block.mq_4k_read_softirq", false);
	read_4k("block.mq_4k_read_direct", true);
}

OVTEST(bench, plugged_writes_merged)
{
	constexpr unsigned rounds = 20, per = 32;
	struct memdisk_config cfg = {.name = "memdisk0", .capacity = 512, .max_sectors = 1024};
	struct memdisk *md = memdisk_create(&cfg);
	struct page *page = alloc_page(GFP_KERNEL);
	struct bio *bios[per];
	bench_ended = 0;
	md->nr_ops = 0;
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++) {
		struct blk_plug plug;
		blk_start_plug(&plug);
		for (unsigned i = 0; i < per; i++) {
			bios[i] = bench_bio(md, REQ_OP_WRITE, sector_t(8 * i), page);
			submit_bio(bios[i]);
		}
		blk_finish_plug(&plug);
		for (unsigned i = 0; i < per; i++)
			bio_put(bios[i]);
	}
	ovbench_stop("block.plugged_write_merged", rounds * per, "bio");
	if (bench_ended != rounds * per || md->nr_ops != rounds)
		pr_err("plugged writes: %u ended, %u requests\n", bench_ended, md->nr_ops);
	__free_page(page);
	memdisk_destroy(md);
}

namespace {
blk_status_t bench_queue_rq(struct blk_mq_hw_ctx *, const struct blk_mq_queue_data *)
{
	return BLK_STATUS_OK;
}
constexpr struct blk_mq_ops bench_ops = {.queue_rq = bench_queue_rq};
} // namespace

OVTEST(bench, tag_get_put)
{
	constexpr unsigned rounds = 1000;
	memdisk_block_init();
	struct blk_mq_tag_set set = {};
	set.ops = &bench_ops;
	set.nr_hw_queues = 1;
	set.queue_depth = 64;
	set.numa_node = -1;
	ASSERT_EQ(blk_mq_alloc_tag_set(&set), 0);
	struct request_queue *q = blk_alloc_queue(-1);
	q->tag_set = &set;
	struct blk_mq_hw_ctx hctx = {};
	hctx.tags = set.tags[0];
	hctx.queue = q;
	struct blk_mq_ctx ctx = {};
	struct blk_mq_alloc_data data = {
		.q = q, .flags = 0, .shallow_depth = 0, .cmd_flags = 0, .ctx = &ctx, .hctx = &hctx};
	blk_mq_put_tag(hctx.tags, &ctx, blk_mq_get_tag(&data));
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		unsigned tag = blk_mq_get_tag(&data);
		blk_mq_put_tag(hctx.tags, &ctx, tag);
	}
	ovbench_stop("block.tag_get_put", rounds, "pair");
	blk_cleanup_queue(q);
	blk_mq_free_tag_set(&set);
}

namespace {

bool flush_bench_done;
void flush_bench_end_io(struct bio *)
{
	flush_bench_done = true;
}

} // namespace

// A durable 4 KiB write on a write-cached device without FUA: a flush,
// the write, a flush, each step through the requeue list.
OVTEST(bench, flush_preflush_fua_4k_write)
{
	constexpr unsigned rounds = 100;
	struct memdisk_config cfg = {.name = "memdisk0", .capacity = 64, .write_cache = true};
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct page *page = alloc_page(GFP_KERNEL);
	unsigned failed = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		struct bio *bio = bio_alloc(GFP_NOIO, 1);
		bio->bi_disk = md->disk;
		bio->bi_opf = REQ_OP_WRITE | REQ_PREFLUSH | REQ_FUA;
		bio->bi_iter.bi_sector = 8;
		bio->bi_end_io = flush_bench_end_io;
		bio_add_page(bio, page, PAGE_SIZE, 0);
		flush_bench_done = false;
		submit_bio(bio);
		for (unsigned spin = 0; spin < 16 && !flush_bench_done; spin++)
			schedule();
		failed += !flush_bench_done;
		bio_put(bio);
	}
	ovbench_stop("block.flush_preflush_fua_4k_write", rounds, "write");
	if (failed || md->nr_ops != 3 * rounds)
		pr_err("flush bench: %u writes did not end, %u operations\n", failed, md->nr_ops);
	__free_page(page);
	memdisk_destroy(md);
}

// A 1 GiB discard on a device that takes 1 MiB at a time: built, cut to
// the limit and handed to the driver, per bio.
OVTEST(bench, discard_1g)
{
	struct memdisk_config cfg = {
		.name = "memdisk0", .capacity = 2097152 + 2048, .store_sectors = 64, .discard = true};
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	md->disk->queue->limits.max_discard_sectors = 2048;
	struct block_device *bdev =
		blkdev_get_by_dev(MKDEV(md->disk->major, md->disk->first_minor), FMODE_READ | FMODE_WRITE, nullptr);
	ASSERT_TRUE(!IS_ERR(bdev));
	struct bio *bio = nullptr;
	flush_bench_done = false;
	ovbench_start();
	int ret = __blkdev_issue_discard(bdev, 2048, 2097152, GFP_KERNEL, 0, &bio);
	if (!ret && bio) {
		bio->bi_end_io = flush_bench_end_io;
		submit_bio(bio);
		for (unsigned spin = 0; spin < 16 && !flush_bench_done; spin++)
			schedule();
	}
	ovbench_stop("block.discard_1g_per_bio", md->nr_ops ? md->nr_ops : 1, "bio");
	if (ret || !flush_bench_done || md->nr_ops != 1024)
		pr_err("discard bench: %d, %u operations\n", ret, md->nr_ops);
	if (bio)
		bio_put(bio);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	memdisk_destroy(md);
}
