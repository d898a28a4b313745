// Bio submission: the end-of-device checks of disks and partitions, the
// partition remap (once), flushes on a device without a write cache,
// operations the device does not support, no-wait bios, read-only
// partitions, the order in which a stacked driver's bios are dispatched,
// plugging, and the wake-up of a synchronous bio's waiter.  The disks
// are bio-based: what reaches the driver is the bio as submission left it.
#include "block_fixture.h"
#include "../image/image.h"
#include "../kernel/time/pass_time.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>

using namespace blocktest;

namespace {

struct one_page {
	struct page *page = alloc_page(GFP_KERNEL);
	~one_page() { __free_page(page); }
};

// A bio of n sectors (n of at most 8) from the start of page.
struct bio *sectors_bio(struct memdisk *md, unsigned op, sector_t sector, unsigned n, struct page *page,
			struct ended *e, u8 partno = 0)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);
	bio->bi_disk = md->disk;
	bio->bi_partno = partno;
	bio->bi_opf = op;
	bio->bi_iter.bi_sector = sector;
	if (n)
		bio_add_page(bio, page, n * 512, 0);
	bio->bi_private = e;
	bio->bi_end_io = record_end;
	return bio;
}

} // namespace

// A disk of 64 sectors with partition 1 at 16 (16 sectors) and a
// read-only partition 2 at 32 (32 sectors).
OVTEST(blk_submit, end_of_device_and_partitions)
{
	struct memdisk_config cfg = {.name = "memdisk5", .capacity = 64, .nr_parts = 2, .bio_based = true};
	cfg.parts[0] = {16, 16, false};
	cfg.parts[1] = {32, 32, true};
	struct memdisk *md = disk(cfg);
	ASSERT_TRUE(!IS_ERR(md));
	one_page pg;
	struct row {
		u8 partno;
		sector_t sector;
		unsigned sectors;
		blk_status_t status;
		sector_t at; // where the driver saw it (when it did)
		const char *logged;
	};
	static constexpr row rows[] = {
		{0, 63, 1, BLK_STATUS_OK, 63, nullptr},
		{0, 64, 1, BLK_STATUS_IOERR, 0, "memdisk5: rw=0, want=65, limit=64"},
		{0, 60, 8, BLK_STATUS_IOERR, 0, "memdisk5: rw=0, want=68, limit=64"},
		{0, 65, 0, BLK_STATUS_OK, 65, nullptr},
		{1, 15, 1, BLK_STATUS_OK, 31, nullptr},
		{1, 16, 1, BLK_STATUS_IOERR, 0, "memdisk5p1: rw=0, want=17, limit=16"},
		{1, 0, 8, BLK_STATUS_OK, 16, nullptr},
		{2, 31, 1, BLK_STATUS_OK, 63, nullptr},
		{3, 0, 1, BLK_STATUS_IOERR, 0, nullptr},
	};
	for (const row &r : rows) {
		struct ended e = {};
		unsigned before = md->nr_ops;
		ovtest_capture_start();
		struct bio *bio = sectors_bio(md, REQ_OP_READ, r.sector, r.sectors, pg.page, &e, r.partno);
		EXPECT_EQ(submit_bio(bio), BLK_QC_T_NONE);
		EXPECT_EQ(e.calls, 1);
		EXPECT_EQ(e.status, r.status);
		const bool reached = r.status == BLK_STATUS_OK;
		EXPECT_EQ(md->nr_ops, before + reached);
		if (reached)
			EXPECT_EQ(md->log[md->nr_ops - 1].sector, r.at);
		if (r.logged) {
			EXPECT_LOGGED("attempt to access beyond end of device");
			EXPECT_LOGGED(r.logged);
		}
		bio_put(bio);
	}
	// Writes to the read-only partition are reported each time, and done.
	for (int i = 0; i < 2; i++) {
		struct ended e = {};
		ovtest_capture_start();
		struct bio *bio = sectors_bio(md, REQ_OP_WRITE, 0, 1, pg.page, &e, 2);
		submit_bio(bio);
		EXPECT_LOGGED("Trying to write to read-only block-device memdisk5p2 (partno 2)");
		EXPECT_EQ(e.status, BLK_STATUS_OK);
		bio_put(bio);
	}
	memdisk_destroy(md);
}

