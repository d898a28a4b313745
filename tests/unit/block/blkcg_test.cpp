// Block control groups: groups made parents first on a fresh queue, the
// five policy slots, the per-device line parser, io.stat's counts,
// io.max's tokens and printing, and the throttle's budgets and
// hierarchy, on memdisks and cgroups of the default hierarchy.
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

OVTEST(blkcg, io_max_tokens_keep_the_old_limits_on_any_error)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct memdisk *md = disk({});
	ASSERT_TRUE(!IS_ERR(md));
	char dev[16];
	snprintf(dev, sizeof dev, "%u:%u", MAJOR(disk_devt(md->disk)), MINOR(disk_devt(md->disk)));
	cg_file max(g3.c, "io.max");
	ASSERT_TRUE(max.cft != nullptr);
	cg_file root_max(&cgrp_dfl_root.cgrp, "io.max");
	EXPECT_TRUE(root_max.cft == nullptr);

	struct row {
		const char *tokens;
		int err;
		const char *shown; // after the write; "" for no line
	} rows[] = {
		{"rbps=1048576 wiops=120", 0, "rbps=1048576 wbps=max riops=max wiops=120"},
		{"rbps=0", -ERANGE, "rbps=1048576 wbps=max riops=max wiops=120"},
		{"rbps=1", -EINVAL, "rbps=1048576 wbps=max riops=max wiops=120"},
		{"wbps=5 rbps=1", -EINVAL, "rbps=1048576 wbps=max riops=max wiops=120"},
		{"speed=5", -EINVAL, "rbps=1048576 wbps=max riops=max wiops=120"},
		{"rbps", -EINVAL, "rbps=1048576 wbps=max riops=max wiops=120"},
		{"rbps=fast", -EINVAL, "rbps=1048576 wbps=max riops=max wiops=120"},
		{"riops=5000000000", 0, "rbps=1048576 wbps=max riops=max wiops=120"},
		{"wbps=5000000000", 0, "rbps=1048576 wbps=5000000000 riops=max wiops=120"},
		{"rbps=max wbps=max wiops=max", 0, ""},
	};
	for (auto &r : rows) {
		char line[96];
		snprintf(line, sizeof line, "%s %s\n", dev, r.tokens);
		ssize_t ret = max.write(line);
		EXPECT_EQ(ret, r.err ? r.err : ssize_t(strlen(line)));
		char want[128];
		if (*r.shown)
			snprintf(want, sizeof want, "%s %s\n", dev, r.shown);
		else
			want[0] = '\0';
		EXPECT_STREQ(max.read(), want);
	}
	memdisk_destroy(md);
}

namespace {

struct blocktest::ended kept_ends[64];

// n bios of a page (or a 4 KiB discard) from the group, through the
// throttle; how many it let go at once.  The kept ones are in kept[].
int throttle_burst(struct memdisk *md, struct blkcg *blkcg, unsigned op, struct page *page, int n, struct bio **kept,
		   int *nkept)
{
	int passed = 0;
	for (int i = 0; i < n; i++) {
		struct blocktest::ended *e = &kept_ends[*nkept];
		struct bio *bio =
			op == REQ_OP_DISCARD ? make_sized_bio(md, op, 0, 4096, e) : make_bio(md, op, 0, &page, 1, e);
		bio_associate_blkg_from_css(bio, &blkcg->css);
		if (blk_throtl_bio(bio)) {
			kept[(*nkept)++] = bio;
		} else {
			passed++;
			bio_put(bio);
		}
	}
	return passed;
}

// Lets the kept bios through and ends them: slices pass until the
// throttle is empty and kthrotld has issued them.
bool drain(struct request_queue *q, struct bio **kept, int nkept)
{
	bool all_ended = true;
	for (int i = 0; i < 400 && (q->td->nr_queued[0] || q->td->nr_queued[1]); i++)
		time_test::pass_jiffies(25);
	flush_workqueue(kthrotld_workqueue);
	for (int i = 0; i < nkept; i++) {
		all_ended &= kept_ends[i].calls == 1 && kept_ends[i].status == BLK_STATUS_OK;
		bio_put(kept[i]);
	}
	memset(kept_ends, 0, sizeof kept_ends);
	return all_ended;
}

} // namespace

