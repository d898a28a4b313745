// Block I/O tracing: set-up, start, stop and teardown of a queue's trace
// (ioctls, queue release), the hooks on the block layer's trace points
// that turn each stage into a record, and the relay channel with its
// "dropped" and "msg" files in debugfs.  With the "blk" tracer on, records
// go to its trace buffer instead.  The disk's sysfs "trace" attributes are
// in blktrace_sysfs.cpp.
#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/blk-cgroup.h>
#include <ovrin/blktrace.h>
#include <ovrin/cgroup.h>
#include <ovrin/kernfs.h>
#include <uapi/ovrin/blkdev_ioctl.h>
#include <ovrin/debugfs.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs_services.h>
#include <ovrin/fs.h>
#include <ovrin/genhd.h>
#include <ovrin/kdev_t.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/lock_held.h>
#include <ovrin/preempt.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/relay.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace.h>
#include <ovrin/trace_block.h>
#include <ovrin/uaccess.h>

#include "blktrace_internal.h"

extern "C" {
constinit bool blk_tracer_enabled;
constinit struct trace_array *blk_tr;
constinit unsigned int blktrace_seq;
}
BSS_INIT_FIELD(blktrace_seq_start, blktrace_seq, 1u);

namespace {

constinit struct list_head running_trace_list;
BSS_INIT_LIST_HEAD(running_trace_list, &running_trace_list);
constinit DEFINE_SPINLOCK(running_trace_lock);
constinit struct mutex blk_probe_mutex;
BSS_INIT_LIST_HEAD(blk_probe_mutex, &blk_probe_mutex.wait_list);
constinit int blk_probes_ref;

struct blk_trace *queue_trace(struct request_queue *q)
{
	return READ_ONCE(q->blk_trace);
}

// A record's header and tail in the tracer's buffer: the record from its
// sector on, the header's first 8 bytes being the entry's own.
void record_to_tracer(unsigned long what, u32 pid, sector_t sector, unsigned int bytes, int error, u32 dev,
		      const void *pdu, unsigned int pdu_len, u64 cgid)
{
	struct trace_array *tr = blk_tr;
	if (!tr)
		return;
	unsigned int cgid_len = cgid ? sizeof(cgid) : 0;
	unsigned long flags;
	local_save_flags(flags);
	tracing_record_cmdline(current);
	struct trace_buffer *buffer = tr->array_buffer.buffer;
	struct ring_buffer_event *event = trace_buffer_lock_reserve(
		buffer, TRACE_BLK, sizeof(struct blk_io_trace) + pdu_len + cgid_len, flags, int(preempt_count()));
	if (!event)
		return;
	auto *t = static_cast<struct blk_io_trace *>(ring_buffer_event_data(event));
	t->sector = sector;
	t->bytes = bytes;
	t->action = u32(what);
	t->pid = pid;
	t->device = dev;
	t->cpu = u32(smp_processor_id());
	t->error = u16(error);
	t->pdu_len = u16(pdu_len + cgid_len);
	auto *tail = reinterpret_cast<char *>(t + 1);
	if (cgid_len)
		memcpy(tail, &cgid, cgid_len);
	if (pdu_len)
		memcpy(tail + cgid_len, pdu, pdu_len);
	trace_buffer_unlock_commit_nostack(buffer, event);
}

// The relay stream packs its records as they come: one after a message
// of odd length starts off its alignment, where word stores would land on
// the word below (this processor rotates, not splits, an unaligned store).
// Such a header is built aside and copied in bytes.
template <class Fill>
__always_inline void fill_relay_header(struct blk_io_trace *t, Fill fill)
{
	if (likely(!(reinterpret_cast<unsigned long>(t) & (alignof(struct blk_io_trace) - 1)))) {
		fill(t);
		return;
	}
	struct blk_io_trace h = {};
	fill(&h);
	memcpy(static_cast<void *>(t), &h, sizeof h);
}

// A note: a task's name, a start's time stamp, or a message.
void trace_note(struct blk_trace *bt, pid_t pid, u32 action, const void *data, size_t len, u64 cgid)
{
	if (cgid)
		action |= __BLK_TN_CGROUP;
	if (blk_tracer_enabled) {
		record_to_tracer(action, u32(pid), 0, 0, 0, bt->dev, data, unsigned(len), cgid);
		return;
	}
	if (!bt->rchan)
		return;
	unsigned int cgid_len = cgid ? sizeof(cgid) : 0;
	ovrin::irq_save_guard irqs;
	auto *t = static_cast<struct blk_io_trace *>(
		relay_reserve(bt->rchan, sizeof(struct blk_io_trace) + len + cgid_len));
	if (!t)
		return;
	fill_relay_header(
		t, [&](struct blk_io_trace * h) __attribute__((always_inline)) {
			h->magic = BLK_IO_TRACE_MAGIC | BLK_IO_TRACE_VERSION;
			h->time = ktime_get_ns();
			h->device = bt->dev;
			h->action = action;
			h->pid = u32(pid);
			h->cpu = u32(smp_processor_id());
			h->pdu_len = u16(len + cgid_len);
		});
	auto *tail = reinterpret_cast<char *>(t + 1);
	if (cgid_len)
		memcpy(tail, &cgid, cgid_len);
	memcpy(tail + cgid_len, data, len);
}

// The task's name, once per start, to every running trace.
void trace_note_tsk(struct task_struct *tsk)
{
	tsk->btrace_seq = blktrace_seq;
	ovrin::spin_lock_irqsave_guard guard(running_trace_lock);
	struct blk_trace *bt;
	list_for_each_entry(bt, &running_trace_list, running_list)
		trace_note(bt, tsk->pid, BLK_TN_PROCESS, tsk->comm, sizeof(tsk->comm), 0);
}

void trace_note_time(struct blk_trace *bt)
{
	struct timespec64 now;
	ktime_get_real_ts64(&now);
	u32 words[2] = {u32(now.tv_sec), u32(now.tv_nsec)};
	ovrin::irq_save_guard irqs;
	trace_note(bt, 0, BLK_TN_TIMESTAMP, words, sizeof(words), 0);
}

// Skipped: a category outside the mask, a sector outside the range, or
// another task than the one asked for.
bool act_log_check(const struct blk_trace *bt, u32 what, sector_t sector, pid_t pid)
{
	if (((u32(bt->act_mask) << BLK_TC_SHIFT) & what) == 0)
		return true;
	if (sector && (sector < bt->start_lba || sector > bt->end_lba))
		return true;
	if (bt->pid && u32(pid) != bt->pid)
		return true;
	return false;
}

void __blk_add_trace(struct blk_trace *bt, sector_t sector, unsigned int bytes, unsigned int op, unsigned int op_flags,
		     u32 what, int error, unsigned int pdu_len, const void *pdu_data, u64 cgid)
{
	if (bt->trace_state != Blktrace_running && !blk_tracer_enabled) [[likely]]
		return;
	struct task_struct *tsk = current;
	what |= BLK_TC_ACT(op_is_write(op) ? BLK_TC_WRITE : BLK_TC_READ);
	if (op_flags & REQ_SYNC)
		what |= BLK_TC_ACT(BLK_TC_SYNC);
	if (op_flags & REQ_RAHEAD)
		what |= BLK_TC_ACT(BLK_TC_AHEAD);
	if (op_flags & REQ_META)
		what |= BLK_TC_ACT(BLK_TC_META);
	if (op_flags & REQ_PREFLUSH)
		what |= BLK_TC_ACT(BLK_TC_FLUSH);
	if (op_flags & REQ_FUA)
		what |= BLK_TC_ACT(BLK_TC_FUA);
	if (op == REQ_OP_DISCARD || op == REQ_OP_SECURE_ERASE)
		what |= BLK_TC_ACT(BLK_TC_DISCARD);
	if (op == REQ_OP_FLUSH)
		what |= BLK_TC_ACT(BLK_TC_FLUSH);
	if (cgid)
		what |= __BLK_TA_CGROUP;
	pid_t pid = tsk->pid;
	if (act_log_check(bt, what, sector, pid))
		return;
	if (blk_tracer_enabled) {
		record_to_tracer(what, u32(pid), sector, bytes, error, bt->dev, pdu_data, pdu_len, cgid);
		return;
	}
	if (tsk->btrace_seq != blktrace_seq) [[unlikely]]
		trace_note_tsk(tsk);
	unsigned int cgid_len = cgid ? sizeof(cgid) : 0;
	ovrin::irq_save_guard irqs;
	auto *t = static_cast<struct blk_io_trace *>(
		relay_reserve(bt->rchan, sizeof(struct blk_io_trace) + pdu_len + cgid_len));
	if (!t)
		return;
	fill_relay_header(
		t, [&](struct blk_io_trace * h) __attribute__((always_inline)) {
			h->magic = BLK_IO_TRACE_MAGIC | BLK_IO_TRACE_VERSION;
			h->sequence = u32(++bt->sequence);
			h->time = ktime_get_ns();
			h->sector = sector;
			h->bytes = bytes;
			h->action = what;
			h->pid = u32(pid);
			h->device = bt->dev;
			h->cpu = u32(smp_processor_id());
			h->error = u16(error);
			h->pdu_len = u16(pdu_len + cgid_len);
		});
	auto *tail = reinterpret_cast<char *>(t + 1);
	if (cgid_len)
		memcpy(tail, &cgid, cgid_len);
	if (pdu_len)
		memcpy(tail + cgid_len, pdu_data, pdu_len);
}

// --- the hooks ---

sector_t rq_trace_sector(const struct request *rq)
{
	if (blk_rq_is_passthrough(rq) || blk_rq_pos(rq) == sector_t(-1))
		return 0;
	return blk_rq_pos(rq);
}

// The kernfs id of the group that issued bio, while "blk_cgroup" asks for
// ids; 0 (none) otherwise or for a bio of no group.
__always_inline u64 bio_cgroup_id(const struct bio *bio)
{
	if (!(blk_tracer_flags.val & TRACE_BLK_OPT_CGROUP) || !bio || !bio->bi_blkg)
		return 0;
	return bio->bi_blkg->blkcg->css.cgroup->kn->id;
}

void add_trace_rq(struct request *rq, int error, unsigned int nr_bytes, u32 what)
{
	struct blk_trace *bt = queue_trace(rq->q);
	if (!bt) [[likely]]
		return;
	what |= BLK_TC_ACT(blk_rq_is_passthrough(rq) ? BLK_TC_PC : BLK_TC_FS);
	__blk_add_trace(bt, rq_trace_sector(rq), nr_bytes, req_op(rq), rq->cmd_flags, what, error, 0, nullptr,
			bio_cgroup_id(rq->bio));
}

void add_trace_rq_insert(void *, struct request_queue *, struct request *rq)
{
	add_trace_rq(rq, 0, blk_rq_bytes(rq), BLK_TA_INSERT);
}

void add_trace_rq_issue(void *, struct request_queue *, struct request *rq)
{
	add_trace_rq(rq, 0, blk_rq_bytes(rq), BLK_TA_ISSUE);
}

void add_trace_rq_merge(void *, struct request_queue *, struct request *rq)
{
	add_trace_rq(rq, 0, blk_rq_bytes(rq), BLK_TA_BACKMERGE);
}

void add_trace_rq_requeue(void *, struct request_queue *, struct request *rq)
{
	add_trace_rq(rq, 0, blk_rq_bytes(rq), BLK_TA_REQUEUE);
}

void add_trace_rq_complete(void *, struct request *rq, int error, unsigned int nr_bytes)
{
	add_trace_rq(rq, error, nr_bytes, BLK_TA_COMPLETE);
}

void add_trace_bio(struct request_queue *q, struct bio *bio, u32 what, int error)
{
	struct blk_trace *bt = queue_trace(q);
	if (!bt) [[likely]]
		return;
	__blk_add_trace(bt, bio->bi_iter.bi_sector, bio->bi_iter.bi_size, bio_op(bio), bio->bi_opf, what, error, 0,
			nullptr, bio_cgroup_id(bio));
}

void add_trace_bio_bounce(void *, struct request_queue *q, struct bio *bio)
{
	add_trace_bio(q, bio, BLK_TA_BOUNCE, 0);
}

void add_trace_bio_complete(void *, struct request_queue *q, struct bio *bio)
{
	add_trace_bio(q, bio, BLK_TA_COMPLETE, blk_status_to_errno(bio->bi_status));
}

void add_trace_bio_backmerge(void *, struct request_queue *q, struct request *, struct bio *bio)
{
	add_trace_bio(q, bio, BLK_TA_BACKMERGE, 0);
}

void add_trace_bio_frontmerge(void *, struct request_queue *q, struct request *, struct bio *bio)
{
	add_trace_bio(q, bio, BLK_TA_FRONTMERGE, 0);
}

void add_trace_bio_queue(void *, struct request_queue *q, struct bio *bio)
{
	add_trace_bio(q, bio, BLK_TA_QUEUE, 0);
}

void add_trace_getrq_as(struct request_queue *q, struct bio *bio, int rw, u32 what)
{
	if (bio) {
		add_trace_bio(q, bio, what, 0);
		return;
	}
	struct blk_trace *bt = queue_trace(q);
	if (bt)
		__blk_add_trace(bt, 0, 0, unsigned(rw), 0, what, 0, 0, nullptr, 0);
}

void add_trace_getrq(void *, struct request_queue *q, struct bio *bio, int rw)
{
	add_trace_getrq_as(q, bio, rw, BLK_TA_GETRQ);
}

void add_trace_sleeprq(void *, struct request_queue *q, struct bio *bio, int rw)
{
	add_trace_getrq_as(q, bio, rw, BLK_TA_SLEEPRQ);
}

void add_trace_plug(void *, struct request_queue *q)
{
	struct blk_trace *bt = queue_trace(q);
	if (bt)
		__blk_add_trace(bt, 0, 0, 0, 0, BLK_TA_PLUG, 0, 0, nullptr, 0);
}

void add_trace_unplug(void *, struct request_queue *q, unsigned int depth, bool explicit_unplug)
{
	struct blk_trace *bt = queue_trace(q);
	if (!bt)
		return;
	u64 rpdu = __builtin_bswap64(depth);
	__blk_add_trace(bt, 0, 0, 0, 0, explicit_unplug ? BLK_TA_UNPLUG_IO : BLK_TA_UNPLUG_TIMER, 0, sizeof(rpdu),
			&rpdu, 0);
}

void add_trace_split(void *, struct request_queue *q, struct bio *bio, unsigned int pdu)
{
	struct blk_trace *bt = queue_trace(q);
	if (!bt)
		return;
	u64 rpdu = __builtin_bswap64(u64(pdu));
	__blk_add_trace(bt, bio->bi_iter.bi_sector, bio->bi_iter.bi_size, bio_op(bio), bio->bi_opf, BLK_TA_SPLIT,
			blk_status_to_errno(bio->bi_status), sizeof(rpdu), &rpdu, 0);
}

struct blk_io_trace_remap remap_record(dev_t from, dev_t to, u64 sector_from)
{
	return {__builtin_bswap32(u32(from)), __builtin_bswap32(u32(to)), __builtin_bswap64(sector_from)};
}

void add_trace_bio_remap(void *, struct request_queue *q, struct bio *bio, dev_t dev, u64 from)
{
	struct blk_trace *bt = queue_trace(q);
	if (!bt)
		return;
	dev_t to = bio->bi_disk ? MKDEV(bio->bi_disk->major, bio->bi_disk->first_minor) : 0;
	struct blk_io_trace_remap r = remap_record(dev, to, from);
	__blk_add_trace(bt, bio->bi_iter.bi_sector, bio->bi_iter.bi_size, bio_op(bio), bio->bi_opf, BLK_TA_REMAP,
			blk_status_to_errno(bio->bi_status), sizeof(r), &r, 0);
}

void add_trace_rq_remap(void *, struct request_queue *q, struct request *rq, dev_t dev, u64 from)
{
	struct blk_trace *bt = queue_trace(q);
	if (!bt)
		return;
	struct blk_io_trace_remap r = remap_record(dev, rq->rq_disk ? disk_devt(rq->rq_disk) : 0, from);
	__blk_add_trace(bt, blk_rq_pos(rq), blk_rq_bytes(rq), req_op(rq), rq->cmd_flags, BLK_TA_REMAP, 0, sizeof(r), &r,
			0);
}

struct probe {
	struct tracepoint *tp;
	void *fn;
};

#define PROBE(tp, fn)                                            \
	{                                                        \
		&__tracepoint_##tp, reinterpret_cast<void *>(fn) \
	}
const struct probe probes[] = {
	PROBE(block_rq_insert, add_trace_rq_insert),
	PROBE(block_rq_issue, add_trace_rq_issue),
	PROBE(block_rq_merge, add_trace_rq_merge),
	PROBE(block_rq_requeue, add_trace_rq_requeue),
	PROBE(block_rq_complete, add_trace_rq_complete),
	PROBE(block_bio_bounce, add_trace_bio_bounce),
	PROBE(block_bio_complete, add_trace_bio_complete),
	PROBE(block_bio_backmerge, add_trace_bio_backmerge),
	PROBE(block_bio_frontmerge, add_trace_bio_frontmerge),
	PROBE(block_bio_queue, add_trace_bio_queue),
	PROBE(block_getrq, add_trace_getrq),
	PROBE(block_sleeprq, add_trace_sleeprq),
	PROBE(block_plug, add_trace_plug),
	PROBE(block_unplug, add_trace_unplug),
	PROBE(block_split, add_trace_split),
	PROBE(block_bio_remap, add_trace_bio_remap),
	PROBE(block_rq_remap, add_trace_rq_remap),
};
#undef PROBE

} // namespace

