// The "mq" tree of a queue's sysfs directory: one directory per hardware
// queue with its tag counts and processors, and one "cpu%u" directory per
// software context below its default hardware queue.  The kobjects also carry the lifetime of the
// contexts behind them.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/kobject.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysfs.h>

#include "blk.h"

namespace {

struct blk_mq_hw_ctx_sysfs_entry {
	struct attribute attr;
	ssize_t (*show)(struct blk_mq_hw_ctx *hctx, char *page);
	ssize_t (*store)(struct blk_mq_hw_ctx *hctx, const char *page, size_t length);
};

struct blk_mq_ctx_sysfs_entry {
	struct attribute attr;
	ssize_t (*show)(struct blk_mq_ctx *ctx, char *page);
	ssize_t (*store)(struct blk_mq_ctx *ctx, const char *page, size_t length);
};

} // namespace

static void blk_mq_sysfs_release(struct kobject *kobj)
{
	struct blk_mq_ctxs *ctxs = container_of(kobj, struct blk_mq_ctxs, kobj);
	kfree(ctxs->queue_ctx);
	kfree(ctxs);
}

static void blk_mq_ctx_sysfs_release(struct kobject *kobj)
{
	struct blk_mq_ctx *ctx = container_of(kobj, struct blk_mq_ctx, kobj);
	// The context array goes with the last context.
	kobject_put(&ctx->ctxs->kobj);
}

static void blk_mq_hw_sysfs_release(struct kobject *kobj)
{
	struct blk_mq_hw_ctx *hctx = container_of(kobj, struct blk_mq_hw_ctx, kobj);
	if (hctx->flags & BLK_MQ_F_BLOCKING)
		cleanup_srcu_struct(hctx->srcu);
	blk_free_flush_queue(hctx->fq);
	sbitmap_free(&hctx->ctx_map);
	kfree(hctx->ctxs);
	kfree(hctx);
}

static ssize_t blk_mq_sysfs_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	auto *entry = container_of(attr, struct blk_mq_ctx_sysfs_entry, attr);
	struct blk_mq_ctx *ctx = container_of(kobj, struct blk_mq_ctx, kobj);
	if (!entry->show)
		return -EIO;
	ovrin::mutex_guard guard(ctx->queue->sysfs_lock);
	return entry->show(ctx, page);
}

static ssize_t blk_mq_sysfs_store(struct kobject *kobj, struct attribute *attr, const char *page, size_t length)
{
	auto *entry = container_of(attr, struct blk_mq_ctx_sysfs_entry, attr);
	struct blk_mq_ctx *ctx = container_of(kobj, struct blk_mq_ctx, kobj);
	if (!entry->store)
		return -EIO;
	ovrin::mutex_guard guard(ctx->queue->sysfs_lock);
	return entry->store(ctx, page, length);
}

static ssize_t blk_mq_hw_sysfs_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	auto *entry = container_of(attr, struct blk_mq_hw_ctx_sysfs_entry, attr);
	struct blk_mq_hw_ctx *hctx = container_of(kobj, struct blk_mq_hw_ctx, kobj);
	if (!entry->show)
		return -EIO;
	ovrin::mutex_guard guard(hctx->queue->sysfs_lock);
	return entry->show(hctx, page);
}

static ssize_t blk_mq_hw_sysfs_store(struct kobject *kobj, struct attribute *attr, const char *page, size_t length)
{
	auto *entry = container_of(attr, struct blk_mq_hw_ctx_sysfs_entry, attr);
	struct blk_mq_hw_ctx *hctx = container_of(kobj, struct blk_mq_hw_ctx, kobj);
	if (!entry->store)
		return -EIO;
	ovrin::mutex_guard guard(hctx->queue->sysfs_lock);
	return entry->store(hctx, page, length);
}

static ssize_t blk_mq_hw_sysfs_nr_tags_show(struct blk_mq_hw_ctx *hctx, char *page)
{
	return sprintf(page, "%u\n", hctx->tags->nr_tags);
}

static ssize_t blk_mq_hw_sysfs_nr_reserved_tags_show(struct blk_mq_hw_ctx *hctx, char *page)
{
	return sprintf(page, "%u\n", hctx->tags->nr_reserved_tags);
}

static ssize_t blk_mq_hw_sysfs_cpus_show(struct blk_mq_hw_ctx *hctx, char *page)
{
	ssize_t pos = 0;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (cpumask_test_cpu(cpu, &hctx->cpumask))
			pos += sprintf(page + pos, pos ? ", %u" : "%u", cpu);
	}
	// One processor, and every context sits on it.
	if (!pos)
		pos = sprintf(page, "0");
	page[pos++] = '\n';
	return pos;
}

constexpr struct blk_mq_hw_ctx_sysfs_entry blk_mq_hw_sysfs_nr_tags = {
	.attr = {.name = "nr_tags", .mode = 0444},
	.show = blk_mq_hw_sysfs_nr_tags_show,
	.store = nullptr,
};
constexpr struct blk_mq_hw_ctx_sysfs_entry blk_mq_hw_sysfs_nr_reserved_tags = {
	.attr = {.name = "nr_reserved_tags", .mode = 0444},
	.show = blk_mq_hw_sysfs_nr_reserved_tags_show,
	.store = nullptr,
};
constexpr struct blk_mq_hw_ctx_sysfs_entry blk_mq_hw_sysfs_cpus = {
	.attr = {.name = "cpu_list", .mode = 0444},
	.show = blk_mq_hw_sysfs_cpus_show,
	.store = nullptr,
};

struct attribute *const default_hw_ctx_attrs[] = {
	const_cast<struct attribute *>(&blk_mq_hw_sysfs_nr_tags.attr),
	const_cast<struct attribute *>(&blk_mq_hw_sysfs_nr_reserved_tags.attr),
	const_cast<struct attribute *>(&blk_mq_hw_sysfs_cpus.attr),
	nullptr,
};

