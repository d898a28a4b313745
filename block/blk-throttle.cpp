// io.max: the throttle policy's group on each blkg and state on each
// queue, the limits as configured and in force, and their files ("io.max"
// on the unified hierarchy, "blkio.throttle.*" on the legacy one).
#include "blk-throttle.h"

#include <ovrin/blk-cgroup.h>
#include <ovrin/interrupt.h>
#include <ovrin/kernfs.h>
#include <ovrin/lock_held.h>
#include <ovrin/math.h>
#include <ovrin/uio.h>
#include <ovrin/blk-stat.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/limits.h>
#include <ovrin/panic.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" {
constinit struct workqueue_struct *kthrotld_workqueue = nullptr;
}

namespace {

void throtl_qnode_init(struct throtl_qnode *qn, struct throtl_grp *tg)
{
	INIT_LIST_HEAD(&qn->node);
	bio_list_init(&qn->bios);
	qn->tg = tg;
}

void throtl_service_queue_init(struct throtl_service_queue *sq)
{
	INIT_LIST_HEAD(&sq->queued[READ]);
	INIT_LIST_HEAD(&sq->queued[WRITE]);
	sq->pending_tree = RB_ROOT_CACHED;
	timer_setup(&sq->pending_timer, throtl_pending_timer_fn, 0);
}

struct blkg_policy_data *throtl_pd_alloc(gfp_t gfp, struct request_queue *q, struct blkcg *)
{
	auto *tg = static_cast<struct throtl_grp *>(kzalloc(sizeof(struct throtl_grp), gfp));
	if (!tg)
		return nullptr;
	blkg_rwstat_init(&tg->stat_bytes, gfp);
	blkg_rwstat_init(&tg->stat_ios, gfp);
	throtl_service_queue_init(&tg->service_queue);
	for (int rw = READ; rw <= WRITE; rw++) {
		throtl_qnode_init(&tg->qnode_on_self[rw], tg);
		throtl_qnode_init(&tg->qnode_on_parent[rw], tg);
		tg->bps[rw][LIMIT_MAX] = U64_MAX;
		tg->bps_conf[rw][LIMIT_MAX] = U64_MAX;
		tg->iops[rw][LIMIT_MAX] = UINT_MAX;
		tg->iops_conf[rw][LIMIT_MAX] = UINT_MAX;
		// An empty slice at creation: a zero start could lie half the
		// tick range away and look later than any child's start.
		tg->slice_start[rw] = jiffies;
		tg->slice_end[rw] = jiffies;
	}
	RB_CLEAR_NODE(&tg->rb_node);
	tg->latency_target = UINT_MAX;
	tg->latency_target_conf = UINT_MAX;
	return &tg->pd;
}

void throtl_pd_init(struct blkg_policy_data *pd)
{
	struct throtl_grp *tg = pd_to_tg(pd);
	struct blkcg_gq *blkg = tg_to_blkg(tg);
	struct throtl_data *td = blkg->q->td;
	struct throtl_service_queue *sq = &tg->service_queue;
	// On the unified hierarchy the groups nest as the cgroups do, so a
	// limit holds for the whole subtree; on the legacy one all sit at
	// the top.
	sq->parent_sq = &td->service_queue;
	if (cgroup_subsys_on_dfl(&io_cgrp_subsys) && blkg->parent)
		sq->parent_sq = &blkg_to_tg(blkg->parent)->service_queue;
	tg->td = td;
}

void tg_update_has_rules(struct throtl_grp *tg)
{
	struct throtl_grp *parent_tg = sq_to_tg(tg->service_queue.parent_sq);
	struct throtl_data *td = tg->td;
	for (int rw = READ; rw <= WRITE; rw++)
		tg->has_rules[rw] = (parent_tg && parent_tg->has_rules[rw]) ||
				    (td->limit_valid[td->limit_index] &&
				     (tg_bps_limit(tg, rw) != U64_MAX || tg_iops_limit(tg, rw) != UINT_MAX));
}

void throtl_pd_online(struct blkg_policy_data *pd)
{
	tg_update_has_rules(pd_to_tg(pd));
}

void throtl_pd_offline(struct blkg_policy_data *pd)
{
	struct throtl_grp *tg = pd_to_tg(pd);
	tg->bps[READ][LIMIT_LOW] = 0;
	tg->bps[WRITE][LIMIT_LOW] = 0;
	tg->iops[READ][LIMIT_LOW] = 0;
	tg->iops[WRITE][LIMIT_LOW] = 0;
}

void throtl_pd_free(struct blkg_policy_data *pd)
{
	struct throtl_grp *tg = pd_to_tg(pd);
	del_timer_sync(&tg->service_queue.pending_timer);
	blkg_rwstat_exit(&tg->stat_bytes);
	blkg_rwstat_exit(&tg->stat_ios);
	kfree(tg);
}

// Queue lock held.
void tg_conf_updated(struct throtl_grp *tg, bool global)
{
	struct throtl_service_queue *sq = &tg->service_queue;
	throtl_log_tg(tg, "limit change rbps=%llu wbps=%llu riops=%u wiops=%u",
		      (unsigned long long)tg_bps_limit(tg, READ), (unsigned long long)tg_bps_limit(tg, WRITE),
		      tg_iops_limit(tg, READ), tg_iops_limit(tg, WRITE));
	struct blkcg_gq *top = global ? tg->td->queue->root_blkg : tg_to_blkg(tg);
	struct request_queue *q = top->q;
	rcu_read_lock();
	struct cgroup_subsys_state *pos_css = nullptr;
	while ((pos_css = css_next_descendant_pre(pos_css, &top->blkcg->css))) {
		struct blkcg_gq *blkg = __blkg_lookup(css_to_blkcg(pos_css), q, false);
		if (blkg && blkg_to_tg(blkg))
			tg_update_has_rules(blkg_to_tg(blkg));
	}
	rcu_read_unlock();
	// What went under the old limits is not charged at the new ones.
	throtl_start_new_slice(tg, READ);
	throtl_start_new_slice(tg, WRITE);
	if (tg->flags & THROTL_TG_PENDING) {
		tg_update_disptime(tg);
		throtl_schedule_next_dispatch(sq->parent_sq, true);
	}
}

u64 tg_prfill_limit(struct seq_file *sf, struct blkg_policy_data *pd, int)
{
	struct throtl_grp *tg = pd_to_tg(pd);
	const char *dname = blkg_dev_name(pd->blkg);
	if (!dname)
		return 0;
	u64 bps[2] = {tg->bps_conf[READ][LIMIT_MAX], tg->bps_conf[WRITE][LIMIT_MAX]};
	unsigned int iops[2] = {tg->iops_conf[READ][LIMIT_MAX], tg->iops_conf[WRITE][LIMIT_MAX]};
	if (bps[READ] == U64_MAX && bps[WRITE] == U64_MAX && iops[READ] == UINT_MAX && iops[WRITE] == UINT_MAX)
		return 0;
	char bufs[4][21] = {"max", "max", "max", "max"};
	if (bps[READ] != U64_MAX)
		snprintf(bufs[0], sizeof bufs[0], "%llu", bps[READ]);
	if (bps[WRITE] != U64_MAX)
		snprintf(bufs[1], sizeof bufs[1], "%llu", bps[WRITE]);
	if (iops[READ] != UINT_MAX)
		snprintf(bufs[2], sizeof bufs[2], "%u", iops[READ]);
	if (iops[WRITE] != UINT_MAX)
		snprintf(bufs[3], sizeof bufs[3], "%u", iops[WRITE]);
	seq_printf(sf, "%s rbps=%s wbps=%s riops=%s wiops=%s%s%s\n", dname, bufs[0], bufs[1], bufs[2], bufs[3], "", "");
	return 0;
}

int tg_print_limit(struct seq_file *sf, void *)
{
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), tg_prfill_limit, &blkcg_policy_throtl, 0, false);
	return 0;
}