OVTEST(blkcg, a_budget_lets_a_slice_worth_pass_and_holds_the_next_bio)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct row {
		const char *limit;
		unsigned op;
		int passed;
		unsigned long wait;
	} rows[] = {
		// 104857 bytes in the first slice: 25 of 4 KiB; the 26th waits
		// a tick for its excess and 25 for the rest of the slice.
		{"rbps=1048576", REQ_OP_READ, 25, 26},
		{"riops=100", REQ_OP_READ, 10, 25},
		// A discard counts 512 bytes whatever its size.
		{"wbps=1048576", REQ_OP_DISCARD, 204, 26},
	};
	struct page *page = alloc_page(GFP_KERNEL);
	for (auto &r : rows) {
		struct memdisk *md = disk({.capacity = 64, .discard = true});
		ASSERT_TRUE(!IS_ERR(md));
		cg_file max(g3.c, "io.max");
		char line[64];
		snprintf(line, sizeof line, "%u:%u %s", MAJOR(disk_devt(md->disk)), MINOR(disk_devt(md->disk)),
			 r.limit);
		ASSERT_EQ(max.write(line), ssize_t(strlen(line)));
		struct bio *kept[8];
		int nkept = 0;
		// Everything in the tick the slice starts in.
		int passed = throttle_burst(md, io_of(g3.c), r.op, page, r.passed + 2, kept, &nkept);
		EXPECT_EQ(passed, r.passed);
		EXPECT_EQ(nkept, 2);
		struct throtl_grp *tg = blkg_to_tg(kept[0]->bi_blkg);
		EXPECT_EQ(tg->disptime - jiffies, r.wait);
		EXPECT_TRUE(drain(md->disk->queue, kept, nkept));
		memdisk_destroy(md);
	}
	__free_page(page);
}

