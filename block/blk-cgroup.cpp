// The io control-group controller's core: the blkcg of each cgroup, the
// blkg of each cgroup on each queue, their lookup and creation parents
// first, the tagging of bios, the registration and activation of the
// policies, the parsing of their per-device lines, and the cgroup and
// queue lifecycles.
#include "blk.h"

#include <ovrin/blk-cgroup.h>
#include <ovrin/interrupt.h>
#include <ovrin/kernfs.h>
#include <ovrin/lock_held.h>
#include <ovrin/math.h>
#include <ovrin/uio.h>
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/cgroup.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/genhd.h>
#include <ovrin/init.h>
#include <ovrin/iocontext.h>
#include <ovrin/kthread.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/timer.h>

// The root cgroup's record and the registration state are zero but for
// a few words, set before any C runs (so they stay out of .data).
extern "C" {
constinit struct blkcg blkcg_root;
constinit struct cgroup_subsys_state *const blkcg_root_css = &blkcg_root.css;
constinit struct mutex blkcg_pol_mutex;
constinit struct blkcg_policy *blkcg_policy[BLKCG_MAX_POLS];
}
BSS_INIT_FIELD(blkcg_root_tree, blkcg_root.blkg_tree.xa_flags, GFP_NOWAIT | __GFP_NOWARN);
BSS_INIT_LIST_HEAD(blkcg_pol_mutex_waiters, &blkcg_pol_mutex.wait_list);

