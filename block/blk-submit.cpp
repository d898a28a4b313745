// Bio submission: the checks against the device (partition, size,
// read-only state, supported operation, flush and polling), partition
// remapping, and dispatch to the multi-queue layer or a bio-based driver,
// turned from recursion into iteration for stacked drivers; per-task
// plugging.
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/iocontext.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_block.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

#include "blk.h"

namespace {

// At most 10 reports per 5 seconds.
DEFINE_RATELIMIT_STATE(eod_ratelimit, 1250, 10);

// A failed check: the bio completes with its status, never an error to
// the submitter.
blk_qc_t fail_bio(struct bio *bio, blk_status_t status)
{
	bio->bi_status = status;
	bio_endio(bio);
	return BLK_QC_T_NONE;
}

void handle_bad_sector(struct bio *bio, sector_t maxsector)
{
	char b[DISK_NAME_LEN];
	if (__ratelimit(&eod_ratelimit))
		pr_info("attempt to access beyond end of device\n%s: rw=%d, want=%llu, limit=%llu\n",
			bio_devname(bio, b), bio->bi_opf, static_cast<unsigned long long>(bio_end_sector(bio)),
			static_cast<unsigned long long>(maxsector));
}

// True when the bio runs past the end of a device of maxsector sectors.
bool bio_check_eod(struct bio *bio, sector_t maxsector)
{
	unsigned int nr_sectors = bio_sectors(bio);
	if (nr_sectors && maxsector && (nr_sectors > maxsector || bio->bi_iter.bi_sector > maxsector - nr_sectors)) {
		handle_bad_sector(bio, maxsector);
		return true;
	}
	return false;
}

// A write to a read-only partition is reported, not refused.
void bio_check_ro(struct bio *bio, struct hd_struct *part)
{
	const bool write = op_is_write(bio_op(bio));
	if (part->policy && write) {
		char b[DISK_NAME_LEN];
		if (op_is_flush(bio->bi_opf) && !bio_sectors(bio))
			return;
		pr_warn("Trying to write to read-only block-device %s (partno %d)\n", bio_devname(bio, b),
			part->partno);
	}
}

// False when the partition is missing or the bio runs past its end.
bool blk_partition_remap(struct bio *bio)
{
	struct hd_struct *p = __disk_get_part(bio->bi_disk, bio->bi_partno);
	if (unlikely(!p))
		return false;
	bio_check_ro(bio, p);
	if (bio_sectors(bio)) {
		if (bio_check_eod(bio, p->nr_sects))
			return false;
		sector_t old = bio->bi_iter.bi_sector;
		bio->bi_iter.bi_sector += p->start_sect;
		// A partition may reach past a disk that shrank under it.
		if (bio_check_eod(bio, get_capacity(bio->bi_disk)))
			return false;
		trace_block_bio_remap(bio->bi_disk->queue, bio, part_devt(p), old);
	}
	bio->bi_partno = 0;
	return true;
}

void bio_set_issue(struct bio *bio)
{
	u64 now = ktime_get_ns() & ((1ULL << 51) - 1);
	u64 size = u64(bio_sectors(bio)) & 0xfff;
	bio->bi_issue.value = (bio->bi_issue.value & (1ULL << 63)) | (size << 51) | now;
}

// The checks, in order; false when the bio was completed (or kept by the
// throttle) and must not be dispatched.
bool submit_bio_checks(struct bio *bio)
{
	struct request_queue *q = bio->bi_disk->queue;
	struct blk_plug *plug = current->plug;
	blk_status_t status = BLK_STATUS_IOERR;

	cond_resched();
	if (plug && plug->nowait)
		bio->bi_opf |= REQ_NOWAIT;
	if ((bio->bi_opf & REQ_NOWAIT) && !blk_queue_flag(q, QUEUE_FLAG_NOWAIT)) {
		status = BLK_STATUS_NOTSUPP;
		goto end_io;
	}
	if (bio->bi_partno) {
		if (unlikely(!blk_partition_remap(bio)))
			goto end_io;
	} else {
		bio_check_ro(bio, &bio->bi_disk->part0);
		if (unlikely(bio_check_eod(bio, get_capacity(bio->bi_disk))))
			goto end_io;
	}
	// Without a volatile write cache flushes and FUA mean nothing: a bio
	// left without data is done.
	if (op_is_flush(bio->bi_opf) && !blk_queue_flag(q, QUEUE_FLAG_WC)) {
		bio->bi_opf &= ~(REQ_PREFLUSH | REQ_FUA);
		if (!bio_sectors(bio)) {
			status = BLK_STATUS_OK;
			goto end_io;
		}
	}
	if (!blk_queue_flag(q, QUEUE_FLAG_POLL))
		bio->bi_opf &= ~REQ_HIPRI;

	switch (bio_op(bio)) {
	case REQ_OP_DISCARD:
		if (!blk_queue_flag(q, QUEUE_FLAG_DISCARD))
			goto not_supported;
		break;
	case REQ_OP_SECURE_ERASE:
		if (!blk_queue_flag(q, QUEUE_FLAG_SECERASE))
			goto not_supported;
		break;
	case REQ_OP_WRITE_SAME:
		if (!q->limits.max_write_same_sectors)
			goto not_supported;
		break;
	case REQ_OP_WRITE_ZEROES:
		if (!q->limits.max_write_zeroes_sectors)
			goto not_supported;
		break;
	case REQ_OP_ZONE_APPEND:
	case REQ_OP_ZONE_OPEN:
	case REQ_OP_ZONE_CLOSE:
	case REQ_OP_ZONE_FINISH:
	case REQ_OP_ZONE_RESET:
	case REQ_OP_ZONE_RESET_ALL:
		goto not_supported;
	default:
		break;
	}

	// The submitter's context, for its priority and its scheduler
	// records; without memory the bio goes on without one.
	if (!current->io_context)
		create_task_io_context(current, GFP_ATOMIC, q->node);
	// A bio nobody tagged belongs to its submitter's cgroup.
	if (!bio->bi_blkg)
		bio_associate_blkg(bio);
	if (blk_throtl_bio(bio))
		return false;
	blk_cgroup_bio_start(bio);
	bio_set_issue(bio);
	if (!bio_flagged(bio, BIO_TRACE_COMPLETION)) {
		trace_block_bio_queue(q, bio);
		bio_set_flag(bio, BIO_TRACE_COMPLETION);
	}
	return true;

not_supported:
	status = BLK_STATUS_NOTSUPP;
end_io:
	fail_bio(bio, status);
	return false;
}

// Enters the bio's queue; a bio that cannot is completed.
bool bio_queue_enter(struct bio *bio)
{
	struct request_queue *q = bio->bi_disk->queue;
	const bool nowait = bio->bi_opf & REQ_NOWAIT;
	if (!blk_queue_enter(q, nowait ? BLK_MQ_REQ_NOWAIT : 0))
		return true;
	if (nowait && !blk_queue_flag(q, QUEUE_FLAG_DYING)) {
		bio_set_flag(bio, BIO_QUIET);
		fail_bio(bio, BLK_STATUS_AGAIN);
	} else {
		fail_bio(bio, BLK_STATUS_IOERR);
	}
	return false;
}

blk_qc_t __submit_bio(struct bio *bio)
{
	struct gendisk *disk = bio->bi_disk;
	if (!disk->fops->submit_bio)
		return blk_mq_submit_bio(bio);
	blk_qc_t ret = disk->fops->submit_bio(bio);
	blk_queue_exit(disk->queue);
	return ret;
}

// A stacked driver's submissions go on the first pending list; each is
// handled after its driver returns, lower levels first, so the stack
// holds one driver call at a time.
blk_qc_t __submit_bio_noacct(struct bio *bio)
{
	struct bio_list bio_list_on_stack[2];
	blk_qc_t ret = BLK_QC_T_NONE;

	BUG_ON(bio->bi_next);
	bio_list_init(&bio_list_on_stack[0]);
	current->bio_list = bio_list_on_stack;
	do {
		struct request_queue *q = bio->bi_disk->queue;
		struct bio_list lower, same;
		if (unlikely(!bio_queue_enter(bio)))
			continue;
		bio_list_on_stack[1] = bio_list_on_stack[0];
		bio_list_init(&bio_list_on_stack[0]);
		ret = __submit_bio(bio);
		bio_list_init(&lower);
		bio_list_init(&same);
		while ((bio = bio_list_pop(&bio_list_on_stack[0])) != nullptr)
			bio_list_add(bio->bi_disk->queue == q ? &same : &lower, bio);
		bio_list_merge(&bio_list_on_stack[0], &lower);
		bio_list_merge(&bio_list_on_stack[0], &same);
		bio_list_merge(&bio_list_on_stack[0], &bio_list_on_stack[1]);
	} while ((bio = bio_list_pop(&bio_list_on_stack[0])));
	current->bio_list = nullptr;
	return ret;
}

blk_qc_t __submit_bio_noacct_mq(struct bio *bio)
{
	struct bio_list bio_list[2] = {};
	blk_qc_t ret = BLK_QC_T_NONE;
	current->bio_list = bio_list;
	do {
		if (unlikely(!bio_queue_enter(bio)))
			continue;
		ret = blk_mq_submit_bio(bio);
	} while ((bio = bio_list_pop(&bio_list[0])));
	current->bio_list = nullptr;
	return ret;
}

// vm.block_dump's line for a bio with data: who asked for which blocks.
noinline void dump_bio(struct bio *bio, unsigned int count)
{
	char b[BDEVNAME_SIZE];
	printk(KERN_DEBUG "%s(%d): %s block %Lu on %s (%u sectors)\n", current->comm, task_pid_nr(current),
	       op_is_write(bio_op(bio)) ? "WRITE" : "READ", static_cast<unsigned long long>(bio->bi_iter.bi_sector),
	       bio_devname(bio, b), count);
}

} // namespace