OVTEST(blkcg, a_child_limit_bounds_its_subtree_but_not_a_sibling)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.b != nullptr && g3.c != nullptr);
	struct memdisk *md = disk({.capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	ASSERT_EQ(enable_io(g3.b), 0);
	struct cgroup *g = child(g3.b, "blkg");
	ASSERT_TRUE(g != nullptr);
	cg_file max(g3.b, "io.max");
	char line[64];
	snprintf(line, sizeof line, "%u:%u riops=100", MAJOR(disk_devt(md->disk)), MINOR(disk_devt(md->disk)));
	ASSERT_EQ(max.write(line), ssize_t(strlen(line)));
	struct bio *kept[64];
	int nkept = 0;
	// b's grandchild g is held to b's ten per slice...
	struct page *page = alloc_page(GFP_KERNEL);
	EXPECT_EQ(throttle_burst(md, io_of(g), REQ_OP_READ, page, 12, kept, &nkept), 10);
	// ...b's sibling c is not.
	EXPECT_EQ(throttle_burst(md, io_of(g3.c), REQ_OP_READ, page, 30, kept, &nkept), 30);
	EXPECT_EQ(nkept, 2);
	EXPECT_TRUE(drain(md->disk->queue, kept, nkept));
	memdisk_destroy(md);
	__free_page(page);
}

OVTEST(iocost, the_device_class_picks_the_period_and_the_cost_coefficients)
{
	struct row {
		bool nonrot;
		unsigned depth;
		u32 period_us;
		u64 rpage, rseqio, rrandio;
	} rows[] = {
		{false, 0, 500000, 3234924, 60342, 368221708},
		{true, 1, 50000, 2289734, 0, 17497044},
		{true, 0, 50000, 1152074, 14235181, 14983047},
	};
	for (auto &r : rows) {
		cost_disk d({.capacity = 64, .queue_depth = r.depth, .nonrot = r.nonrot});
		ASSERT_TRUE(d.ioc != nullptr);
		EXPECT_EQ(d.ioc->period_us, r.period_us);
		EXPECT_EQ(d.ioc->params.lcoefs[LCOEF_RPAGE], r.rpage);
		EXPECT_EQ(d.ioc->params.lcoefs[LCOEF_RSEQIO], r.rseqio);
		EXPECT_EQ(d.ioc->params.lcoefs[LCOEF_RRANDIO], r.rrandio);
		EXPECT_EQ(d.ioc->vrate_min, 1375u);
		EXPECT_EQ(d.ioc->vrate_max, 13743800u);
		// A target's percentile stretches the period; no latency at all
		// gives the shortest.
		struct {
			const char *qos;
			u32 period_us;
		} periods[] = {
			{"rpct=90 rlat=10000 wpct=90 wlat=10000", 20000},
			{"rpct=50 wpct=50", 100000},
			{"rlat=0 wlat=0", 1000},
			{"ctrl=auto", r.period_us},
		};
		for (auto &p : periods) {
			EXPECT_GT(d.write("io.cost.qos", p.qos), 0);
			EXPECT_EQ(d.ioc->period_us, p.period_us);
		}
		// The margins follow the period at 100 %.
		EXPECT_EQ(d.ioc->margins.target, s64(r.period_us / 2) * s64(VTIME_PER_USEC));
	}
}

OVTEST(iocost, qos_and_model_writes_apply_whole_or_change_nothing)
{
	cost_disk d({.capacity = 64});
	ASSERT_TRUE(d.ioc != nullptr);
	struct ioc *ioc = d.ioc;
	struct row {
		const char *file, *body;
		int err;
		const u32 *field; // checked after the write
		u64 want;
	} rows[] = {
		{"io.cost.qos", "rpct=100", 0, &ioc->params.qos[QOS_RPPM], 1000000},
		{"io.cost.qos", "rpct=100.01", -EINVAL, &ioc->params.qos[QOS_RPPM], 1000000},
		{"io.cost.qos", "min=0.5", 0, &ioc->params.qos[QOS_MIN], 10000},
		{"io.cost.qos", "max=20000", 0, &ioc->params.qos[QOS_MAX], 100000000},
		{"io.cost.qos", "min=50 max=40", -EINVAL, &ioc->params.qos[QOS_MAX], 100000000},
		{"io.cost.qos", "min=-1", -EINVAL, &ioc->params.qos[QOS_MIN], 10000},
		{"io.cost.qos", "rlat=5 bogus=1", -EINVAL, &ioc->params.qos[QOS_RLAT], 250000},
		{"io.cost.qos", "rlat=5\tctrl=maybe", -EINVAL, &ioc->params.qos[QOS_RLAT], 250000},
		{"io.cost.qos", "rlat=5", 0, &ioc->params.qos[QOS_RLAT], 5},
		{"io.cost.qos", "ctrl=auto", 0, &ioc->params.qos[QOS_RLAT], 250000},
		{"io.cost.model", "model=quadratic", -EINVAL, nullptr, 0},
		{"io.cost.model", "rbps=abc", -EINVAL, nullptr, 0},
		{"io.cost.model", "rbps=4096000 rseqiops=100 bogus", -EINVAL, nullptr, 0},
	};
	for (auto &r : rows) {
		ssize_t ret = d.write(r.file, r.body);
		EXPECT_EQ(ret < 0 ? int(ret) : 0, r.err);
		if (r.field)
			EXPECT_EQ(u64(*r.field), r.want);
	}
	EXPECT_FALSE(ioc->user_qos_params);
	EXPECT_FALSE(ioc->user_cost_model);
	EXPECT_EQ(ioc->params.i_lcoefs[I_LCOEF_RBPS], 174019176u);

	// A user model: a page at 1000 pages a second, and auto again.
	EXPECT_GT(d.write("io.cost.model", "ctrl=user model=linear rbps=4096000"), 0);
	EXPECT_TRUE(ioc->user_cost_model);
	EXPECT_EQ(ioc->params.lcoefs[LCOEF_RPAGE], 137438954u);
	char want[160];
	snprintf(want, sizeof want,
		 "%s ctrl=user model=linear rbps=4096000 rseqiops=41708 rrandiops=370 wbps=178075866 "
		 "wseqiops=42705 wrandiops=378\n",
		 d.dev);
	cg_file model(&cgrp_dfl_root.cgrp, "io.cost.model");
	EXPECT_TRUE(strstr(model.read(), want) != nullptr);
	EXPECT_GT(d.write("io.cost.model", "ctrl=auto"), 0);
	EXPECT_EQ(ioc->params.lcoefs[LCOEF_RPAGE], 3234924u);

	snprintf(want, sizeof want,
		 "%s enable=1 ctrl=auto rpct=0.00 rlat=250000 wpct=0.00 wlat=250000 min=1.00 max=10000.00\n", d.dev);
	cg_file qos(&cgrp_dfl_root.cgrp, "io.cost.qos");
	EXPECT_TRUE(strstr(qos.read(), want) != nullptr);

	// A partition or an unknown device is refused before anything is set
	// up.
	char line[64];
	snprintf(line, sizeof line, "%u:%u enable=1", MAJOR(disk_devt(d.md->disk)), MINOR(disk_devt(d.md->disk)) + 200);
	EXPECT_EQ(qos.write(line), -ENODEV);
	EXPECT_EQ(qos.write("enable=1"), -EINVAL);
}

OVTEST(iocost, a_bio_costs_its_pages_and_a_sequential_or_random_base)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	cost_disk d({.capacity = 1 << 16});
	ASSERT_TRUE(d.ioc != nullptr);
	struct ioc_gq *iocg = d.iocg(g3.c);
	ASSERT_TRUE(iocg != nullptr);
	const u64 *c = d.ioc->params.lcoefs;
	const sector_t mib16 = 32768;
	struct row {
		unsigned op;
		sector_t cursor, sector;
		unsigned bytes;
		bool merge;
		u64 want;
	} rows[] = {
		// The group's first bio pays the sequential base; half a page
		// is a page.
		{REQ_OP_READ, 0, 4 * mib16, 512, false, c[LCOEF_RPAGE] + c[LCOEF_RSEQIO]},
		{REQ_OP_READ, 8, 8 + mib16 + 8, 4096, false, c[LCOEF_RPAGE] + c[LCOEF_RRANDIO]},
		{REQ_OP_READ, 8 + mib16, 8, 4096, false, c[LCOEF_RPAGE] + c[LCOEF_RSEQIO]},
		{REQ_OP_READ, 8, 8 + 4 * mib16, 4096, true, c[LCOEF_RPAGE]},
		{REQ_OP_WRITE, 8, 16, 8192 + 511, false, 2 * c[LCOEF_WPAGE] + c[LCOEF_WSEQIO]},
		{REQ_OP_DISCARD, 8, 16, 4096, false, 0},
	};
	for (auto &r : rows) {
		struct blocktest::ended e = {};
		struct bio *bio = make_sized_bio(d.md, r.op, r.sector, r.bytes, &e);
		iocg->cursor = r.cursor;
		EXPECT_EQ(calc_vtime_cost_builtin(bio, iocg, r.merge), r.want);
		bio_put(bio);
	}
	EXPECT_EQ(abs_cost_to_cost(1000, 16384), 4000u);
	EXPECT_EQ(abs_cost_to_cost(1001, 49152), 1335u);
	EXPECT_EQ(cost_to_abs_cost(1335, 49152), 1002u);
}

