// Request statistics and the QoS chain: a sample added to an active
// two-bucket callback, and a 4 KiB read through submit_bio_wait on a
// memdisk with no QoS policy and with writeback throttling on (the
// difference is what the chain's hooks and the statistics cost a read).
#include "bench.h"

#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blk-rq-qos.h>
#include <ovrin/blk-stat.h>
#include <ovrin/blk-wbt.h>
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/genhd.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <tests/fixtures/block/memdisk.h>

namespace {

int read_or_write(const struct request *rq)
{
	return int(req_op(rq) & 1);
}

void no_window(struct blk_stat_callback *)
{
}

void read_4k(struct memdisk *md, const char *name)
{
	constexpr unsigned rounds = 200;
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
	ovbench_stop(name, rounds, "read");
	__free_page(page);
}

} // namespace

OVTEST(bench, blk_stat_add)
{
	constexpr unsigned rounds = 1000;
	struct memdisk_config cfg = {.name = "memdisk0", .capacity = 64};
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	rq_qos_exit(q);
	struct blk_stat_callback *cb = blk_stat_alloc_callback(no_window, read_or_write, 2, nullptr);
	ASSERT_TRUE(cb != nullptr);
	blk_stat_add_callback(q, cb);
	blk_stat_activate_nsecs(cb, 1000ULL * 1000 * 1000);
	struct request rq = {};
	rq.q = q;
	rq.cmd_flags = REQ_OP_READ;
	rq.io_start_time_ns = 1000;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		blk_stat_add(&rq, 5000 + i);
	ovbench_stop("block.blk_stat_add", rounds, "sample");
	blk_stat_remove_callback(q, cb);
	blk_stat_free_callback(cb);
	memdisk_destroy(md);
}

OVTEST(bench, qos_chain_4k_read)
{
	struct memdisk_config cfg = {.name = "memdisk0", .capacity = 64};
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	rq_qos_exit(q);
	read_4k(md, "block.qos_none_4k_read");
	ASSERT_EQ(wbt_init(q), 0);
	read_4k(md, "block.qos_wbt_4k_read");
	memdisk_destroy(md);
}