// Bios past the end are reported ten times in five seconds at most, and
// each of them ends with an I/O error all the same.
OVTEST(blk_submit, end_of_device_reports_are_limited)
{
	struct memdisk *md = disk({.name = "memdisk12", .capacity = 16, .bio_based = true});
	ASSERT_TRUE(!IS_ERR(md));
	one_page pg;
	time_test::pass_jiffies(1251); // a fresh window
	ovtest_capture_start();
	int errors = 0;
	for (int i = 0; i < 12; i++) {
		struct ended e = {};
		struct bio *bio = sectors_bio(md, REQ_OP_READ, 16, 1, pg.page, &e);
		submit_bio(bio);
		errors += e.status == BLK_STATUS_IOERR;
		bio_put(bio);
	}
	int reports = 0;
	for (const char *p = ovtest_captured(); (p = strstr(p, "attempt to access beyond end of device")); p++)
		reports++;
	EXPECT_EQ(errors, 12);
	EXPECT_EQ(reports, 10);
	EXPECT_EQ(md->nr_ops, 0u);
	memdisk_destroy(md);
}

// A remapped bio is whole-disk from then on: submitting it again does not
// add the partition's start a second time.
OVTEST(blk_submit, a_partition_bio_is_remapped_once)
{
	struct memdisk_config cfg = {.name = "memdisk6",
				     .capacity = 64,
				     .nr_parts = 2,
				     .completion = MEMDISK_COMPLETE_DEFERRED,
				     .bio_based = true};
	cfg.parts[0] = {8, 8, false};
	cfg.parts[1] = {20, 40, false};
	struct memdisk *md = disk(cfg);
	ASSERT_TRUE(!IS_ERR(md));
	one_page pg;
	struct ended e = {};
	struct bio *bio = sectors_bio(md, REQ_OP_READ, 0, 8, pg.page, &e, 2);
	submit_bio(bio);
	ASSERT_EQ(md->nr_ops, 1u);
	EXPECT_EQ(md->log[0].sector, 20ull);
	EXPECT_EQ(bio->bi_partno, 0);
	EXPECT_EQ(e.calls, 0);
	// Held by the driver: send it round again.
	ASSERT_EQ(bio_list_pop(&md->deferred), bio);
	submit_bio_noacct(bio);
	ASSERT_EQ(md->nr_ops, 2u);
	EXPECT_EQ(md->log[1].sector, 20ull);
	EXPECT_EQ(memdisk_complete_deferred(md), 1u);
	EXPECT_EQ(e.calls, 1);
	EXPECT_EQ(e.status, BLK_STATUS_OK);
	bio_put(bio);
	memdisk_destroy(md);
}