OVTEST(iocost, weights_combine_into_hierarchical_shares)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.b != nullptr && g3.c != nullptr);
	cost_disk d({.capacity = 64});
	ASSERT_TRUE(d.ioc != nullptr);
	cg_file wb(g3.b, "io.weight"), wc(g3.c, "io.weight");
	ASSERT_TRUE(wb.cft != nullptr);
	struct {
		const char *line;
		ssize_t ret;
	} writes[] = {{"default 50", 10}, {"0", -EINVAL}, {"10001", -EINVAL}, {"default x", -EINVAL},
		      {"10000", 5},	  {"1", 1},	  {"100", 3}};
	for (auto &w : writes) {
		EXPECT_EQ(wb.write(w.line), w.ret);
	}
	EXPECT_STREQ(wb.read(), "default 100\n");
	EXPECT_EQ(wc.write("300"), 3);

	struct ioc_gq *a = d.iocg(g3.a), *b = d.iocg(g3.b), *c = d.iocg(g3.c);
	ASSERT_TRUE(a && b && c);
	EXPECT_EQ(c->weight, 300u * WEIGHT_ONE);
	struct ioc_now now;
	u32 hwa, hwi;
	// Alone, b has the whole device whatever its weight.
	EXPECT_TRUE(iocg_activate(b, &now));
	current_hweight(b, &hwa, &hwi);
	EXPECT_EQ(hwa, u32(WEIGHT_ONE));
	EXPECT_EQ(hwi, u32(WEIGHT_ONE));
	// Its parent, active through it, is not activated itself.
	EXPECT_FALSE(iocg_activate(a, &now));
	EXPECT_TRUE(list_empty(&a->active_list));
	EXPECT_TRUE(iocg_activate(c, &now));
	current_hweight(b, &hwa, nullptr);
	EXPECT_EQ(hwa, 16384u);
	current_hweight(c, &hwa, nullptr);
	EXPECT_EQ(hwa, 49152u);
	// The activation started c at the target margin of budget.
	EXPECT_EQ(s64(now.vnow - u64(atomic64_read(&c->vtime))), d.ioc->margins.target);
	// A device line sets that device's weight and "default" follows the
	// cgroup's again; the shares move at once for an active group.
	char line[48];
	snprintf(line, sizeof line, "%s 100", d.dev);
	EXPECT_GT(wc.write(line), 0);
	char want[48];
	snprintf(want, sizeof want, "default 300\n%s 100\n", d.dev);
	EXPECT_STREQ(wc.read(), want);
	current_hweight(c, &hwa, nullptr);
	EXPECT_EQ(hwa, 32768u);
	snprintf(line, sizeof line, "%s 0", d.dev);
	EXPECT_EQ(wc.write(line), -EINVAL);
	snprintf(line, sizeof line, "%s default", d.dev);
	EXPECT_GT(wc.write(line), 0);
	EXPECT_STREQ(wc.read(), "default 300\n");
	current_hweight(c, &hwa, nullptr);
	EXPECT_EQ(hwa, 49152u);
	EXPECT_EQ(wc.write("100"), 3);
}

