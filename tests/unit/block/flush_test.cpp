// Durable writes on memdisk: the steps a PREFLUSH or FUA write becomes
// (flush before, the data with or without FUA, flush after) as the
// driver sees them, one flush serving several waiters, a flush held back
// while data is in flight (for a while), and a failing flush ending
// everything that waited for it.
#include "mq_fixture.h"

#include <ovrin/err.h>

using namespace mqtest;

namespace {

// Runs the block work queue until every ending has been seen (the
// requeue list carries each step), ending held requests when asked.
void run_until_ended(struct memdisk *md, struct ending *e, unsigned n, bool complete_held = false)
{
	for (int round = 0; round < 16; round++) {
		settle();
		if (complete_held)
			memdisk_complete_deferred(md);
		bool all = true;
		for (unsigned i = 0; i < n; i++)
			all = all && e[i].calls;
		if (all)
			return;
	}
}

struct bio *write_bio(struct memdisk *md, unsigned flags, unsigned bytes, struct page *page, struct ending *e)
{
	struct bio *bio = sector_bio(md, REQ_OP_WRITE | flags, 16, 0, page, e);
	if (bytes)
		bio_add_page(bio, page, bytes, 0);
	return bio;
}

// The log as text: F for a flush, W for a write, w for a write that kept
// FUA.
void log_text(struct memdisk *md, char *out)
{
	unsigned i = 0;
	for (; i < md->nr_ops && i < 15; i++) {
		const struct memdisk_op *op = &md->log[i];
		if (op->op == REQ_OP_FLUSH)
			out[i] = 'F';
		else if (op->op == REQ_OP_WRITE)
			out[i] = (op->flags & REQ_FUA) ? 'w' : 'W';
		else
			out[i] = '?';
	}
	out[i] = 0;
}

unsigned flushes_seen, fail_flushes_after;
blk_status_t fail_late_flushes(struct memdisk *, struct request *rq, bool)
{
	if (req_op(rq) == REQ_OP_FLUSH && ++flushes_seen > fail_flushes_after)
		return BLK_STATUS_IOERR;
	return BLK_STATUS_OK;
}

} // namespace

// What the driver sees for each kind of write on each kind of cache, in
// order, and that every write ends well.
OVTEST(blk_flush, steps_by_cache_and_flags)
{
	static const struct {
		bool wc, fua;
		unsigned flags, bytes;
		const char *log;
	} cases[] = {
		// PREFLUSH with data: FUA kept where the device has it.
		{true, true, REQ_PREFLUSH | REQ_FUA, 4096, "Fw"},
		{true, false, REQ_PREFLUSH | REQ_FUA, 4096, "FWF"},
		{true, false, REQ_PREFLUSH, 4096, "FW"},
		{true, false, REQ_FUA, 4096, "WF"},
		{true, true, REQ_FUA, 4096, "w"},
		// No write cache: nothing to flush, the data alone.
		{false, false, REQ_PREFLUSH | REQ_FUA, 4096, "W"},
		// Empty flushes.
		{true, false, REQ_PREFLUSH, 0, "F"},
		{false, false, REQ_PREFLUSH, 0, ""},
		// Less than a sector is no data step: the flush after alone.
		{true, false, REQ_FUA, 256, "F"},
	};
	one_page pg;
	for (const auto &c : cases) {
		struct memdisk *md = disk({.name = "fl", .capacity = 64, .write_cache = c.wc, .fua = c.fua});
		ASSERT_TRUE(!IS_ERR(md));
		struct ending e = {};
		struct bio *bio = write_bio(md, c.flags, c.bytes, pg.page, &e);
		submit_bio(bio);
		run_until_ended(md, &e, 1);
		char log[16];
		log_text(md, log);
		EXPECT_STREQ(log, c.log);
		EXPECT_EQ(e.calls, 1);
		EXPECT_EQ(e.status, BLK_STATUS_OK);
		bio_put(bio);
		EXPECT_TRUE(drained(md->disk->queue));
		memdisk_destroy(md);
	}
}

// While the first flush is on its way, the next two waiters collect and
// share the second one.
OVTEST(blk_flush, one_flush_serves_every_waiter)
{
	one_page pg;
	struct memdisk *md =
		disk({.name = "fl", .capacity = 64, .write_cache = true, .completion = MEMDISK_COMPLETE_DEFERRED});
	struct ending e[3] = {};
	struct bio *bios[3];
	for (int i = 0; i < 3; i++) {
		bios[i] = write_bio(md, REQ_PREFLUSH, 0, pg.page, &e[i]);
		submit_bio(bios[i]);
		settle();
	}
	EXPECT_EQ(md->nr_ops, 1u);
	run_until_ended(md, e, 3, true);
	EXPECT_EQ(md->nr_ops, 2u);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(e[i].calls, 1);
		bio_put(bios[i]);
	}
	EXPECT_EQ(md->disk->part0.dkstats.ios[STAT_FLUSH], 2ul);
	EXPECT_TRUE(drained(md->disk->queue));
	memdisk_destroy(md);
}

