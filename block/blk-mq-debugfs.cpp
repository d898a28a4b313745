// Debugfs views of a multi-queue request queue: its flags, waiting
// requests, tags and counters per hardware queue and software context,
// the directories of its scheduler and QoS policies, and the "state"
// commands that run, restart or kick its queues.
#include <ovrin/blk-mq-debugfs.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blk-rq-qos.h>
#include <ovrin/bug.h>
#include <ovrin/debugfs.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

#include "blk.h"

namespace {

constexpr const char *blk_queue_flag_name[] = {
	"STOPPED",    "DYING",	    nullptr,	     "NOMERGES",      "SAME_COMP",   "FAIL_IO",
	"NONROT",     "IO_STAT",    "DISCARD",	     "NOXMERGES",     "ADD_RANDOM",  "SECERASE",
	"SAME_FORCE", "DEAD",	    "INIT_DONE",     "STABLE_WRITES", "POLL",	     "WC",
	"FUA",	      "DAX",	    "STATS",	     "POLL_STATS",    "REGISTERED",  "SCSI_PASSTHROUGH",
	"QUIESCED",   "PCI_P2PDMA", "ZONE_RESETALL", "RQ_ALLOC_TIME", "HCTX_ACTIVE", "NOWAIT",
};
static_assert(sizeof(blk_queue_flag_name) / sizeof(blk_queue_flag_name[0]) == 30);

constexpr const char *hctx_state_name[] = {"STOPPED", "TAG_ACTIVE", "SCHED_RESTART", "INACTIVE"};
constexpr const char *hctx_flag_name[] = {"SHOULD_MERGE", "TAG_QUEUE_SHARED", "STACKING", "TAG_HCTX_SHARED",
					  nullptr,	  "BLOCKING",	      "NO_SCHED"};
constexpr const char *alloc_policy_name[] = {"FIFO", "RR"};
constexpr const char *cmd_flag_name[] = {
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	"FAILFAST_DEV",
	"FAILFAST_TRANSPORT",
	"FAILFAST_DRIVER",
	"SYNC",
	"META",
	"PRIO",
	"NOMERGE",
	"IDLE",
	"INTEGRITY",
	"FUA",
	"PREFLUSH",
	"RAHEAD",
	"BACKGROUND",
	"NOWAIT",
	nullptr,
	"NOUNMAP",
	"HIPRI",
};
constexpr const char *rqf_name[] = {
	"SORTED",   "STARTED", nullptr,	 "SOFTBARRIER", "FLUSH_SEQ",	   "MIXED_MERGE",	"MQ_INFLIGHT",
	"DONTPREP", nullptr,   nullptr,	 "FAILED",	"QUIET",	   "ELVPRIV",		"IO_STAT",
	"ALLOCED",  "PM",      "HASHED", "STATS",	"SPECIAL_PAYLOAD", "ZONE_WRITE_LOCKED", "MQ_POLL_SLEPT",
};
constexpr const char *blk_mq_rq_state_name_array[] = {"idle", "in_flight", "complete"};
constexpr const char *hctx_types[] = {"default", "read", "poll"};

template <size_t N>
int blk_flags_show(struct seq_file *m, unsigned long flags, const char *const (&names)[N])
{
	bool sep = false;
	for (int i = 0; i < 32; i++) {
		if (!(flags & (1UL << i)))
			continue;
		if (sep)
			seq_puts(m, "|");
		sep = true;
		if (size_t(i) < N && names[i])
			seq_puts(m, names[i]);
		else
			seq_printf(m, "%d", i);
	}
	return 0;
}

int queue_poll_stat_show(void *data, struct seq_file *m)
{
	auto *q = static_cast<struct request_queue *>(data);
	for (int bucket = 0; bucket < BLK_MQ_POLL_STATS_BKTS / 2; bucket++) {
		for (int dir = 0; dir < 2; dir++) {
			const struct blk_rq_stat *stat = &q->poll_stat[2 * bucket + dir];
			seq_printf(m, dir ? "write (%d Bytes): " : "read  (%d Bytes): ", 1 << (9 + bucket));
			if (stat->nr_samples)
				seq_printf(m, "samples=%d, mean=%llu, min=%llu, max=%llu", int(stat->nr_samples),
					   stat->mean, stat->min, stat->max);
			else
				seq_puts(m, "samples=0");
			seq_puts(m, "\n");
		}
	}
	return 0;
}

void *queue_requeue_list_start(struct seq_file *m, loff_t *pos)
{
	auto *q = static_cast<struct request_queue *>(m->private_);
	spin_lock_irq(&q->requeue_lock);
	return seq_list_start(&q->requeue_list, *pos);
}

void *queue_requeue_list_next(struct seq_file *m, void *v, loff_t *pos)
{
	auto *q = static_cast<struct request_queue *>(m->private_);
	return seq_list_next(v, &q->requeue_list, pos);
}

void queue_requeue_list_stop(struct seq_file *m, void *)
{
	auto *q = static_cast<struct request_queue *>(m->private_);
	spin_unlock_irq(&q->requeue_lock);
}

constexpr struct seq_operations queue_requeue_list_seq_ops = {
	.start = queue_requeue_list_start,
	.stop = queue_requeue_list_stop,
	.next = queue_requeue_list_next,
	.show = blk_mq_debugfs_rq_show,
};

int queue_pm_only_show(void *data, struct seq_file *m)
{
	auto *q = static_cast<struct request_queue *>(data);
	seq_printf(m, "%d\n", atomic_read(&q->pm_only));
	return 0;
}

int queue_state_show(void *data, struct seq_file *m)
{
	auto *q = static_cast<struct request_queue *>(data);
	blk_flags_show(m, q->queue_flags, blk_queue_flag_name);
	seq_puts(m, "\n");
	return 0;
}

ssize_t queue_state_write(void *data, user_ptr<const char> buf, size_t count, loff_t *)
{
	auto *q = static_cast<struct request_queue *>(data);
	char opbuf[16] = {}, *op;
	// The queue may be going: its contexts are no longer there to run.
	if (blk_queue_flag(q, QUEUE_FLAG_DEAD))
		return -ENOENT;
	if (count >= sizeof(opbuf)) {
		pr_err("%s: operation too long\n", __func__);
		goto inval;
	}
	if (copy_from_user(opbuf, buf, count))
		return -EFAULT;
	op = strim(opbuf);
	if (strcmp(op, "run") == 0) {
		blk_mq_run_hw_queues(q, true);
	} else if (strcmp(op, "start") == 0) {
		blk_mq_start_stopped_hw_queues(q, true);
	} else if (strcmp(op, "kick") == 0) {
		blk_mq_kick_requeue_list(q);
	} else {
		pr_err("%s: unsupported operation '%s'\n", __func__, op);
inval:
		pr_err("%s: use 'run', 'start' or 'kick'\n", __func__);
		return -EINVAL;
	}
	return ssize_t(count);
}

int queue_write_hint_show(void *data, struct seq_file *m)
{
	auto *q = static_cast<struct request_queue *>(data);
	for (int i = 0; i < 5; i++)
		seq_printf(m, "hint%d: %llu\n", i, q->write_hints[i]);
	return 0;
}

ssize_t queue_write_hint_store(void *data, user_ptr<const char>, size_t count, loff_t *)
{
	auto *q = static_cast<struct request_queue *>(data);
	for (u64 &hint : q->write_hints)
		hint = 0;
	return ssize_t(count);
}

int queue_zone_wlock_show(void *, struct seq_file *)
{
	return 0;
}

constexpr struct blk_mq_debugfs_attr blk_mq_debugfs_queue_attrs[] = {
	{.name = "poll_stat", .mode = 0400, .show = queue_poll_stat_show},
	{.name = "requeue_list", .mode = 0400, .seq_ops = &queue_requeue_list_seq_ops},
	{.name = "pm_only", .mode = 0600, .show = queue_pm_only_show},
	{.name = "state", .mode = 0600, .show = queue_state_show, .write = queue_state_write},
	{.name = "write_hints", .mode = 0600, .show = queue_write_hint_show, .write = queue_write_hint_store},
	{.name = "zone_wlock", .mode = 0400, .show = queue_zone_wlock_show},
	{},
};

int hctx_state_show(void *data, struct seq_file *m)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(data);
	blk_flags_show(m, hctx->state, hctx_state_name);
	seq_puts(m, "\n");
	return 0;
}