OVTEST(iocost, io_stat_shows_the_cost_fields_only_while_enabled)
{
	cost_disk d({.capacity = 64}, "ctrl=auto");
	ASSERT_TRUE(d.ioc != nullptr);
	struct blkg_policy_data *pd = blkg_to_pd(d.md->disk->queue->root_blkg, &blkcg_policy_iocost);
	ASSERT_TRUE(pd != nullptr);
	char buf[128];
	EXPECT_EQ(blkcg_policy_iocost.pd_stat_fn(pd, buf, sizeof buf), 0u);
	ASSERT_TRUE(d.write("io.cost.qos", "enable=1") > 0);
	struct {
		u64 vrate;
		const char *want;
	} rows[] = {
		{VTIME_PER_USEC, " cost.vrate=100.00 cost.usage=0"},
		{VTIME_PER_USEC * 3 / 2, " cost.vrate=150.00 cost.usage=0"},
		{VTIME_PER_USEC / 3, " cost.vrate=33.33 cost.usage=0"},
	};
	for (auto &r : rows) {
		d.ioc->vtime_base_rate = r.vrate;
		size_t n = blkcg_policy_iocost.pd_stat_fn(pd, buf, sizeof buf);
		buf[n] = '\0';
		EXPECT_STREQ(buf, r.want);
	}
	d.ioc->vtime_base_rate = VTIME_PER_USEC;
}

OVTEST(iocost, waiters_are_woken_in_order_while_the_budget_lasts)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	cost_disk d({.capacity = 64});
	ASSERT_TRUE(d.ioc != nullptr);
	struct ioc_gq *iocg = d.iocg(g3.c);
	struct ioc_now now;
	ASSERT_TRUE(iocg_activate(iocg, &now));
	now.now += 1000;
	s64 budget = d.ioc->margins.target;
	// A waiter larger than the budget at the head holds a small one
	// behind it.
	struct iocg_wait w[2] = {};
	u64 costs[2] = {u64(budget) + 1000, 1000};
	struct bio *bios[2];
	for (int i = 0; i < 2; i++) {
		bios[i] = make_bio(d.md, REQ_OP_WRITE, 0);
		init_waitqueue_func_entry(&w[i].wait, iocg_wake_fn);
		w[i].wait.private_ = current;
		w[i].bio = bios[i];
		w[i].abs_cost = costs[i];
		__add_wait_queue_entry_tail(&iocg->waitq, &w[i].wait);
	}
	spin_lock_irq(&iocg->waitq.lock);
	iocg_kick_waitq(iocg, false, &now);
	spin_unlock_irq(&iocg->waitq.lock);
	EXPECT_FALSE(w[0].committed);
	EXPECT_FALSE(w[1].committed);
	EXPECT_TRUE(hrtimer_is_queued(&iocg->waitq_timer));
	EXPECT_NE(iocg->wait_since, 0u);
	// The clock moves on by what the head lacks: both go, in order, and
	// each is charged.
	now.vnow += 1000;
	now.now += 1;
	spin_lock_irq(&iocg->waitq.lock);
	iocg_kick_waitq(iocg, false, &now);
	spin_unlock_irq(&iocg->waitq.lock);
	EXPECT_TRUE(w[0].committed);
	EXPECT_FALSE(w[1].committed);
	now.vnow += 1000;
	spin_lock_irq(&iocg->waitq.lock);
	iocg_kick_waitq(iocg, false, &now);
	spin_unlock_irq(&iocg->waitq.lock);
	EXPECT_TRUE(w[1].committed);
	EXPECT_EQ(bios[0]->bi_iocost_cost, costs[0]);
	EXPECT_EQ(bios[1]->bi_iocost_cost, costs[1]);
	EXPECT_FALSE(waitqueue_active(&iocg->waitq));
	EXPECT_EQ(iocg->wait_since, 0u);
	EXPECT_EQ(iocg->local_stat.wait_us, 1u);
	hrtimer_cancel(&iocg->waitq_timer);
	bio_put(bios[0]);
	bio_put(bios[1]);
}