// The four maximum values of an "io.max" line's tokens over cur; 0 or
// the error, cur untouched on error.
int tg_parse_limits(char *body, u64 cur[4])
{
	u64 v[4] = {cur[0], cur[1], cur[2], cur[3]};
	char *ctx = body;
	while (true) {
		char tok[27];
		int len;
		if (sscanf(ctx, "%26s%n", tok, &len) != 1)
			break;
		if (tok[0] == '\0')
			break;
		ctx += len;
		char *p = tok;
		char *key = strsep(&p, "=");
		if (!p)
			return -EINVAL;
		u64 val;
		if (!strcmp(p, "max"))
			val = U64_MAX;
		else if (sscanf(p, "%llu", &val) != 1 || val == U64_MAX)
			return -EINVAL;
		if (!val)
			return -ERANGE;
		int idx;
		if (!strcmp(key, "rbps"))
			idx = 0;
		else if (!strcmp(key, "wbps"))
			idx = 1;
		else if (!strcmp(key, "riops"))
			idx = 2;
		else if (!strcmp(key, "wiops"))
			idx = 3;
		else
			return -EINVAL;
		if (val <= 1)
			return -EINVAL;
		if (idx >= 2 && val > UINT_MAX)
			val = UINT_MAX;
		v[idx] = val;
	}
	for (int i = 0; i < 4; i++)
		cur[i] = v[i];
	return 0;
}

