// Random reads and writes of random sizes and offsets, in plugged
// batches from two threads, over memdisk set-ups (one or two hardware queues, shallow and
// deep tag maps, small and large requests, a virtual boundary, driver
// answers of RESOURCE, DEV_RESOURCE and IOERR, completions inline,
// deferred, through the softirq and on a timer, with and without the
// tests' FIFO scheduler), checked against a
// shadow copy: what is read matches, every bio ends exactly once, and
// no tag or queue usage is left behind.
#include "fifo_elevator.h"
#include "mq_fixture.h"
#include "../kernel/actors.h"

#include <ovrin/err.h>
#include <ovrin/slab.h>

using namespace mqtest;

namespace {

constexpr unsigned CAPACITY = 256; // sectors
constexpr unsigned BATCH = 12;

u32 seed;
unsigned next_rand(unsigned n)
{
	seed = seed * 1103515245U + 12345U;
	return (seed >> 8) % n;
}

// Every 7th call answers with the injected status (a retry then passes).
blk_status_t inject_status;
unsigned inject_calls;
blk_status_t inject(struct memdisk *, struct request *, bool)
{
	if (inject_status != BLK_STATUS_OK && ++inject_calls % 7 == 0)
		return inject_status;
	return BLK_STATUS_OK;
}

struct io {
	struct bio *bio;
	struct ending e;
	struct page *pages; // order 2: up to 16 sectors at an offset
	bool write;
	sector_t sector;
	unsigned sectors;
	unsigned offset; // into the buffer
};

// This batch's I/O, the first half submitted by one thread, the rest by
// another, each under its own plug.
struct io ios[BATCH];
unsigned nr_ios;

template <unsigned half>
void submit_half()
{
	struct blk_plug plug;
	blk_start_plug(&plug);
	for (unsigned i = half; i < nr_ios; i += 2)
		submit_bio(ios[i].bio);
	blk_finish_plug(&plug);
}

void make_io(struct memdisk *md, struct io *io, u8 pattern)
{
	io->e = {};
	u8 *buf = static_cast<u8 *>(page_address(io->pages));
	if (io->write) {
		for (unsigned i = 0; i < io->sectors * 512; i++)
			buf[io->offset + i] = u8(pattern + i * 31 + (i >> 9));
	} else {
		memset(buf, 0xee, 4 * PAGE_SIZE);
	}
	struct bio *bio = bio_alloc(GFP_KERNEL, 4);
	bio->bi_disk = md->disk;
	bio->bi_opf = io->write ? REQ_OP_WRITE : REQ_OP_READ;
	bio->bi_iter.bi_sector = io->sector;
	unsigned left = io->sectors * 512, at = io->offset;
	while (left) {
		unsigned in_page = PAGE_SIZE - at % PAGE_SIZE;
		unsigned len = left < in_page ? left : in_page;
		bio_add_page(bio, io->pages + at / PAGE_SIZE, len, at % PAGE_SIZE);
		at += len;
		left -= len;
	}
	bio->bi_private = &io->e;
	bio->bi_end_io = record_ending;
	io->bio = bio;
}

} // namespace