int hctx_flags_show(void *data, struct seq_file *m)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(data);
	const unsigned int alloc_policy = (hctx->flags >> 8) & 1;
	seq_puts(m, "alloc_policy=");
	if (alloc_policy < 2)
		seq_puts(m, alloc_policy_name[alloc_policy]);
	else
		seq_printf(m, "%d", alloc_policy);
	seq_puts(m, " ");
	blk_flags_show(m, hctx->flags & ~(1UL << 8), hctx_flag_name);
	seq_puts(m, "\n");
	return 0;
}

void *hctx_dispatch_start(struct seq_file *m, loff_t *pos)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(m->private_);
	spin_lock(&hctx->lock);
	return seq_list_start(&hctx->dispatch, *pos);
}

void *hctx_dispatch_next(struct seq_file *m, void *v, loff_t *pos)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(m->private_);
	return seq_list_next(v, &hctx->dispatch, pos);
}

void hctx_dispatch_stop(struct seq_file *m, void *)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(m->private_);
	spin_unlock(&hctx->lock);
}

constexpr struct seq_operations hctx_dispatch_seq_ops = {
	.start = hctx_dispatch_start,
	.stop = hctx_dispatch_stop,
	.next = hctx_dispatch_next,
	.show = blk_mq_debugfs_rq_show,
};