// What a device without the support makes of an operation, and what
// reaches the driver.
OVTEST(blk_submit, flushes_and_unsupported_operations)
{
	struct row {
		const char *what;
		bool write_cache, discard, nowait_queue;
		unsigned opf;
		unsigned sectors;
		bool data;
		blk_status_t status;
		bool reaches;
		unsigned flags_seen; // the flags the driver sees, of REQ_PREFLUSH | REQ_FUA
	};
	static constexpr row rows[] = {
		{"empty flush, no cache", false, false, false, REQ_OP_WRITE | REQ_PREFLUSH, 0, false, BLK_STATUS_OK,
		 false, 0},
		{"flush with data, no cache", false, false, false, REQ_OP_WRITE | REQ_PREFLUSH | REQ_FUA, 8, true,
		 BLK_STATUS_OK, true, 0},
		{"empty flush, cache", true, false, false, REQ_OP_WRITE | REQ_PREFLUSH, 0, false, BLK_STATUS_OK, true,
		 REQ_PREFLUSH},
		{"discard unsupported", false, false, false, REQ_OP_DISCARD, 8, false, BLK_STATUS_NOTSUPP, false, 0},
		{"discard", false, true, false, REQ_OP_DISCARD, 8, false, BLK_STATUS_OK, true, 0},
		{"secure erase", false, true, false, REQ_OP_SECURE_ERASE, 8, false, BLK_STATUS_NOTSUPP, false, 0},
		{"write zeroes", false, false, false, REQ_OP_WRITE_ZEROES, 8, false, BLK_STATUS_NOTSUPP, false, 0},
		{"write same", false, false, false, REQ_OP_WRITE_SAME, 8, true, BLK_STATUS_NOTSUPP, false, 0},
		{"zone append", false, false, false, REQ_OP_ZONE_APPEND, 8, true, BLK_STATUS_NOTSUPP, false, 0},
		{"zone open", false, false, false, REQ_OP_ZONE_OPEN, 0, false, BLK_STATUS_NOTSUPP, false, 0},
		{"zone close", false, false, false, REQ_OP_ZONE_CLOSE, 0, false, BLK_STATUS_NOTSUPP, false, 0},
		{"zone finish", false, false, false, REQ_OP_ZONE_FINISH, 0, false, BLK_STATUS_NOTSUPP, false, 0},
		{"zone reset", false, false, false, REQ_OP_ZONE_RESET, 0, false, BLK_STATUS_NOTSUPP, false, 0},
		{"zone reset all", false, false, false, REQ_OP_ZONE_RESET_ALL, 0, false, BLK_STATUS_NOTSUPP, false, 0},
		{"no-wait on a waiting queue", false, false, false, REQ_OP_READ | REQ_NOWAIT, 8, true,
		 BLK_STATUS_NOTSUPP, false, 0},
		{"no-wait queue", false, false, true, REQ_OP_READ | REQ_NOWAIT, 8, true, BLK_STATUS_OK, true, 0},
	};
	one_page pg;
	fill(pg.page, 9);
	for (const row &r : rows) {
		struct memdisk *md = disk({.name = "memdisk7",
					   .capacity = 64,
					   .write_cache = r.write_cache,
					   .discard = r.discard,
					   .nowait = r.nowait_queue,
					   .bio_based = true});
		ASSERT_TRUE(!IS_ERR(md));
		memset(memdisk_sector(md, 8), 0x77, 8 * 512);
		struct ended e = {};
		struct bio *bio = sectors_bio(md, r.opf, 8, r.data ? r.sectors : 0, pg.page, &e);
		if (!r.data)
			bio->bi_iter.bi_size = r.sectors * 512;
		submit_bio(bio);
		if (e.calls != 1 || e.status != r.status || (md->nr_ops == 1) != r.reaches)
			ovtest_fail(t, __FILE__, __LINE__, r.what, "unexpected");
		EXPECT_EQ(e.calls, 1);
		EXPECT_EQ(e.status, r.status);
		EXPECT_EQ(md->nr_ops, r.reaches ? 1u : 0u);
		if (r.reaches)
			EXPECT_EQ(md->log[0].flags & (REQ_PREFLUSH | REQ_FUA), r.flags_seen);
		bio_put(bio);
		memdisk_destroy(md);
	}
}

// A no-wait bio that cannot enter a live queue ends quietly with AGAIN; a
// waiting one on a dying queue with an I/O error.
OVTEST(blk_submit, a_queue_that_cannot_be_entered)
{
	struct memdisk *md = disk({.name = "memdisk8", .capacity = 64, .nowait = true, .bio_based = true});
	ASSERT_TRUE(!IS_ERR(md));
	one_page pg;
	struct request_queue *q = md->disk->queue;
	struct ended e = {};
	blk_freeze_queue_start(q);
	struct bio *bio = sectors_bio(md, REQ_OP_READ | REQ_NOWAIT, 0, 1, pg.page, &e);
	submit_bio(bio);
	EXPECT_EQ(e.status, BLK_STATUS_AGAIN);
	EXPECT_TRUE(bio_flagged(bio, BIO_QUIET));
	bio_put(bio);
	blk_mq_unfreeze_queue(q);
	blk_set_queue_dying(q);
	e = {};
	bio = sectors_bio(md, REQ_OP_READ, 0, 1, pg.page, &e);
	submit_bio(bio);
	EXPECT_EQ(e.calls, 1);
	EXPECT_EQ(e.status, BLK_STATUS_IOERR);
	EXPECT_EQ(md->nr_ops, 0u);
	bio_put(bio);
	memdisk_destroy(md);
}

// --- Stacked dispatch order -------------------------------------------------

namespace {

struct memdisk *upper_md, *lower_md;
char order[16];
unsigned order_len;

void put_end(struct bio *bio)
{
	bio_put(bio);
}

void submit_mark(struct memdisk *md, sector_t sector)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 0);
	bio->bi_disk = md->disk;
	bio->bi_opf = REQ_OP_READ;
	bio->bi_iter.bi_sector = sector;
	bio->bi_end_io = put_end;
	submit_bio_noacct(bio);
}

// The upper disk's hook: the first bio X submits A and then an older
// bio O to its own disk; A submits B1 below and A2 beside it.
void upper_hook(struct memdisk *, struct bio *bio)
{
	static constexpr char names[] = "XAO2";
	sector_t s = bio->bi_iter.bi_sector;
	order[order_len++] = s < 4 ? names[s] : '?';
	if (s == 0) {
		submit_mark(upper_md, 1);
		submit_mark(upper_md, 2);
	} else if (s == 1) {
		submit_mark(lower_md, 10);
		submit_mark(upper_md, 3);
	}
}