extern "C" {

blk_qc_t submit_bio_noacct(struct bio *bio)
{
	if (!submit_bio_checks(bio))
		return BLK_QC_T_NONE;
	// A loop is already running on this task: it takes the bio.
	if (current->bio_list) {
		bio_list_add(&current->bio_list[0], bio);
		return BLK_QC_T_NONE;
	}
	if (!bio->bi_disk->fops->submit_bio)
		return __submit_bio_noacct_mq(bio);
	return __submit_bio_noacct(bio);
}
EXPORT_SYMBOL(submit_bio_noacct);

blk_qc_t submit_bio(struct bio *bio)
{
	if (blkcg_punt_bio_submit(bio))
		return BLK_QC_T_NONE;
	if (bio_has_data(bio)) {
		unsigned int count;
		if (unlikely(bio_op(bio) == REQ_OP_WRITE_SAME)) {
			struct request_queue *q = bio->bi_disk->queue;
			unsigned lbs = q ? q->limits.logical_block_size : 0;
			count = (lbs ? lbs : 512) >> 9;
		} else {
			count = bio_sectors(bio);
		}
		if (op_is_write(bio_op(bio))) {
			count_vm_events(PGPGOUT, count);
		} else {
			current->ioac.read_bytes += bio->bi_iter.bi_size;
			count_vm_events(PGPGIN, count);
		}
		if (unlikely(block_dump))
			dump_bio(bio, count);
	}
	if (unlikely(bio_op(bio) == REQ_OP_READ && bio_flagged(bio, BIO_WORKINGSET))) {
		unsigned long pflags;
		psi_memstall_enter(&pflags);
		blk_qc_t ret = submit_bio_noacct(bio);
		psi_memstall_leave(&pflags);
		return ret;
	}
	return submit_bio_noacct(bio);
}
EXPORT_SYMBOL(submit_bio);

void blk_start_plug(struct blk_plug *plug)
{
	struct task_struct *tsk = current;
	// The outer plug stays in charge.
	if (tsk->plug)
		return;
	INIT_LIST_HEAD(&plug->mq_list);
	INIT_LIST_HEAD(&plug->cb_list);
	plug->rq_count = 0;
	plug->multiple_queues = false;
	plug->nowait = false;
	tsk->plug = plug;
}
EXPORT_SYMBOL(blk_start_plug);

void blk_flush_plug_list(struct blk_plug *plug, bool from_schedule)
{
	while (!list_empty(&plug->cb_list)) {
		LIST_HEAD(callbacks);
		list_splice_init(&plug->cb_list, &callbacks);
		while (!list_empty(&callbacks)) {
			struct blk_plug_cb *cb = list_first_entry(&callbacks, struct blk_plug_cb, list);
			list_del(&cb->list);
			cb->callback(cb, from_schedule);
		}
	}
	if (!list_empty(&plug->mq_list))
		blk_mq_flush_plug_list(plug, from_schedule);
}

void blk_finish_plug(struct blk_plug *plug)
{
	if (plug != current->plug)
		return;
	blk_flush_plug_list(plug, false);
	current->plug = nullptr;
}
EXPORT_SYMBOL(blk_finish_plug);

struct blk_plug_cb *blk_check_plugged(blk_plug_cb_fn unplug, void *data, int size)
{
	struct blk_plug *plug = current->plug;
	struct blk_plug_cb *cb;
	if (!plug)
		return nullptr;
	list_for_each_entry(cb, &plug->cb_list, list) {
		if (cb->callback == unplug && cb->data == data)
			return cb;
	}
	BUG_ON(size < int(sizeof(*cb)));
	cb = static_cast<struct blk_plug_cb *>(kzalloc(size_t(size), GFP_ATOMIC));
	if (cb) {
		cb->data = data;
		cb->callback = unplug;
		list_add(&cb->list, &plug->cb_list);
	}
	return cb;
}
EXPORT_SYMBOL(blk_check_plugged);

void blk_io_schedule(void)
{
	// No hung-task detector: its timeout is 0, so one unbounded I/O wait.
	io_schedule();
}
EXPORT_SYMBOL_GPL(blk_io_schedule);

// A polling submitter completes its own bios: waking itself is only being
// runnable again.
void blk_wake_io_task(struct task_struct *waiter)
{
	if (waiter == current)
		__set_current_state(TASK_RUNNING);
	else
		wake_up_process(waiter);
}

} // extern "C""