struct show_busy_params {
	struct seq_file *m;
	struct blk_mq_hw_ctx *hctx;
};

bool hctx_show_busy_rq(struct request *rq, void *data, bool)
{
	auto *params = static_cast<struct show_busy_params *>(data);
	if (rq->mq_hctx == params->hctx)
		__blk_mq_debugfs_rq_show(params->m, rq);
	return true;
}

int hctx_busy_show(void *data, struct seq_file *m)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(data);
	struct show_busy_params params = {.m = m, .hctx = hctx};
	blk_mq_tagset_busy_iter(hctx->queue->tag_set, hctx_show_busy_rq, &params);
	return 0;
}

int hctx_ctx_map_show(void *data, struct seq_file *m)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(data);
	sbitmap_bitmap_show(&hctx->ctx_map, m);
	return 0;
}

void blk_mq_debugfs_tags_show(struct seq_file *m, struct blk_mq_tags *tags)
{
	seq_printf(m, "nr_tags=%u\n", tags->nr_tags);
	seq_printf(m, "nr_reserved_tags=%u\n", tags->nr_reserved_tags);
	seq_printf(m, "active_queues=%d\n", atomic_read(&tags->active_queues));
	seq_puts(m, "\nbitmap_tags:\n");
	sbitmap_queue_show(tags->bitmap_tags, m);
	if (tags->nr_reserved_tags) {
		seq_puts(m, "\nbreserved_tags:\n");
		sbitmap_queue_show(tags->breserved_tags, m);
	}
}

template <bool sched, bool bitmap>
int hctx_tags_view(void *data, struct seq_file *m)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(data);
	struct request_queue *q = hctx->queue;
	int res = mutex_lock_interruptible(&q->sysfs_lock);
	if (res)
		return res;
	struct blk_mq_tags *tags = sched ? hctx->sched_tags : hctx->tags;
	if (tags) {
		if (bitmap)
			sbitmap_bitmap_show(&tags->bitmap_tags->sb, m);
		else
			blk_mq_debugfs_tags_show(m, tags);
	}
	mutex_unlock(&q->sysfs_lock);
	return 0;
}

int hctx_io_poll_show(void *data, struct seq_file *m)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(data);
	seq_printf(m, "considered=%lu\n", hctx->poll_considered);
	seq_printf(m, "invoked=%lu\n", hctx->poll_invoked);
	seq_printf(m, "success=%lu\n", hctx->poll_success);
	return 0;
}

