// A disk's completions feed the random generator's pool when its queue
// asks for it ("add_random"): the disk's timing state, made with the disk,
// records each completion and credits what its deltas are worth while
// the generator is not ready.
#include "mq_fixture.h"
#include "../drivers/char/rng_fixture.h"

#include <ovrin/err.h>
#include <ovrin/jiffies.h>
#include <ovrin/random.h>

using namespace mqtest;

namespace {

// One read of a page, ended before the call returns (inline completion):
// how often it ended.
int read_page(struct memdisk *md, struct page *page)
{
	struct ending e = {};
	struct bio *bio = sector_bio(md, REQ_OP_READ, 0, 8, page, &e);
	submit_bio(bio);
	settle();
	bio_put(bio);
	return e.calls;
}

} // namespace

OVTEST(disk_randomness, completions_feed_the_pool_when_the_queue_asks)
{
	empty_rng rng;
	one_page pg;
	struct memdisk *md = disk({.name = "rnd", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct timer_rand_state *state = md->disk->random;
	ASSERT_TRUE(state != nullptr);
	EXPECT_EQ(state->last_time, 0xfffedb08UL);

	// Without the queue's flag the disk's timings stay out.
	blk_queue_flag_clear(QUEUE_FLAG_ADD_RANDOM, md->disk->queue);
	EXPECT_EQ(read_page(md, pg.page), 1);
	EXPECT_EQ(state->last_time, 0xfffedb08UL);
	EXPECT_EQ(input_pool.init_bits, 0u);

	// With it, a completion 100 ticks after the last one: recorded and
	// credited fls(100 / 2) = 6 bits.
	blk_queue_flag_set(QUEUE_FLAG_ADD_RANDOM, md->disk->queue);
	state->last_time = jiffies - 100;
	EXPECT_EQ(read_page(md, pg.page), 1);
	EXPECT_EQ(state->last_time, jiffies);
	EXPECT_EQ(state->last_delta, 100);
	EXPECT_EQ(input_pool.init_bits, 6u);

	// A disk without the state (its allocation failed) and no disk at
	// all contribute nothing.
	md->disk->random = nullptr;
	state->last_time = jiffies - 100;
	EXPECT_EQ(read_page(md, pg.page), 1);
	add_disk_randomness(nullptr);
	EXPECT_EQ(input_pool.init_bits, 6u);
	md->disk->random = state;
	memdisk_destroy(md);
}