OVTEST(iocost, bios_that_must_not_wait_are_issued_as_debt)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct row {
		unsigned flags;
		bool kill;
	} rows[] = {{REQ_META, false}, {REQ_SWAP, false}, {0, true}};
	// The debt's start is stamped with the time: not 0.
	time_test::pass_jiffies(HZ);
	struct page *page = alloc_page(GFP_KERNEL);
	for (auto &r : rows) {
		cost_disk d({.capacity = 64});
		ASSERT_TRUE(d.ioc != nullptr);
		struct bio *bio = make_bio(d.md, REQ_OP_WRITE, 0, &page, 1);
		bio_associate_blkg_from_css(bio, &io_of(g3.c)->css);
		EXPECT_EQ(submit_bio_wait(bio), 0);
		// Charged from the budget at once.
		EXPECT_NE(bio->bi_iocost_cost, 0u);
		bio_put(bio);
		struct ioc_gq *iocg = d.iocg(g3.c);
		ASSERT_TRUE(!list_empty(&iocg->active_list));
		// No budget left at all.
		atomic64_set(&iocg->vtime, s64(now_of(d.ioc).vnow + VTIME_PER_SEC));
		bio = make_bio(d.md, REQ_OP_WRITE, 8, &page, 1);
		bio->bi_opf |= r.flags;
		bio_associate_blkg_from_css(bio, &io_of(g3.c)->css);
		if (r.kill)
			stub_set_signal(current, true, true);
		EXPECT_EQ(submit_bio_wait(bio), 0);
		if (r.kill)
			stub_set_signal(current, false, false);
		EXPECT_EQ(bio->bi_iocost_cost, 0u);
		EXPECT_EQ(iocg->abs_vdebt, d.ioc->params.lcoefs[LCOEF_WPAGE] + d.ioc->params.lcoefs[LCOEF_WSEQIO]);
		// The debtor gives its share away until it has paid.
		EXPECT_EQ(iocg->inuse, 1u);
		EXPECT_NE(iocg->indebt_since, 0u);
		bio_put(bio);
	}
	__free_page(page);
}

OVTEST(iocost, a_merge_into_an_uncharged_request_becomes_debt)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct row {
		u64 first_cost; // what the request's first bio was charged
		bool debt;
	} rows[] = {{1, false}, {0, true}};
	for (auto &r : rows) {
		cost_disk d({.capacity = 64});
		ASSERT_TRUE(d.ioc != nullptr);
		struct ioc_gq *iocg = d.iocg(g3.c);
		struct ioc_now now;
		ASSERT_TRUE(iocg_activate(iocg, &now));
		// A request of sectors 0-7 ending at the group's cursor, and a
		// bio of 8-15 merged at its back.
		struct bio *first = make_bio(d.md, REQ_OP_WRITE, 0);
		first->bi_iocost_cost = r.first_cost;
		struct request rq = {};
		rq.__sector = 0;
		rq.__data_len = 4096;
		rq.bio = first;
		iocg->cursor = 8;
		struct bio *bio = make_bio(d.md, REQ_OP_WRITE, 8);
		bio->bi_iter.bi_size = 4096;
		bio_associate_blkg_from_css(bio, &io_of(g3.c)->css);
		d.ioc->rqos.ops->merge(&d.ioc->rqos, &rq, bio);
		EXPECT_EQ(iocg->cursor, 16u);
		// A merge pays no I/O base, only its page.
		u64 page = d.ioc->params.lcoefs[LCOEF_WPAGE];
		EXPECT_EQ(bio->bi_iocost_cost, r.debt ? 0 : page);
		EXPECT_EQ(iocg->abs_vdebt, r.debt ? page : 0);
		bio_put(bio);
		bio_put(first);
	}
}