ssize_t hctx_io_poll_write(void *data, user_ptr<const char>, size_t count, loff_t *)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(data);
	hctx->poll_considered = hctx->poll_invoked = hctx->poll_success = 0;
	return ssize_t(count);
}

int hctx_dispatched_show(void *data, struct seq_file *m)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(data);
	seq_printf(m, "%8u\t%lu\n", 0U, hctx->dispatched[0]);
	for (int i = 1; i < BLK_MQ_MAX_DISPATCH_ORDER - 1; i++)
		seq_printf(m, "%8u\t%lu\n", 1U << (i - 1), hctx->dispatched[i]);
	seq_printf(m, "%8u+\t%lu\n", 1U << (BLK_MQ_MAX_DISPATCH_ORDER - 2),
		   hctx->dispatched[BLK_MQ_MAX_DISPATCH_ORDER - 1]);
	return 0;
}

ssize_t hctx_dispatched_write(void *data, user_ptr<const char>, size_t count, loff_t *)
{
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(data);
	for (unsigned long &d : hctx->dispatched)
		d = 0;
	return ssize_t(count);
}

int hctx_queued_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%lu\n", static_cast<struct blk_mq_hw_ctx *>(data)->queued);
	return 0;
}

ssize_t hctx_queued_write(void *data, user_ptr<const char>, size_t count, loff_t *)
{
	static_cast<struct blk_mq_hw_ctx *>(data)->queued = 0;
	return ssize_t(count);
}

int hctx_run_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%lu\n", static_cast<struct blk_mq_hw_ctx *>(data)->run);
	return 0;
}

ssize_t hctx_run_write(void *data, user_ptr<const char>, size_t count, loff_t *)
{
	static_cast<struct blk_mq_hw_ctx *>(data)->run = 0;
	return ssize_t(count);
}

int hctx_active_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%d\n", atomic_read(&static_cast<struct blk_mq_hw_ctx *>(data)->nr_active));
	return 0;
}

int hctx_dispatch_busy_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%u\n", static_cast<struct blk_mq_hw_ctx *>(data)->dispatch_busy);
	return 0;
}

int hctx_type_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%s\n", hctx_types[static_cast<struct blk_mq_hw_ctx *>(data)->type]);
	return 0;
}

constexpr struct blk_mq_debugfs_attr blk_mq_debugfs_hctx_attrs[] = {
	{.name = "state", .mode = 0400, .show = hctx_state_show},
	{.name = "flags", .mode = 0400, .show = hctx_flags_show},
	{.name = "dispatch", .mode = 0400, .seq_ops = &hctx_dispatch_seq_ops},
	{.name = "busy", .mode = 0400, .show = hctx_busy_show},
	{.name = "ctx_map", .mode = 0400, .show = hctx_ctx_map_show},
	{.name = "tags", .mode = 0400, .show = hctx_tags_view<false, false>},
	{.name = "tags_bitmap", .mode = 0400, .show = hctx_tags_view<false, true>},
	{.name = "sched_tags", .mode = 0400, .show = hctx_tags_view<true, false>},
	{.name = "sched_tags_bitmap", .mode = 0400, .show = hctx_tags_view<true, true>},
	{.name = "io_poll", .mode = 0600, .show = hctx_io_poll_show, .write = hctx_io_poll_write},
	{.name = "dispatched", .mode = 0600, .show = hctx_dispatched_show, .write = hctx_dispatched_write},
	{.name = "queued", .mode = 0600, .show = hctx_queued_show, .write = hctx_queued_write},
	{.name = "run", .mode = 0600, .show = hctx_run_show, .write = hctx_run_write},
	{.name = "active", .mode = 0400, .show = hctx_active_show},
	{.name = "dispatch_busy", .mode = 0400, .show = hctx_dispatch_busy_show},
	{.name = "type", .mode = 0400, .show = hctx_type_show},
	{},
};

template <int type>
void *ctx_rq_list_start(struct seq_file *m, loff_t *pos)
{
	auto *ctx = static_cast<struct blk_mq_ctx *>(m->private_);
	spin_lock(&ctx->lock);
	return seq_list_start(&ctx->rq_lists[type], *pos);
}