void get_probe_ref()
{
	ovrin::mutex_guard guard(blk_probe_mutex);
	if (++blk_probes_ref != 1)
		return;
	for (const auto &p : probes)
		WARN(tracepoint_probe_register(p.tp, p.fn, nullptr), "blktrace: could not attach to %s\n", p.tp->name);
}

namespace {

void put_probe_ref()
{
	ovrin::mutex_guard guard(blk_probe_mutex);
	if (--blk_probes_ref != 0)
		return;
	for (size_t i = ARRAY_SIZE(probes); i-- > 0;)
		tracepoint_probe_unregister(probes[i].tp, probes[i].fn, nullptr);
	tracepoint_synchronize_unregister();
}

// --- the relay channel and the debugfs files ---

int blk_subbuf_start_callback(struct rchan_buf *buf, void *, void *, size_t)
{
	if (!relay_buf_full(buf))
		return 1;
	auto *bt = static_cast<struct blk_trace *>(buf->chan->private_data);
	atomic_inc(&bt->dropped);
	return 0;
}

int blk_remove_buf_file_callback(struct dentry *dentry)
{
	debugfs_remove(dentry);
	return 0;
}

// The relay file's open takes its own reference on the buffer, which
// keeps it for as long as the file is open: only the open needs the
// debugfs proxy, and the mapping and splicing operations, which the full
// proxy does not carry, stay the relay file's.
struct dentry *blk_create_buf_file_callback(const char *filename, struct dentry *parent, umode_t mode,
					    struct rchan_buf *buf, int *)
{
	return debugfs_create_file_unsafe(filename, mode, parent, buf, &relay_file_operations);
}

constexpr struct rchan_callbacks blk_relay_callbacks = {
	.subbuf_start = blk_subbuf_start_callback,
	.create_buf_file = blk_create_buf_file_callback,
	.remove_buf_file = blk_remove_buf_file_callback,
};

ssize_t blk_dropped_read(struct file *filp, user_ptr<char> buffer, size_t count, loff_t *ppos)
{
	auto *bt = static_cast<struct blk_trace *>(filp->private_data);
	char buf[16];
	int n = snprintf(buf, sizeof(buf), "%u\n", unsigned(atomic_read(&bt->dropped)));
	return simple_read_from_buffer(buffer.cast<void>(), count, ppos, buf, size_t(n));
}

constexpr struct file_operations blk_dropped_fops = {
	.llseek = default_llseek,
	.read = blk_dropped_read,
	.open = simple_open,
};

ssize_t blk_msg_write(struct file *filp, user_ptr<const char> buffer, size_t count, loff_t *)
{
	if (count >= BLK_TN_MAX_MSG)
		return -EINVAL;
	char *msg = static_cast<char *>(memdup_user_nul(buffer.cast<const void>(), count));
	if (IS_ERR(msg))
		return PTR_ERR(msg);
	__trace_note_message(static_cast<struct blk_trace *>(filp->private_data), nullptr, "%s", msg);
	kfree(msg);
	return ssize_t(count);
}

constexpr struct file_operations blk_msg_fops = {
	.llseek = noop_llseek,
	.write = blk_msg_write,
	.open = simple_open,
};

// --- life cycle ---

void blk_trace_free(struct blk_trace *bt)
{
	if (bt->rchan)
		relay_close(bt->rchan);
	debugfs_remove(bt->msg_file);
	debugfs_remove(bt->dropped_file);
	debugfs_remove(bt->dir);
	kfree(bt);
}

void blk_trace_cleanup(struct blk_trace *bt)
{
	synchronize_rcu();
	blk_trace_free(bt);
	put_probe_ref();
}

void blk_trace_stop_running(struct blk_trace *bt)
{
	bt->trace_state = Blktrace_stopped;
	{
		ovrin::spin_lock_irqsave_guard guard(running_trace_lock);
		list_del_init(&bt->running_list);
	}
	if (bt->rchan)
		relay_flush(bt->rchan);
}

} // namespace

