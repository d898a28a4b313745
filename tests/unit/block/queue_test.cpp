// The request queue: a new queue's settings, entering it while frozen,
// dying or in pm-only mode, references of a dying queue, and the status
// and operation tables.
#include "block_fixture.h"
#include "../kernel/actors.h"

#include <ovrin/errno.h>

using namespace blocktest;

OVTEST(blk_queue, a_new_queue_has_the_defaults)
{
	memdisk_block_init();
	struct request_queue *q = blk_alloc_queue(-1);
	ASSERT_TRUE(q != nullptr);
	EXPECT_EQ(q->nr_requests, 128ul);
	EXPECT_EQ(q->dma_alignment, 511u);
	EXPECT_EQ(q->limits.max_sectors, 255u);
	EXPECT_EQ(q->limits.max_segment_size, 65536u);
	EXPECT_EQ(unsigned(q->limits.max_segments), 128u);
	EXPECT_EQ(q->limits.logical_block_size, 512u);
	EXPECT_EQ(q->bio_split.bio_pool.min_nr, 2);
	EXPECT_EQ(q->bio_split.bvec_pool.min_nr, 2);
	EXPECT_TRUE(q->backing_dev_info != nullptr);
	struct request_queue *q2 = blk_alloc_queue(-1);
	ASSERT_TRUE(q2 != nullptr);
	EXPECT_NE(q->id, q2->id);
	blk_cleanup_queue(q2);
	blk_cleanup_queue(q);
}

namespace {
struct request_queue *entry_q;
int entry_result;
unsigned entry_flags;
void enter_step()
{
	entry_result = blk_queue_enter(entry_q, entry_flags);
	if (!entry_result)
		blk_queue_exit(entry_q);
}
} // namespace

// Who gets in, and when: a no-wait entry of a frozen or pm-only queue is
// refused at once; a waiting one sleeps until the freeze or pm-only mode
// ends (0) or the queue dies (-ENODEV).
OVTEST(blk_queue, entering_a_frozen_dying_or_pm_only_queue)
{
	enum state { FROZEN, PM_ONLY, DYING };
	enum ending { UNFREEZE, CLEAR_PM, DIE, NONE };
	struct row {
		state s;
		unsigned flags;
		int at_once; // the result when the entry does not wait (1: it waits)
		ending end;
		int after; // the result once the state ends
	};
	static constexpr row rows[] = {
		{FROZEN, BLK_MQ_REQ_NOWAIT, -EBUSY, NONE, 0},
		{FROZEN, 0, 1, UNFREEZE, 0},
		{FROZEN, 0, 1, DIE, -ENODEV},
		{PM_ONLY, BLK_MQ_REQ_PM, 0, NONE, 0},
		{PM_ONLY, BLK_MQ_REQ_NOWAIT, -EBUSY, NONE, 0},
		{PM_ONLY, 0, 1, CLEAR_PM, 0},
		{DYING, 0, -ENODEV, NONE, 0},
		{DYING, BLK_MQ_REQ_NOWAIT, -EBUSY, NONE, 0},
	};
	actors::scene sc;
	memdisk_block_init();
	for (const row &r : rows) {
		struct request_queue *q = blk_alloc_queue(-1);
		ASSERT_TRUE(q != nullptr);
		entry_q = q;
		entry_flags = r.flags;
		entry_result = 1;
		bool dead = false;
		switch (r.s) {
		case FROZEN:
			blk_freeze_queue_start(q);
			break;
		case PM_ONLY:
			blk_set_pm_only(q);
			break;
		case DYING:
			blk_set_queue_dying(q);
			dead = true;
			break;
		}
		sc.run(sc.A, enter_step);
		if (r.at_once != 1) {
			EXPECT_FALSE(sc.A.busy());
			EXPECT_EQ(entry_result, r.at_once);
		} else {
			EXPECT_TRUE(sc.A.busy());
			switch (r.end) {
			case UNFREEZE:
				blk_mq_unfreeze_queue(q);
				break;
			case CLEAR_PM:
				blk_clear_pm_only(q);
				break;
			case DIE:
				blk_set_queue_dying(q);
				dead = true;
				break;
			case NONE:
				break;
			}
			actors::settle();
			EXPECT_FALSE(sc.A.busy());
			EXPECT_EQ(entry_result, r.after);
		}
		if (r.s == PM_ONLY && r.end != CLEAR_PM)
			blk_clear_pm_only(q);
		if (r.s == FROZEN && r.end != UNFREEZE)
			blk_mq_unfreeze_queue(q);
		if (dead)
			EXPECT_FALSE(blk_get_queue(q));
		blk_cleanup_queue(q);
	}
}

// Every status code has its errno; 14 (zoned resources) is a failure like
// the others, and a code past the table warns and reads as -EIO.
OVTEST(blk_queue, status_codes_and_their_errnos)
{
	static constexpr int errnos[] = {0,	  -EOPNOTSUPP, -ETIMEDOUT, -ENOSPC,	  -ENOLINK,  -EREMOTEIO,
					 -EBADE,  -ENODATA,    -EILSEQ,	   -ENOMEM,	  -EIO,	     -EREMCHG,
					 -EAGAIN, -EBUSY,      -EBUSY,	   -ETOOMANYREFS, -EOVERFLOW};
	for (unsigned code = 0; code < ARRAY_SIZE(errnos); code++)
		EXPECT_EQ(blk_status_to_errno(blk_status_t(code)), errnos[code]);
	ovtest_capture_start();
	EXPECT_EQ(blk_status_to_errno(17), -EIO);
	EXPECT_LOGGED("WARNING:");
	EXPECT_EQ(errno_to_blk_status(0), BLK_STATUS_OK);
	EXPECT_EQ(errno_to_blk_status(-EIO), BLK_STATUS_IOERR);
	EXPECT_EQ(errno_to_blk_status(-EPERM), BLK_STATUS_IOERR);
	EXPECT_EQ(errno_to_blk_status(-EBUSY), BLK_STATUS_DEV_RESOURCE);
	EXPECT_STREQ(blk_op_str(REQ_OP_ZONE_APPEND), "ZONE_APPEND");
	EXPECT_STREQ(blk_op_str(4), "UNKNOWN");
	EXPECT_STREQ(blk_op_str(REQ_OP_LAST), "UNKNOWN");
	EXPECT_STREQ(blk_op_str(REQ_OP_DRV_OUT), "DRV_OUT");
}
