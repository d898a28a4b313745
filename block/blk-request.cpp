// Completing a request's bytes (its bios ended in order, a bio possibly
// only in part), the small request utilities of the core, and the I/O
// statistics of partitions: operations, sectors, time, in-flight counts
// and the busy-tick counter, for request-based and bio-based drivers.
#include <asm/cacheflush.h>
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/export.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_block.h>

#include "blk.h"

namespace {

// At most 10 error reports per 5 seconds.
DEFINE_RATELIMIT_STATE(req_error_ratelimit, 5 * HZ, 10);

void print_req_error(struct request *req, blk_status_t status, const char *caller)
{
	if (WARN_ON_ONCE(status > BLK_STATUS_ZONE_ACTIVE_RESOURCE))
		return;
	if (!__ratelimit(&req_error_ratelimit))
		return;
	pr_err("%s: %s error, dev %s, sector %llu op 0x%x:(%s) flags 0x%x phys_seg %u prio class %u\n", caller,
	       blk_status_name(status), req->rq_disk ? req->rq_disk->disk_name : "?",
	       static_cast<unsigned long long>(blk_rq_pos(req)), unsigned(req_op(req)), blk_op_str(req_op(req)),
	       req->cmd_flags & ~REQ_OP_MASK, unsigned(req->nr_phys_segments), unsigned(req->ioprio >> 13));
}

void req_bio_endio(struct request *rq, struct bio *bio, unsigned int nbytes, blk_status_t error)
{
	if (error)
		bio->bi_status = error;
	if (unlikely(rq->rq_flags & RQF_QUIET))
		bio_set_flag(bio, BIO_QUIET);
	bio_advance(bio, nbytes);
	if (req_op(rq) == REQ_OP_ZONE_APPEND && error == BLK_STATUS_OK) {
		// A zone append is all or nothing.
		if (bio->bi_iter.bi_size)
			bio->bi_status = BLK_STATUS_IOERR;
		else
			bio->bi_iter.bi_sector = blk_rq_pos(rq);
	}
	// A flush sequence ends its data bio itself.
	if (bio->bi_iter.bi_size == 0 && !(rq->rq_flags & RQF_FLUSH_SEQ))
		bio_endio(bio);
}

unsigned int blk_rq_cur_bytes(const struct request *rq)
{
	if (!rq->bio)
		return 0;
	if (!bio_has_data(rq->bio))
		return rq->bio->bi_iter.bi_size;
	return bvec_iter_bvec(rq->bio->bi_io_vec, rq->bio->bi_iter).bv_len;
}

// An update applies to the partition and, for a real partition, to the
// whole disk too.
template <typename F>
void part_stat_apply(struct gendisk *disk, struct hd_struct *part, F f)
{
	f(&part->dkstats);
	if (part->partno)
		f(&disk->part0.dkstats);
}

void update_io_ticks_one(struct hd_struct *part, unsigned long now, bool end)
{
	unsigned long stamp = READ_ONCE(part->stamp);
	if (stamp != now && cmpxchg(&part->stamp, stamp, now) == stamp)
		part->dkstats.io_ticks += end ? now - stamp : 1;
}

void update_io_ticks(struct gendisk *disk, struct hd_struct *part, unsigned long now, bool end)
{
	update_io_ticks_one(part, now, end);
	if (part->partno)
		update_io_ticks_one(&disk->part0, now, end);
}

unsigned long start_io_acct(struct gendisk *disk, struct hd_struct *part, unsigned int sectors, unsigned int op)
{
	const int sgrp = op_stat_group(op);
	unsigned long now = READ_ONCE(jiffies);
	update_io_ticks(disk, part, now, false);
	part_stat_apply(disk, part, [&](struct disk_stats *s) {
		s->ios[sgrp]++;
		s->sectors[sgrp] += sectors;
	});
	atomic_inc(&part->dkstats.in_flight[op_is_write(op)]);
	return now;
}

void end_io_acct(struct gendisk *disk, struct hd_struct *part, unsigned int op, unsigned long start_time)
{
	const int sgrp = op_stat_group(op);
	unsigned long now = READ_ONCE(jiffies);
	unsigned long duration = now - start_time;
	update_io_ticks(disk, part, now, true);
	part_stat_apply(disk, part,
			[&](struct disk_stats *s) { s->nsecs[sgrp] += u64(jiffies_to_usecs(duration)) * 1000; });
	atomic_dec(&part->dkstats.in_flight[op_is_write(op)]);
}

} // namespace