constexpr struct attribute_group default_hw_ctx_group = {
	.attrs = const_cast<struct attribute **>(default_hw_ctx_attrs),
};
constexpr const struct attribute_group *default_hw_ctx_groups[] = {&default_hw_ctx_group, nullptr};

constexpr struct sysfs_ops blk_mq_sysfs_ops = {
	.show = blk_mq_sysfs_show,
	.store = blk_mq_sysfs_store,
};

constexpr struct sysfs_ops blk_mq_hw_sysfs_ops = {
	.show = blk_mq_hw_sysfs_show,
	.store = blk_mq_hw_sysfs_store,
};

constexpr struct kobj_type blk_mq_ktype = {
	.release = blk_mq_sysfs_release,
	.sysfs_ops = &blk_mq_sysfs_ops,
};

constexpr struct kobj_type blk_mq_ctx_ktype = {
	.release = blk_mq_ctx_sysfs_release,
	.sysfs_ops = &blk_mq_sysfs_ops,
};

constexpr struct kobj_type blk_mq_hw_ktype = {
	.release = blk_mq_hw_sysfs_release,
	.sysfs_ops = &blk_mq_hw_sysfs_ops,
	.default_groups = const_cast<const struct attribute_group **>(default_hw_ctx_groups),
};

// A software context has one directory, under the hardware queue that
// serves it by default; read and polled queues of the same processor
// list the context too but show no directory for it.
static bool hctx_shows_ctx(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx)
{
	return ctx->hctxs[HCTX_TYPE_DEFAULT] == hctx;
}

void blk_mq_unregister_hctx(struct blk_mq_hw_ctx *hctx)
{
	if (!hctx->nr_ctx)
		return;
	struct blk_mq_ctx *ctx;
	int i;
	hctx_for_each_ctx(hctx, ctx, i) {
		if (hctx_shows_ctx(hctx, ctx))
			kobject_del(&ctx->kobj);
	}
	kobject_del(&hctx->kobj);
}

int blk_mq_register_hctx(struct blk_mq_hw_ctx *hctx)
{
	struct request_queue *q = hctx->queue;
	if (!hctx->nr_ctx)
		return 0;
	int ret = kobject_add(&hctx->kobj, q->mq_kobj, "%u", hctx->queue_num);
	if (ret)
		return ret;
	struct blk_mq_ctx *ctx;
	int i;
	hctx_for_each_ctx(hctx, ctx, i) {
		if (!hctx_shows_ctx(hctx, ctx))
			continue;
		ret = kobject_add(&ctx->kobj, &hctx->kobj, "cpu%u", ctx->cpu);
		if (ret) {
			for (int j = 0; j < i; j++) {
				if (hctx_shows_ctx(hctx, hctx->ctxs[j]))
					kobject_del(&hctx->ctxs[j]->kobj);
			}
			kobject_del(&hctx->kobj);
			return ret;
		}
	}
	return 0;
}

void blk_mq_unregister_dev(struct device *dev, struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i)
		blk_mq_unregister_hctx(hctx);
	kobject_uevent(q->mq_kobj, KOBJ_REMOVE);
	kobject_del(q->mq_kobj);
	kobject_put(&dev->kobj);
	q->mq_sysfs_init_done = false;
}

void blk_mq_hctx_kobj_init(struct blk_mq_hw_ctx *hctx)
{
	kobject_init(&hctx->kobj, &blk_mq_hw_ktype);
}

void blk_mq_sysfs_deinit(struct request_queue *q)
{
	int cpu;
	for_each_possible_cpu(cpu)
		kobject_put(&per_cpu_ptr(q->queue_ctx, cpu)->kobj);
	kobject_put(q->mq_kobj);
}

void blk_mq_sysfs_init(struct request_queue *q)
{
	kobject_init(q->mq_kobj, &blk_mq_ktype);
	int cpu;
	for_each_possible_cpu(cpu) {
		struct blk_mq_ctx *ctx = per_cpu_ptr(q->queue_ctx, cpu);
		kobject_get(q->mq_kobj);
		kobject_init(&ctx->kobj, &blk_mq_ctx_ktype);
	}
}

int __blk_mq_register_dev(struct device *dev, struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i, j;
	WARN_ON_ONCE(!q->kobj.parent);
	int ret = kobject_add(q->mq_kobj, kobject_get(&dev->kobj), "%s", "mq");
	if (ret < 0) {
		kobject_put(&dev->kobj);
		return ret;
	}
	kobject_uevent(q->mq_kobj, KOBJ_ADD);
	queue_for_each_hw_ctx(q, hctx, i) {
		ret = blk_mq_register_hctx(hctx);
		if (ret)
			goto unreg;
	}
	q->mq_sysfs_init_done = true;
	return 0;

unreg:
	for (j = 0; j < i; j++)
		blk_mq_unregister_hctx(q->queue_hw_ctx[j]);
	kobject_uevent(q->mq_kobj, KOBJ_REMOVE);
	kobject_del(q->mq_kobj);
	kobject_put(&dev->kobj);
	return ret;
}

void blk_mq_sysfs_unregister(struct request_queue *q)
{
	ovrin::mutex_guard guard(q->sysfs_dir_lock);
	if (!q->mq_sysfs_init_done)
		return;
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i)
		blk_mq_unregister_hctx(hctx);
}

int blk_mq_sysfs_register(struct request_queue *q)
{
	ovrin::mutex_guard guard(q->sysfs_dir_lock);
	if (!q->mq_sysfs_init_done)
		return 0;
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i) {
		int ret = blk_mq_register_hctx(hctx);
		if (ret)
			return ret;
	}
	return 0;
}
