// Request statistics, the QoS chain and writeback throttling: windows of
// samples and their folding, the stepped depth and the in-flight wait,
// the hook walk, and the throttle's limits, windows and verdicts on a
// memdisk.
#include "mq_fixture.h"

#include <ovrin/blk-rq-qos.h>
#include <ovrin/blk-stat.h>
#include <ovrin/blk-wbt.h>
#include <ovrin/kthread.h>
#include <ovrin/uio.h>

using namespace mqtest;
using time_test::pass_jiffies;

namespace {

struct stat_row {
	u64 mean;
	u64 min;
	u64 max;
	u32 nr;
};

void expect_stat(struct ovtest *t, const struct blk_rq_stat &s, const stat_row &want)
{
	EXPECT_EQ(s.mean, want.mean);
	EXPECT_EQ(s.min, want.min);
	EXPECT_EQ(s.max, want.max);
	EXPECT_EQ(s.nr_samples, want.nr);
}

// A request of the queue with an issue stamp, sorted by its op.
struct fake_rq {
	struct request rq = {};
	fake_rq(struct request_queue *q, unsigned op, u64 start)
	{
		rq.q = q;
		rq.cmd_flags = op;
		rq.io_start_time_ns = start;
	}
};

int bucket_by_op(const struct request *rq)
{
	// Discards are not counted.
	return req_op(rq) == REQ_OP_DISCARD ? -1 : int(req_op(rq) & 1);
}

int windows_ended;

void count_window(struct blk_stat_callback *)
{
	windows_ended++;
}

} // namespace

// Folding: a source without samples changes nothing; the mean over two
// windows weighs each by its samples; min and max span both.
OVTEST(blk_stat, folding_windows)
{
	struct blk_rq_stat dst, src;
	blk_rq_stat_init(&dst);
	blk_rq_stat_init(&src);
	blk_rq_stat_sum(&dst, &src);
	expect_stat(t, dst, {0, ~0ULL, 0, 0});

	blk_rq_stat_add(&src, 100);
	blk_rq_stat_add(&src, 300);
	EXPECT_EQ(src.mean, 0ull);
	EXPECT_EQ(src.batch, 400ull);
	blk_rq_stat_sum(&dst, &src);
	expect_stat(t, dst, {200, 100, 300, 2});

	// The second window: one sample of 800 gives (200 * 2 + 800) / 3.
	blk_rq_stat_init(&src);
	blk_rq_stat_add(&src, 800);
	blk_rq_stat_sum(&dst, &src);
	expect_stat(t, dst, {400, 100, 800, 3});
	EXPECT_EQ(dst.batch, 0ull);
}

