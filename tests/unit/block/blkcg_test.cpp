// Block control groups: groups made parents first on a fresh queue, the
// five policy slots, the per-device line parser, io.stat's counts and the
// return-to-user delay of a group, on memdisks and cgroups of the default
// hierarchy (the throttle is blk_throttle_test.cpp's, io.cost
// iocost_test.cpp's).
#include "blkcg_fixture.h"
#include "block_fixture.h"
#include "ovtest.h"

#include "../../../block/blk-throttle.h"
#include "../../../kernel/cgroup/cgroup-internal.h"
#include "../image/image.h"
#include "../kernel/actors.h"
#include "../kernel/time/pass_time.h"
#include "../kernel/time/time_fixture.h"

#include <stubs/sched.h>

#include <ovrin/backing-dev.h>
#include <ovrin/blk-cgroup.h>
#include <ovrin/blk-iocost.h>
#include <ovrin/signal.h>
#include <ovrin/errno.h>
#include <ovrin/kernfs.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

using namespace blkcgtest;

namespace {

unsigned list_len(struct list_head *head)
{
	unsigned n = 0;
	for (struct list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

// Dummy policies for the slot and activation cases.
struct blkg_policy_data *dummy_pd_alloc(gfp_t gfp, struct request_queue *, struct blkcg *)
{
	return static_cast<struct blkg_policy_data *>(kzalloc(sizeof(struct blkg_policy_data), gfp));
}
void dummy_pd_free(struct blkg_policy_data *pd)
{
	kfree(pd);
}
struct blkcg_policy_data *dummy_cpd_alloc(gfp_t gfp)
{
	return static_cast<struct blkcg_policy_data *>(kzalloc(sizeof(struct blkcg_policy_data), gfp));
}

} // namespace

OVTEST(blkcg, a_root_bio_makes_nothing_and_a_grandchild_bio_makes_its_groups_parent_first)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.b != nullptr);
	struct memdisk *md = disk({});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	ASSERT_TRUE(q->root_blkg != nullptr);
	EXPECT_EQ(list_len(&q->blkg_list), 1u);

	struct bio *bio = make_bio(md, REQ_OP_READ, 0);
	bio_associate_blkg_from_css(bio, blkcg_root_css);
	EXPECT_TRUE(bio->bi_blkg == q->root_blkg);
	EXPECT_EQ(list_len(&q->blkg_list), 1u);

	bio_associate_blkg_from_css(bio, &io_of(g3.b)->css);
	struct blkcg_gq *g = bio->bi_blkg;
	ASSERT_TRUE(g != nullptr);
	EXPECT_TRUE(g->blkcg == io_of(g3.b));
	ASSERT_TRUE(g->parent != nullptr);
	EXPECT_TRUE(g->parent->blkcg == io_of(g3.a));
	EXPECT_TRUE(g->parent->parent == q->root_blkg);
	// Newest first: the grandchild's, then its parent's, then the root's.
	EXPECT_EQ(list_len(&q->blkg_list), 3u);
	EXPECT_TRUE(list_first_entry(&q->blkg_list, struct blkcg_gq, q_node) == g);
	EXPECT_TRUE(list_last_entry(&q->blkg_list, struct blkcg_gq, q_node) == q->root_blkg);
	// A second bio of the same group finds it.
	struct bio *again = make_bio(md, REQ_OP_READ, 0);
	bio_associate_blkg_from_css(again, &io_of(g3.b)->css);
	EXPECT_TRUE(again->bi_blkg == g);
	EXPECT_EQ(list_len(&q->blkg_list), 3u);
	bio_put(again);
	bio_put(bio);
	memdisk_destroy(md);
}