template <int type>
void *ctx_rq_list_next(struct seq_file *m, void *v, loff_t *pos)
{
	auto *ctx = static_cast<struct blk_mq_ctx *>(m->private_);
	return seq_list_next(v, &ctx->rq_lists[type], pos);
}

void ctx_rq_list_stop(struct seq_file *m, void *)
{
	auto *ctx = static_cast<struct blk_mq_ctx *>(m->private_);
	spin_unlock(&ctx->lock);
}

template <int type>
constexpr struct seq_operations ctx_rq_list_seq_ops = {
	.start = ctx_rq_list_start<type>,
	.stop = ctx_rq_list_stop,
	.next = ctx_rq_list_next<type>,
	.show = blk_mq_debugfs_rq_show,
};

int ctx_dispatched_show(void *data, struct seq_file *m)
{
	auto *ctx = static_cast<struct blk_mq_ctx *>(data);
	seq_printf(m, "%lu %lu\n", ctx->rq_dispatched[1], ctx->rq_dispatched[0]);
	return 0;
}

ssize_t ctx_dispatched_write(void *data, user_ptr<const char>, size_t count, loff_t *)
{
	auto *ctx = static_cast<struct blk_mq_ctx *>(data);
	ctx->rq_dispatched[0] = ctx->rq_dispatched[1] = 0;
	return ssize_t(count);
}

int ctx_merged_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%lu\n", static_cast<struct blk_mq_ctx *>(data)->rq_merged);
	return 0;
}

ssize_t ctx_merged_write(void *data, user_ptr<const char>, size_t count, loff_t *)
{
	static_cast<struct blk_mq_ctx *>(data)->rq_merged = 0;
	return ssize_t(count);
}

int ctx_completed_show(void *data, struct seq_file *m)
{
	auto *ctx = static_cast<struct blk_mq_ctx *>(data);
	seq_printf(m, "%lu %lu\n", ctx->rq_completed[1], ctx->rq_completed[0]);
	return 0;
}

ssize_t ctx_completed_write(void *data, user_ptr<const char>, size_t count, loff_t *)
{
	auto *ctx = static_cast<struct blk_mq_ctx *>(data);
	ctx->rq_completed[0] = ctx->rq_completed[1] = 0;
	return ssize_t(count);
}

constexpr struct blk_mq_debugfs_attr blk_mq_debugfs_ctx_attrs[] = {
	{.name = "default_rq_list", .mode = 0400, .seq_ops = &ctx_rq_list_seq_ops<HCTX_TYPE_DEFAULT>},
	{.name = "read_rq_list", .mode = 0400, .seq_ops = &ctx_rq_list_seq_ops<HCTX_TYPE_READ>},
	{.name = "poll_rq_list", .mode = 0400, .seq_ops = &ctx_rq_list_seq_ops<HCTX_TYPE_POLL>},
	{.name = "dispatched", .mode = 0600, .show = ctx_dispatched_show, .write = ctx_dispatched_write},
	{.name = "merged", .mode = 0600, .show = ctx_merged_show, .write = ctx_merged_write},
	{.name = "completed", .mode = 0600, .show = ctx_completed_show, .write = ctx_completed_write},
	{},
};

// The object of a file is its directory's; the file keeps its entry.
void *debugfs_object(struct file *file)
{
	return file->f_path.dentry->d_parent->d_inode->i_private;
}

int blk_mq_debugfs_show(struct seq_file *m, void *)
{
	auto *attr = static_cast<const struct blk_mq_debugfs_attr *>(file_inode(m->file)->i_private);
	return attr->show(m->private_, m);
}

ssize_t blk_mq_debugfs_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *ppos)
{
	auto *attr = static_cast<const struct blk_mq_debugfs_attr *>(file_inode(file)->i_private);
	void *data = debugfs_object(file);
	// Walker files and files without a write take none.
	if (attr->show && attr->write)
		return attr->write(data, buf, count, ppos);
	return -EPERM;
}

