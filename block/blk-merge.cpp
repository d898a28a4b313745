// Shaping I/O to a device's limits: bios split where a single request
// could not carry them (the rest goes back through submission), the DMA
// segments they need, and merges of a new bio into a waiting request (in
// the task's plug or a software queue) or of two requests.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/log2.h>
#include <ovrin/math64.h>
#include <ovrin/mm.h>
#include <ovrin/scatterlist.h>
#include <ovrin/sched.h>
#include <ovrin/trace_block.h>

#include "blk.h"

namespace {

// The multi-page vector at an iterator position, trimmed to what is
// still to transfer.
struct bio_vec mp_bvec(const struct bio_vec *bv, struct bvec_iter iter)
{
	const struct bio_vec *v = &bv[iter.bi_idx];
	unsigned int len = v->bv_len - iter.bi_bvec_done;
	if (len > iter.bi_size)
		len = iter.bi_size;
	return {v->bv_page, len, v->bv_offset + iter.bi_bvec_done};
}

#define bio_for_each_bvec(bvl, bio, iter)                                                             \
	for (iter = (bio)->bi_iter; (iter).bi_size && ((bvl = mp_bvec((bio)->bi_io_vec, (iter))), 1); \
	     bvec_iter_advance((bio)->bi_io_vec, &(iter), (bvl).bv_len))

phys_addr_t bvec_phys(const struct bio_vec *bv)
{
	return (phys_addr_t(page_to_pfn(bv->bv_page)) << PAGE_SHIFT) + bv->bv_offset;
}

unsigned int get_max_segment_size(const struct request_queue *q, const struct page *page, unsigned long offset)
{
	const unsigned long mask = q->limits.seg_boundary_mask;
	const unsigned long addr = (unsigned long)((phys_addr_t(page_to_pfn(page)) << PAGE_SHIFT) + offset);
	const unsigned long d = mask - (addr & mask) + 1;
	const unsigned int max = q->limits.max_segment_size ? q->limits.max_segment_size : 0xffffffffU;
	// A whole 32-bit boundary at address 0 wraps to 0: no boundary.
	if (!d)
		return max;
	return d < max ? unsigned(d) : max;
}

bool biovec_phys_mergeable(const struct request_queue *q, const struct bio_vec *a, const struct bio_vec *b)
{
	const phys_addr_t addr1 = bvec_phys(a), addr2 = bvec_phys(b);
	const unsigned long mask = q->limits.seg_boundary_mask;
	if (addr1 + a->bv_len != addr2)
		return false;
	return (addr1 | mask) == ((addr2 + b->bv_len - 1) | mask);
}

bool bvec_gap_to_prev(const struct request_queue *q, const struct bio_vec *bprv, unsigned int offset)
{
	const unsigned long mask = q->limits.virt_boundary_mask;
	if (!mask)
		return false;
	return (offset & mask) || ((bprv->bv_offset + bprv->bv_len) & mask);
}

struct bio_vec bio_first_bvec(const struct bio *bio)
{
	return mp_bvec(bio->bi_io_vec, bio->bi_iter);
}

// The vector holding the bio's last byte, cut to what the bio uses.
struct bio_vec bio_last_bvec_used(struct bio *bio)
{
	struct bio_vec bv = {}, last = {};
	struct bvec_iter iter;
	bio_for_each_bvec(bv, bio, iter)
		last = bv;
	return last;
}

bool bio_will_gap(const struct request_queue *q, struct request *prev_rq, struct bio *prev, struct bio *next)
{
	if (!bio_has_data(prev) || !q->limits.virt_boundary_mask)
		return false;
	struct bio_vec pb = bio_first_bvec(prev_rq ? prev_rq->bio : prev);
	if (pb.bv_offset & q->limits.virt_boundary_mask)
		return true;
	pb = bio_last_bvec_used(prev);
	struct bio_vec nb = bio_first_bvec(next);
	if (biovec_phys_mergeable(q, &pb, &nb))
		return false;
	return bvec_gap_to_prev(q, &pb, nb.bv_offset);
}

// Cuts one vector into segments; true when the bio must split here.
bool bvec_split_segs(const struct request_queue *q, const struct bio_vec *bv, unsigned int *nsegs,
		     unsigned int *sectors, unsigned int max_segs, unsigned int max_sectors)
{
	const unsigned int limit = max_sectors < 0x7fffffU ? max_sectors : 0x7fffffU;
	const unsigned int max_len = (limit - *sectors) << 9;
	unsigned int len = bv->bv_len < max_len ? bv->bv_len : max_len;
	unsigned int total_len = 0;
	while (len && *nsegs < max_segs) {
		unsigned int seg_size = get_max_segment_size(q, bv->bv_page, bv->bv_offset + total_len);
		if (seg_size > len)
			seg_size = len;
		(*nsegs)++;
		total_len += seg_size;
		len -= seg_size;
		if ((bv->bv_offset + total_len) & q->limits.virt_boundary_mask)
			break;
	}
	*sectors += total_len >> 9;
	return len > 0 || bv->bv_len > max_len;
}

unsigned int blk_max_size_offset(const struct request_queue *q, sector_t offset)
{
	unsigned int chunk = q->limits.chunk_sectors;
	if (!chunk)
		return q->limits.max_sectors;
	if (is_power_of_2(chunk)) {
		chunk -= unsigned(offset & (chunk - 1));
	} else {
		u32 rem;
		div_u64_rem(offset, chunk, &rem);
		chunk -= rem;
	}
	return chunk < q->limits.max_sectors ? chunk : q->limits.max_sectors;
}

unsigned int blk_queue_get_max_sectors(const struct request_queue *q, unsigned int op)
{
	switch (op & REQ_OP_MASK) {
	case REQ_OP_DISCARD:
	case REQ_OP_SECURE_ERASE:
		return q->limits.max_discard_sectors < 0x7fffffU ? q->limits.max_discard_sectors : 0x7fffffU;
	case REQ_OP_WRITE_SAME:
		return q->limits.max_write_same_sectors;
	case REQ_OP_WRITE_ZEROES:
		return q->limits.max_write_zeroes_sectors;
	default:
		return q->limits.max_sectors;
	}
}

// The largest front part starting at the bio's sector that ends on a
// physical-block boundary.
unsigned int get_max_io_size(const struct request_queue *q, struct bio *bio)
{
	const unsigned int sectors = blk_max_size_offset(q, bio->bi_iter.bi_sector);
	const unsigned int pbs = q->limits.physical_block_size >> 9;
	const unsigned int lbs = q->limits.logical_block_size >> 9;
	const unsigned int start_offset = unsigned(bio->bi_iter.bi_sector & (pbs - 1));
	unsigned int max_sectors = (sectors + start_offset) & ~(pbs - 1);
	if (max_sectors > start_offset)
		return max_sectors - start_offset;
	return sectors & ~(lbs - 1);
}

struct bio *blk_bio_discard_split(const struct request_queue *q, struct bio *bio, struct bio_set *bs,
				  unsigned int *nsegs)
{
	*nsegs = 1;
	unsigned int granularity = q->limits.discard_granularity >> 9;
	if (!granularity)
		granularity = 1;
	const unsigned int lbs = q->limits.logical_block_size ? q->limits.logical_block_size : 512;
	const unsigned int allowed = unsigned((0x100000000ULL - lbs) >> 9);
	unsigned int max_discard = q->limits.max_discard_sectors < allowed ? q->limits.max_discard_sectors : allowed;
	max_discard -= max_discard % granularity;
	if (unlikely(!max_discard) || bio_sectors(bio) <= max_discard)
		return nullptr;
	unsigned int split_sectors = max_discard;
	// The next piece starts on an aligned sector.
	const unsigned int alignment = (q->limits.discard_alignment >> 9) % granularity;
	u32 tmp;
	div_u64_rem(bio->bi_iter.bi_sector + split_sectors - alignment, granularity, &tmp);
	if (split_sectors > tmp)
		split_sectors -= tmp;
	return bio_split(bio, int(split_sectors), GFP_NOIO, const_cast<struct bio_set *>(bs));
}

struct bio *blk_bio_limit_split(struct bio *bio, struct bio_set *bs, unsigned int *nsegs, unsigned int nr,
				unsigned int limit)
{
	*nsegs = nr;
	if (!limit || bio_sectors(bio) <= limit)
		return nullptr;
	return bio_split(bio, int(limit), GFP_NOIO, bs);
}

struct bio *blk_bio_segment_split(const struct request_queue *q, struct bio *bio, struct bio_set *bs,
				  unsigned int *segs)
{
	struct bio_vec bv, bvprv, *bvprvp = nullptr;
	struct bvec_iter iter;
	unsigned int nsegs = 0, sectors = 0;
	const unsigned int max_sectors = get_max_io_size(q, bio);
	const unsigned int max_segs = q->limits.max_segments;
	bio_for_each_bvec(bv, bio, iter) {
		if (bvprvp && bvec_gap_to_prev(q, bvprvp, bv.bv_offset))
			goto split;
		// A vector inside one page never needs cutting.
		if (nsegs < max_segs && sectors + (bv.bv_len >> 9) <= max_sectors &&
		    bv.bv_offset + bv.bv_len <= PAGE_SIZE) {
			nsegs++;
			sectors += bv.bv_len >> 9;
		} else if (bvec_split_segs(q, &bv, &nsegs, &sectors, max_segs, max_sectors)) {
			goto split;
		}
		bvprv = bv;
		bvprvp = &bvprv;
	}
	*segs = nsegs;
	return nullptr;
split:
	*segs = nsegs;
	if (!sectors)
		return nullptr;
	return bio_split(bio, int(sectors), GFP_NOIO, bs);
}

void req_set_nomerge(struct request_queue *q, struct request *req)
{
	req->cmd_flags |= REQ_NOMERGE;
	if (q->last_merge == req)
		q->last_merge = nullptr;
}

// The same cgroup, and both or neither of them metadata or swap.
bool blk_cgroup_mergeable(const struct bio *a, const struct bio *b)
{
	const unsigned int special = REQ_META | REQ_SWAP;
	return a->bi_blkg == b->bi_blkg && !(a->bi_opf & special) == !(b->bi_opf & special);
}

bool blk_write_same_mergeable(const struct bio *a, const struct bio *b)
{
	return a->bi_io_vec[0].bv_page == b->bi_io_vec[0].bv_page &&
	       a->bi_io_vec[0].bv_offset == b->bi_io_vec[0].bv_offset;
}

bool blk_discard_mergable(const struct request *req)
{
	return req_op(req) == REQ_OP_DISCARD && req->q->limits.max_discard_segments > 1;
}

void blk_account_io_merge(struct request *req, struct hd_struct *part)
{
	if (!req->rq_disk || !part || !(req->rq_flags & RQF_IO_STAT))
		return;
	const int sgrp = op_stat_group(req_op(req));
	part->dkstats.merges[sgrp]++;
	if (part->partno)
		req->rq_disk->part0.dkstats.merges[sgrp]++;
}

int ll_new_hw_segment(struct request *req, struct bio *bio, unsigned int nr_segs)
{
	if (!blk_cgroup_mergeable(req->bio, bio))
		goto no_merge;
	if (req_op(req) == REQ_OP_DISCARD)
		return 1;
	if (req->nr_phys_segments + nr_segs > req->q->limits.max_segments)
		goto no_merge;
	if (!blk_integrity_merge_bio(req->q, req, bio))
		goto no_merge;
	req->nr_phys_segments = static_cast<unsigned short>(req->nr_phys_segments + nr_segs);
	return 1;
no_merge:
	req_set_nomerge(req->q, req);
	return 0;
}

int ll_front_merge_fn(struct request *req, struct bio *bio, unsigned int nr_segs)
{
	if (bio_will_gap(req->q, nullptr, bio, req->bio))
		return 0;
	if (blk_rq_sectors(req) + bio_sectors(bio) > blk_rq_get_max_sectors(req, bio->bi_iter.bi_sector)) {
		req_set_nomerge(req->q, req);
		return 0;
	}
	return ll_new_hw_segment(req, bio, nr_segs);
}

enum bio_merge_status bio_attempt_back_merge(struct request *req, struct bio *bio, unsigned int nr_segs)
{
	const unsigned int ff = bio->bi_opf & REQ_FAILFAST_MASK;
	if (!ll_back_merge_fn(req, bio, nr_segs))
		return BIO_MERGE_FAILED;
	trace_block_bio_backmerge(req->q, req, bio);
	rq_qos_merge(req->q, req, bio);
	if ((req->cmd_flags & REQ_FAILFAST_MASK) != ff)
		blk_rq_set_mixed_merge(req);
	req->biotail->bi_next = bio;
	req->biotail = bio;
	req->__data_len += bio->bi_iter.bi_size;
	blk_account_io_merge(req, req->part);
	return BIO_MERGE_OK;
}

enum bio_merge_status bio_attempt_front_merge(struct request *req, struct bio *bio, unsigned int nr_segs)
{
	const unsigned int ff = bio->bi_opf & REQ_FAILFAST_MASK;
	if (!ll_front_merge_fn(req, bio, nr_segs))
		return BIO_MERGE_FAILED;
	trace_block_bio_frontmerge(req->q, req, bio);
	rq_qos_merge(req->q, req, bio);
	if ((req->cmd_flags & REQ_FAILFAST_MASK) != ff)
		blk_rq_set_mixed_merge(req);
	bio->bi_next = req->bio;
	req->bio = bio;
	req->__sector = bio->bi_iter.bi_sector;
	req->__data_len += bio->bi_iter.bi_size;
	blk_account_io_merge(req, req->part);
	return BIO_MERGE_OK;
}

enum bio_merge_status bio_attempt_discard_merge(struct request_queue *q, struct request *req, struct bio *bio)
{
	unsigned short segments = req->nr_phys_segments ? req->nr_phys_segments : 1;
	if (segments >= q->limits.max_discard_segments)
		goto no_merge;
	if (blk_rq_sectors(req) + bio_sectors(bio) > blk_rq_get_max_sectors(req, blk_rq_pos(req)))
		goto no_merge;
	rq_qos_merge(q, req, bio);
	req->biotail->bi_next = bio;
	req->biotail = bio;
	req->__data_len += bio->bi_iter.bi_size;
	req->nr_phys_segments = static_cast<unsigned short>(segments + 1);
	blk_account_io_merge(req, req->part);
	return BIO_MERGE_OK;
no_merge:
	req_set_nomerge(q, req);
	return BIO_MERGE_FAILED;
}

// The scheduler's say on a bio joining a request (yes without one).
bool blk_mq_sched_allow_merge(struct request_queue *q, struct request *rq, struct bio *bio)
{
	struct elevator_queue *e = q->elevator;
	if (e && e->type->ops.allow_merge)
		return e->type->ops.allow_merge(q, rq, bio);
	return true;
}

// A request grown at its end may now meet the next one, grown at its
// start the one before: the request merged away, or none.
struct request *attempt_back_merge(struct request_queue *q, struct request *rq)
{
	struct request *next = elv_latter_request(q, rq);
	return next ? attempt_merge(q, rq, next) : nullptr;
}

struct request *attempt_front_merge(struct request_queue *q, struct request *rq)
{
	struct request *prev = elv_former_request(q, rq);
	return prev ? attempt_merge(q, prev, rq) : nullptr;
}

// One attempt after blk_rq_merge_ok accepted the pair; a software
// queue's requests also ask the scheduler.
enum bio_merge_status blk_attempt_bio_merge(struct request_queue *q, struct request *rq, struct bio *bio,
					    unsigned int nr_segs, bool sched_allow_merge)
{
	switch (blk_try_merge(rq, bio)) {
	case ELEVATOR_BACK_MERGE:
		if (sched_allow_merge && !blk_mq_sched_allow_merge(q, rq, bio))
			return BIO_MERGE_NONE;
		return bio_attempt_back_merge(rq, bio, nr_segs);
	case ELEVATOR_FRONT_MERGE:
		if (sched_allow_merge && !blk_mq_sched_allow_merge(q, rq, bio))
			return BIO_MERGE_NONE;
		return bio_attempt_front_merge(rq, bio, nr_segs);
	case ELEVATOR_DISCARD_MERGE:
		return bio_attempt_discard_merge(q, rq, bio);
	default:
		return BIO_MERGE_NONE;
	}
}

} // namespace