OVTEST(blkcg, five_policy_slots_and_paired_callbacks)
{
	// A cgroup-data allocator without its free is refused.
	struct blkcg_policy lopsided = {.cpd_alloc_fn = dummy_cpd_alloc};
	EXPECT_EQ(blkcg_policy_register(&lopsided), -ENOSPC);
	struct blkcg_policy one_sided = {.pd_alloc_fn = dummy_pd_alloc};
	EXPECT_EQ(blkcg_policy_register(&one_sided), -ENOSPC);

	struct blkcg_policy pols[BLKCG_MAX_POLS + 1];
	int registered = 0, ret = 0;
	for (auto &pol : pols) {
		pol = {.pd_alloc_fn = dummy_pd_alloc, .pd_free_fn = dummy_pd_free};
		ret = blkcg_policy_register(&pol);
		if (ret)
			break;
		registered++;
	}
	// The throttle and io.cost hold one slot each already.
	EXPECT_EQ(registered, BLKCG_MAX_POLS - 2);
	EXPECT_EQ(ret, -ENOSPC);
	for (int i = 0; i < registered; i++)
		blkcg_policy_unregister(&pols[i]);
	// The slots are free again.
	EXPECT_EQ(blkcg_policy_register(&pols[0]), 0);
	blkcg_policy_unregister(&pols[0]);
}

OVTEST(blkcg, a_configuration_line_names_a_whole_disk_then_a_blank)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.b != nullptr);
	struct memdisk_config cfg = {.capacity = 256};
	cfg.parts[0] = {.start = 64, .nr_sects = 64, .read_only = false};
	cfg.nr_parts = 1;
	struct memdisk *md = disk(cfg);
	ASSERT_TRUE(!IS_ERR(md));
	unsigned major = MAJOR(disk_devt(md->disk)), minor = MINOR(disk_devt(md->disk));
	struct blkcg_policy inactive = {.pd_alloc_fn = dummy_pd_alloc, .pd_free_fn = dummy_pd_free};
	ASSERT_EQ(blkcg_policy_register(&inactive), 0);

	struct row {
		const char *fmt; // %u:%u is the disk, %u:%u+1 its partition
		unsigned minor_add;
		const struct blkcg_policy *pol;
		int err;
		const char *body;
	} rows[] = {
		{"%u:%u rbps=2", 0, &blkcg_policy_throtl, 0, "rbps=2"},
		{"%u:%u \t  wbps=9", 0, &blkcg_policy_throtl, 0, "wbps=9"},
		{"%u:%u", 0, &blkcg_policy_throtl, -EINVAL, nullptr},
		{"%u:%ux rbps=2", 0, &blkcg_policy_throtl, -EINVAL, nullptr},
		{"%u-%u rbps=2", 0, &blkcg_policy_throtl, -EINVAL, nullptr},
		{"%u:%u rbps=2", 1, &blkcg_policy_throtl, -ENODEV, nullptr},
		{"%u:%u rbps=2", 200, &blkcg_policy_throtl, -ENODEV, nullptr},
		{"%u:%u rbps=2", 0, &inactive, -EOPNOTSUPP, nullptr},
	};
	for (auto &r : rows) {
		char line[64];
		snprintf(line, sizeof line, r.fmt, major, minor + r.minor_add);
		struct blkg_conf_ctx ctx = {};
		int ret = blkg_conf_prep(io_of(g3.b), r.pol, line, &ctx);
		EXPECT_EQ(ret, r.err);
		if (!ret) {
			EXPECT_TRUE(ctx.blkg->blkcg == io_of(g3.b));
			EXPECT_TRUE(ctx.blkg->parent && ctx.blkg->parent->blkcg == io_of(g3.a));
			EXPECT_STREQ(ctx.body, r.body);
			blkg_conf_finish(&ctx);
		}
	}
	blkcg_policy_unregister(&inactive);
	memdisk_destroy(md);
}

