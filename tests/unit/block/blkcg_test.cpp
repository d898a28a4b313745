// Block control groups: groups made parents first on a fresh queue, the
// five policy slots, the per-device line parser, io.stat's counts,
// io.max's tokens and printing, and the throttle's budgets and
// hierarchy, on memdisks and cgroups of the default hierarchy.
#include "block_fixture.h"
#include "ovtest.h"

#include "../../../block/blk-throttle.h"
#include "../../../kernel/cgroup/cgroup-internal.h"
#include "../kernel/time/pass_time.h"

#include <ovrin/backing-dev.h>
#include <ovrin/blk-cgroup.h>
#include <ovrin/errno.h>
#include <ovrin/kernfs.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// A memdisk whose backing device carries its device number as its name,
// as registration gives it where the driver model is up (the files print
// devices by that name).
struct memdisk *disk(struct memdisk_config cfg)
{
	struct memdisk *md = blocktest::disk(cfg);
	if (!IS_ERR(md)) {
		struct backing_dev_info *bdi = md->disk->queue->backing_dev_info;
		if (!bdi->dev_name[0])
			snprintf(bdi->dev_name, sizeof bdi->dev_name, "%u:%u", MAJOR(disk_devt(md->disk)),
				 MINOR(disk_devt(md->disk)));
	}
	return md;
}
using blocktest::make_bio;
using blocktest::make_sized_bio;

// Enables io for a cgroup's children, as "cgroup.subtree_control" does.
int enable_io(struct cgroup *cgrp)
{
	cgroup_lock_and_drain_offline(cgrp);
	cgroup_save_control(cgrp);
	cgrp->subtree_control |= u16(1U << io_cgrp_id);
	int ret = cgroup_apply_control(cgrp);
	cgroup_finalize_control(cgrp, ret);
	mutex_unlock(&cgroup_mutex);
	return ret;
}

struct cgroup *child(struct cgroup *parent, const char *name)
{
	if (!kernfs_get_active(parent->kn))
		return nullptr;
	int ret = cgroup_mkdir(parent->kn, name, 0755);
	kernfs_put_active(parent->kn);
	if (ret)
		return nullptr;
	struct kernfs_node *kn = kernfs_find_and_get(parent->kn, name);
	if (!kn)
		return nullptr;
	auto *cgrp = static_cast<struct cgroup *>(kn->priv);
	kernfs_put(kn);
	return cgrp;
}

struct blkcg *io_of(struct cgroup *cgrp)
{
	return css_to_blkcg(cgroup_css(cgrp, &io_cgrp_subsys));
}

// A tree root -> a -> {b, c}, made once, with io enabled at the root
// and in a.
struct tree {
	struct cgroup *a, *b, *c;
};

struct tree &groups()
{
	static struct tree g3;
	if (!g3.a) {
		struct cgroup *root = &cgrp_dfl_root.cgrp;
		if (enable_io(root))
			return g3;
		g3.a = child(root, "blka");
		if (!g3.a || enable_io(g3.a))
			return g3;
		g3.b = child(g3.a, "blkb");
		g3.c = child(g3.a, "blkc");
	}
	return g3;
}

// A cgroup file of cgrp opened as the core would: its node and a
// seq_file over buf.
struct cg_file {
	struct kernfs_open_file of = {};
	struct seq_file sf = {};
	char buf[512];
	const struct cftype *cft = nullptr;

	cg_file(struct cgroup *cgrp, const char *name)
	{
		of.kn = kernfs_find_and_get(cgrp->kn, name);
		if (of.kn) {
			cft = static_cast<const struct cftype *>(of.kn->priv);
			kernfs_put(of.kn);
		}
		sf.private_ = &of;
	}
	ssize_t write(const char *text)
	{
		char line[128];
		strscpy(line, text, sizeof line);
		return cft->write(&of, line, strlen(line), 0);
	}
	const char *read()
	{
		sf.buf = buf;
		sf.size = sizeof buf - 1;
		sf.count = 0;
		cft->seq_show(&sf, nullptr);
		buf[sf.count < sizeof buf ? sf.count : sizeof buf - 1] = '\0';
		return buf;
	}
};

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
	// The throttle holds one slot already.
	EXPECT_EQ(registered, BLKCG_MAX_POLS - 1);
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
int throttle_burst(struct memdisk *md, struct blkcg *blkcg, unsigned op, struct page *page, int n,
		   struct bio **kept, int *nkept)
{
	int passed = 0;
	for (int i = 0; i < n; i++) {
		struct blocktest::ended *e = &kept_ends[*nkept];
		struct bio *bio = op == REQ_OP_DISCARD ? make_sized_bio(md, op, 0, 4096, e)
						       : make_bio(md, op, 0, &page, 1, e);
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