int blk_mq_debugfs_open(struct inode *inode, struct file *file)
{
	auto *attr = static_cast<const struct blk_mq_debugfs_attr *>(inode->i_private);
	void *data = debugfs_object(file);
	if (attr->seq_ops) {
		int ret = seq_open(file, attr->seq_ops);
		if (!ret)
			static_cast<struct seq_file *>(file->private_data)->private_ = data;
		return ret;
	}
	if (WARN_ON_ONCE(!attr->show))
		return -EPERM;
	return single_open(file, blk_mq_debugfs_show, data);
}

int blk_mq_debugfs_release(struct inode *inode, struct file *file)
{
	auto *attr = static_cast<const struct blk_mq_debugfs_attr *>(inode->i_private);
	if (attr->show)
		return single_release(inode, file);
	return seq_release(inode, file);
}

constexpr struct file_operations blk_mq_debugfs_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = blk_mq_debugfs_write,
	.open = blk_mq_debugfs_open,
	.release = blk_mq_debugfs_release,
};

void debugfs_create_files(struct dentry *parent, void *data, const struct blk_mq_debugfs_attr *attr)
{
	if (IS_ERR_OR_NULL(parent))
		return;
	parent->d_inode->i_private = data;
	for (; attr->name; attr++)
		debugfs_create_file(attr->name, attr->mode, parent, const_cast<struct blk_mq_debugfs_attr *>(attr),
				    &blk_mq_debugfs_fops);
}

const char *rq_qos_id_to_name(enum rq_qos_id id)
{
	switch (id) {
	case RQ_QOS_WBT:
		return "wbt";
	case RQ_QOS_LATENCY:
		return "latency";
	case RQ_QOS_COST:
		return "cost";
	}
	return "unknown";
}

} // namespace

int __blk_mq_debugfs_rq_show(struct seq_file *m, struct request *rq)
{
	const struct blk_mq_ops *const mq_ops = rq->q->mq_ops;
	const unsigned int op = req_op(rq);
	const char *op_str = blk_op_str(op);
	seq_printf(m, "%p {.op=", static_cast<void *>(rq));
	if (strcmp(op_str, "UNKNOWN") == 0)
		seq_printf(m, "%u", op);
	else
		seq_printf(m, "%s", op_str);
	seq_puts(m, ", .cmd_flags=");
	blk_flags_show(m, rq->cmd_flags & ~REQ_OP_MASK, cmd_flag_name);
	seq_puts(m, ", .rq_flags=");
	blk_flags_show(m, rq->rq_flags, rqf_name);
	const unsigned int state = blk_mq_rq_state(rq);
	if (WARN_ON_ONCE(state > 2))
		seq_printf(m, ", .state=%s", "(?)");
	else
		seq_printf(m, ", .state=%s", blk_mq_rq_state_name_array[state]);
	seq_printf(m, ", .tag=%d, .internal_tag=%d", rq->tag, rq->internal_tag);
	if (mq_ops->show_rq) {
		seq_puts(m, ", ");
		mq_ops->show_rq(m, rq);
	}
	seq_puts(m, "}\n");
	return 0;
}
EXPORT_SYMBOL_GPL(__blk_mq_debugfs_rq_show);

int blk_mq_debugfs_rq_show(struct seq_file *m, void *v)
{
	return __blk_mq_debugfs_rq_show(m, list_entry(static_cast<struct list_head *>(v), struct request, queuelist));
}
EXPORT_SYMBOL_GPL(blk_mq_debugfs_rq_show);

void blk_mq_debugfs_register(struct request_queue *q)
{
	debugfs_create_files(q->debugfs_dir, q, blk_mq_debugfs_queue_attrs);
	if (q->elevator && !q->sched_debugfs_dir)
		blk_mq_debugfs_register_sched(q);
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i) {
		if (!hctx->debugfs_dir)
			blk_mq_debugfs_register_hctx(q, hctx);
		if (q->elevator && !hctx->sched_debugfs_dir)
			blk_mq_debugfs_register_sched_hctx(q, hctx);
	}
	for (struct rq_qos *rqos = q->rq_qos; rqos; rqos = rqos->next)
		blk_mq_debugfs_register_rqos(rqos);
}

