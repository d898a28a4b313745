// What the multi-queue tests share: bios of pages on a memdisk that
// record the order they ended in, the disk's first hardware context, and
// letting the block work queue's items and timers run.
#pragma once

#include "block_fixture.h"
#include "../kernel/time/pass_time.h"

#include <ovrin/blk-mq.h>
#include <ovrin/sched.h>

#include "../../../block/blk.h"

namespace mqtest {

using namespace blocktest;

// Bios end here: how often, with what, and in which order overall.
struct ending {
	int calls;
	blk_status_t status;
	int order;
};

inline int end_seq;

inline void record_ending(struct bio *bio)
{
	auto *e = static_cast<struct ending *>(bio->bi_private);
	e->calls++;
	e->status = bio->bi_status;
	e->order = ++end_seq;
}

// A bio of n sectors from the start of page (n at most 8).
inline struct bio *sector_bio(struct memdisk *md, unsigned op, sector_t sector, unsigned n, struct page *page,
			      struct ending *e)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);
	bio->bi_disk = md->disk;
	bio->bi_opf = op;
	bio->bi_iter.bi_sector = sector;
	if (n)
		bio_add_page(bio, page, n * 512, 0);
	bio->bi_private = e;
	bio->bi_end_io = record_ending;
	return bio;
}

struct one_page {
	struct page *page = alloc_page(GFP_KERNEL);
	~one_page() { __free_page(page); }
	one_page() = default;
	one_page(const one_page &) = delete;
	one_page &operator=(const one_page &) = delete;
};

inline struct blk_mq_hw_ctx *hctx0(struct memdisk *md)
{
	return md->disk->queue->queue_hw_ctx[0];
}

// The block work queue's items run (the tests run on the idle task,
// which never sleeps).
inline void settle()
{
	for (int i = 0; i < 4; i++)
		schedule();
}

inline unsigned list_count(struct list_head *head)
{
	unsigned n = 0;
	for (struct list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

// No request holds a tag and no user the queue: a freeze finds it
// drained at once.
inline bool drained(struct request_queue *q)
{
	bool idle = true;
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i) {
		if (hctx->tags && sbitmap_weight(&hctx->tags->bitmap_tags->sb))
			idle = false;
	}
	blk_freeze_queue_start(q);
	idle = idle && percpu_ref_is_zero(&q->q_usage_counter);
	blk_mq_unfreeze_queue(q);
	return idle;
}

} // namespace mqtest
