// The I/O scheduler framework: the registered scheduler types, finding
// one by name (asking the module loader when allowed), a queue's default
// and its switches through the "scheduler" file, the "iosched" sysfs
// directory, and what schedulers share: the request hash by end sector,
// sector-ordered trees and the merge entry points.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/elevator.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/iocontext.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/blktrace.h>

#include "blk.h"

namespace {

// The registered types, in registration order (one processor, no
// preemption: the list needs no lock of its own).
constinit struct list_head elv_list = LIST_HEAD_INIT(elv_list);

constexpr u32 ELV_HASH_MULT = 0x61C88647;

unsigned int elv_hash_bucket(sector_t key)
{
	return (u32(key) * ELV_HASH_MULT) >> (32 - ELV_HASH_BITS);
}

bool elevator_match(const struct elevator_type *e, const char *name, unsigned int required_features)
{
	if ((e->elevator_features & required_features) != required_features)
		return false;
	if (!strcmp(e->elevator_name, name))
		return true;
	return e->elevator_alias && !strcmp(e->elevator_alias, name);
}

struct elevator_type *elevator_find(const char *name, unsigned int required_features)
{
	struct elevator_type *e;
	list_for_each_entry(e, &elv_list, list) {
		if (elevator_match(e, name, required_features))
			return e;
	}
	return nullptr;
}

void elevator_put(struct elevator_type *e)
{
	module_put(e->elevator_owner);
}

struct elevator_type *elevator_get(struct request_queue *q, const char *name, bool try_loading)
{
	struct elevator_type *e = elevator_find(name, q->required_elevator_features);
	if (!e && try_loading) {
		request_module("%s-iosched", name);
		e = elevator_find(name, q->required_elevator_features);
	}
	if (e && !try_module_get(e->elevator_owner))
		e = nullptr;
	return e;
}

// The default: mq-deadline for a single hardware queue, never loaded
// for it.
struct elevator_type *elevator_get_default(struct request_queue *q)
{
	if (q->nr_hw_queues != 1)
		return nullptr;
	return elevator_get(q, "mq-deadline", false);
}

// With required features: the first type that offers them all.
struct elevator_type *elevator_get_by_features(struct request_queue *q)
{
	struct elevator_type *e;
	list_for_each_entry(e, &elv_list, list) {
		if ((e->elevator_features & q->required_elevator_features) == q->required_elevator_features)
			return try_module_get(e->elevator_owner) ? e : nullptr;
	}
	return nullptr;
}

struct elevator_queue *kobj_elevator(struct kobject *kobj)
{
	return container_of(kobj, struct elevator_queue, kobj);
}

ssize_t elv_attr_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	auto *entry = container_of(attr, struct elv_fs_entry, attr);
	struct elevator_queue *e = kobj_elevator(kobj);
	if (!entry->show)
		return -EIO;
	ovrin::mutex_guard guard(e->sysfs_lock);
	return e->type ? entry->show(e, page) : -ENOENT;
}

ssize_t elv_attr_store(struct kobject *kobj, struct attribute *attr, const char *page, size_t length)
{
	auto *entry = container_of(attr, struct elv_fs_entry, attr);
	struct elevator_queue *e = kobj_elevator(kobj);
	if (!entry->store)
		return -EIO;
	ovrin::mutex_guard guard(e->sysfs_lock);
	return e->type ? entry->store(e, page, length) : -ENOENT;
}

void elevator_release(struct kobject *kobj)
{
	struct elevator_queue *e = kobj_elevator(kobj);
	elevator_put(e->type);
	kfree(e);
}

const struct sysfs_ops elv_sysfs_ops = {
	.show = elv_attr_show,
	.store = elv_attr_store,
};

const struct kobj_type elv_ktype = {
	.release = elevator_release,
	.sysfs_ops = &elv_sysfs_ops,
};

void __elv_rqhash_del(struct request *rq)
{
	hlist_del_init(&rq->hash);
	rq->rq_flags &= ~RQF_HASHED;
}

} // namespace