void blk_mq_debugfs_unregister(struct request_queue *q)
{
	q->sched_debugfs_dir = nullptr;
}

void blk_mq_debugfs_register_hctx(struct request_queue *q, struct blk_mq_hw_ctx *hctx)
{
	if (!q->debugfs_dir)
		return;
	char name[20];
	snprintf(name, sizeof(name), "hctx%u", hctx->queue_num);
	hctx->debugfs_dir = debugfs_create_dir(name, q->debugfs_dir);
	debugfs_create_files(hctx->debugfs_dir, hctx, blk_mq_debugfs_hctx_attrs);
	struct blk_mq_ctx *ctx;
	int i;
	hctx_for_each_ctx(hctx, ctx, i) {
		snprintf(name, sizeof(name), "cpu%u", ctx->cpu);
		struct dentry *ctx_dir = debugfs_create_dir(name, hctx->debugfs_dir);
		debugfs_create_files(ctx_dir, ctx, blk_mq_debugfs_ctx_attrs);
	}
}

void blk_mq_debugfs_unregister_hctx(struct blk_mq_hw_ctx *hctx)
{
	debugfs_remove(hctx->debugfs_dir);
	hctx->sched_debugfs_dir = nullptr;
	hctx->debugfs_dir = nullptr;
}

void blk_mq_debugfs_register_hctxs(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i)
		blk_mq_debugfs_register_hctx(q, hctx);
}

void blk_mq_debugfs_unregister_hctxs(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i)
		blk_mq_debugfs_unregister_hctx(hctx);
}

void blk_mq_debugfs_register_sched(struct request_queue *q)
{
	struct elevator_type *e = q->elevator->type;
	// Registration calls again once the queue's directory is there.
	if (!q->debugfs_dir || !e->queue_debugfs_attrs)
		return;
	q->sched_debugfs_dir = debugfs_create_dir("sched", q->debugfs_dir);
	debugfs_create_files(q->sched_debugfs_dir, q,
			     static_cast<const struct blk_mq_debugfs_attr *>(e->queue_debugfs_attrs));
}

void blk_mq_debugfs_unregister_sched(struct request_queue *q)
{
	debugfs_remove(q->sched_debugfs_dir);
	q->sched_debugfs_dir = nullptr;
}

void blk_mq_debugfs_register_sched_hctx(struct request_queue *q, struct blk_mq_hw_ctx *hctx)
{
	struct elevator_type *e = q->elevator->type;
	if (!e->hctx_debugfs_attrs || IS_ERR_OR_NULL(hctx->debugfs_dir))
		return;
	hctx->sched_debugfs_dir = debugfs_create_dir("sched", hctx->debugfs_dir);
	debugfs_create_files(hctx->sched_debugfs_dir, hctx,
			     static_cast<const struct blk_mq_debugfs_attr *>(e->hctx_debugfs_attrs));
}

void blk_mq_debugfs_unregister_sched_hctx(struct blk_mq_hw_ctx *hctx)
{
	debugfs_remove(hctx->sched_debugfs_dir);
	hctx->sched_debugfs_dir = nullptr;
}

void blk_mq_debugfs_register_rqos(struct rq_qos *rqos)
{
	struct request_queue *q = rqos->q;
	if (rqos->debugfs_dir || !rqos->ops->debugfs_attrs || !q->debugfs_dir)
		return;
	if (!q->rqos_debugfs_dir)
		q->rqos_debugfs_dir = debugfs_create_dir("rqos", q->debugfs_dir);
	rqos->debugfs_dir = debugfs_create_dir(rq_qos_id_to_name(rqos->id), q->rqos_debugfs_dir);
	debugfs_create_files(rqos->debugfs_dir, rqos, rqos->ops->debugfs_attrs);
}

void blk_mq_debugfs_unregister_rqos(struct rq_qos *rqos)
{
	debugfs_remove(rqos->debugfs_dir);
	rqos->debugfs_dir = nullptr;
}

void blk_mq_debugfs_unregister_queue_rqos(struct request_queue *q)
{
	debugfs_remove(q->rqos_debugfs_dir);
	q->rqos_debugfs_dir = nullptr;
}