namespace {

constinit struct mutex blkcg_pol_register_mutex;
constinit struct list_head all_blkcgs;

BSS_INIT_LIST_HEAD(blkcg_pol_register_waiters, &blkcg_pol_register_mutex.wait_list);
BSS_INIT_LIST_HEAD(all_blkcgs_empty, &all_blkcgs);

bool blkcg_policy_enabled_plid(struct request_queue *q, int plid)
{
	return q->blkcg_pols & (1UL << plid);
}

void blkg_release_rcu(struct callback_head *rcu)
{
	struct blkcg_gq *blkg = container_of(rcu, struct blkcg_gq, callback_head);
	WARN_ON(!bio_list_empty(&blkg->async_bios));
	if (blkg->blkcg != &blkcg_root)
		css_put(&blkg->blkcg->css);
	if (blkg->parent)
		blkg_put(blkg->parent);
	blkg_free(blkg);
}

void blkg_release(struct percpu_ref *ref)
{
	struct blkcg_gq *blkg = container_of(ref, struct blkcg_gq, refcnt);
	call_rcu(&blkg->callback_head, blkg_release_rcu);
}

// Both the queue's and the cgroup's locks held.
void blkg_destroy(struct blkcg_gq *blkg)
{
	struct blkcg *blkcg = blkg->blkcg;
	WARN_ON_ONCE(list_empty(&blkg->q_node));
	WARN_ON_ONCE(hlist_unhashed(&blkg->blkcg_node));
	for (int i = 0; i < BLKCG_MAX_POLS; i++) {
		struct blkcg_policy *pol = blkcg_policy[i];
		struct blkg_policy_data *pd = blkg->pd[i];
		if (pd && pd->online) {
			if (pol && pol->pd_offline_fn)
				pol->pd_offline_fn(pd);
			pd->online = false;
		}
	}
	blkg->online = false;
	radix_tree_delete(&blkcg->blkg_tree, unsigned(blkg->q->id));
	list_del_init(&blkg->q_node);
	hlist_del_init_rcu(&blkg->blkcg_node);
	if (blkcg->blkg_hint == blkg)
		blkcg->blkg_hint = nullptr;
	percpu_ref_kill(&blkg->refcnt);
}

void blkg_destroy_all(struct request_queue *q)
{
	ovrin::spin_lock_irqsave_guard lock(q->queue_lock);
	struct blkcg_gq *blkg, *n;
	list_for_each_entry_safe(blkg, n, &q->blkg_list, q_node) {
		ovrin::spin_lock_guard inner(blkg->blkcg->lock);
		blkg_destroy(blkg);
	}
	q->root_blkg = nullptr;
}

// Queue lock held; new_blkg (when given) is used or freed.
struct blkcg_gq *blkg_create(struct blkcg *blkcg, struct request_queue *q, struct blkcg_gq *new_blkg)
{
	lock_held(&q->queue_lock);
	struct blkcg_gq *blkg;
	int ret;
	if (blk_queue_flag(q, QUEUE_FLAG_DYING)) {
		ret = -ENODEV;
		goto err_free;
	}
	// The root's css is never counted (and queues may come before it).
	if (blkcg != &blkcg_root && !css_tryget_online(&blkcg->css)) {
		ret = -ENODEV;
		goto err_free;
	}
	if (!new_blkg) {
		new_blkg = blkg_alloc(blkcg, q, GFP_NOWAIT | __GFP_NOWARN);
		if (!new_blkg) {
			ret = -ENOMEM;
			goto err_put_css;
		}
	}
	blkg = new_blkg;
	if (blkcg_parent(blkcg)) {
		blkg->parent = __blkg_lookup(blkcg_parent(blkcg), q, false);
		if (WARN_ON_ONCE(!blkg->parent)) {
			ret = -ENODEV;
			goto err_put_css;
		}
		blkg_get(blkg->parent);
	}
	for (int i = 0; i < BLKCG_MAX_POLS; i++) {
		struct blkcg_policy *pol = blkcg_policy[i];
		if (blkg->pd[i] && pol && pol->pd_init_fn)
			pol->pd_init_fn(blkg->pd[i]);
	}
	{
		ovrin::spin_lock_guard lock(blkcg->lock);
		ret = radix_tree_insert(&blkcg->blkg_tree, unsigned(q->id), blkg);
		if (!ret) {
			hlist_add_head_rcu(&blkg->blkcg_node, &blkcg->blkg_list);
			list_add(&blkg->q_node, &q->blkg_list);
			// The next bios of the cgroup find it without the tree.
			WRITE_ONCE(blkcg->blkg_hint, blkg);
			for (int i = 0; i < BLKCG_MAX_POLS; i++) {
				struct blkcg_policy *pol = blkcg_policy[i];
				if (blkg->pd[i]) {
					if (pol && pol->pd_online_fn)
						pol->pd_online_fn(blkg->pd[i]);
					blkg->pd[i]->online = true;
				}
			}
		}
		blkg->online = true;
	}
	if (!ret)
		return blkg;
	// The creation reference: its release frees through the RCU path.
	blkg_put(blkg);
	return static_cast<struct blkcg_gq *>(ERR_PTR(ret));

err_put_css:
	if (blkcg != &blkcg_root)
		css_put(&blkcg->css);
err_free:
	if (new_blkg)
		blkg_free(new_blkg);
	return static_cast<struct blkcg_gq *>(ERR_PTR(ret));
}

// The blkg of blkcg on q, made with its missing ancestors when it can be;
// otherwise the closest ancestor's.  Queue lock held.
struct blkcg_gq *blkg_lookup_create_locked(struct blkcg *blkcg, struct request_queue *q)
{
	struct blkcg_gq *blkg = __blkg_lookup(blkcg, q, true);
	if (blkg)
		return blkg;
	while (true) {
		struct blkcg *pos = blkcg, *parent = blkcg_parent(blkcg);
		struct blkcg_gq *ret_blkg = q->root_blkg;
		while (parent) {
			blkg = __blkg_lookup(parent, q, false);
			if (blkg) {
				ret_blkg = blkg;
				break;
			}
			pos = parent;
			parent = blkcg_parent(parent);
		}
		blkg = blkg_create(pos, q, nullptr);
		if (IS_ERR(blkg))
			return ret_blkg;
		if (pos == blkcg)
			return blkg;
	}
}

struct blkcg_gq *blkg_lookup_create(struct blkcg *blkcg, struct request_queue *q)
{
	struct blkcg_gq *blkg = __blkg_lookup(blkcg, q, false);
	if (blkg)
		return blkg;
	ovrin::spin_lock_irqsave_guard lock(q->queue_lock);
	return blkg_lookup_create_locked(blkcg, q);
}

// A reference on blkg or the nearest ancestor that still takes one.
void bio_attach_blkg(struct bio *bio, struct blkcg_gq *blkg)
{
	while (blkg && !blkg_tryget(blkg))
		blkg = blkg->parent;
	bio->bi_blkg = blkg;
}

struct cgroup_subsys_state *current_blkcg_css(void)
{
	if (struct cgroup_subsys_state *css = kthread_blkcg())
		return css;
	return task_css(current, io_cgrp_id);
}

void blkcg_destroy_blkgs(struct blkcg *blkcg)
{
	spin_lock_irq(&blkcg->lock);
	while (!hlist_empty(&blkcg->blkg_list)) {
		struct blkcg_gq *blkg = hlist_entry(blkcg->blkg_list.first, struct blkcg_gq, blkcg_node);
		struct request_queue *q = blkg->q;
		if (need_resched() || !spin_trylock(&q->queue_lock)) {
			// Lock order is queue then cgroup: back off and retry.
			spin_unlock_irq(&blkcg->lock);
			cond_resched();
			spin_lock_irq(&blkcg->lock);
			continue;
		}
		blkg_destroy(blkg);
		spin_unlock(&q->queue_lock);
	}
	spin_unlock_irq(&blkcg->lock);
}

void blkcg_unpin_online(struct blkcg *blkcg)
{
	do {
		if (!refcount_dec_and_test(&blkcg->online_pin))
			break;
		blkcg_destroy_blkgs(blkcg);
		blkcg = blkcg_parent(blkcg);
	} while (blkcg);
}

// Frees every cgroup's data of the policy (blkcg_pol_mutex held).
void blkcg_free_all_cpd(struct blkcg_policy *pol)
{
	struct blkcg *blkcg;
	list_for_each_entry(blkcg, &all_blkcgs, all_blkcgs_node) {
		if (blkcg->cpd[pol->plid]) {
			pol->cpd_free_fn(blkcg->cpd[pol->plid]);
			blkcg->cpd[pol->plid] = nullptr;
		}
	}
}

} // namespace