// Samples reach only callbacks whose window runs, in the bucket the
// callback picks (none for a negative one); a completion before the
// issue stamp is a 0 ns sample; the window's end folds and resets.
OVTEST(blk_stat, samples_and_windows)
{
	struct memdisk *md = disk({.name = "qst", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	// Without what a registered queue gets (writeback throttling, and
	// the request accounting io.max asks for), nothing collects.
	rq_qos_exit(q);
	q->stats->enable_accounting = false;
	blk_queue_flag_clear(QUEUE_FLAG_STATS, q);
	EXPECT_FALSE(blk_queue_flag(q, QUEUE_FLAG_STATS));
	struct blk_stat_callback *cb = blk_stat_alloc_callback(count_window, bucket_by_op, 2, nullptr);
	ASSERT_TRUE(cb != nullptr);
	blk_stat_add_callback(q, cb);
	EXPECT_TRUE(blk_queue_flag(q, QUEUE_FLAG_STATS));

	fake_rq rd(q, REQ_OP_READ, 1000), wr(q, REQ_OP_WRITE, 1000), dis(q, REQ_OP_DISCARD, 1000);
	// Not active: nothing is collected.
	blk_stat_add(&rd.rq, 5000);
	EXPECT_EQ(cb->cpu_stat[0].nr_samples, 0u);

	blk_stat_activate_nsecs(cb, 100 * 1000 * 1000);
	EXPECT_TRUE(blk_stat_is_active(cb));
	blk_stat_add(&rd.rq, 5000);
	blk_stat_add(&rd.rq, 500); // before the stamp
	blk_stat_add(&wr.rq, 3000);
	blk_stat_add(&dis.rq, 9000);
	expect_stat(t, cb->cpu_stat[0], {0, 0, 4000, 2});
	expect_stat(t, cb->cpu_stat[1], {0, 2000, 2000, 1});

	windows_ended = 0;
	pass_jiffies(HZ);
	EXPECT_EQ(windows_ended, 1);
	EXPECT_FALSE(blk_stat_is_active(cb));
	expect_stat(t, cb->stat[0], {2000, 0, 4000, 2});
	expect_stat(t, cb->stat[1], {2000, 2000, 2000, 1});
	expect_stat(t, cb->cpu_stat[0], {0, ~0ULL, 0, 0});

	// An empty window leaves the buckets empty.
	blk_stat_activate_nsecs(cb, 1000);
	pass_jiffies(HZ);
	EXPECT_EQ(windows_ended, 2);
	expect_stat(t, cb->stat[0], {0, ~0ULL, 0, 0});

	// Accounting keeps the flag once the last callback goes.
	blk_stat_remove_callback(q, cb);
	EXPECT_FALSE(blk_queue_flag(q, QUEUE_FLAG_STATS));
	blk_stat_add_callback(q, cb);
	blk_stat_enable_accounting(q);
	blk_stat_remove_callback(q, cb);
	EXPECT_TRUE(blk_queue_flag(q, QUEUE_FLAG_STATS));
	blk_stat_free_callback(cb);
	blk_stat_free_callback(nullptr);

	// A bucket count whose array does not fit 32 bits.
	EXPECT_TRUE(blk_stat_alloc_callback(count_window, bucket_by_op, 0x10000000u, nullptr) == nullptr);
	memdisk_destroy(md);
}

// Adaptive hybrid polling: the first poll registers the statistics, the
// completions start a window, and at its end the bucket of a 4 KiB read
// holds its mean.
OVTEST(blk_stat, hybrid_polling_gets_samples)
{
	one_page pg;
	struct memdisk *md = disk({.name = "qsp", .capacity = 64, .poll = true});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	q->poll_nsec = 0;
	for (int i = 0; i < 3; i++) {
		struct ending e = {};
		struct bio *bio = sector_bio(md, REQ_OP_READ | REQ_HIPRI, 0, 8, pg.page, &e);
		blk_qc_t cookie = submit_bio(bio);
		while (!e.calls)
			blk_poll(q, cookie, true);
		bio_put(bio);
	}
	EXPECT_TRUE(blk_queue_flag(q, QUEUE_FLAG_POLL_STATS));
	EXPECT_TRUE(blk_stat_is_active(q->poll_cb));
	pass_jiffies(HZ);
	// 8 sectors, a read: bucket 2 * log2(8).
	EXPECT_GE(q->poll_stat[6].nr_samples, 1u);
	EXPECT_EQ(q->poll_stat[7].nr_samples, 0u);
	memdisk_destroy(md);
}

// The stepped depth's worked values (default 16, device 32), a single-
// slot device, the upper bound and a hard fall back to the default.
OVTEST(rq_qos, stepped_depth)
{
	const struct {
		int step;
		unsigned depth;
		bool at_max;
	} rows[] = {{0, 16, false}, {1, 8, false}, {2, 4, false},  {3, 2, false},
		    {4, 1, false},  {9, 1, false}, {40, 1, false}, {-1, 24, true}};
	for (const auto &row : rows) {
		struct rq_depth rqd = {.max_depth = 0,
				       .scale_step = row.step,
				       .scaled_max = false,
				       .queue_depth = 32,
				       .default_depth = 16};
		EXPECT_EQ(rq_depth_calc_max_depth(&rqd), row.at_max);
		EXPECT_EQ(rqd.max_depth, row.depth);
	}

	struct rq_depth one = {
		.max_depth = 0, .scale_step = 0, .scaled_max = false, .queue_depth = 1, .default_depth = 16};
	EXPECT_TRUE(rq_depth_calc_max_depth(&one));
	EXPECT_EQ(one.max_depth, 2u);
	EXPECT_TRUE(rq_depth_scale_down(&one, false));
	EXPECT_EQ(one.max_depth, 1u);
	EXPECT_FALSE(rq_depth_scale_down(&one, false));
	EXPECT_EQ(one.scale_step, 1);

	struct rq_depth rqd = {
		.max_depth = 16, .scale_step = 0, .scaled_max = false, .queue_depth = 32, .default_depth = 16};
	EXPECT_TRUE(rq_depth_scale_up(&rqd));
	EXPECT_TRUE(rqd.scaled_max);
	EXPECT_FALSE(rq_depth_scale_up(&rqd));
	EXPECT_EQ(rqd.scale_step, -1);
	rqd.scale_step = -3;
	EXPECT_TRUE(rq_depth_scale_down(&rqd, false));
	EXPECT_EQ(rqd.scale_step, -2);
	EXPECT_FALSE(rqd.scaled_max);
	EXPECT_TRUE(rq_depth_scale_down(&rqd, true));
	EXPECT_EQ(rqd.scale_step, 0);
	EXPECT_EQ(rqd.max_depth, 16u);
}

OVTEST(rq_qos, inflight_below_a_limit)
{
	struct rq_wait rqw;
	rq_wait_init(&rqw);
	EXPECT_FALSE(rq_wait_inc_below(&rqw, 0));
	EXPECT_TRUE(rq_wait_inc_below(&rqw, 2));
	EXPECT_TRUE(rq_wait_inc_below(&rqw, 2));
	EXPECT_FALSE(rq_wait_inc_below(&rqw, 2));
	atomic_set(&rqw.inflight, -2); // as unsigned, past any limit but the largest
	EXPECT_FALSE(rq_wait_inc_below(&rqw, 1000));
	EXPECT_TRUE(rq_wait_inc_below(&rqw, UINT_MAX));
}

namespace {

struct walk_policy {
	struct rq_qos rqos;
	int merges;
	int dones;
	int exits;
};

int walk_order[4];
int walk_seen;

void policy_merge(struct rq_qos *rqos, struct request *, struct bio *)
{
	container_of(rqos, struct walk_policy, rqos)->merges++;
}

void policy_done(struct rq_qos *rqos, struct request *)
{
	auto *p = container_of(rqos, struct walk_policy, rqos);
	p->dones++;
	if (walk_seen < 4)
		walk_order[walk_seen++] = int(rqos->id);
}

void policy_exit(struct rq_qos *rqos)
{
	container_of(rqos, struct walk_policy, rqos)->exits++;
}

constexpr struct rq_qos_ops merging_ops = {.merge = policy_merge, .done = policy_done, .exit = policy_exit};
constexpr struct rq_qos_ops plain_ops = {.done = policy_done, .exit = policy_exit};

} // namespace

// The newest policy is walked first; a policy without a hook is skipped
// while the others are called; the teardown exits each once.
OVTEST(rq_qos, chain_walk_and_teardown)
{
	one_page pg;
	struct memdisk *md = disk({.name = "qqc", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	rq_qos_exit(q);
	struct walk_policy a = {}, b = {};
	a.rqos = {.ops = &merging_ops, .q = q, .id = RQ_QOS_COST, .next = nullptr, .debugfs_dir = nullptr};
	b.rqos = {.ops = &plain_ops, .q = q, .id = RQ_QOS_LATENCY, .next = nullptr, .debugfs_dir = nullptr};
	rq_qos_add(q, &a.rqos);
	rq_qos_add(q, &b.rqos);
	EXPECT_TRUE(rq_qos_id(q, RQ_QOS_COST) == &a.rqos);
	EXPECT_TRUE(rq_qos_id(q, RQ_QOS_WBT) == nullptr);

	walk_seen = 0;
	struct ending e = {};
	struct bio *bio = sector_bio(md, REQ_OP_WRITE, 0, 8, pg.page, &e);
	submit_bio(bio);
	EXPECT_EQ(e.calls, 1);
	EXPECT_EQ(walk_seen, 2);
	EXPECT_EQ(walk_order[0], int(RQ_QOS_LATENCY));
	EXPECT_EQ(walk_order[1], int(RQ_QOS_COST));
	bio_put(bio);

	struct request rq = {};
	rq.q = q;
	__rq_qos_merge(q->rq_qos, &rq, nullptr);
	EXPECT_EQ(a.merges, 1);

	rq_qos_del(q, &b.rqos);
	EXPECT_TRUE(q->rq_qos == &a.rqos);
	rq_qos_add(q, &b.rqos);
	rq_qos_exit(q);
	EXPECT_TRUE(q->rq_qos == nullptr);
	EXPECT_EQ(a.exits, 1);
	EXPECT_EQ(b.exits, 1);
	memdisk_destroy(md);
}

namespace {

struct race_slot {
	struct rq_wait rqw;
	unsigned limit;
	int cleanups;
	int admitted;
};

bool race_acquire(struct rq_wait *rqw, void *data)
{
	return rq_wait_inc_below(rqw, static_cast<struct race_slot *>(data)->limit);
}

void race_cleanup(struct rq_wait *rqw, void *data)
{
	static_cast<struct race_slot *>(data)->cleanups++;
	atomic_dec(&rqw->inflight);
}

int race_waiter(void *data)
{
	auto *slot = static_cast<struct race_slot *>(data);
	rq_qos_wait(&slot->rqw, slot, race_acquire, race_cleanup);
	slot->admitted++;
	return 0;
}

} // namespace

// A full wait queue makes later arrivals sleep; each slot given back and
// a wake-up admits the first waiter through the wake function (a slot
// taken on its behalf), the second only with the next slot.
OVTEST(rq_qos, waiters_admitted_in_order)
{
	struct race_slot slot = {};
	rq_wait_init(&slot.rqw);
	slot.limit = 1;
	rq_qos_wait(&slot.rqw, &slot, race_acquire, race_cleanup);
	EXPECT_EQ(atomic_read(&slot.rqw.inflight), 1);
	struct task_struct *t1 = kthread_run(race_waiter, &slot, "qoswait1");
	struct task_struct *t2 = kthread_run(race_waiter, &slot, "qoswait2");
	ASSERT_TRUE(!IS_ERR(t1) && !IS_ERR(t2));
	settle();
	EXPECT_EQ(slot.admitted, 0);
	EXPECT_TRUE(waitqueue_active(&slot.rqw.wait));

	atomic_dec(&slot.rqw.inflight);
	wake_up_all(&slot.rqw.wait);
	settle();
	EXPECT_EQ(slot.admitted, 1);
	EXPECT_EQ(atomic_read(&slot.rqw.inflight), 1);
	atomic_dec(&slot.rqw.inflight);
	wake_up_all(&slot.rqw.wait);
	settle();
	EXPECT_EQ(slot.admitted, 2);
	EXPECT_EQ(atomic_read(&slot.rqw.inflight), 1);
	EXPECT_EQ(slot.cleanups, 0);
	EXPECT_FALSE(waitqueue_active(&slot.rqw.wait));
}

namespace {

struct rq_wb *wbt_of(struct memdisk *md)
{
	struct rq_qos *rqos = wbt_rq_qos(md->disk->queue);
	return rqos ? RQWB(rqos) : nullptr;
}

// The disk's throttle: the one its queue got when it was registered, else
// a new one.
int throttle(struct memdisk *md)
{
	struct request_queue *q = md->disk->queue;
	if (!wbt_rq_qos(q))
		return wbt_init(q);
	wbt_enable_default(q);
	return 0;
}

// Ends a window with these samples: reads (count, min) and writes.
void end_window(struct rq_wb *rwb, u32 reads, u64 read_min, u32 writes)
{
	blk_stat_deactivate(rwb->cb);
	for (int b = 0; b < 2; b++)
		blk_rq_stat_init(&rwb->cb->cpu_stat[b]);
	for (u32 i = 0; i < reads; i++)
		blk_rq_stat_add(&rwb->cb->cpu_stat[0], read_min);
	for (u32 i = 0; i < writes; i++)
		blk_rq_stat_add(&rwb->cb->cpu_stat[1], 1000);
	blk_stat_activate_nsecs(rwb->cb, 1);
	pass_jiffies(1);
	pass_jiffies(1);
}

} // namespace

// The target by rotation; the limits from the depth; windows whose reads
// miss the target step the depth down with shorter windows, good ones
// step it back up.
OVTEST(wbt, limits_and_windows_per_step)
{
	const struct {
		bool nonrot;
		u64 target;
	} kinds[] = {{true, 2000000}, {false, 75000000}};
	for (const auto &kind : kinds) {
		struct memdisk *md = disk({.name = "qwt", .capacity = 64, .queue_depth = 32, .nonrot = kind.nonrot});
		ASSERT_TRUE(!IS_ERR(md));
		struct request_queue *q = md->disk->queue;
		ASSERT_EQ(throttle(md), 0);
		struct rq_wb *rwb = wbt_of(md);
		ASSERT_TRUE(rwb != nullptr);
		EXPECT_EQ(wbt_get_min_lat(q), kind.target);
		EXPECT_TRUE(blk_queue_flag(q, QUEUE_FLAG_STATS));
		EXPECT_EQ(rwb->rq_depth.max_depth, 16u);
		EXPECT_EQ(rwb->wb_normal, 8u);
		EXPECT_EQ(rwb->wb_background, 4u);
		memdisk_destroy(md);
	}

	struct memdisk *md = disk({.name = "qww", .capacity = 64, .queue_depth = 32, .nonrot = true});
	ASSERT_TRUE(!IS_ERR(md));
	ASSERT_EQ(throttle(md), 0);
	struct rq_wb *rwb = wbt_of(md);
	const struct {
		int step;
		u64 window;
		unsigned depth, normal, background;
	} down[] = {
		{1, 72727272, 8, 4, 2},
		{2, 59259259, 4, 2, 1},
		{3, 50000000, 2, 2, 1},
		{4, 45714285, 1, 1, 1},
	};
	for (const auto &row : down) {
		end_window(rwb, 1, 5000000, 3); // the read took 5 ms
		EXPECT_EQ(rwb->rq_depth.scale_step, row.step);
		EXPECT_EQ(rwb->cur_win_nsec, row.window);
		EXPECT_EQ(rwb->rq_depth.max_depth, row.depth);
		EXPECT_EQ(rwb->wb_normal, row.normal);
		EXPECT_EQ(rwb->wb_background, row.background);
	}
	// Good windows bring it back, past the default to three quarters of
	// the device: 24, limits 12 and 6.
	for (int i = 0; i < 5; i++)
		end_window(rwb, 1, 1000, 3);
	EXPECT_EQ(rwb->rq_depth.scale_step, -1);
	EXPECT_EQ(rwb->rq_depth.max_depth, 24u);
	EXPECT_EQ(rwb->wb_normal, 12u);
	EXPECT_EQ(rwb->wb_background, 6u);
	EXPECT_EQ(rwb->cur_win_nsec, 100000000ull);
	// A hard miss from above the default goes straight back to it.
	end_window(rwb, 1, 5000000, 3);
	EXPECT_EQ(rwb->rq_depth.scale_step, 0);
	memdisk_destroy(md);
}

// Windows without a read/write mix and nothing in flight drift the step
// back towards 0, one step per five windows; fewer than three writes with
// reads scales up.
OVTEST(wbt, unknown_windows)
{
	struct memdisk *md = disk({.name = "qwu", .capacity = 64, .queue_depth = 32, .nonrot = true});
	ASSERT_TRUE(!IS_ERR(md));
	ASSERT_EQ(throttle(md), 0);
	// No writer slept on dirty pages within the last second.
	pass_jiffies(2 * HZ);
	struct rq_wb *rwb = wbt_of(md);
	end_window(rwb, 1, 5000000, 3);
	end_window(rwb, 1, 5000000, 3);
	ASSERT_EQ(rwb->rq_depth.scale_step, 2);
	for (int i = 1; i <= 10; i++) {
		end_window(rwb, 0, 0, 0);
		EXPECT_EQ(rwb->rq_depth.scale_step, i < 5 ? 2 : i < 10 ? 1 : 0);
	}
	EXPECT_FALSE(blk_stat_is_active(rwb->cb));
	end_window(rwb, 1, 5000000, 3);
	ASSERT_EQ(rwb->rq_depth.scale_step, 1);
	end_window(rwb, 2, 1000, 2);
	EXPECT_EQ(rwb->rq_depth.scale_step, 0);
	memdisk_destroy(md);
}

// Writes on the disk count in flight until they end; a sync idle write
// and reads are never tracked; a target of 0 stops the throttling.
OVTEST(wbt, tracking_writes_and_the_zero_target)
{
	one_page pg;
	struct memdisk *md = disk({.name = "qwz",
				   .capacity = 64,
				   .completion = MEMDISK_COMPLETE_DEFERRED,
				   .queue_depth = 32,
				   .nonrot = true});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	ASSERT_EQ(throttle(md), 0);
	struct rq_wb *rwb = wbt_of(md);
	const struct {
		unsigned op;
		int tracked;
	} rows[] = {
		{REQ_OP_WRITE, 1},
		{REQ_OP_WRITE | REQ_SYNC, 1},
		{REQ_OP_WRITE | REQ_SYNC | REQ_IDLE, 0},
		{REQ_OP_READ, 0},
	};
	struct ending e[4] = {};
	struct bio *bios[4];
	int expect = 0;
	for (int i = 0; i < 4; i++) {
		bios[i] = sector_bio(md, rows[i].op, sector_t(8 * i), 8, pg.page, &e[i]);
		submit_bio(bios[i]);
		expect += rows[i].tracked;
		EXPECT_EQ(atomic_read(&rwb->rq_wait[WBT_RWQ_BG].inflight), expect);
	}
	EXPECT_TRUE(blk_stat_is_active(rwb->cb));
	memdisk_complete_deferred(md);
	settle();
	EXPECT_EQ(wbt_inflight(rwb), 0u);
	for (struct bio *bio : bios)
		bio_put(bio);

	wbt_set_min_lat(q, 0);
	EXPECT_EQ(rwb->wb_normal, 0u);
	EXPECT_EQ(rwb->enable_state, WBT_STATE_ON_MANUAL);
	struct ending w = {};
	struct bio *bio = sector_bio(md, REQ_OP_WRITE, 0, 8, pg.page, &w);
	submit_bio(bio);
	EXPECT_EQ(wbt_inflight(rwb), 0u);
	memdisk_complete_deferred(md);
	settle();
	EXPECT_EQ(w.calls, 1);
	bio_put(bio);
	memdisk_destroy(md);
}

// A read in flight longer than the window makes the next window end
// exceed the target though no read completed.
OVTEST(wbt, a_slow_read_in_flight)
{
	one_page pg;
	struct memdisk *md = disk({.name = "qwr",
				   .capacity = 64,
				   .completion = MEMDISK_COMPLETE_DEFERRED,
				   .queue_depth = 32,
				   .nonrot = true});
	ASSERT_TRUE(!IS_ERR(md));
	ASSERT_EQ(throttle(md), 0);
	struct rq_wb *rwb = wbt_of(md);
	struct ending e = {};
	struct bio *bio = sector_bio(md, REQ_OP_READ, 0, 8, pg.page, &e);
	submit_bio(bio);
	ASSERT_TRUE(rwb->sync_cookie != nullptr);
	rwb->sync_issue -= 2 * RWB_WINDOW_NSEC;
	end_window(rwb, 0, 0, 0);
	EXPECT_EQ(rwb->rq_depth.scale_step, 1);
	memdisk_complete_deferred(md);
	settle();
	EXPECT_TRUE(rwb->sync_cookie == nullptr);
	EXPECT_EQ(e.calls, 1);
	bio_put(bio);
	memdisk_destroy(md);
}