ssize_t tg_set_limit(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct blkcg *blkcg = css_to_blkcg(of_css(of));
	struct blkg_conf_ctx ctx;
	int ret = blkg_conf_prep(blkcg, &blkcg_policy_throtl, buf, &ctx);
	if (ret)
		return ret;
	struct throtl_grp *tg = blkg_to_tg(ctx.blkg);
	u64 v[4] = {tg->bps_conf[READ][LIMIT_MAX], tg->bps_conf[WRITE][LIMIT_MAX], tg->iops_conf[READ][LIMIT_MAX],
		    tg->iops_conf[WRITE][LIMIT_MAX]};
	ret = tg_parse_limits(ctx.body, v);
	if (!ret) {
		tg->bps_conf[READ][LIMIT_MAX] = tg->bps[READ][LIMIT_MAX] = v[0];
		tg->bps_conf[WRITE][LIMIT_MAX] = tg->bps[WRITE][LIMIT_MAX] = v[1];
		tg->iops_conf[READ][LIMIT_MAX] = tg->iops[READ][LIMIT_MAX] = unsigned(v[2]);
		tg->iops_conf[WRITE][LIMIT_MAX] = tg->iops[WRITE][LIMIT_MAX] = unsigned(v[3]);
		for (int rw = READ; rw <= WRITE; rw++) {
			tg->bps_conf[rw][LIMIT_LOW] = tg->bps[rw][LIMIT_LOW] = 0;
			tg->iops_conf[rw][LIMIT_LOW] = tg->iops[rw][LIMIT_LOW] = 0;
		}
		tg->idletime_threshold_conf = tg->idletime_threshold = 0;
		tg->latency_target_conf = tg->latency_target = UINT_MAX;
		tg->td->limit_index = LIMIT_MAX;
		tg_conf_updated(tg, false);
	}
	blkg_conf_finish(&ctx);
	return ret ?: ssize_t(nbytes);
}

// The legacy files: which limit a file's private value names.
enum { CONF_RBPS, CONF_WBPS, CONF_RIOPS, CONF_WIOPS };

u64 tg_prfill_conf(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct throtl_grp *tg = pd_to_tg(pd);
	u64 v;
	switch (off) {
	case CONF_RBPS:
		v = tg->bps[READ][LIMIT_MAX];
		break;
	case CONF_WBPS:
		v = tg->bps[WRITE][LIMIT_MAX];
		break;
	case CONF_RIOPS:
		v = tg->iops[READ][LIMIT_MAX] == UINT_MAX ? U64_MAX : tg->iops[READ][LIMIT_MAX];
		break;
	default:
		v = tg->iops[WRITE][LIMIT_MAX] == UINT_MAX ? U64_MAX : tg->iops[WRITE][LIMIT_MAX];
		break;
	}
	if (v == U64_MAX)
		return 0;
	return __blkg_prfill_u64(sf, pd, v);
}

int tg_print_conf(struct seq_file *sf, void *)
{
	const struct cftype *cft =
		static_cast<const struct cftype *>(static_cast<struct kernfs_open_file *>(sf->private_)->kn->priv);
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)), tg_prfill_conf, &blkcg_policy_throtl, int(cft->private_),
			  false);
	return 0;
}