extern "C" {

bool blkcg_policy_enabled(struct request_queue *q, const struct blkcg_policy *pol)
{
	return pol && blkcg_policy_enabled_plid(q, pol->plid);
}

struct blkcg_gq *blkg_lookup_slowpath(struct blkcg *blkcg, struct request_queue *q, bool update_hint)
{
	auto *blkg = static_cast<struct blkcg_gq *>(radix_tree_lookup(&blkcg->blkg_tree, unsigned(q->id)));
	if (blkg && blkg->q == q) {
		if (update_hint) {
			lock_held(&q->queue_lock);
			blkcg->blkg_hint = blkg;
		}
		return blkg;
	}
	return nullptr;
}
EXPORT_SYMBOL(blkg_lookup_slowpath);

struct blkcg_gq *__blkg_lookup(struct blkcg *blkcg, struct request_queue *q, bool update_hint)
{
	if (blkcg == &blkcg_root)
		return q->root_blkg;
	struct blkcg_gq *blkg = READ_ONCE(blkcg->blkg_hint);
	if (blkg && blkg->q == q)
		return blkg;
	return blkg_lookup_slowpath(blkcg, q, update_hint);
}

void blkg_free(struct blkcg_gq *blkg)
{
	if (!blkg)
		return;
	for (int i = 0; i < BLKCG_MAX_POLS; i++)
		if (blkg->pd[i])
			blkcg_policy[i]->pd_free_fn(blkg->pd[i]);
	percpu_ref_exit(&blkg->refcnt);
	kfree(blkg);
}

struct blkcg_gq *blkg_alloc(struct blkcg *blkcg, struct request_queue *q, gfp_t gfp)
{
	auto *blkg = static_cast<struct blkcg_gq *>(kzalloc(sizeof(struct blkcg_gq), gfp));
	if (!blkg)
		return nullptr;
	if (percpu_ref_init(&blkg->refcnt, blkg_release, 0, gfp)) {
		kfree(blkg);
		return nullptr;
	}
	blkg->q = q;
	INIT_LIST_HEAD(&blkg->q_node);
	INIT_HLIST_NODE(&blkg->blkcg_node);
	spin_lock_init(&blkg->async_bio_lock);
	bio_list_init(&blkg->async_bios);
	INIT_WORK(&blkg->async_bio_work, blkg_async_bio_workfn);
	blkg->blkcg = blkcg;
	for (int i = 0; i < BLKCG_MAX_POLS; i++) {
		struct blkcg_policy *pol = blkcg_policy[i];
		if (!blkcg_policy_enabled(q, pol))
			continue;
		struct blkg_policy_data *pd = pol->pd_alloc_fn(gfp, q, blkcg);
		if (!pd) {
			blkg_free(blkg);
			return nullptr;
		}
		blkg->pd[i] = pd;
		pd->blkg = blkg;
		pd->plid = i;
		pd->online = false;
	}
	return blkg;
}

void bio_disassociate_blkg(struct bio *bio)
{
	if (bio->bi_blkg) {
		blkg_put(bio->bi_blkg);
		bio->bi_blkg = nullptr;
	}
}

void bio_associate_blkg_from_css(struct bio *bio, struct cgroup_subsys_state *css)
{
	struct request_queue *q = bio->bi_disk->queue;
	bio_disassociate_blkg(bio);
	rcu_read_lock();
	if (!css || !css->parent)
		bio_attach_blkg(bio, q->root_blkg);
	else
		bio_attach_blkg(bio, blkg_lookup_create(css_to_blkcg(css), q));
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(bio_associate_blkg_from_css);

void bio_associate_blkg(struct bio *bio)
{
	rcu_read_lock();
	struct cgroup_subsys_state *css = bio->bi_blkg ? &bio->bi_blkg->blkcg->css : current_blkcg_css();
	bio_associate_blkg_from_css(bio, css);
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(bio_associate_blkg);

void bio_clone_blkg_association(struct bio *dst, struct bio *src)
{
	if (src->bi_blkg)
		bio_associate_blkg_from_css(dst, &src->bi_blkg->blkcg->css);
}
EXPORT_SYMBOL_GPL(bio_clone_blkg_association);

int blkcg_policy_register(struct blkcg_policy *pol)
{
	ovrin::mutex_guard outer(blkcg_pol_register_mutex);
	int i;
	{
		ovrin::mutex_guard inner(blkcg_pol_mutex);
		for (i = 0; i < BLKCG_MAX_POLS; i++)
			if (!blkcg_policy[i])
				break;
		if (i >= BLKCG_MAX_POLS) {
			pr_warn("blkcg_policy_register: BLKCG_MAX_POLS too small\n");
			return -ENOSPC;
		}
		if (!pol->cpd_alloc_fn != !pol->cpd_free_fn || !pol->pd_alloc_fn != !pol->pd_free_fn)
			return -ENOSPC;
		pol->plid = i;
		blkcg_policy[i] = pol;
		if (pol->cpd_alloc_fn) {
			struct blkcg *blkcg;
			list_for_each_entry(blkcg, &all_blkcgs, all_blkcgs_node) {
				struct blkcg_policy_data *cpd = pol->cpd_alloc_fn(GFP_KERNEL);
				if (!cpd) {
					blkcg_free_all_cpd(pol);
					blkcg_policy[i] = nullptr;
					return -ENOSPC;
				}
				blkcg->cpd[i] = cpd;
				cpd->blkcg = blkcg;
				cpd->plid = i;
				if (pol->cpd_init_fn)
					pol->cpd_init_fn(cpd);
			}
		}
	}
	if (pol->dfl_cftypes)
		WARN_ON(cgroup_add_dfl_cftypes(&io_cgrp_subsys, pol->dfl_cftypes));
	if (pol->legacy_cftypes)
		WARN_ON(cgroup_add_legacy_cftypes(&io_cgrp_subsys, pol->legacy_cftypes));
	return 0;
}
EXPORT_SYMBOL_GPL(blkcg_policy_register);

void blkcg_policy_unregister(struct blkcg_policy *pol)
{
	ovrin::mutex_guard outer(blkcg_pol_register_mutex);
	if (WARN_ON(pol->plid < 0 || pol->plid >= BLKCG_MAX_POLS || blkcg_policy[pol->plid] != pol))
		return;
	if (pol->dfl_cftypes)
		cgroup_rm_cftypes(pol->dfl_cftypes);
	if (pol->legacy_cftypes)
		cgroup_rm_cftypes(pol->legacy_cftypes);
	ovrin::mutex_guard inner(blkcg_pol_mutex);
	if (pol->cpd_free_fn)
		blkcg_free_all_cpd(pol);
	blkcg_policy[pol->plid] = nullptr;
}
EXPORT_SYMBOL_GPL(blkcg_policy_unregister);

int blkcg_activate_policy(struct request_queue *q, const struct blkcg_policy *pol)
{
	struct blkg_policy_data *pd_prealloc = nullptr;
	struct blkcg_gq *blkg, *pinned_blkg = nullptr;
	int ret = 0;
	if (blkcg_policy_enabled(q, pol))
		return 0;
	if (q->mq_ops)
		blk_mq_freeze_queue(q);
retry:
	spin_lock_irq(&q->queue_lock);
	// Oldest first, so parents come before their children.
	list_for_each_entry_reverse(blkg, &q->blkg_list, q_node) {
		if (blkg->pd[pol->plid])
			continue;
		struct blkg_policy_data *pd;
		if (blkg == pinned_blkg) {
			pd = pd_prealloc;
			pd_prealloc = nullptr;
		} else {
			pd = pol->pd_alloc_fn(GFP_NOWAIT | __GFP_NOWARN, q, blkg->blkcg);
		}
		if (!pd) {
			// Pin this one and allocate for it with sleeping allowed.
			if (pinned_blkg)
				blkg_put(pinned_blkg);
			blkg_get(blkg);
			pinned_blkg = blkg;
			spin_unlock_irq(&q->queue_lock);
			if (pd_prealloc)
				pol->pd_free_fn(pd_prealloc);
			pd_prealloc = pol->pd_alloc_fn(GFP_KERNEL, q, blkg->blkcg);
			if (pd_prealloc)
				goto retry;
			ret = -ENOMEM;
			goto enomem;
		}
		blkg->pd[pol->plid] = pd;
		pd->blkg = blkg;
		pd->plid = pol->plid;
		pd->online = false;
	}
	if (pol->pd_init_fn)
		list_for_each_entry_reverse(blkg, &q->blkg_list, q_node)
			pol->pd_init_fn(blkg->pd[pol->plid]);
	list_for_each_entry_reverse(blkg, &q->blkg_list, q_node) {
		if (pol->pd_online_fn)
			pol->pd_online_fn(blkg->pd[pol->plid]);
		blkg->pd[pol->plid]->online = true;
	}
	__set_bit(pol->plid, &q->blkcg_pols);
	spin_unlock_irq(&q->queue_lock);
out:
	if (q->mq_ops)
		blk_mq_unfreeze_queue(q);
	if (pinned_blkg)
		blkg_put(pinned_blkg);
	if (pd_prealloc)
		pol->pd_free_fn(pd_prealloc);
	return ret;

enomem:
	spin_lock_irq(&q->queue_lock);
	list_for_each_entry(blkg, &q->blkg_list, q_node) {
		if (blkg->pd[pol->plid]) {
			pol->pd_free_fn(blkg->pd[pol->plid]);
			blkg->pd[pol->plid] = nullptr;
		}
	}
	spin_unlock_irq(&q->queue_lock);
	goto out;
}
EXPORT_SYMBOL_GPL(blkcg_activate_policy);

void blkcg_deactivate_policy(struct request_queue *q, const struct blkcg_policy *pol)
{
	if (!blkcg_policy_enabled(q, pol))
		return;
	if (q->mq_ops)
		blk_mq_freeze_queue(q);
	{
		ovrin::spin_lock_irqsave_guard lock(q->queue_lock);
		__clear_bit(pol->plid, &q->blkcg_pols);
		struct blkcg_gq *blkg;
		list_for_each_entry(blkg, &q->blkg_list, q_node) {
			struct blkg_policy_data *pd = blkg->pd[pol->plid];
			if (!pd)
				continue;
			if (pd->online && pol->pd_offline_fn)
				pol->pd_offline_fn(pd);
			pol->pd_free_fn(pd);
			blkg->pd[pol->plid] = nullptr;
		}
	}
	if (q->mq_ops)
		blk_mq_unfreeze_queue(q);
}
EXPORT_SYMBOL_GPL(blkcg_deactivate_policy);

struct gendisk *blkcg_conf_get_disk(char **inputp)
{
	char *input = *inputp;
	unsigned int major, minor;
	int key_len, partno;
	if (sscanf(input, "%u:%u%n", &major, &minor, &key_len) != 2)
		return static_cast<struct gendisk *>(ERR_PTR(-EINVAL));
	input += key_len;
	if (!isspace(*input))
		return static_cast<struct gendisk *>(ERR_PTR(-EINVAL));
	input = skip_spaces(input);
	struct gendisk *disk = get_gendisk(MKDEV(major, minor), &partno);
	if (!disk)
		return static_cast<struct gendisk *>(ERR_PTR(-ENODEV));
	if (partno) {
		put_disk_and_module(disk);
		return static_cast<struct gendisk *>(ERR_PTR(-ENODEV));
	}
	*inputp = input;
	return disk;
}

int blkg_conf_prep(struct blkcg *blkcg, const struct blkcg_policy *pol, char *input, struct blkg_conf_ctx *ctx)
{
	struct gendisk *disk = blkcg_conf_get_disk(&input);
	if (IS_ERR(disk))
		return int(PTR_ERR(disk));
	struct request_queue *q = disk->queue;
	struct blkcg_gq *blkg;
	int ret;
	spin_lock_irq(&q->queue_lock);
	if (!blkcg_policy_enabled(q, pol)) {
		ret = -EOPNOTSUPP;
		goto fail_unlock;
	}
	blkg = __blkg_lookup(blkcg, q, true);
	if (blkg)
		goto success;
	while (true) {
		struct blkcg *pos = blkcg, *parent = blkcg_parent(blkcg);
		while (parent && !__blkg_lookup(parent, q, false)) {
			pos = parent;
			parent = blkcg_parent(parent);
		}
		spin_unlock_irq(&q->queue_lock);
		struct blkcg_gq *new_blkg = blkg_alloc(pos, q, GFP_KERNEL);
		if (unlikely(!new_blkg)) {
			ret = -ENOMEM;
			goto fail;
		}
		if (radix_tree_preload(GFP_KERNEL)) {
			blkg_free(new_blkg);
			ret = -ENOMEM;
			goto fail;
		}
		spin_lock_irq(&q->queue_lock);
		if (!blkcg_policy_enabled(q, pol)) {
			blkg_free(new_blkg);
			ret = -EOPNOTSUPP;
			goto fail_preloaded;
		}
		blkg = __blkg_lookup(pos, q, false);
		if (blkg) {
			blkg_free(new_blkg);
		} else {
			blkg = blkg_create(pos, q, new_blkg);
			if (IS_ERR(blkg)) {
				ret = int(PTR_ERR(blkg));
				goto fail_preloaded;
			}
		}
		radix_tree_preload_end();
		if (pos == blkcg)
			goto success;
	}
success:
	ctx->disk = disk;
	ctx->blkg = blkg;
	ctx->body = input;
	return 0;

fail_preloaded:
	radix_tree_preload_end();
fail_unlock:
	spin_unlock_irq(&q->queue_lock);
fail:
	put_disk_and_module(disk);
	// A busy queue: let the write start over after a pause.
	if (ret == -EBUSY) {
		msleep(10);
		ret = -ERESTARTNOINTR;
	}
	return ret;
}
EXPORT_SYMBOL_GPL(blkg_conf_prep);

void blkg_conf_finish(struct blkg_conf_ctx *ctx)
{
	spin_unlock_irq(&ctx->disk->queue->queue_lock);
	put_disk_and_module(ctx->disk);
}
EXPORT_SYMBOL_GPL(blkg_conf_finish);

const char *blkg_dev_name(struct blkcg_gq *blkg)
{
	struct backing_dev_info *bdi = blkg->q->backing_dev_info;
	if (!bdi || !bdi->dev_name[0])
		return nullptr;
	return bdi->dev_name;
}

void blkcg_print_blkgs(struct seq_file *sf, struct blkcg *blkcg,
		       u64 (*prfill)(struct seq_file *, struct blkg_policy_data *, int), const struct blkcg_policy *pol,
		       int data, bool show_total)
{
	u64 total = 0;
	struct blkcg_gq *blkg;
	rcu_read_lock();
	hlist_for_each_entry_rcu(blkg, &blkcg->blkg_list, blkcg_node) {
		ovrin::spin_lock_irqsave_guard lock(blkg->q->queue_lock);
		if (blkcg_policy_enabled(blkg->q, pol))
			total += prfill(sf, blkg->pd[pol->plid], data);
	}
	rcu_read_unlock();
	if (show_total)
		seq_printf(sf, "Total %llu\n", total);
}
EXPORT_SYMBOL_GPL(blkcg_print_blkgs);

int blkcg_init_queue(struct request_queue *q)
{
	INIT_LIST_HEAD(&q->blkg_list);
	struct blkcg_gq *new_blkg = blkg_alloc(&blkcg_root, q, GFP_KERNEL);
	if (!new_blkg)
		return -ENOMEM;
	bool preloaded = !radix_tree_preload(GFP_KERNEL);
	struct blkcg_gq *blkg;
	{
		ovrin::spin_lock_irqsave_guard lock(q->queue_lock);
		blkg = blkg_create(&blkcg_root, q, new_blkg);
		if (!IS_ERR(blkg))
			q->root_blkg = blkg;
	}
	if (preloaded)
		radix_tree_preload_end();
	if (IS_ERR(blkg))
		return int(PTR_ERR(blkg));
	int ret = blk_throtl_init(q);
	if (ret) {
		blkg_destroy_all(q);
		return ret;
	}
	return 0;
}

void blkcg_exit_queue(struct request_queue *q)
{
	blkg_destroy_all(q);
	blk_throtl_exit(q);
}

} // extern "C"

// The controller's callbacks.
namespace {

struct cgroup_subsys_state *blkcg_css_alloc(struct cgroup_subsys_state *parent_css)
{
	ovrin::mutex_guard guard(blkcg_pol_mutex);
	struct blkcg *blkcg;
	if (!parent_css) {
		blkcg = &blkcg_root;
	} else {
		blkcg = static_cast<struct blkcg *>(kzalloc(sizeof(*blkcg), GFP_KERNEL));
		if (!blkcg)
			return nullptr;
	}
	for (int i = 0; i < BLKCG_MAX_POLS; i++) {
		struct blkcg_policy *pol = blkcg_policy[i];
		if (!pol || !pol->cpd_alloc_fn)
			continue;
		struct blkcg_policy_data *cpd = pol->cpd_alloc_fn(GFP_KERNEL);
		if (!cpd) {
			for (i--; i >= 0; i--)
				if (blkcg->cpd[i]) {
					blkcg_policy[i]->cpd_free_fn(blkcg->cpd[i]);
					blkcg->cpd[i] = nullptr;
				}
			if (blkcg != &blkcg_root)
				kfree(blkcg);
			return nullptr;
		}
		blkcg->cpd[i] = cpd;
		cpd->blkcg = blkcg;
		cpd->plid = i;
		if (pol->cpd_init_fn)
			pol->cpd_init_fn(cpd);
	}
	refcount_set(&blkcg->online_pin, 1);
	// The root's lock, tree and list are set up statically: queues made
	// before the controller already hang their root groups there.
	if (blkcg != &blkcg_root) {
		spin_lock_init(&blkcg->lock);
		INIT_RADIX_TREE(&blkcg->blkg_tree, GFP_NOWAIT | __GFP_NOWARN);
		INIT_HLIST_HEAD(&blkcg->blkg_list);
	}
	list_add_tail(&blkcg->all_blkcgs_node, &all_blkcgs);
	return &blkcg->css;
}

int blkcg_css_online(struct cgroup_subsys_state *css)
{
	if (struct blkcg *parent = blkcg_parent(css_to_blkcg(css)))
		refcount_inc(&parent->online_pin);
	return 0;
}

void blkcg_css_offline(struct cgroup_subsys_state *css)
{
	blkcg_unpin_online(css_to_blkcg(css));
}

void blkcg_css_free(struct cgroup_subsys_state *css)
{
	struct blkcg *blkcg = css_to_blkcg(css);
	ovrin::mutex_guard guard(blkcg_pol_mutex);
	list_del(&blkcg->all_blkcgs_node);
	for (int i = 0; i < BLKCG_MAX_POLS; i++)
		if (blkcg->cpd[i]) {
			blkcg_policy[i]->cpd_free_fn(blkcg->cpd[i]);
			blkcg->cpd[i] = nullptr;
		}
	if (blkcg != &blkcg_root)
		kfree(blkcg);
}

void blkcg_bind(struct cgroup_subsys_state *)
{
	ovrin::mutex_guard guard(blkcg_pol_mutex);
	for (int i = 0; i < BLKCG_MAX_POLS; i++) {
		struct blkcg_policy *pol = blkcg_policy[i];
		if (!pol || !pol->cpd_bind_fn)
			continue;
		struct blkcg *blkcg;
		list_for_each_entry(blkcg, &all_blkcgs, all_blkcgs_node)
			if (blkcg->cpd[i])
				pol->cpd_bind_fn(blkcg->cpd[i]);
	}
}

// A task that shares its I/O context cannot move alone.
int blkcg_can_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *dst_css;
	for (struct task_struct *task = cgroup_taskset_first(tset, &dst_css); task;
	     task = cgroup_taskset_next(tset, &dst_css)) {
		spin_lock(&task->alloc_lock);
		auto *ioc = static_cast<struct io_context *>(task->io_context);
		bool shared = ioc && atomic_read(&ioc->nr_tasks) > 1;
		spin_unlock(&task->alloc_lock);
		if (shared)
			return -EINVAL;
	}
	return 0;
}

void blkcg_exit(struct task_struct *tsk)
{
	if (tsk->throttle_queue)
		blk_put_queue(tsk->throttle_queue);
	tsk->throttle_queue = nullptr;
}

constinit const struct cftype blkcg_files[] = {
	{.name = "stat", .ss = &io_cgrp_subsys, .seq_show = blkcg_print_stat},
	{},
};

constinit const struct cftype blkcg_legacy_files[] = {
	{.name = "reset_stats", .ss = &io_cgrp_subsys, .write_u64 = blkcg_reset_stats},
	{},
};

} // namespace

extern "C" {
constinit struct cgroup_subsys io_cgrp_subsys = {
	.css_alloc = blkcg_css_alloc,
	.css_online = blkcg_css_online,
	.css_offline = blkcg_css_offline,
	.css_free = blkcg_css_free,
	.css_rstat_flush = blkcg_rstat_flush,
	.can_attach = blkcg_can_attach,
	.exit = blkcg_exit,
	.bind = blkcg_bind,
	.legacy_name = "blkio",
	.dfl_cftypes = blkcg_files,
	.legacy_cftypes = blkcg_legacy_files,
};
}

EXPORT_SYMBOL_GPL(__blkg_lookup);