OVTEST(iocost, a_group_far_ahead_of_the_clock_is_delayed_and_the_delay_decays)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	cost_disk d({.capacity = 64});
	ASSERT_TRUE(d.ioc != nullptr);
	struct ioc_gq *iocg = d.iocg(g3.c);
	struct ioc_now now;
	ASSERT_TRUE(iocg_activate(iocg, &now));
	struct blkcg_gq *blkg = iocg->pd.blkg;
	u64 period_vtime = u64(d.ioc->period_us) * d.ioc->vtime_base_rate;
	struct row {
		u64 periods_ahead; // in hundredths
		u64 delay;
	} rows[] = {
		{500, 0},
		{600, 250 + 249750 * 100 / 24500},
		{25000, 250000},
		{90000, 250000},
	};
	for (auto &r : rows) {
		iocg->delay = 0;
		iocg->delay_at = 0;
		atomic_set(&blkg->use_delay, 0);
		atomic64_set(&iocg->vtime, s64(now.vnow));
		iocg->abs_vdebt = period_vtime * r.periods_ahead / 100;
		EXPECT_EQ(iocg_kick_delay(iocg, &now), r.delay != 0);
		EXPECT_EQ(iocg->delay, r.delay);
		EXPECT_EQ(atomic_read(&blkg->use_delay), r.delay ? -1 : 0);
		if (r.delay)
			EXPECT_EQ(u64(atomic64_read(&blkg->delay_nsec)), r.delay * 1000);
	}
	// Once the debt is gone the delay halves every second, and ends
	// below 250 µs.
	iocg->abs_vdebt = 0;
	now.now += 1000000;
	EXPECT_TRUE(iocg_kick_delay(iocg, &now));
	EXPECT_EQ(u64(atomic64_read(&blkg->delay_nsec)), 125000u * 1000);
	now.now += 10 * 1000000;
	EXPECT_FALSE(iocg_kick_delay(iocg, &now));
	EXPECT_EQ(iocg->delay, 0u);
	EXPECT_EQ(atomic_read(&blkg->use_delay), 0);
	EXPECT_EQ(iocg->indelay_since, 0u);
	EXPECT_NE(iocg->local_stat.indelay_us, 0u);
}

namespace {

// One period of the device goes by and its timer runs (the wheel may
// run it up to 8 ticks late).
void pass_period(struct ioc *ioc)
{
	time_test::pass_jiffies(usecs_to_jiffies(ioc->period_us) + 8);
}

} // namespace

OVTEST(iocost, busy_periods_step_the_vrate_down_and_an_idle_end_stops_the_timer)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	cost_disk d({.capacity = 64});
	ASSERT_TRUE(d.ioc != nullptr);
	struct ioc *ioc = d.ioc;
	struct ioc_gq *iocg = d.iocg(g3.c);
	struct ioc_now now;
	ASSERT_TRUE(iocg_activate(iocg, &now));
	EXPECT_EQ(ioc->running, IOC_RUNNING);
	// Requests waited a fifth of every period for allocation: the level
	// climbs by one per period and the vrate falls by the step table.
	struct {
		int level;
		u64 vrate;
	} checks[] = {{3, 137438}, {4, 136064}, {19, 117027}, {20, 114687},
		      {36, 81324}, {44, 56225}, {52, 26349},  {53, 22134}};
	unsigned next = 0;
	for (int level = 1; level <= 53; level++) {
		atomic64_set(&iocg->active_period, atomic64_read(&ioc->cur_period));
		ioc->pcpu_stat->rq_wait_ns += u64(ioc->period_us) * 1000 / 5;
		pass_period(ioc);
		ASSERT_EQ(ioc->busy_level, level);
		if (next < ARRAY_SIZE(checks) && checks[next].level == level) {
			EXPECT_EQ(ioc->vtime_base_rate, checks[next].vrate);
			next++;
		}
	}
	EXPECT_EQ(next, ARRAY_SIZE(checks));
	EXPECT_TRUE(timer_pending(&ioc->timer));
	// A period with no issue and nothing in flight: the group leaves,
	// the device goes idle and the timer is not armed again.
	pass_period(ioc);
	EXPECT_TRUE(list_empty(&iocg->active_list));
	EXPECT_EQ(iocg->active, 0u);
	EXPECT_EQ(ioc->running, IOC_IDLE);
	EXPECT_EQ(ioc->busy_level, 0);
	EXPECT_FALSE(timer_pending(&ioc->timer));
	// The base vrate outlives the idle time.
	EXPECT_EQ(ioc->vtime_base_rate, 22134u);
}