ssize_t tg_set_conf(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct blkcg *blkcg = css_to_blkcg(of_css(of));
	const struct cftype *cft = static_cast<const struct cftype *>(of->kn->priv);
	struct blkg_conf_ctx ctx;
	int ret = blkg_conf_prep(blkcg, &blkcg_policy_throtl, buf, &ctx);
	if (ret)
		return ret;
	u64 v;
	if (sscanf(ctx.body, "%llu", &v) != 1) {
		ret = -EINVAL;
	} else {
		if (!v)
			v = U64_MAX;
		struct throtl_grp *tg = blkg_to_tg(ctx.blkg);
		switch (cft->private_) {
		case CONF_RBPS:
			tg->bps[READ][LIMIT_MAX] = v;
			break;
		case CONF_WBPS:
			tg->bps[WRITE][LIMIT_MAX] = v;
			break;
		case CONF_RIOPS:
			tg->iops[READ][LIMIT_MAX] = unsigned(v);
			break;
		default:
			tg->iops[WRITE][LIMIT_MAX] = unsigned(v);
			break;
		}
		tg_conf_updated(tg, false);
	}
	blkg_conf_finish(&ctx);
	return ret ?: ssize_t(nbytes);
}

u64 tg_prfill_rwstat_recursive(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	struct blkg_rwstat_sample sum;
	blkg_rwstat_recursive_sum(pd_to_blkg(pd), &blkcg_policy_throtl, off, &sum);
	return __blkg_prfill_rwstat(sf, pd, &sum);
}

int tg_print_rwstat(struct seq_file *sf, void *)
{
	blkcg_print_blkgs(
		sf, css_to_blkcg(seq_css(sf)), blkg_prfill_rwstat, &blkcg_policy_throtl,
		int(static_cast<const struct cftype *>(static_cast<struct kernfs_open_file *>(sf->private_)->kn->priv)
			    ->private_),
		true);
	return 0;
}

int tg_print_rwstat_recursive(struct seq_file *sf, void *)
{
	blkcg_print_blkgs(
		sf, css_to_blkcg(seq_css(sf)), tg_prfill_rwstat_recursive, &blkcg_policy_throtl,
		int(static_cast<const struct cftype *>(static_cast<struct kernfs_open_file *>(sf->private_)->kn->priv)
			    ->private_),
		true);
	return 0;
}

constinit const struct cftype throtl_files[] = {
	{.name = "max",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .ss = &io_cgrp_subsys,
	 .seq_show = tg_print_limit,
	 .write = tg_set_limit},
	{},
};

constinit const struct cftype throtl_legacy_files[] = {
	{.name = "throttle.read_bps_device",
	 .private_ = CONF_RBPS,
	 .ss = &io_cgrp_subsys,
	 .seq_show = tg_print_conf,
	 .write = tg_set_conf},
	{.name = "throttle.write_bps_device",
	 .private_ = CONF_WBPS,
	 .ss = &io_cgrp_subsys,
	 .seq_show = tg_print_conf,
	 .write = tg_set_conf},
	{.name = "throttle.read_iops_device",
	 .private_ = CONF_RIOPS,
	 .ss = &io_cgrp_subsys,
	 .seq_show = tg_print_conf,
	 .write = tg_set_conf},
	{.name = "throttle.write_iops_device",
	 .private_ = CONF_WIOPS,
	 .ss = &io_cgrp_subsys,
	 .seq_show = tg_print_conf,
	 .write = tg_set_conf},
	{.name = "throttle.io_service_bytes",
	 .private_ = offsetof(struct throtl_grp, stat_bytes),
	 .ss = &io_cgrp_subsys,
	 .seq_show = tg_print_rwstat},
	{.name = "throttle.io_service_bytes_recursive",
	 .private_ = offsetof(struct throtl_grp, stat_bytes),
	 .ss = &io_cgrp_subsys,
	 .seq_show = tg_print_rwstat_recursive},
	{.name = "throttle.io_serviced",
	 .private_ = offsetof(struct throtl_grp, stat_ios),
	 .ss = &io_cgrp_subsys,
	 .seq_show = tg_print_rwstat},
	{.name = "throttle.io_serviced_recursive",
	 .private_ = offsetof(struct throtl_grp, stat_ios),
	 .ss = &io_cgrp_subsys,
	 .seq_show = tg_print_rwstat_recursive},
	{},
};

} // namespace