OVTEST(blkcg, io_stat_counts_bytes_and_operations_per_direction)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct memdisk *md = disk({.capacity = 256, .discard = true});
	ASSERT_TRUE(!IS_ERR(md));
	struct page *pages[2] = {alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL)};
	char dev[16];
	snprintf(dev, sizeof dev, "%u:%u ", MAJOR(disk_devt(md->disk)), MINOR(disk_devt(md->disk)));
	cg_file stat(g3.c, "io.stat");
	ASSERT_TRUE(stat.cft != nullptr);

	// Only a discard: no line for the disk.
	struct blocktest::ended e = {};
	struct bio *bio = make_sized_bio(md, REQ_OP_DISCARD, 0, 4096, &e);
	bio_associate_blkg_from_css(bio, &io_of(g3.c)->css);
	submit_bio_wait(bio);
	bio_put(bio);
	EXPECT_TRUE(strstr(stat.read(), dev) == nullptr);

	// Two writes of two pages and one read of one.
	for (int i = 0; i < 2; i++) {
		bio = make_bio(md, REQ_OP_WRITE, sector_t(i) * 16, pages, 2);
		bio_associate_blkg_from_css(bio, &io_of(g3.c)->css);
		EXPECT_EQ(submit_bio_wait(bio), 0);
		bio_put(bio);
	}
	bio = make_bio(md, REQ_OP_READ, 0, pages, 1);
	bio_associate_blkg_from_css(bio, &io_of(g3.c)->css);
	EXPECT_EQ(submit_bio_wait(bio), 0);
	bio_put(bio);
	char want[128];
	snprintf(want, sizeof want, "%srbytes=4096 wbytes=16384 rios=1 wios=2 dbytes=4096 dios=1\n", dev);
	EXPECT_TRUE(strstr(stat.read(), want) != nullptr);
	// The parent's counts take in its children's.
	cg_file parent_stat(g3.a, "io.stat");
	EXPECT_TRUE(strstr(parent_stat.read(), want) != nullptr);
	__free_page(pages[0]);
	__free_page(pages[1]);
	memdisk_destroy(md);
}

namespace {
struct request_queue *delay_q;
} // namespace

OVTEST(blkcg, the_return_to_user_delay_of_a_group_is_capped_at_250_ms)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct memdisk *md = disk({.capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	delay_q = md->disk->queue;
	struct bio *bio = make_bio(md, REQ_OP_READ, 0);
	bio_associate_blkg_from_css(bio, &io_of(g3.c)->css);
	struct blkcg_gq *blkg = bio->bi_blkg;
	actors::scene s;
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		down_write(&cgroup_threadgroup_rwsem);
		EXPECT_EQ(cgroup_attach_task(g3.c, s.B.task, false), 0);
		up_write(&cgroup_threadgroup_rwsem);
	}
	time_test::fake_time ft(1000000000);
	struct row {
		int use_delay; // > 0: users add to the delay, so it is capped
		u64 delay_ns, slept_ns;
	} rows[] = {
		{1, 1000000000, 250000000},
		{-1, 300000000, 300000000},
	};
	for (auto &r : rows) {
		atomic_set(&blkg->use_delay, r.use_delay);
		atomic64_set(&blkg->delay_nsec, s64(r.delay_ns));
		atomic64_set(&blkg->delay_start, s64(ktime_get_ns()));
		s.run(s.B, [] {
			blk_get_queue(delay_q);
			current->throttle_queue = delay_q;
			blkcg_maybe_throttle_current();
		});
		ft.advance(r.slept_ns - 1);
		hrtimer_run_queues();
		actors::settle();
		EXPECT_TRUE(s.B.busy());
		ft.advance(1);
		hrtimer_run_queues();
		actors::settle();
		EXPECT_FALSE(s.B.busy());
	}
	atomic_set(&blkg->use_delay, 0);
	atomic64_set(&blkg->delay_nsec, 0);
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		down_write(&cgroup_threadgroup_rwsem);
		EXPECT_EQ(cgroup_attach_task(&cgrp_dfl_root.cgrp, s.B.task, false), 0);
		up_write(&cgroup_threadgroup_rwsem);
	}
	bio_put(bio);
	memdisk_destroy(md);
}
