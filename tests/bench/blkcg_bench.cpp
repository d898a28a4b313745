// Block control groups: a 4 KiB write through submit_bio_wait on a
// memdisk from the root group, and the same from a child group whose
// io.max limits it far above what it writes, so that the difference is
// what the group's tagging, accounting and throttle checks add.
#include "bench.h"

#include "../../kernel/cgroup/cgroup-internal.h"

#include <ovrin/bio.h>
#include <ovrin/blk-cgroup.h>
#include <ovrin/blk-iocost.h>
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/genhd.h>
#include <ovrin/gfp.h>
#include <ovrin/kernfs.h>
#include <ovrin/mm.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <tests/fixtures/block/memdisk.h>

namespace {

struct cgroup *io_child(const char *name, struct cgroup *root = &cgrp_dfl_root.cgrp)
{
	cgroup_lock_and_drain_offline(root);
	cgroup_save_control(root);
	root->subtree_control |= u16(1U << io_cgrp_id);
	int ret = cgroup_apply_control(root);
	cgroup_finalize_control(root, ret);
	mutex_unlock(&cgroup_mutex);
	if (ret || !kernfs_get_active(root->kn))
		return nullptr;
	ret = cgroup_mkdir(root->kn, name, 0755);
	kernfs_put_active(root->kn);
	struct kernfs_node *kn = ret ? nullptr : kernfs_find_and_get(root->kn, name);
	if (!kn)
		return nullptr;
	auto *cgrp = static_cast<struct cgroup *>(kn->priv);
	kernfs_put(kn);
	return cgrp;
}

// Writes line into the cgroup's file as the core would.
ssize_t cg_write(struct cgroup *cgrp, const char *file, char *line)
{
	struct kernfs_open_file of = {};
	of.kn = kernfs_find_and_get(cgrp->kn, file);
	if (!of.kn)
		return -ENOENT;
	auto *cft = static_cast<const struct cftype *>(of.kn->priv);
	ssize_t ret = cft->write(&of, line, strlen(line), 0);
	kernfs_put(of.kn);
	return ret;
}

void write_rounds(const char *name, struct memdisk *md, struct page *page, struct cgroup_subsys_state *css)
{
	constexpr unsigned rounds = 200;
	// Warm: the group exists and its counters are touched.
	for (unsigned i = 0; i < 2; i++) {
		struct bio *bio = bio_alloc(GFP_NOIO, 1);
		bio->bi_disk = md->disk;
		bio->bi_opf = REQ_OP_WRITE;
		bio->bi_iter.bi_sector = 8;
		bio_add_page(bio, page, PAGE_SIZE, 0);
		bio_associate_blkg_from_css(bio, css);
		submit_bio_wait(bio);
		bio_put(bio);
	}
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		struct bio *bio = bio_alloc(GFP_NOIO, 1);
		bio->bi_disk = md->disk;
		bio->bi_opf = REQ_OP_WRITE;
		bio->bi_iter.bi_sector = 8;
		bio_add_page(bio, page, PAGE_SIZE, 0);
		bio_associate_blkg_from_css(bio, css);
		ovbench_keep(submit_bio_wait(bio));
		bio_put(bio);
	}
	ovbench_stop(name, rounds, "write");
}

} // namespace

OVTEST(bench, blkcg_iomax_4k_write)
{
	struct memdisk_config cfg = {.name = "memdisk0", .capacity = 64};
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct cgroup *cgrp = io_child("benchio");
	ASSERT_TRUE(cgrp != nullptr);
	struct cgroup_subsys_state *css = cgroup_css(cgrp, &io_cgrp_subsys);
	ASSERT_TRUE(css != nullptr);
	char line[80];
	snprintf(line, sizeof line, "%u:%u wbps=1000000000000 wiops=1000000", MAJOR(disk_devt(md->disk)),
		 MINOR(disk_devt(md->disk)));
	ASSERT_EQ(cg_write(cgrp, "io.max", line), ssize_t(strlen(line)));
	struct page *page = alloc_page(GFP_KERNEL);
	write_rounds("blkcg.submit_bio_4k_write_root", md, page, blkcg_root_css);
	write_rounds("blkcg.submit_bio_4k_write_iomax", md, page, css);
	__free_page(page);
	memdisk_destroy(md);
}

OVTEST(bench, blkcg_iocost_4k_write)
{
	struct memdisk_config cfg = {.name = "memdisk1", .capacity = 64};
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct cgroup *cgrp = io_child("benchcost");
	ASSERT_TRUE(cgrp != nullptr);
	struct cgroup_subsys_state *css = cgroup_css(cgrp, &io_cgrp_subsys);
	ASSERT_TRUE(css != nullptr);
	char line[80];
	snprintf(line, sizeof line, "%u:%u enable=1", MAJOR(disk_devt(md->disk)), MINOR(disk_devt(md->disk)));
	ASSERT_EQ(cg_write(&cgrp_dfl_root.cgrp, "io.cost.qos", line), ssize_t(strlen(line)));
	struct page *page = alloc_page(GFP_KERNEL);
	write_rounds("blkcg.submit_bio_4k_write_iocost", md, page, css);
	__free_page(page);
	memdisk_destroy(md);
}

// The period timer of a device with 16 active groups under one parent,
// each having issued in the period.
OVTEST(bench, blkcg_iocost_period_16_groups)
{
	struct memdisk_config cfg = {.name = "memdisk2", .capacity = 64};
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	char line[80];
	snprintf(line, sizeof line, "%u:%u enable=1", MAJOR(disk_devt(md->disk)), MINOR(disk_devt(md->disk)));
	ASSERT_EQ(cg_write(&cgrp_dfl_root.cgrp, "io.cost.qos", line), ssize_t(strlen(line)));
	struct cgroup *parent = io_child("benchperiod");
	ASSERT_TRUE(parent != nullptr);
	constexpr int nr = 16;
	struct ioc_gq *iocgs[nr];
	struct ioc *ioc = q_to_ioc(md->disk->queue);
	ASSERT_TRUE(ioc != nullptr);
	for (int i = 0; i < nr; i++) {
		char name[16];
		snprintf(name, sizeof name, "g%d", i);
		struct cgroup *cgrp = io_child(name, parent);
		ASSERT_TRUE(cgrp != nullptr);
		struct bio *bio = bio_alloc(GFP_NOIO, 1);
		bio->bi_disk = md->disk;
		bio_associate_blkg_from_css(bio, cgroup_css(cgrp, &io_cgrp_subsys));
		iocgs[i] = blkg_to_iocg(bio->bi_blkg);
		bio_put(bio);
		struct ioc_now now;
		ASSERT_TRUE(iocgs[i] && iocg_activate(iocgs[i], &now));
	}
	constexpr unsigned rounds = 50;
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++) {
		for (auto *iocg : iocgs) {
			atomic64_set(&iocg->active_period, atomic64_read(&ioc->cur_period));
			atomic64_add(1000000, &iocg->abs_vusage);
		}
		// A whole period has gone by (the bench's clock stands still).
		ioc->period_at -= ioc->period_us;
		del_timer(&ioc->timer);
		ioc_timer_fn(&ioc->timer);
	}
	ovbench_stop("blkcg.iocost_period_16_groups", rounds, "period");
	memdisk_destroy(md);
}