int __blk_trace_remove(struct request_queue *q)
{
	lock_held(&q->debugfs_mutex);
	struct blk_trace *bt = q->blk_trace;
	if (!bt)
		return -EINVAL;
	// A running trace is stopped first: left on the running list with
	// its channel and files, it would leak them and keep a later set-up
	// of the whole disk from its names.
	if (bt->trace_state == Blktrace_running)
		blk_trace_stop_running(bt);
	WRITE_ONCE(q->blk_trace, nullptr);
	blk_trace_cleanup(bt);
	return 0;
}

// The sector range of the device traced: its partition, or everything.
void blk_trace_setup_lba(struct blk_trace *bt, struct block_device *bdev)
{
	struct hd_struct *part = bdev ? bdev->bd_part : nullptr;
	if (part) {
		bt->start_lba = part->start_sect;
		bt->end_lba = part->start_sect + part->nr_sects;
	} else {
		bt->start_lba = 0;
		bt->end_lba = ~0ULL;
	}
}

namespace {

int do_blk_trace_setup(struct request_queue *q, char *name, dev_t dev, struct block_device *bdev,
		       struct blk_user_trace_setup *buts)
{
	lock_held(&q->debugfs_mutex);
	if (!buts->buf_size || !buts->buf_nr)
		return -EINVAL;
	strscpy_pad(buts->name, name, BLKTRACE_BDEV_SIZE);
	strreplace(buts->name, '/', '_');
	if (q->blk_trace) {
		pr_warn("blktrace: Concurrent blktraces are not allowed on %s\n", buts->name);
		return -EBUSY;
	}
	auto *bt = static_cast<struct blk_trace *>(kzalloc(sizeof(struct blk_trace), GFP_KERNEL));
	if (!bt)
		return -ENOMEM;
	INIT_LIST_HEAD(&bt->running_list);
	int ret = -ENOENT;
	struct dentry *dir;
	if (bdev && !bdev->bd_partno) {
		dir = q->debugfs_dir;
	} else {
		bt->dir = dir = debugfs_create_dir(buts->name, blk_debugfs_root);
		if (IS_ERR(dir))
			bt->dir = dir = nullptr;
	}
	if (!dir) {
		pr_warn("blktrace: debugfs_dir not present for %s so skipping\n", buts->name);
		blk_trace_free(bt);
		return ret;
	}
	bt->dev = u32(dev);
	atomic_set(&bt->dropped, 0);
	bt->dropped_file = debugfs_create_file("dropped", 0444, dir, bt, &blk_dropped_fops);
	bt->msg_file = debugfs_create_file("msg", 0222, dir, bt, &blk_msg_fops);
	bt->rchan = relay_open("trace", dir, buts->buf_size, buts->buf_nr, &blk_relay_callbacks, bt);
	if (IS_ERR_OR_NULL(bt->dropped_file) || IS_ERR_OR_NULL(bt->msg_file) || !bt->rchan) {
		if (IS_ERR(bt->dropped_file))
			bt->dropped_file = nullptr;
		if (IS_ERR(bt->msg_file))
			bt->msg_file = nullptr;
		blk_trace_free(bt);
		return -EIO;
	}
	bt->act_mask = buts->act_mask ? buts->act_mask : 0xffff;
	blk_trace_setup_lba(bt, bdev);
	if (buts->start_lba)
		bt->start_lba = buts->start_lba;
	if (buts->end_lba)
		bt->end_lba = buts->end_lba;
	bt->pid = buts->pid;
	bt->trace_state = Blktrace_setup;
	WRITE_ONCE(q->blk_trace, bt);
	get_probe_ref();
	return 0;
}

int __blk_trace_setup(struct request_queue *q, char *name, dev_t dev, struct block_device *bdev, user_ptr<char> arg)
{
	struct blk_user_trace_setup buts;
	if (copy_from_user(&buts, arg.cast<struct blk_user_trace_setup>(), sizeof(buts)))
		return -EFAULT;
	int ret = do_blk_trace_setup(q, name, dev, bdev, &buts);
	if (ret)
		return ret;
	if (copy_to_user(arg.cast<struct blk_user_trace_setup>(), &buts, sizeof(buts))) {
		__blk_trace_remove(q);
		return -EFAULT;
	}
	return 0;
}

int __blk_trace_startstop(struct request_queue *q, int start)
{
	lock_held(&q->debugfs_mutex);
	struct blk_trace *bt = q->blk_trace;
	if (!bt)
		return -EINVAL;
	if (start) {
		if (bt->trace_state != Blktrace_setup && bt->trace_state != Blktrace_stopped)
			return -EINVAL;
		blktrace_seq++;
		bt->trace_state = Blktrace_running;
		{
			ovrin::spin_lock_irqsave_guard guard(running_trace_lock);
			list_add(&bt->running_list, &running_trace_list);
		}
		trace_note_time(bt);
		return 0;
	}
	if (bt->trace_state != Blktrace_running)
		return -EINVAL;
	blk_trace_stop_running(bt);
	return 0;
}

} // namespace