extern "C" {

bool blk_update_request(struct request *req, blk_status_t error, unsigned int nr_bytes)
{
	unsigned int total_bytes = 0;
	trace_block_rq_complete(req, blk_status_to_errno(error), nr_bytes);
	if (!req->bio)
		return false;
	if (unlikely(error && !blk_rq_is_passthrough(req) && !(req->rq_flags & RQF_QUIET)))
		print_req_error(req, error, __func__);
	if (unlikely(req->cmd_flags & REQ_INTEGRITY) && req_op(req) == REQ_OP_READ && !error)
		req->q->integrity.profile->complete_fn(req, nr_bytes);
	if (req->part && req->rq_disk && (req->rq_flags & RQF_IO_STAT)) {
		const int sgrp = op_stat_group(req_op(req));
		part_stat_apply(req->rq_disk, req->part,
				[&](struct disk_stats *s) { s->sectors[sgrp] += nr_bytes >> 9; });
	}
	while (req->bio) {
		struct bio *bio = req->bio;
		unsigned int bio_bytes = bio->bi_iter.bi_size < nr_bytes ? bio->bi_iter.bi_size : nr_bytes;
		if (bio_bytes == bio->bi_iter.bi_size) {
			req->bio = bio->bi_next;
			// The owner may submit it again.
			bio->bi_next = nullptr;
		}
		bio_clear_flag(bio, BIO_TRACE_COMPLETION);
		req_bio_endio(req, bio, bio_bytes, error);
		total_bytes += bio_bytes;
		nr_bytes -= bio_bytes;
		if (!nr_bytes)
			break;
	}
	if (!req->bio) {
		req->__data_len = 0;
		return false;
	}
	req->__data_len -= total_bytes;
	if (!blk_rq_is_passthrough(req))
		req->__sector += total_bytes >> 9;
	if (req->rq_flags & RQF_MIXED_MERGE) {
		req->cmd_flags &= ~REQ_FAILFAST_MASK;
		req->cmd_flags |= req->bio->bi_opf & REQ_FAILFAST_MASK;
	}
	if (!(req->rq_flags & RQF_SPECIAL_PAYLOAD)) {
		if (blk_rq_bytes(req) < blk_rq_cur_bytes(req)) {
			blk_dump_rq_flags(req, "request botched");
			req->__data_len = blk_rq_cur_bytes(req);
		}
		req->nr_phys_segments = static_cast<unsigned short>(blk_recalc_rq_segments(req));
	}
	return true;
}
EXPORT_SYMBOL_GPL(blk_update_request);

void blk_rq_init(struct request_queue *q, struct request *rq)
{
	memset(rq, 0, sizeof(*rq));
	INIT_LIST_HEAD(&rq->queuelist);
	rq->q = q;
	rq->__sector = sector_t(-1);
	INIT_HLIST_NODE(&rq->hash);
	RB_CLEAR_NODE(&rq->rb_node);
	rq->tag = int(BLK_MQ_NO_TAG);
	rq->internal_tag = int(BLK_MQ_NO_TAG);
	rq->start_time_ns = ktime_get_ns();
	rq->part = nullptr;
}
EXPORT_SYMBOL(blk_rq_init);

struct request *blk_get_request(struct request_queue *q, unsigned int op, unsigned int flags)
{
	WARN_ON_ONCE(op & REQ_NOWAIT);
	WARN_ON_ONCE(flags & ~(BLK_MQ_REQ_NOWAIT | BLK_MQ_REQ_PM));
	struct request *req = blk_mq_alloc_request(q, op, flags);
	if (!IS_ERR(req) && q->mq_ops->initialize_rq_fn)
		q->mq_ops->initialize_rq_fn(req);
	return req;
}
EXPORT_SYMBOL(blk_get_request);

void blk_put_request(struct request *req)
{
	blk_mq_free_request(req);
}
EXPORT_SYMBOL(blk_put_request);

void blk_steal_bios(struct bio_list *list, struct request *rq)
{
	if (rq->bio) {
		if (list->tail)
			list->tail->bi_next = rq->bio;
		else
			list->head = rq->bio;
		list->tail = rq->biotail;
		rq->bio = nullptr;
		rq->biotail = nullptr;
	}
	rq->__data_len = 0;
}
EXPORT_SYMBOL_GPL(blk_steal_bios);

__cold unsigned int blk_rq_err_bytes(const struct request *rq)
{
	const unsigned int ff = rq->cmd_flags & REQ_FAILFAST_MASK;
	if (!(rq->rq_flags & RQF_MIXED_MERGE))
		return blk_rq_bytes(rq);
	unsigned int bytes = 0;
	for (struct bio *bio = rq->bio; bio; bio = bio->bi_next) {
		if ((bio->bi_opf & ff) != ff)
			break;
		bytes += bio->bi_iter.bi_size;
	}
	BUG_ON(blk_rq_bytes(rq) && !bytes);
	return bytes;
}
EXPORT_SYMBOL_GPL(blk_rq_err_bytes);

int blk_lld_busy(struct request_queue *q)
{
	if (q->mq_ops && q->mq_ops->busy)
		return q->mq_ops->busy(q);
	return 0;
}
EXPORT_SYMBOL_GPL(blk_lld_busy);

__cold void blk_dump_rq_flags(struct request *rq, const char *msg)
{
	pr_info("%s: dev %s: flags=%llx\n", msg, rq->rq_disk ? rq->rq_disk->disk_name : "?",
		static_cast<unsigned long long>(rq->cmd_flags));
	pr_info("  sector %llu, nr/cnr %u/%u\n", static_cast<unsigned long long>(blk_rq_pos(rq)), blk_rq_sectors(rq),
		blk_rq_cur_bytes(rq) >> 9);
	pr_info("  bio %p, biotail %p, len %u\n", static_cast<void *>(rq->bio), static_cast<void *>(rq->biotail),
		blk_rq_bytes(rq));
}
EXPORT_SYMBOL(blk_dump_rq_flags);

void rq_flush_dcache_pages(struct request *rq)
{
	for (struct bio *bio = rq->bio; bio; bio = bio->bi_next) {
		struct bio_vec bv;
		struct bvec_iter iter;
		bio_for_each_segment(bv, bio, iter)
			flush_dcache_page(bv.bv_page);
	}
}
EXPORT_SYMBOL_GPL(rq_flush_dcache_pages);

blk_status_t blk_insert_cloned_request(struct request_queue *q, struct request *rq)
{
	unsigned int max;
	switch (req_op(rq)) {
	case REQ_OP_DISCARD:
	case REQ_OP_SECURE_ERASE:
		max = q->limits.max_discard_sectors < 0x7fffffU ? q->limits.max_discard_sectors : 0x7fffffU;
		break;
	case REQ_OP_WRITE_SAME:
		max = q->limits.max_write_same_sectors;
		break;
	case REQ_OP_WRITE_ZEROES:
		max = q->limits.max_write_zeroes_sectors;
		break;
	default:
		max = q->limits.max_sectors;
	}
	if (blk_rq_sectors(rq) > max) {
		// The lower device no longer does this operation at all.
		if (!max)
			return BLK_STATUS_NOTSUPP;
		pr_err("%s: over max size limit. (%u > %u)\n", "blk_cloned_rq_check_limits", blk_rq_sectors(rq), max);
		return BLK_STATUS_IOERR;
	}
	rq->nr_phys_segments = static_cast<unsigned short>(blk_recalc_rq_segments(rq));
	if (rq->nr_phys_segments > q->limits.max_segments) {
		pr_err("%s: over max segments limit. (%hu > %hu)\n", "blk_cloned_rq_check_limits", rq->nr_phys_segments,
		       q->limits.max_segments);
		return BLK_STATUS_IOERR;
	}
	if (blk_queue_flag(q, QUEUE_FLAG_IO_STAT))
		blk_account_io_start(rq);
	return blk_mq_request_issue_directly(rq, true);
}
EXPORT_SYMBOL_GPL(blk_insert_cloned_request);

void blk_rq_unprep_clone(struct request *rq)
{
	struct bio *bio;
	while ((bio = rq->bio) != nullptr) {
		rq->bio = bio->bi_next;
		bio_put(bio);
	}
}
EXPORT_SYMBOL_GPL(blk_rq_unprep_clone);

int blk_rq_prep_clone(struct request *rq, struct request *rq_src, struct bio_set *bs, gfp_t gfp_mask,
		      int (*bio_ctr)(struct bio *, struct bio *, void *), void *data)
{
	if (!bs)
		bs = &fs_bio_set;
	for (struct bio *bio_src = rq_src->bio; bio_src; bio_src = bio_src->bi_next) {
		struct bio *bio = bio_clone_fast(bio_src, gfp_mask, bs);
		if (!bio)
			goto free_and_out;
		if (bio_ctr && bio_ctr(bio, bio_src, data)) {
			bio_put(bio);
			goto free_and_out;
		}
		if (rq->bio) {
			rq->biotail->bi_next = bio;
			rq->biotail = bio;
		} else {
			rq->bio = rq->biotail = bio;
		}
	}
	rq->__sector = blk_rq_pos(rq_src);
	rq->__data_len = blk_rq_bytes(rq_src);
	if (rq_src->rq_flags & RQF_SPECIAL_PAYLOAD) {
		rq->rq_flags |= RQF_SPECIAL_PAYLOAD;
		rq->special_vec = rq_src->special_vec;
	}
	rq->nr_phys_segments = rq_src->nr_phys_segments;
	rq->ioprio = rq_src->ioprio;
	return 0;

free_and_out:
	blk_rq_unprep_clone(rq);
	return -ENOMEM;
}
EXPORT_SYMBOL_GPL(blk_rq_prep_clone);

void blk_account_io_start(struct request *rq)
{
	if (!rq->rq_disk || !(rq->rq_flags & RQF_IO_STAT))
		return;
	rq->part = disk_map_sector_rcu(rq->rq_disk, blk_rq_pos(rq));
	update_io_ticks(rq->rq_disk, rq->part, READ_ONCE(jiffies), false);
}

void blk_account_io_done(struct request *req, u64 now)
{
	if (!req->part || !req->rq_disk || !(req->rq_flags & RQF_IO_STAT) || (req->rq_flags & RQF_FLUSH_SEQ))
		return;
	const int sgrp = op_stat_group(req_op(req));
	update_io_ticks(req->rq_disk, req->part, READ_ONCE(jiffies), true);
	part_stat_apply(req->rq_disk, req->part, [&](struct disk_stats *s) {
		s->ios[sgrp]++;
		s->nsecs[sgrp] += now - req->start_time_ns;
	});
}

unsigned long disk_start_io_acct(struct gendisk *disk, unsigned int sectors, unsigned int op)
{
	return start_io_acct(disk, &disk->part0, sectors, op);
}
EXPORT_SYMBOL(disk_start_io_acct);

unsigned long part_start_io_acct(struct gendisk *disk, struct hd_struct **part, struct bio *bio)
{
	*part = disk_map_sector_rcu(disk, bio->bi_iter.bi_sector);
	return start_io_acct(disk, *part, bio_sectors(bio), bio_op(bio));
}
EXPORT_SYMBOL_GPL(part_start_io_acct);

void disk_end_io_acct(struct gendisk *disk, unsigned int op, unsigned long start_time)
{
	end_io_acct(disk, &disk->part0, op, start_time);
}
EXPORT_SYMBOL(disk_end_io_acct);

void part_end_io_acct(struct hd_struct *part, struct bio *bio, unsigned long start_time)
{
	end_io_acct(bio->bi_disk, part, bio_op(bio), start_time);
	hd_struct_put(part);
}
EXPORT_SYMBOL_GPL(part_end_io_acct);

} // extern "C"