extern "C" {

int elv_register(struct elevator_type *e)
{
	if (e->icq_size) {
		if (WARN_ON(e->icq_size < sizeof(struct io_cq)) || WARN_ON(e->icq_align < __alignof__(struct io_cq)))
			return -EINVAL;
		snprintf(e->icq_cache_name, sizeof(e->icq_cache_name), "%s_io_cq", e->elevator_name);
		e->icq_cache =
			kmem_cache_create(e->icq_cache_name, unsigned(e->icq_size), unsigned(e->icq_align), 0, nullptr);
		if (!e->icq_cache)
			return -ENOMEM;
	}
	if (elevator_find(e->elevator_name, 0) || (e->elevator_alias && elevator_find(e->elevator_alias, 0))) {
		if (e->icq_cache) {
			kmem_cache_destroy(e->icq_cache);
			e->icq_cache = nullptr;
		}
		return -EBUSY;
	}
	list_add_tail(&e->list, &elv_list);
	pr_info("io scheduler %s registered\n", e->elevator_name);
	return 0;
}
EXPORT_SYMBOL_GPL(elv_register);

void elv_unregister(struct elevator_type *e)
{
	list_del_init(&e->list);
	if (e->icq_cache) {
		// The cache's records go back through grace periods.
		rcu_barrier();
		kmem_cache_destroy(e->icq_cache);
		e->icq_cache = nullptr;
	}
}
EXPORT_SYMBOL_GPL(elv_unregister);

struct elevator_queue *elevator_alloc(struct request_queue *q, struct elevator_type *e)
{
	auto *eq = static_cast<struct elevator_queue *>(kzalloc(sizeof(struct elevator_queue), GFP_KERNEL));
	if (!eq)
		return nullptr;
	eq->type = e;
	kobject_init(&eq->kobj, &elv_ktype);
	mutex_init(&eq->sysfs_lock);
	for (auto &h : eq->hash)
		INIT_HLIST_HEAD(&h);
	return eq;
}
EXPORT_SYMBOL(elevator_alloc);

void __elevator_exit(struct request_queue *q, struct elevator_queue *e)
{
	{
		ovrin::mutex_guard guard(e->sysfs_lock);
		blk_mq_exit_sched(q, e);
	}
	kobject_put(&e->kobj);
}

bool elv_support_iosched(struct request_queue *q)
{
	if (!q->mq_ops || (q->tag_set && (q->tag_set->flags & BLK_MQ_F_NO_SCHED)))
		return false;
	return true;
}

int elv_register_queue(struct request_queue *q, bool uevent)
{
	struct elevator_queue *e = q->elevator;
	// A queue not in sysfs yet gets the directory with its own.
	if (!q->kobj.state_in_sysfs)
		return 0;
	int error = kobject_add(&e->kobj, &q->kobj, "%s", "iosched");
	if (error)
		return error;
	struct elv_fs_entry *attr = e->type->elevator_attrs;
	if (attr) {
		for (; attr->attr.name; attr++) {
			if (sysfs_create_file(&e->kobj, &attr->attr))
				break;
		}
	}
	if (uevent)
		kobject_uevent(&e->kobj, KOBJ_ADD);
	e->registered = 1;
	return 0;
}

void elv_unregister_queue(struct request_queue *q)
{
	if (!q)
		return;
	struct elevator_queue *e = q->elevator;
	if (e && e->registered) {
		kobject_uevent(&e->kobj, KOBJ_REMOVE);
		kobject_del(&e->kobj);
		e->registered = 0;
	}
}

void elevator_init_mq(struct request_queue *q)
{
	if (!elv_support_iosched(q))
		return;
	WARN_ON_ONCE(blk_queue_flag(q, QUEUE_FLAG_REGISTERED));
	if (q->elevator)
		return;
	struct elevator_type *e = q->required_elevator_features ? elevator_get_by_features(q) : elevator_get_default(q);
	if (!e)
		return;
	blk_mq_freeze_queue(q);
	blk_mq_quiesce_queue(q);
	int err = blk_mq_init_sched(q, e);
	blk_mq_unquiesce_queue(q);
	blk_mq_unfreeze_queue(q);
	if (err) {
		pr_warn("\"%s\" elevator initialization failed, falling back to \"none\"\n", e->elevator_name);
		elevator_put(e);
	}
}

int elevator_switch_mq(struct request_queue *q, struct elevator_type *new_e)
{
	if (q->elevator) {
		if (q->elevator->registered)
			elv_unregister_queue(q);
		ioc_clear_queue(q);
		blk_mq_sched_free_requests(q);
		__elevator_exit(q, q->elevator);
	}
	int ret = blk_mq_init_sched(q, new_e);
	if (ret)
		return ret;
	if (new_e) {
		ret = elv_register_queue(q, true);
		if (ret) {
			blk_mq_sched_free_requests(q);
			__elevator_exit(q, q->elevator);
			return ret;
		}
		blk_add_trace_msg(q, "elv switch: %s", new_e->elevator_name);
	} else {
		blk_add_trace_msg(q, "elv switch: none");
	}
	return 0;
}

int elevator_switch(struct request_queue *q, struct elevator_type *new_e)
{
	blk_mq_freeze_queue(q);
	blk_mq_quiesce_queue(q);
	int err = elevator_switch_mq(q, new_e);
	blk_mq_unquiesce_queue(q);
	blk_mq_unfreeze_queue(q);
	return err;
}

ssize_t elv_iosched_show(struct request_queue *q, char *page)
{
	struct elevator_queue *eq = q->elevator;
	struct elevator_type *cur = eq ? eq->type : nullptr;
	struct elevator_type *e;
	int len = 0;
	if (!q->mq_ops)
		return sprintf(page, "none\n");
	if (!cur)
		len += sprintf(page + len, "[none] ");
	list_for_each_entry(e, &elv_list, list) {
		if (cur && !strcmp(cur->elevator_name, e->elevator_name))
			len += sprintf(page + len, "[%s] ", cur->elevator_name);
		else if (elv_support_iosched(q) &&
			 (e->elevator_features & q->required_elevator_features) == q->required_elevator_features)
			len += sprintf(page + len, "%s ", e->elevator_name);
	}
	if (cur)
		len += sprintf(page + len, "none");
	len += sprintf(page + len, "\n");
	return len;
}

ssize_t elv_iosched_store(struct request_queue *q, const char *buf, size_t count)
{
	char elevator_name[ELV_NAME_MAX];
	if (!elv_support_iosched(q))
		return ssize_t(count);
	if (!blk_queue_flag(q, QUEUE_FLAG_REGISTERED))
		return -ENOENT;
	if (!strncmp(buf, "none", 4)) {
		if (!q->elevator)
			return ssize_t(count);
		int ret = elevator_switch(q, nullptr);
		return ret ? ret : ssize_t(count);
	}
	strscpy(elevator_name, buf, sizeof(elevator_name));
	struct elevator_type *e = elevator_get(q, strim(elevator_name), true);
	if (!e)
		return -EINVAL;
	// The attached one again: nothing to do (the name as written, blanks
	// and all).
	if (q->elevator && elevator_match(q->elevator->type, elevator_name, 0)) {
		elevator_put(e);
		return ssize_t(count);
	}
	int ret = elevator_switch(q, e);
	return ret ? ret : ssize_t(count);
}

int elv_merge(struct request_queue *q, struct request **req, struct bio *bio)
{
	struct elevator_queue *e = q->elevator;
	if (blk_queue_flag(q, QUEUE_FLAG_NOMERGES) || !bio_mergeable(bio) || (bio->bi_opf & REQ_NOMERGE))
		return ELEVATOR_NO_MERGE;
	if (q->last_merge && elv_bio_merge_ok(q->last_merge, bio)) {
		int ret = blk_try_merge(q->last_merge, bio);
		if (ret != ELEVATOR_NO_MERGE) {
			*req = q->last_merge;
			return ret;
		}
	}
	if (blk_queue_flag(q, QUEUE_FLAG_NOXMERGES))
		return ELEVATOR_NO_MERGE;
	struct request *rq = elv_rqhash_find(q, bio->bi_iter.bi_sector);
	if (rq && elv_bio_merge_ok(rq, bio)) {
		*req = rq;
		if (req_op(rq) == REQ_OP_DISCARD && q->limits.max_discard_segments > 1)
			return ELEVATOR_DISCARD_MERGE;
		return ELEVATOR_BACK_MERGE;
	}
	if (e->type->ops.request_merge)
		return e->type->ops.request_merge(q, req, bio);
	return ELEVATOR_NO_MERGE;
}

bool elv_attempt_insert_merge(struct request_queue *q, struct request *rq)
{
	if (blk_queue_flag(q, QUEUE_FLAG_NOMERGES))
		return false;
	if (q->last_merge && blk_attempt_req_merge(q, q->last_merge, rq))
		return true;
	if (blk_queue_flag(q, QUEUE_FLAG_NOXMERGES))
		return false;
	bool ret = false;
	// A chain of back merges.
	for (;;) {
		struct request *found = elv_rqhash_find(q, blk_rq_pos(rq));
		if (!found || !blk_attempt_req_merge(q, found, rq))
			break;
		ret = true;
		rq = found;
	}
	return ret;
}

void elv_merged_request(struct request_queue *q, struct request *rq, int type)
{
	struct elevator_queue *e = q->elevator;
	if (e->type->ops.request_merged)
		e->type->ops.request_merged(q, rq, type);
	if (type == ELEVATOR_BACK_MERGE)
		elv_rqhash_reposition(q, rq);
	q->last_merge = rq;
}

void elv_merge_requests(struct request_queue *q, struct request *rq, struct request *next)
{
	struct elevator_queue *e = q->elevator;
	if (e->type->ops.requests_merged)
		e->type->ops.requests_merged(q, rq, next);
	elv_rqhash_reposition(q, rq);
	q->last_merge = rq;
}

struct request *elv_latter_request(struct request_queue *q, struct request *rq)
{
	struct elevator_queue *e = q->elevator;
	return e->type->ops.next_request ? e->type->ops.next_request(q, rq) : nullptr;
}

struct request *elv_former_request(struct request_queue *q, struct request *rq)
{
	struct elevator_queue *e = q->elevator;
	return e->type->ops.former_request ? e->type->ops.former_request(q, rq) : nullptr;
}

bool elv_bio_merge_ok(struct request *rq, struct bio *bio)
{
	if (!blk_rq_merge_ok(rq, bio))
		return false;
	struct elevator_queue *e = rq->q->elevator;
	if (e && e->type->ops.allow_merge)
		return e->type->ops.allow_merge(rq->q, rq, bio);
	return true;
}
EXPORT_SYMBOL(elv_bio_merge_ok);

void elv_rqhash_del(struct request_queue *, struct request *rq)
{
	if (rq->rq_flags & RQF_HASHED)
		__elv_rqhash_del(rq);
}
EXPORT_SYMBOL_GPL(elv_rqhash_del);

void elv_rqhash_add(struct request_queue *q, struct request *rq)
{
	struct elevator_queue *e = q->elevator;
	BUG_ON(rq->rq_flags & RQF_HASHED);
	hlist_add_head(&rq->hash, &e->hash[elv_hash_bucket(rq_end_sector(rq))]);
	rq->rq_flags |= RQF_HASHED;
}
EXPORT_SYMBOL_GPL(elv_rqhash_add);

void elv_rqhash_reposition(struct request_queue *q, struct request *rq)
{
	__elv_rqhash_del(rq);
	elv_rqhash_add(q, rq);
}

struct request *elv_rqhash_find(struct request_queue *q, sector_t offset)
{
	struct elevator_queue *e = q->elevator;
	struct hlist_node *next;
	struct request *rq;
	hlist_for_each_entry_safe(rq, next, &e->hash[elv_hash_bucket(offset)], hash) {
		BUG_ON(!(rq->rq_flags & RQF_HASHED));
		if (unlikely(!rq_mergeable(rq))) {
			__elv_rqhash_del(rq);
			continue;
		}
		if (rq_end_sector(rq) == offset)
			return rq;
	}
	return nullptr;
}

void elv_rb_add(struct rb_root *root, struct request *rq)
{
	struct rb_node **p = &root->rb_node;
	struct rb_node *parent = nullptr;
	while (*p) {
		parent = *p;
		struct request *at = rb_entry(parent, struct request, rb_node);
		if (blk_rq_pos(rq) < blk_rq_pos(at))
			p = &(*p)->rb_left;
		else
			p = &(*p)->rb_right;
	}
	rb_link_node(&rq->rb_node, parent, p);
	rb_insert_color(&rq->rb_node, root);
}
EXPORT_SYMBOL(elv_rb_add);

void elv_rb_del(struct rb_root *root, struct request *rq)
{
	BUG_ON(RB_EMPTY_NODE(&rq->rb_node));
	rb_erase(&rq->rb_node, root);
	RB_CLEAR_NODE(&rq->rb_node);
}
EXPORT_SYMBOL(elv_rb_del);

struct request *elv_rb_find(struct rb_root *root, sector_t sector)
{
	struct rb_node *n = root->rb_node;
	while (n) {
		struct request *rq = rb_entry(n, struct request, rb_node);
		if (sector < blk_rq_pos(rq))
			n = n->rb_left;
		else if (sector > blk_rq_pos(rq))
			n = n->rb_right;
		else
			return rq;
	}
	return nullptr;
}
EXPORT_SYMBOL(elv_rb_find);

struct request *elv_rb_former_request(struct request_queue *, struct request *rq)
{
	struct rb_node *rbprev = rb_prev(&rq->rb_node);
	return rbprev ? rb_entry_rq(rbprev) : nullptr;
}
EXPORT_SYMBOL(elv_rb_former_request);

struct request *elv_rb_latter_request(struct request_queue *, struct request *rq)
{
	struct rb_node *rbnext = rb_next(&rq->rb_node);
	return rbnext ? rb_entry_rq(rbnext) : nullptr;
}
EXPORT_SYMBOL(elv_rb_latter_request);

} // extern "C"

namespace {

int elevator_setup(char *)
{
	pr_warn("Kernel parameter elevator= does not have any effect anymore.\n"
		"Please use sysfs to set IO scheduler for individual devices.\n");
	return 1;
}
__setup("elevator=", elevator_setup);

} // namespace