extern "C" {

int blk_trace_setup(struct request_queue *q, char *name, dev_t dev, struct block_device *bdev, user_ptr<char> arg)
{
	ovrin::mutex_guard guard(q->debugfs_mutex);
	return __blk_trace_setup(q, name, dev, bdev, arg);
}
EXPORT_SYMBOL_GPL(blk_trace_setup);

int blk_trace_startstop(struct request_queue *q, int start)
{
	ovrin::mutex_guard guard(q->debugfs_mutex);
	return __blk_trace_startstop(q, start);
}
EXPORT_SYMBOL_GPL(blk_trace_startstop);

int blk_trace_remove(struct request_queue *q)
{
	ovrin::mutex_guard guard(q->debugfs_mutex);
	return __blk_trace_remove(q);
}
EXPORT_SYMBOL_GPL(blk_trace_remove);

int blk_trace_ioctl(struct block_device *bdev, unsigned cmd, user_ptr<char> arg)
{
	struct request_queue *q = bdev->bd_disk ? bdev->bd_disk->queue : nullptr;
	if (!q)
		return -ENXIO;
	ovrin::mutex_guard guard(q->debugfs_mutex);
	switch (cmd) {
	case BDEV_IOC_TRACE_SETUP: {
		char b[BDEVNAME_SIZE];
		bdevname(bdev, b);
		return __blk_trace_setup(q, b, bdev->bd_dev, bdev, arg);
	}
	case BDEV_IOC_TRACE_START:
		return __blk_trace_startstop(q, 1);
	case BDEV_IOC_TRACE_STOP:
		return __blk_trace_startstop(q, 0);
	case BDEV_IOC_TRACE_TEARDOWN:
		return __blk_trace_remove(q);
	default:
		return -ENOTTY;
	}
}

void blk_trace_shutdown(struct request_queue *q)
{
	ovrin::mutex_guard guard(q->debugfs_mutex);
	if (q->blk_trace)
		__blk_trace_remove(q);
}

void blk_add_driver_data(struct request *rq, void *data, size_t len)
{
	struct blk_trace *bt = queue_trace(rq->q);
	if (!bt)
		return;
	__blk_add_trace(bt, rq_trace_sector(rq), blk_rq_bytes(rq), 0, 0, BLK_TA_DRV_DATA, 0, unsigned(len), data, 0);
}
EXPORT_SYMBOL_GPL(blk_add_driver_data);

void __trace_note_message(struct blk_trace *bt, struct blkcg *blkcg, const char *fmt, ...)
{
	if (bt->trace_state != Blktrace_running && !blk_tracer_enabled)
		return;
	if (!(bt->act_mask & BLK_TC_NOTIFY))
		return;
	ovrin::irq_save_guard irqs;
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(bt->msg_data, BLK_TN_MAX_MSG, fmt, args);
	va_end(args);
	// The group the note is about, when ids are asked for; else the root's.
	u64 cgid = 1;
	if (blkcg && (blk_tracer_flags.val & TRACE_BLK_OPT_CGROUP))
		cgid = blkcg->css.cgroup->kn->id;
	trace_note(bt, current->pid, BLK_TN_MESSAGE, bt->msg_data, size_t(n), cgid);
}
EXPORT_SYMBOL_GPL(__trace_note_message);

} // extern "C"