extern "C" {

int throtl_init(void)
{
	kthrotld_workqueue = alloc_workqueue("kthrotld", WQ_MEM_RECLAIM, 0);
	if (!kthrotld_workqueue)
		panic("Failed to create kthrotld\n");
	return blkcg_policy_register(&blkcg_policy_throtl);
}
device_initcall(throtl_init);

constinit struct blkcg_policy blkcg_policy_throtl = {
	.dfl_cftypes = throtl_files,
	.legacy_cftypes = throtl_legacy_files,
	.pd_alloc_fn = throtl_pd_alloc,
	.pd_init_fn = throtl_pd_init,
	.pd_online_fn = throtl_pd_online,
	.pd_offline_fn = throtl_pd_offline,
	.pd_free_fn = throtl_pd_free,
};

u64 tg_bps_limit(struct throtl_grp *tg, int rw)
{
	struct blkcg_gq *blkg = tg_to_blkg(tg);
	if (cgroup_subsys_on_dfl(&io_cgrp_subsys) && !blkg->parent)
		return U64_MAX;
	return tg->bps[rw][LIMIT_MAX];
}

unsigned int tg_iops_limit(struct throtl_grp *tg, int rw)
{
	struct blkcg_gq *blkg = tg_to_blkg(tg);
	if (cgroup_subsys_on_dfl(&io_cgrp_subsys) && !blkg->parent)
		return UINT_MAX;
	return tg->iops[rw][LIMIT_MAX];
}

int blk_throtl_init(struct request_queue *q)
{
	// A queue made before the policy registered is never throttled.
	if (blkcg_policy[blkcg_policy_throtl.plid] != &blkcg_policy_throtl)
		return 0;
	auto *td = static_cast<struct throtl_data *>(kzalloc(sizeof(struct throtl_data), GFP_KERNEL));
	if (!td)
		return -ENOMEM;
	for (int rw = READ; rw <= WRITE; rw++) {
		td->latency_buckets[rw] = static_cast<struct latency_bucket *>(
			kcalloc(LATENCY_BUCKET_SIZE, sizeof(struct latency_bucket), GFP_KERNEL));
		if (!td->latency_buckets[rw]) {
			kfree(td->latency_buckets[READ]);
			kfree(td);
			return -ENOMEM;
		}
	}
	INIT_WORK(&td->dispatch_work, blk_throtl_dispatch_work_fn);
	throtl_service_queue_init(&td->service_queue);
	q->td = td;
	td->queue = q;
	td->limit_valid[LIMIT_MAX] = true;
	td->limit_index = LIMIT_MAX;
	td->low_upgrade_time = jiffies;
	td->low_downgrade_time = jiffies;
	td->throtl_slice = DFL_THROTL_SLICE;
	int ret = blkcg_activate_policy(q, &blkcg_policy_throtl);
	if (ret) {
		kfree(td->latency_buckets[READ]);
		kfree(td->latency_buckets[WRITE]);
		kfree(td);
		q->td = nullptr;
	}
	return ret;
}

void blk_throtl_exit(struct request_queue *q)
{
	struct throtl_data *td = q->td;
	if (!td)
		return;
	del_timer_sync(&td->service_queue.pending_timer);
	cancel_work_sync(&td->dispatch_work);
	blkcg_deactivate_policy(q, &blkcg_policy_throtl);
	kfree(td->latency_buckets[READ]);
	kfree(td->latency_buckets[WRITE]);
	kfree(td);
	q->td = nullptr;
}

void blk_throtl_register_queue(struct request_queue *q)
{
	struct throtl_data *td = q->td;
	if (!td)
		return;
	td->throtl_slice = DFL_THROTL_SLICE;
	td->filtered_latency = blk_queue_flag(q, QUEUE_FLAG_NONROT) ? 0 : 1000;
	if (td->filtered_latency)
		for (int rw = READ; rw <= WRITE; rw++)
			for (int i = 0; i < LATENCY_BUCKET_SIZE; i++)
				td->avg_buckets[rw][i].latency = 4000;
	td->track_bio_latency = !q->mq_ops;
	if (!td->track_bio_latency)
		blk_stat_enable_accounting(q);
}

} // extern "C"