extern "C" {

void __blk_queue_split(struct bio **bio, unsigned int *nr_segs)
{
	struct request_queue *q = (*bio)->bi_disk->queue;
	struct bio *split = nullptr;
	switch (bio_op(*bio)) {
	case REQ_OP_DISCARD:
	case REQ_OP_SECURE_ERASE:
		split = blk_bio_discard_split(q, *bio, &q->bio_split, nr_segs);
		break;
	case REQ_OP_WRITE_ZEROES:
		split = blk_bio_limit_split(*bio, &q->bio_split, nr_segs, 0, q->limits.max_write_zeroes_sectors);
		break;
	case REQ_OP_WRITE_SAME:
		split = blk_bio_limit_split(*bio, &q->bio_split, nr_segs, 1, q->limits.max_write_same_sectors);
		break;
	default:
		// The common bio of one vector within a page passes as it is.
		if (!q->limits.chunk_sectors && (*bio)->bi_vcnt == 1 &&
		    (*bio)->bi_io_vec[0].bv_len + (*bio)->bi_io_vec[0].bv_offset <= PAGE_SIZE) {
			*nr_segs = 1;
			break;
		}
		split = blk_bio_segment_split(q, *bio, &q->bio_split, nr_segs);
		break;
	}
	if (split) {
		// The front part is shaped to fit: it merges with nothing.
		split->bi_opf |= REQ_NOMERGE;
		bio_chain(split, *bio);
		trace_block_split(q, split, unsigned((*bio)->bi_iter.bi_sector));
		submit_bio_noacct(*bio);
		*bio = split;
		blk_throtl_charge_bio_split(*bio);
	}
}

void blk_queue_split(struct bio **bio)
{
	unsigned int nr_segs;
	__blk_queue_split(bio, &nr_segs);
}
EXPORT_SYMBOL(blk_queue_split);

unsigned int blk_recalc_rq_segments(struct request *rq)
{
	unsigned int nr_phys_segs = 0, nr_sectors = 0;
	if (!rq->bio)
		return 0;
	switch (bio_op(rq->bio)) {
	case REQ_OP_DISCARD:
	case REQ_OP_SECURE_ERASE:
		if (rq->q->limits.max_discard_segments > 1) {
			unsigned int n = 0;
			for (struct bio *bio = rq->bio; bio; bio = bio->bi_next)
				n++;
			return n;
		}
		return 1;
	case REQ_OP_WRITE_ZEROES:
		return 0;
	case REQ_OP_WRITE_SAME:
		return 1;
	default:
		break;
	}
	for (struct bio *bio = rq->bio; bio; bio = bio->bi_next) {
		struct bio_vec bv;
		struct bvec_iter iter;
		bio_for_each_bvec(bv, bio, iter)
			bvec_split_segs(rq->q, &bv, &nr_phys_segs, &nr_sectors, 0xffffffffU, 0xffffffffU);
	}
	return nr_phys_segs;
}

namespace {

// The entry to fill next: the list's first, or the one after the last
// filled (which stops being the end).
struct scatterlist *next_sg(struct scatterlist **sg, struct scatterlist *sglist)
{
	if (!*sg)
		return sglist;
	sg_unmark_end(*sg);
	return sg_next(*sg);
}

// One vector spanning pages: entries cut at the segment boundaries.
unsigned int blk_bvec_map_sg(const struct request_queue *q, const struct bio_vec *bvec, struct scatterlist *sglist,
			     struct scatterlist **sg)
{
	unsigned int nbytes = bvec->bv_len, nsegs = 0, total = 0;
	while (nbytes > 0) {
		const unsigned int offset = bvec->bv_offset + total;
		unsigned int len = get_max_segment_size(q, bvec->bv_page, offset);
		if (len > nbytes)
			len = nbytes;
		*sg = next_sg(sg, sglist);
		sg_set_page(*sg, nth_page(bvec->bv_page, offset >> PAGE_SHIFT), len, offset & ~PAGE_MASK);
		total += len;
		nbytes -= len;
		nsegs++;
	}
	return nsegs;
}

unsigned int blk_bios_map_sg(const struct request_queue *q, struct bio *bio, struct scatterlist *sglist,
			     struct scatterlist **sg)
{
	struct bio_vec bvprv = {};
	bool new_bio = false;
	unsigned int nsegs = 0;
	for (; bio; bio = bio->bi_next) {
		struct bio_vec bvec;
		struct bvec_iter iter;
		bio_for_each_bvec(bvec, bio, iter) {
			// Only the first vector of a bio can join the entry the
			// previous bio ended with; vectors inside a bio are already
			// as merged as their pages allow.
			if (new_bio && *sg && (*sg)->length + bvec.bv_len <= q->limits.max_segment_size &&
			    biovec_phys_mergeable(q, &bvprv, &bvec)) {
				(*sg)->length += bvec.bv_len;
			} else if (bvec.bv_offset + bvec.bv_len <= PAGE_SIZE) {
				*sg = next_sg(sg, sglist);
				sg_set_page(*sg, bvec.bv_page, bvec.bv_len, bvec.bv_offset);
				nsegs++;
			} else {
				nsegs += blk_bvec_map_sg(q, &bvec, sglist, sg);
			}
			new_bio = false;
		}
		if (likely(bio->bi_iter.bi_size)) {
			bvprv = bio_last_bvec_used(bio);
			new_bio = true;
		}
	}
	return nsegs;
}

} // namespace

int __blk_rq_map_sg(struct request_queue *q, struct request *rq, struct scatterlist *sglist,
		    struct scatterlist **last_sg)
{
	unsigned int nsegs = 0;
	unsigned int expected = rq->nr_phys_segments;
	if (rq->rq_flags & RQF_SPECIAL_PAYLOAD) {
		*last_sg = next_sg(last_sg, sglist);
		sg_set_page(*last_sg, rq->special_vec.bv_page, rq->special_vec.bv_len, rq->special_vec.bv_offset);
		nsegs = 1;
		expected = 1;
	} else if (rq->bio && bio_op(rq->bio) == REQ_OP_WRITE_SAME) {
		// One page of the pattern, however long the vector.
		const struct bio_vec bv = bio_first_bvec(rq->bio);
		unsigned int len = bv.bv_len;
		if (len > rq->bio->bi_iter.bi_size)
			len = rq->bio->bi_iter.bi_size;
		const unsigned int offset = bv.bv_offset & ~PAGE_MASK;
		if (len > PAGE_SIZE - offset)
			len = PAGE_SIZE - offset;
		*last_sg = next_sg(last_sg, sglist);
		sg_set_page(*last_sg, nth_page(bv.bv_page, bv.bv_offset >> PAGE_SHIFT), len, offset);
		nsegs = 1;
	} else if (rq->bio) {
		nsegs = blk_bios_map_sg(q, rq->bio, sglist, last_sg);
	}
	if (*last_sg)
		sg_mark_end(*last_sg);
	// More entries than counted means the driver's list overflowed.
	WARN_ON_ONCE(nsegs > expected);
	return int(nsegs);
}
EXPORT_SYMBOL(__blk_rq_map_sg);

unsigned int blk_rq_get_max_sectors(struct request *rq, sector_t offset)
{
	struct request_queue *q = rq->q;
	if (blk_rq_is_passthrough(rq))
		return q->limits.max_hw_sectors;
	const unsigned int op_max = blk_queue_get_max_sectors(q, req_op(rq));
	if (!q->limits.chunk_sectors || req_op(rq) == REQ_OP_DISCARD || req_op(rq) == REQ_OP_SECURE_ERASE)
		return op_max;
	const unsigned int at = blk_max_size_offset(q, offset);
	return at < op_max ? at : op_max;
}

int ll_back_merge_fn(struct request *req, struct bio *bio, unsigned int nr_segs)
{
	if (bio_will_gap(req->q, req, req->biotail, bio))
		return 0;
	if (blk_rq_sectors(req) + bio_sectors(bio) > blk_rq_get_max_sectors(req, blk_rq_pos(req))) {
		req_set_nomerge(req->q, req);
		return 0;
	}
	return ll_new_hw_segment(req, bio, nr_segs);
}

void blk_rq_set_mixed_merge(struct request *rq)
{
	const unsigned int ff = rq->cmd_flags & REQ_FAILFAST_MASK;
	if (rq->rq_flags & RQF_MIXED_MERGE)
		return;
	// From now on each bio carries its own fail-fast bits.
	for (struct bio *bio = rq->bio; bio; bio = bio->bi_next) {
		WARN_ON_ONCE((bio->bi_opf & REQ_FAILFAST_MASK) && (bio->bi_opf & REQ_FAILFAST_MASK) != ff);
		bio->bi_opf |= ff;
	}
	rq->rq_flags |= RQF_MIXED_MERGE;
}

struct request *attempt_merge(struct request_queue *q, struct request *req, struct request *next)
{
	if (!rq_mergeable(req) || !rq_mergeable(next))
		return nullptr;
	if (req_op(req) != req_op(next) || req->rq_disk != next->rq_disk)
		return nullptr;
	if (req_op(req) == REQ_OP_WRITE_SAME && !blk_write_same_mergeable(req->bio, next->bio))
		return nullptr;
	if (req->write_hint != next->write_hint || req->ioprio != next->ioprio)
		return nullptr;
	if (blk_discard_mergable(req)) {
		unsigned short ranges = req->nr_phys_segments ? req->nr_phys_segments : 1;
		if (ranges >= q->limits.max_discard_segments ||
		    blk_rq_sectors(req) + bio_sectors(next->bio) > blk_rq_get_max_sectors(req, blk_rq_pos(req))) {
			req_set_nomerge(q, req);
			return nullptr;
		}
		req->nr_phys_segments =
			static_cast<unsigned short>(ranges + (next->nr_phys_segments ? next->nr_phys_segments : 1));
	} else if (blk_rq_pos(req) + blk_rq_sectors(req) == blk_rq_pos(next)) {
		const unsigned int segs = req->nr_phys_segments + next->nr_phys_segments;
		const unsigned int max =
			req_op(req) == REQ_OP_DISCARD ? q->limits.max_discard_segments : q->limits.max_segments;
		if (bio_will_gap(q, req, req->biotail, next->bio) ||
		    blk_rq_sectors(req) + blk_rq_sectors(next) > blk_rq_get_max_sectors(req, blk_rq_pos(req)) ||
		    segs > max || !blk_cgroup_mergeable(req->bio, next->bio) || !blk_integrity_merge_rq(q, req, next))
			return nullptr;
		req->nr_phys_segments = static_cast<unsigned short>(segs);
		req->nr_integrity_segments =
			static_cast<unsigned short>(req->nr_integrity_segments + next->nr_integrity_segments);
	} else {
		return nullptr;
	}
	if (((req->rq_flags | next->rq_flags) & RQF_MIXED_MERGE) ||
	    (req->cmd_flags & REQ_FAILFAST_MASK) != (next->cmd_flags & REQ_FAILFAST_MASK)) {
		blk_rq_set_mixed_merge(req);
		blk_rq_set_mixed_merge(next);
	}
	if (next->start_time_ns < req->start_time_ns)
		req->start_time_ns = next->start_time_ns;
	req->biotail->bi_next = next->bio;
	req->biotail = next->biotail;
	req->__data_len += blk_rq_bytes(next);
	// A scheduler drops the request merged away and re-hashes the other.
	if (q->elevator && !blk_discard_mergable(req))
		elv_merge_requests(q, req, next);
	blk_account_io_merge(next, next->part);
	trace_block_rq_merge(q, next);
	next->bio = nullptr;
	return next;
}

int blk_attempt_req_merge(struct request_queue *q, struct request *rq, struct request *next)
{
	struct request *free = attempt_merge(q, rq, next);
	if (free) {
		blk_put_request(free);
		return 1;
	}
	return 0;
}

bool blk_rq_merge_ok(struct request *rq, struct bio *bio)
{
	if (!rq_mergeable(rq) || !bio_mergeable(bio))
		return false;
	if (req_op(rq) != bio_op(bio))
		return false;
	if (rq->rq_disk != bio->bi_disk)
		return false;
	if (!blk_cgroup_mergeable(rq->bio, bio))
		return false;
	// Bios with and without a payload never share a request.
	if (!(rq->cmd_flags & REQ_INTEGRITY) != !bio_integrity(bio))
		return false;
	if (req_op(rq) == REQ_OP_WRITE_SAME && !blk_write_same_mergeable(rq->bio, bio))
		return false;
	if (rq->write_hint != bio->bi_write_hint)
		return false;
	return rq->ioprio == bio->bi_ioprio;
}

int blk_try_merge(struct request *rq, struct bio *bio)
{
	if (blk_discard_mergable(rq))
		return ELEVATOR_DISCARD_MERGE;
	if (blk_rq_pos(rq) + blk_rq_sectors(rq) == bio->bi_iter.bi_sector)
		return ELEVATOR_BACK_MERGE;
	if (blk_rq_pos(rq) - bio_sectors(bio) == bio->bi_iter.bi_sector)
		return ELEVATOR_FRONT_MERGE;
	return ELEVATOR_NO_MERGE;
}

bool blk_bio_list_merge(struct request_queue *q, struct list_head *list, struct bio *bio, unsigned int nr_segs)
{
	// Only the newest requests are worth the search.
	int checked = 8;
	struct request *rq;
	list_for_each_entry_reverse(rq, list, queuelist) {
		if (!checked--)
			break;
		if (!blk_rq_merge_ok(rq, bio))
			continue;
		switch (blk_attempt_bio_merge(q, rq, bio, nr_segs, true)) {
		case BIO_MERGE_NONE:
			continue;
		case BIO_MERGE_OK:
			return true;
		case BIO_MERGE_FAILED:
			return false;
		}
	}
	return false;
}
EXPORT_SYMBOL_GPL(blk_bio_list_merge);

bool blk_attempt_plug_merge(struct request_queue *q, struct bio *bio, unsigned int nr_segs,
			    struct request **same_queue_rq)
{
	struct blk_plug *plug = current->plug;
	struct request *rq;
	if (!plug)
		return false;
	list_for_each_entry_reverse(rq, &plug->mq_list, queuelist) {
		if (rq->q == q && same_queue_rq)
			*same_queue_rq = rq;
		if (rq->q != q || !blk_rq_merge_ok(rq, bio))
			continue;
		if (blk_attempt_bio_merge(q, rq, bio, nr_segs, false) == BIO_MERGE_OK)
			return true;
	}
	return false;
}

bool blk_mq_sched_try_merge(struct request_queue *q, struct bio *bio, unsigned int nr_segs,
			    struct request **merged_request)
{
	struct request *rq;
	switch (elv_merge(q, &rq, bio)) {
	case ELEVATOR_BACK_MERGE:
		if (!blk_mq_sched_allow_merge(q, rq, bio) || bio_attempt_back_merge(rq, bio, nr_segs) != BIO_MERGE_OK)
			return false;
		*merged_request = attempt_back_merge(q, rq);
		if (!*merged_request)
			elv_merged_request(q, rq, ELEVATOR_BACK_MERGE);
		return true;
	case ELEVATOR_FRONT_MERGE:
		if (!blk_mq_sched_allow_merge(q, rq, bio) || bio_attempt_front_merge(rq, bio, nr_segs) != BIO_MERGE_OK)
			return false;
		*merged_request = attempt_front_merge(q, rq);
		if (!*merged_request)
			elv_merged_request(q, rq, ELEVATOR_FRONT_MERGE);
		return true;
	case ELEVATOR_DISCARD_MERGE:
		return bio_attempt_discard_merge(q, rq, bio) == BIO_MERGE_OK;
	default:
		return false;
	}
}
EXPORT_SYMBOL_GPL(blk_mq_sched_try_merge);

} // extern "C"