// A flush waits for data in flight, but not longer than 1250 ticks after
// the first waiter came; the data's own flush after follows.
OVTEST(blk_flush, a_flush_waits_for_data_in_flight_for_a_while)
{
	one_page pg;
	struct memdisk *md =
		disk({.name = "fl", .capacity = 64, .write_cache = true, .completion = MEMDISK_COMPLETE_DEFERRED});
	struct ending e[4] = {};
	struct bio *bios[4];
	bios[0] = write_bio(md, REQ_FUA, 4096, pg.page, &e[0]);
	submit_bio(bios[0]);
	settle();
	ASSERT_EQ(md->nr_ops, 1u);
	bios[1] = write_bio(md, REQ_PREFLUSH, 0, pg.page, &e[1]);
	submit_bio(bios[1]);
	settle();
	time_test::pass_jiffies(1249);
	bios[2] = write_bio(md, REQ_PREFLUSH, 0, pg.page, &e[2]);
	submit_bio(bios[2]);
	settle();
	EXPECT_EQ(md->nr_ops, 1u);
	time_test::pass_jiffies(1);
	bios[3] = write_bio(md, REQ_PREFLUSH, 0, pg.page, &e[3]);
	submit_bio(bios[3]);
	settle();
	char log[16];
	log_text(md, log);
	EXPECT_STREQ(log, "WF");
	run_until_ended(md, e, 4, true);
	log_text(md, log);
	EXPECT_STREQ(log, "WFF");
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(e[i].calls, 1);
		EXPECT_EQ(e[i].status, BLK_STATUS_OK);
		bio_put(bios[i]);
	}
	EXPECT_TRUE(drained(md->disk->queue));
	memdisk_destroy(md);
}

// Data in flight ends: its flush after and a waiting flush before are
// one flush.
OVTEST(blk_flush, ended_data_joins_the_waiting_flush)
{
	one_page pg;
	struct memdisk *md =
		disk({.name = "fl", .capacity = 64, .write_cache = true, .completion = MEMDISK_COMPLETE_DEFERRED});
	struct ending e[2] = {};
	struct bio *bios[2];
	bios[0] = write_bio(md, REQ_FUA, 4096, pg.page, &e[0]);
	submit_bio(bios[0]);
	settle();
	bios[1] = write_bio(md, REQ_PREFLUSH, 0, pg.page, &e[1]);
	submit_bio(bios[1]);
	run_until_ended(md, e, 2, true);
	char log[16];
	log_text(md, log);
	EXPECT_STREQ(log, "WF");
	EXPECT_EQ(e[0].calls + e[1].calls, 2);
	for (struct bio *bio : bios)
		bio_put(bio);
	memdisk_destroy(md);
}

// The second flush fails: both requests that waited for it end with the
// error and their data is never written.
OVTEST(blk_flush, a_failing_flush_ends_every_waiter)
{
	one_page pg;
	flushes_seen = 0;
	fail_flushes_after = 1;
	struct memdisk *md = disk({.name = "fl",
				   .capacity = 64,
				   .write_cache = true,
				   .completion = MEMDISK_COMPLETE_DEFERRED,
				   .on_queue_rq = fail_late_flushes});
	struct ending e[3] = {};
	struct bio *bios[3];
	for (int i = 0; i < 3; i++) {
		bios[i] = write_bio(md, REQ_PREFLUSH, i ? 4096 : 0, pg.page, &e[i]);
		submit_bio(bios[i]);
		settle();
	}
	run_until_ended(md, e, 3, true);
	EXPECT_EQ(e[0].status, BLK_STATUS_OK);
	for (int i = 1; i < 3; i++) {
		EXPECT_EQ(e[i].calls, 1);
		EXPECT_EQ(e[i].status, BLK_STATUS_IOERR);
	}
	EXPECT_EQ(flushes_seen, 2u);
	char log[16];
	log_text(md, log);
	EXPECT_STREQ(log, "F");
	for (struct bio *bio : bios)
		bio_put(bio);
	EXPECT_TRUE(drained(md->disk->queue));
	memdisk_destroy(md);
}
