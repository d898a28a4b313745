// The block throttle of control groups: io.max's tokens and printing, a
// budget's slices and the bios it holds, a child's limit over its subtree,
// and the legacy throttle files, on memdisks and cgroups of the default
// hierarchy.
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
