// The control-group tests' pieces: memdisks named by their numbers, io
// enabled and groups made as the cgroup files do, a cgroup file opened as
// the core would, and a memdisk with io.cost set up on it.
#pragma once

#include "block_fixture.h"
#include "ovtest.h"

#include "../../../kernel/cgroup/cgroup-internal.h"

#include <ovrin/backing-dev.h>
#include <ovrin/blk-cgroup.h>
#include <ovrin/blk-iocost.h>
#include <ovrin/genhd.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kernfs.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace blkcgtest {

// A memdisk whose backing device carries its device number as its name,
// as registration gives it where the driver model is up (the files print
// devices by that name).
inline struct memdisk *disk(struct memdisk_config cfg)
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
inline int enable_io(struct cgroup *cgrp)
{
	cgroup_lock_and_drain_offline(cgrp);
	cgroup_save_control(cgrp);
	cgrp->subtree_control |= u16(1U << io_cgrp_id);
	int ret = cgroup_apply_control(cgrp);
	cgroup_finalize_control(cgrp, ret);
	mutex_unlock(&cgroup_mutex);
	return ret;
}

inline struct cgroup *child(struct cgroup *parent, const char *name)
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

inline struct blkcg *io_of(struct cgroup *cgrp)
{
	return css_to_blkcg(cgroup_css(cgrp, &io_cgrp_subsys));
}

// A tree root -> a -> {b, c}, made once, with io enabled at the root
// and in a.
struct tree {
	struct cgroup *a, *b, *c;
};

inline struct tree &groups()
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

// io.cost: a memdisk with the controller set up through the root's
// io.cost.qos, and the groups of the tree on it.

struct cost_disk {
	struct memdisk *md = nullptr;
	struct ioc *ioc = nullptr;
	char dev[16] = {};

	explicit cost_disk(struct memdisk_config cfg, const char *qos = "enable=1")
	{
		// The root's io files appear once io is enabled below it.
		if (!groups().c)
			return;
		md = disk(cfg);
		if (IS_ERR(md)) {
			md = nullptr;
			return;
		}
		snprintf(dev, sizeof dev, "%u:%u", MAJOR(disk_devt(md->disk)), MINOR(disk_devt(md->disk)));
		if (write("io.cost.qos", qos) > 0)
			ioc = q_to_ioc(md->disk->queue);
	}
	~cost_disk()
	{
		if (md)
			memdisk_destroy(md);
	}
	// Writes "MAJ:MIN body" to a root file.
	ssize_t write(const char *file, const char *body)
	{
		char line[128];
		snprintf(line, sizeof line, "%s %s", dev, body);
		cg_file f(&cgrp_dfl_root.cgrp, file);
		return f.cft ? f.write(line) : -ENOENT;
	}
	// The group of cgrp on this disk, made as a bio of it would.
	struct ioc_gq *iocg(struct cgroup *cgrp)
	{
		struct bio *bio = make_bio(md, REQ_OP_READ, 0);
		bio_associate_blkg_from_css(bio, cgrp ? &io_of(cgrp)->css : blkcg_root_css);
		struct ioc_gq *g = blkg_to_iocg(bio->bi_blkg);
		bio_put(bio);
		return g;
	}
};

inline struct ioc_now now_of(struct ioc *ioc)
{
	struct ioc_now now;
	ioc_now(ioc, &now);
	return now;
}

} // namespace blkcgtest