void lower_hook(struct memdisk *, struct bio *)
{
	order[order_len++] = 'B';
}

} // namespace

// The bios a stacked driver makes for the device below go first, then
// those for its own level, then the ones that were already waiting; the
// stack never holds more than one driver call.
OVTEST(blk_submit, stacked_dispatch_order)
{
	lower_md = disk({.name = "memdisk9", .capacity = 64, .on_submit = lower_hook});
	upper_md = disk({.name = "memdisk10", .capacity = 64, .on_submit = upper_hook});
	ASSERT_TRUE(!IS_ERR(lower_md) && !IS_ERR(upper_md));
	order_len = 0;
	memset(order, 0, sizeof order);
	submit_mark(upper_md, 0);
	EXPECT_STREQ(order, "XAB2O");
	EXPECT_EQ(current->bio_list, nullptr);
	memdisk_destroy(upper_md);
	memdisk_destroy(lower_md);
}

// --- Plugging ----------------------------------------------------------------

namespace {
int unplugs;
bool unplug_from_schedule;
void unplug(struct blk_plug_cb *cb, bool from_schedule)
{
	unplugs++;
	unplug_from_schedule = from_schedule;
	kfree(cb);
}
} // namespace

OVTEST(blk_submit, nested_plugs_flush_once)
{
	memdisk_block_init();
	struct blk_plug outer, inner;
	unplugs = 0;
	EXPECT_EQ(blk_check_plugged(unplug, &outer, sizeof(struct blk_plug_cb)), nullptr);
	blk_start_plug(&outer);
	blk_start_plug(&inner);
	EXPECT_EQ(current->plug, &outer);
	struct blk_plug_cb *cb = blk_check_plugged(unplug, &unplugs, sizeof(struct blk_plug_cb) + 16);
	ASSERT_TRUE(cb != nullptr);
	EXPECT_EQ(blk_check_plugged(unplug, &unplugs, sizeof(struct blk_plug_cb) + 16), cb);
	EXPECT_NE(blk_check_plugged(unplug, &inner, sizeof(struct blk_plug_cb)), cb);
	blk_finish_plug(&inner);
	EXPECT_EQ(unplugs, 0);
	EXPECT_EQ(current->plug, &outer);
	blk_finish_plug(&outer);
	EXPECT_EQ(unplugs, 2);
	EXPECT_FALSE(unplug_from_schedule);
	EXPECT_EQ(current->plug, nullptr);
	EXPECT_TRUE(list_empty(&outer.cb_list));

	// A no-wait plug makes its bios no-wait: a queue that must wait
	// refuses them.
	struct memdisk *md = disk({.name = "memdisk11", .capacity = 64, .bio_based = true});
	ASSERT_TRUE(!IS_ERR(md));
	one_page pg;
	struct ended e = {};
	blk_start_plug(&outer);
	outer.nowait = true;
	struct bio *bio = sectors_bio(md, REQ_OP_READ, 0, 1, pg.page, &e);
	submit_bio(bio);
	blk_finish_plug(&outer);
	EXPECT_EQ(e.status, BLK_STATUS_NOTSUPP);
	bio_put(bio);
	memdisk_destroy(md);
}

namespace {

struct task_struct *sleeper;
bool woken_up;

int sleep_until_woken(void *)
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	schedule();
	woken_up = true;
	return 0;
}

} // namespace

// A synchronous bio's completion wakes its waiter; when the waiter is the
// task completing it (a poller), it only becomes runnable again, without
// a wake-up of itself.
OVTEST(blk_submit, a_completion_wakes_its_waiter)
{
	woken_up = false;
	sleeper = unit_thread_create(sleep_until_woken, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(sleeper));
	get_task_struct(sleeper);
	schedule();
	ASSERT_EQ(sleeper->state, TASK_UNINTERRUPTIBLE);
	EXPECT_FALSE(woken_up);
	blk_wake_io_task(sleeper);
	schedule();
	EXPECT_TRUE(woken_up);
	put_task_struct(sleeper);

	// The runner as its own waiter: marked running, nothing else.
	set_current_state(TASK_UNINTERRUPTIBLE);
	blk_wake_io_task(current);
	EXPECT_EQ(current->state, TASK_RUNNING);
}