OVTEST(iocost, debts_are_forgiven_by_halves_only_while_the_device_is_lightly_used)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct row {
		u64 earlier_usage_us; // already counted in the forgiveness window
		bool forgiven;
	} rows[] = {{0, true}, {400000, false}};
	for (auto &r : rows) {
		cost_disk d({.capacity = 64});
		ASSERT_TRUE(d.ioc != nullptr);
		struct ioc *ioc = d.ioc;
		struct ioc_gq *iocg = d.iocg(g3.c);
		struct ioc_now now;
		ASSERT_TRUE(iocg_activate(iocg, &now));
		const u64 debt = 1 << 20;
		spin_lock_irq(&ioc->lock);
		spin_lock(&iocg->waitq.lock);
		iocg_incur_debt(iocg, debt, &now);
		spin_unlock(&iocg->waitq.lock);
		spin_unlock_irq(&ioc->lock);
		EXPECT_EQ(iocg->inuse, 1u);
		// Two periods ahead of the clock: nothing is paid at this end.
		atomic64_set(&iocg->vtime, s64(now.vnow + 2 * u64(ioc->period_us) * ioc->vtime_base_rate));
		ioc->dfgv_usage_us_sum = r.earlier_usage_us;
		pass_period(ioc);
		EXPECT_EQ(ioc->running, IOC_RUNNING);
		// Half a second of light use halves the debt five times.
		EXPECT_EQ(iocg->abs_vdebt, r.forgiven ? debt >> 5 : debt);
		EXPECT_EQ(ioc->dfgv_usage_us_sum, 0u);
	}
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

OVTEST(blkcg, legacy_throttle_files_set_one_limit_and_zero_removes_it)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct memdisk *md = disk({.capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	char dev[16];
	snprintf(dev, sizeof dev, "%u:%u", MAJOR(disk_devt(md->disk)), MINOR(disk_devt(md->disk)));
	struct row {
		const char *name;
		u64 value;
		int field; // bps read, bps write, iops read, iops write
	} rows[] = {
		{"throttle.read_bps_device", 1048576, 0},
		{"throttle.write_bps_device", 2097152, 1},
		{"throttle.read_iops_device", 100, 2},
		{"throttle.write_iops_device", 200, 3},
	};
	for (auto &r : rows) {
		const struct cftype *cft = blkcg_policy_throtl.legacy_cftypes;
		while (cft->name[0] && strcmp(cft->name, r.name))
			cft++;
		ASSERT_TRUE(cft->name[0] != '\0');
		// The file as the legacy hierarchy would show it in c.
		struct kernfs_node kn = {};
		kn.parent = g3.c->kn;
		kn.priv = const_cast<struct cftype *>(cft);
		cg_file f(g3.c, "io.max");
		f.of.kn = &kn;
		f.cft = cft;
		auto value = [&]() -> u64 {
			struct throtl_grp *tg = blkg_to_tg(__blkg_lookup(io_of(g3.c), md->disk->queue, false));
			u64 v = r.field < 2 ? tg->bps[r.field][LIMIT_MAX] : tg->iops[r.field - 2][LIMIT_MAX];
			return r.field >= 2 && v == UINT_MAX ? U64_MAX : v;
		};
		char line[48], want[48];
		snprintf(line, sizeof line, "%s %llu", dev, r.value);
		EXPECT_EQ(f.write(line), ssize_t(strlen(line)));
		EXPECT_EQ(value(), r.value);
		snprintf(want, sizeof want, "%s %llu\n", dev, r.value);
		EXPECT_STREQ(f.read(), want);
		snprintf(line, sizeof line, "%s x", dev);
		EXPECT_EQ(f.write(line), -EINVAL);
		EXPECT_EQ(value(), r.value);
		// 0: no limit, and nothing to show.
		snprintf(line, sizeof line, "%s 0", dev);
		EXPECT_EQ(f.write(line), ssize_t(strlen(line)));
		EXPECT_EQ(value(), U64_MAX);
		EXPECT_STREQ(f.read(), "");
	}
	memdisk_destroy(md);
}