OVTEST(blk_mq_soak, shadowed_random_io)
{
	struct row {
		const char *what;
		bool read_queue;
		unsigned depth, max_sectors;
		unsigned long virt_boundary;
		blk_status_t inject;
		enum memdisk_completion completion;
		bool sched; // through the tests' FIFO scheduler
	};
	static constexpr row rows[] = {
		{"one queue, deep", false, 64, 1024, 0, BLK_STATUS_OK, MEMDISK_COMPLETE_INLINE},
		{"two queues, shallow, small", true, 2, 8, 0, BLK_STATUS_OK, MEMDISK_COMPLETE_SOFTIRQ},
		{"virtual boundary, resource", false, 64, 1024, 4095, BLK_STATUS_RESOURCE, MEMDISK_COMPLETE_DEFERRED},
		{"dev resource, two queues", true, 2, 1024, 0, BLK_STATUS_DEV_RESOURCE, MEMDISK_COMPLETE_SOFTIRQ},
		{"errors, small", false, 64, 8, 0, BLK_STATUS_IOERR, MEMDISK_COMPLETE_TIMER},
		{"scheduler, one queue", false, 64, 1024, 0, BLK_STATUS_OK, MEMDISK_COMPLETE_INLINE, true},
		{"scheduler, two queues, resource", true, 2, 8, 0, BLK_STATUS_RESOURCE, MEMDISK_COMPLETE_DEFERRED,
		 true},
	};
	fifo_elv::registered fifo("fifo");
	auto *shadow = static_cast<u8 *>(kzalloc(CAPACITY * 512, GFP_KERNEL));
	ASSERT_TRUE(shadow != nullptr);
	actors::scene s;
	for (auto &io : ios)
		io.pages = alloc_pages(GFP_KERNEL, 2);
	for (const row &r : rows) {
		seed = 12345;
		inject_status = r.inject;
		inject_calls = 0;
		struct memdisk *md = disk({.name = "soak",
					   .capacity = CAPACITY,
					   .completion = r.completion,
					   .read_queue = r.read_queue,
					   .queue_depth = r.depth,
					   .max_sectors = r.max_sectors,
					   .virt_boundary = r.virt_boundary,
					   .on_queue_rq = inject});
		ASSERT_TRUE(!IS_ERR(md));
		if (r.sched)
			ASSERT_EQ(elevator_switch(md->disk->queue, &fifo.type), 0);
		memset(shadow, 0, CAPACITY * 512);
		unsigned failures = 0, checked = 0;
		for (unsigned batch = 0; batch < 24; batch++) {
			// Disjoint ranges within a batch: their order does not
			// matter.
			u8 busy[CAPACITY] = {};
			unsigned n = 0;
			for (unsigned tries = 0; tries < 40 && n < BATCH; tries++) {
				struct io *io = &ios[n];
				io->sectors = 1 + next_rand(16);
				io->sector = next_rand(CAPACITY - io->sectors + 1);
				io->write = next_rand(2);
				// At a virtual boundary only whole aligned pages pass
				// unsplit; elsewhere any sector offset.
				io->offset = 512 * next_rand(8);
				bool clash = false;
				for (unsigned s = 0; s < io->sectors; s++)
					clash |= busy[io->sector + s];
				if (clash)
					continue;
				for (unsigned s = 0; s < io->sectors; s++)
					busy[io->sector + s] = 1;
				make_io(md, io, u8(batch * 16 + n));
				n++;
			}
			nr_ios = n;
			s.post(s.A, submit_half<0>);
			s.post(s.C, submit_half<1>);
			for (unsigned spin = 0; spin < 40; spin++) {
				settle();
				bool all = !s.A.busy() && !s.C.busy();
				for (unsigned i = 0; i < n; i++)
					all &= ios[i].e.calls != 0;
				if (all)
					break;
				memdisk_complete_deferred(md);
				time_test::pass_jiffies(1);
				settle();
			}
			for (unsigned i = 0; i < n; i++) {
				struct io *io = &ios[i];
				EXPECT_EQ(io->e.calls, 1);
				u8 *buf = static_cast<u8 *>(page_address(io->pages)) + io->offset;
				u8 *at = shadow + io->sector * 512;
				if (io->e.status != BLK_STATUS_OK) {
					failures++;
					EXPECT_EQ(io->e.status, BLK_STATUS_IOERR);
					// A failed write split in pieces may have landed in
					// part: each sector is old or new, never anything else.
					for (unsigned sec = 0; io->write && sec < io->sectors; sec++) {
						u8 *now = static_cast<u8 *>(memdisk_sector(md, io->sector + sec));
						if (memcmp(now, at + sec * 512, 512) &&
						    memcmp(now, buf + sec * 512, 512))
							ovtest_fail(t, __FILE__, __LINE__, r.what,
								    "a failed write left garbage");
						memcpy(at + sec * 512, now, 512);
					}
				} else if (io->write) {
					memcpy(at, buf, io->sectors * 512);
				} else {
					checked++;
					if (memcmp(at, buf, io->sectors * 512))
						ovtest_fail(t, __FILE__, __LINE__, r.what,
							    "a read differs from the shadow");
				}
				bio_put(io->bio);
			}
		}
		if (memcmp(shadow, memdisk_sector(md, 0), CAPACITY * 512))
			ovtest_fail(t, __FILE__, __LINE__, r.what, "the store differs from the shadow");
		EXPECT_GT(checked, 20u);
		EXPECT_EQ(failures > 0, r.inject == BLK_STATUS_IOERR);
		if (!drained(md->disk->queue))
			ovtest_fail(t, __FILE__, __LINE__, r.what, "tags or usage left");
		memdisk_destroy(md);
	}
	for (auto &io : ios)
		__free_pages(io.pages, 2);
	kfree(shadow);
}
