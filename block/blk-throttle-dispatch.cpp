// The io.max dispatch engine: budgets per group and direction in slices
// of ticks, bios over budget queued in their group, groups waiting in
// their parent's tree by the time they may send, timer rounds that move
// released bios a level up round-robin between children, and the
// "kthrotld" work that issues what reaches the top.
#include "blk-throttle.h"

#include <ovrin/blk-cgroup.h>
#include <ovrin/interrupt.h>
#include <ovrin/math.h>
#include <ovrin/uio.h>

#include <ovrin/jiffies.h>
#include <ovrin/limits.h>
#include <ovrin/math64.h>

namespace {

// x rounded up to a whole number of slices, without a division for the
// common case of at most one slice.
unsigned long slice_roundup(unsigned long x, unsigned int slice)
{
	if (x <= slice)
		return x ? slice : 0;
	return roundup(x, slice);
}

bool throtl_slice_used(struct throtl_grp *tg, bool rw)
{
	return !(time_after_eq(jiffies, tg->slice_start[rw]) && time_after_eq(tg->slice_end[rw], jiffies));
}

void throtl_set_slice_end(struct throtl_grp *tg, bool rw, unsigned long jiffy_end)
{
	tg->slice_end[rw] = roundup(jiffy_end, tg->td->throtl_slice);
}

void throtl_extend_slice(struct throtl_grp *tg, bool rw, unsigned long jiffy_end)
{
	throtl_set_slice_end(tg, rw, jiffy_end);
	throtl_log_tg(tg, "[%c] extend slice start=%lu end=%lu jiffies=%lu", throtl_rw_char(rw), tg->slice_start[rw],
		      tg->slice_end[rw], jiffies);
}

void throtl_start_new_slice_with_credit(struct throtl_grp *tg, bool rw, unsigned long start)
{
	tg->bytes_disp[rw] = 0;
	tg->io_disp[rw] = 0;
	atomic_set(&tg->io_split_cnt[rw], 0);
	// A start that now lies in the future is stale (ticks wrapped while
	// the group was idle): the child's start replaces it too.
	if (time_after_eq(start, tg->slice_start[rw]) || time_after(tg->slice_start[rw], jiffies))
		tg->slice_start[rw] = start;
	tg->slice_end[rw] = jiffies + tg->td->throtl_slice;
	throtl_log_tg(tg, "[%c] new slice with credit start=%lu end=%lu jiffies=%lu", throtl_rw_char(rw),
		      tg->slice_start[rw], tg->slice_end[rw], jiffies);
}

void throtl_trim_slice(struct throtl_grp *tg, bool rw)
{
	BUG_ON(time_before(tg->slice_end[rw], tg->slice_start[rw]));
	if (throtl_slice_used(tg, rw))
		return;
	unsigned int slice = tg->td->throtl_slice;
	throtl_set_slice_end(tg, rw, jiffies + slice);
	unsigned long time_elapsed = jiffies - tg->slice_start[rw];
	unsigned long nr_slices = time_elapsed / slice;
	if (!nr_slices)
		return;
	u64 bps = tg_bps_limit(tg, rw);
	u64 bytes_trim = bps == U64_MAX ? U64_MAX : mul_u64_u64_div_u64(bps, u64(slice) * nr_slices, HZ);
	unsigned int iops = tg_iops_limit(tg, rw);
	unsigned int io_trim = unsigned(u64(iops) * slice * nr_slices / HZ);
	if (!bytes_trim && !io_trim)
		return;
	tg->bytes_disp[rw] = tg->bytes_disp[rw] >= bytes_trim ? tg->bytes_disp[rw] - bytes_trim : 0;
	tg->io_disp[rw] = tg->io_disp[rw] >= io_trim ? tg->io_disp[rw] - io_trim : 0;
	tg->slice_start[rw] += nr_slices * slice;
	throtl_log_tg(tg, "[%c] trim slice nr=%lu bytes=%llu io=%lu start=%lu end=%lu jiffies=%lu", throtl_rw_char(rw),
		      nr_slices, (unsigned long long)bytes_trim, (unsigned long)io_trim, tg->slice_start[rw],
		      tg->slice_end[rw], jiffies);
}

unsigned int throtl_bio_bytes(struct bio *bio)
{
	return bio_op(bio) == REQ_OP_DISCARD ? 512 : bio->bi_iter.bi_size;
}

bool tg_with_in_bps_limit(struct throtl_grp *tg, struct bio *bio, u64 bps_limit, unsigned long *wait)
{
	bool rw = bio_data_dir_write(bio);
	unsigned int slice = tg->td->throtl_slice;
	unsigned long elapsed = jiffies - tg->slice_start[rw];
	unsigned long rnd = elapsed ? slice_roundup(elapsed, slice) : slice;
	u64 size = throtl_bio_bytes(bio);
	// want <= floor(bps * rnd / HZ) is want * HZ <= bps * rnd: no
	// division while the products fit.
	u64 want = tg->bytes_disp[rw] + size, lhs, rhs;
	if (!__builtin_mul_overflow(want, u64(HZ), &lhs) && !__builtin_mul_overflow(bps_limit, u64(rnd), &rhs) &&
	    lhs <= rhs) {
		if (wait)
			*wait = 0;
		return true;
	}
	u64 allowed = mul_u64_u64_div_u64(bps_limit, rnd, HZ);
	if (want <= allowed) {
		if (wait)
			*wait = 0;
		return true;
	}
	u64 extra = tg->bytes_disp[rw] + size - allowed;
	unsigned long jiffy_wait = static_cast<unsigned long>(div64_u64(extra * HZ, bps_limit));
	if (!jiffy_wait)
		jiffy_wait = 1;
	if (wait)
		*wait = jiffy_wait + (rnd - elapsed);
	return false;
}

bool tg_with_in_iops_limit(struct throtl_grp *tg, struct bio *bio, unsigned int iops_limit, unsigned long *wait)
{
	bool rw = bio_data_dir_write(bio);
	unsigned int slice = tg->td->throtl_slice;
	unsigned long elapsed = jiffies - tg->slice_start[rw];
	unsigned long rnd = slice_roundup(elapsed + 1, slice);
	// io_disp + 1 <= min(floor(iops * rnd / HZ), U32_MAX), without the
	// division.
	if (tg->io_disp[rw] != UINT_MAX && (u64(tg->io_disp[rw]) + 1) * HZ <= u64(iops_limit) * rnd) {
		if (wait)
			*wait = 0;
		return true;
	}
	if (wait)
		*wait = rnd - elapsed;
	return false;
}

struct bio *throtl_peek_queued(struct list_head *queued)
{
	if (list_empty(queued))
		return nullptr;
	struct throtl_qnode *qn = list_first_entry(queued, struct throtl_qnode, node);
	return qn->bios.head;
}

bool tg_may_dispatch(struct throtl_grp *tg, struct bio *bio, unsigned long *wait)
{
	bool rw = bio_data_dir_write(bio);
	u64 bps_limit = tg_bps_limit(tg, rw);
	unsigned int iops_limit = tg_iops_limit(tg, rw);
	unsigned int slice = tg->td->throtl_slice;
	BUG_ON(tg->service_queue.nr_queued[rw] && bio != throtl_peek_queued(&tg->service_queue.queued[rw]));
	if (bps_limit == U64_MAX && iops_limit == UINT_MAX) {
		if (wait)
			*wait = 0;
		return true;
	}
	if (throtl_slice_used(tg, rw) && !tg->service_queue.nr_queued[rw])
		throtl_start_new_slice(tg, rw);
	else if (time_before(tg->slice_end[rw], jiffies + slice))
		throtl_extend_slice(tg, rw, jiffies + slice);
	if (iops_limit != UINT_MAX)
		tg->io_disp[rw] += unsigned(atomic_xchg(&tg->io_split_cnt[rw], 0));
	unsigned long max_wait = 0;
	bool ok = true;
	if (bps_limit != U64_MAX && !tg_with_in_bps_limit(tg, bio, bps_limit, &max_wait))
		ok = false;
	else if (iops_limit != UINT_MAX && !tg_with_in_iops_limit(tg, bio, iops_limit, &max_wait))
		ok = false;
	if (ok) {
		if (wait)
			*wait = 0;
		return true;
	}
	if (wait)
		*wait = max_wait;
	if (time_before(tg->slice_end[rw], jiffies + max_wait))
		throtl_extend_slice(tg, rw, jiffies + max_wait);
	return false;
}

void throtl_charge_bio(struct throtl_grp *tg, struct bio *bio)
{
	bool rw = bio_data_dir_write(bio);
	unsigned int size = throtl_bio_bytes(bio);
	tg->bytes_disp[rw] += size;
	tg->io_disp[rw]++;
	tg->last_bytes_disp[rw] += size;
	tg->last_io_disp[rw]++;
	bio_set_flag(bio, BIO_THROTTLED);
}

bool tg_disptime_less(struct rb_node *a, const struct rb_node *b)
{
	return time_before(rb_entry(a, struct throtl_grp, rb_node)->disptime,
			   rb_entry(b, struct throtl_grp, rb_node)->disptime);
}

void throtl_enqueue_tg(struct throtl_grp *tg)
{
	if (tg->flags & THROTL_TG_PENDING)
		return;
	struct throtl_service_queue *parent_sq = tg->service_queue.parent_sq;
	rb_add_cached(&tg->rb_node, &parent_sq->pending_tree, tg_disptime_less);
	tg->flags |= THROTL_TG_PENDING;
	parent_sq->nr_pending++;
}

void throtl_dequeue_tg(struct throtl_grp *tg)
{
	if (!(tg->flags & THROTL_TG_PENDING))
		return;
	struct throtl_service_queue *parent_sq = tg->service_queue.parent_sq;
	rb_erase_cached(&tg->rb_node, &parent_sq->pending_tree);
	RB_CLEAR_NODE(&tg->rb_node);
	parent_sq->nr_pending--;
	tg->flags &= ~THROTL_TG_PENDING;
}

void throtl_qnode_add_bio(struct bio *bio, struct throtl_qnode *qn, struct list_head *queued)
{
	bio_list_add(&qn->bios, bio);
	if (list_empty(&qn->node)) {
		list_add_tail(&qn->node, queued);
		blkg_get(tg_to_blkg(qn->tg));
	}
}

// The head bio; the node's blkg reference goes to *tg_to_put when given.
struct bio *throtl_pop_queued(struct list_head *queued, struct throtl_grp **tg_to_put)
{
	if (list_empty(queued))
		return nullptr;
	struct throtl_qnode *qn = list_first_entry(queued, struct throtl_qnode, node);
	struct bio *bio = bio_list_pop(&qn->bios);
	if (bio_list_empty(&qn->bios)) {
		list_del_init(&qn->node);
		if (tg_to_put)
			*tg_to_put = qn->tg;
		else
			blkg_put(tg_to_blkg(qn->tg));
	} else {
		list_move_tail(&qn->node, queued);
	}
	return bio;
}

void throtl_add_bio_tg(struct bio *bio, struct throtl_qnode *qn, struct throtl_grp *tg)
{
	struct throtl_service_queue *sq = &tg->service_queue;
	bool rw = bio_data_dir_write(bio);
	if (!qn)
		qn = &tg->qnode_on_self[rw];
	if (!sq->nr_queued[rw])
		tg->flags |= THROTL_TG_WAS_EMPTY;
	throtl_qnode_add_bio(bio, qn, &sq->queued[rw]);
	sq->nr_queued[rw]++;
	throtl_enqueue_tg(tg);
}

void tg_dispatch_one_bio(struct throtl_grp *tg, bool rw)
{
	struct throtl_service_queue *sq = &tg->service_queue;
	struct throtl_service_queue *parent_sq = sq->parent_sq;
	struct throtl_grp *parent_tg = sq_to_tg(parent_sq);
	struct throtl_grp *tg_to_put = nullptr;
	struct bio *bio = throtl_pop_queued(&sq->queued[rw], &tg_to_put);
	sq->nr_queued[rw]--;
	throtl_charge_bio(tg, bio);
	if (parent_tg) {
		throtl_add_bio_tg(bio, &tg->qnode_on_parent[rw], parent_tg);
		if (throtl_slice_used(parent_tg, rw))
			throtl_start_new_slice_with_credit(parent_tg, rw, tg->slice_start[rw]);
	} else {
		throtl_qnode_add_bio(bio, &tg->qnode_on_parent[rw], &parent_sq->queued[rw]);
		BUG_ON(tg->td->nr_queued[rw] <= 0);
		tg->td->nr_queued[rw]--;
	}
	throtl_trim_slice(tg, rw);
	if (tg_to_put)
		blkg_put(tg_to_blkg(tg_to_put));
}

int throtl_dispatch_tg(struct throtl_grp *tg)
{
	struct throtl_service_queue *sq = &tg->service_queue;
	unsigned int nr_reads = 0, nr_writes = 0;
	const unsigned int max_nr_reads = THROTL_GRP_QUANTUM * 3 / 4;
	const unsigned int max_nr_writes = THROTL_GRP_QUANTUM - max_nr_reads;
	struct bio *bio;
	while ((bio = throtl_peek_queued(&sq->queued[READ])) && tg_may_dispatch(tg, bio, nullptr)) {
		tg_dispatch_one_bio(tg, READ);
		if (++nr_reads >= max_nr_reads)
			break;
	}
	while ((bio = throtl_peek_queued(&sq->queued[WRITE])) && tg_may_dispatch(tg, bio, nullptr)) {
		tg_dispatch_one_bio(tg, WRITE);
		if (++nr_writes >= max_nr_writes)
			break;
	}
	return int(nr_reads + nr_writes);
}

int throtl_select_dispatch(struct throtl_service_queue *parent_sq)
{
	int nr_disp = 0;
	while (true) {
		struct rb_node *n = rb_first_cached(&parent_sq->pending_tree);
		if (!n)
			break;
		struct throtl_grp *tg = rb_entry(n, struct throtl_grp, rb_node);
		if (time_before(jiffies, tg->disptime))
			break;
		throtl_dequeue_tg(tg);
		nr_disp += throtl_dispatch_tg(tg);
		struct throtl_service_queue *sq = &tg->service_queue;
		if (sq->nr_queued[READ] || sq->nr_queued[WRITE])
			tg_update_disptime(tg);
		if (nr_disp >= THROTL_QUANTUM)
			break;
	}
	return nr_disp;
}

void throtl_schedule_pending_timer(struct throtl_service_queue *sq, unsigned long expires)
{
	unsigned long max_expire = jiffies + 8 * sq_to_td(sq)->throtl_slice;
	if (time_after(expires, max_expire))
		expires = max_expire;
	mod_timer(&sq->pending_timer, expires);
	throtl_log(sq, "schedule timer. delay=%lu jiffies=%lu", expires - jiffies, jiffies);
}

} // namespace

extern "C" {

void throtl_start_new_slice(struct throtl_grp *tg, bool rw)
{
	tg->bytes_disp[rw] = 0;
	tg->io_disp[rw] = 0;
	atomic_set(&tg->io_split_cnt[rw], 0);
	tg->slice_start[rw] = jiffies;
	tg->slice_end[rw] = jiffies + tg->td->throtl_slice;
	throtl_log_tg(tg, "[%c] new slice start=%lu end=%lu jiffies=%lu", throtl_rw_char(rw), tg->slice_start[rw],
		      tg->slice_end[rw], jiffies);
}

void tg_update_disptime(struct throtl_grp *tg)
{
	struct throtl_service_queue *sq = &tg->service_queue;
	unsigned long read_wait = ULONG_MAX, write_wait = ULONG_MAX;
	struct bio *bio;
	if ((bio = throtl_peek_queued(&sq->queued[READ])))
		tg_may_dispatch(tg, bio, &read_wait);
	if ((bio = throtl_peek_queued(&sq->queued[WRITE])))
		tg_may_dispatch(tg, bio, &write_wait);
	unsigned long disptime = jiffies + ovrin::min(read_wait, write_wait);
	throtl_dequeue_tg(tg);
	tg->disptime = disptime;
	throtl_enqueue_tg(tg);
	tg->flags &= ~THROTL_TG_WAS_EMPTY;
}

bool throtl_schedule_next_dispatch(struct throtl_service_queue *sq, bool force)
{
	struct rb_node *n = rb_first_cached(&sq->pending_tree);
	if (!n)
		return true;
	sq->first_pending_disptime = rb_entry(n, struct throtl_grp, rb_node)->disptime;
	if (force || time_after(sq->first_pending_disptime, jiffies)) {
		throtl_schedule_pending_timer(sq, sq->first_pending_disptime);
		return true;
	}
	return false;
}

void throtl_pending_timer_fn(struct timer_list *t)
{
	struct throtl_service_queue *sq = from_timer(sq, t, pending_timer);
	struct throtl_grp *tg = sq_to_tg(sq);
	struct throtl_data *td = sq_to_td(sq);
	struct request_queue *q = td->queue;
	spin_lock_irq(&q->queue_lock);
	while (true) {
		throtl_log(sq, "dispatch nr_queued=%u read=%u write=%u", sq->nr_queued[READ] + sq->nr_queued[WRITE],
			   sq->nr_queued[READ], sq->nr_queued[WRITE]);
		int ret = throtl_select_dispatch(sq);
		if (ret)
			throtl_log(sq, "bios disp=%u", unsigned(ret));
		if (throtl_schedule_next_dispatch(sq, false)) {
			if (!ret)
				break;
			struct throtl_service_queue *parent_sq = sq->parent_sq;
			if (tg) {
				if (tg->flags & THROTL_TG_WAS_EMPTY) {
					tg_update_disptime(tg);
					if (!throtl_schedule_next_dispatch(parent_sq, false)) {
						// The parent's window is open: go on there.
						sq = parent_sq;
						tg = sq_to_tg(sq);
						continue;
					}
				}
			} else {
				queue_work(kthrotld_workqueue, &td->dispatch_work);
			}
			break;
		}
		// Released bios are due now: drop the lock for a moment.
		spin_unlock_irq(&q->queue_lock);
		spin_lock_irq(&q->queue_lock);
	}
	spin_unlock_irq(&q->queue_lock);
}

void blk_throtl_dispatch_work_fn(struct work_struct *work)
{
	struct throtl_data *td = container_of(work, struct throtl_data, dispatch_work);
	struct throtl_service_queue *td_sq = &td->service_queue;
	struct request_queue *q = td->queue;
	struct bio_list bio_list_on_stack;
	bio_list_init(&bio_list_on_stack);
	{
		ovrin::spin_lock_irqsave_guard lock(q->queue_lock);
		for (int rw = READ; rw <= WRITE; rw++) {
			struct bio *bio;
			while ((bio = throtl_pop_queued(&td_sq->queued[rw], nullptr)))
				bio_list_add(&bio_list_on_stack, bio);
		}
	}
	if (bio_list_empty(&bio_list_on_stack))
		return;
	struct blk_plug plug;
	blk_start_plug(&plug);
	while (struct bio *bio = bio_list_pop(&bio_list_on_stack))
		submit_bio_noacct(bio);
	blk_finish_plug(&plug);
}

bool blk_throtl_bio(struct bio *bio)
{
	struct blkcg_gq *blkg = bio->bi_blkg;
	if (bio_flagged(bio, BIO_THROTTLED) || !blkg)
		return false;
	struct throtl_grp *tg = blkg_to_tg(blkg);
	if (!tg)
		return false;
	bool rw = bio_data_dir_write(bio);
	if (!cgroup_subsys_on_dfl(&io_cgrp_subsys)) {
		blkg_rwstat_add(&tg->stat_bytes, bio->bi_opf, bio->bi_iter.bi_size);
		blkg_rwstat_add(&tg->stat_ios, bio->bi_opf, 1);
	}
	if (!tg->has_rules[rw]) {
		bio_set_flag(bio, BIO_THROTTLED);
		return false;
	}
	struct request_queue *q = bio->bi_disk->queue;
	struct throtl_qnode *qn = nullptr;
	bool throttled = false;
	spin_lock_irq(&q->queue_lock);
	struct throtl_service_queue *sq = &tg->service_queue;
	while (true) {
		// First in, first out: a bio behind queued ones waits too.
		if (sq->nr_queued[rw])
			break;
		if (!tg_may_dispatch(tg, bio, nullptr))
			break;
		throtl_charge_bio(tg, bio);
		throtl_trim_slice(tg, rw);
		qn = &tg->qnode_on_parent[rw];
		sq = sq->parent_sq;
		tg = sq_to_tg(sq);
		if (!tg)
			goto out_unlock;
	}
	throtl_log_tg(tg, "[%c] bio. bdisp=%llu sz=%u bps=%llu iodisp=%u iops=%u queued=%d/%d", throtl_rw_char(rw),
		      (unsigned long long)tg->bytes_disp[rw], bio->bi_iter.bi_size,
		      (unsigned long long)tg_bps_limit(tg, rw), tg->io_disp[rw], tg_iops_limit(tg, rw),
		      int(sq->nr_queued[READ]), int(sq->nr_queued[WRITE]));
	tg->td->nr_queued[rw]++;
	throtl_add_bio_tg(bio, qn, tg);
	throttled = true;
	if (tg->flags & THROTL_TG_WAS_EMPTY) {
		tg_update_disptime(tg);
		throtl_schedule_next_dispatch(tg->service_queue.parent_sq, true);
	}
out_unlock:
	spin_unlock_irq(&q->queue_lock);
	bio_set_flag(bio, BIO_THROTTLED);
	return throttled;
}

void blk_throtl_charge_bio_split(struct bio *bio)
{
	struct blkcg_gq *blkg = bio->bi_blkg;
	struct throtl_grp *parent = blkg ? blkg_to_tg(blkg) : nullptr;
	bool rw = bio_data_dir_write(bio);
	while (parent && parent->has_rules[rw]) {
		struct throtl_service_queue *parent_sq = parent->service_queue.parent_sq;
		atomic_inc(&parent->io_split_cnt[rw]);
		atomic_inc(&parent->last_io_split_cnt[rw]);
		parent = sq_to_tg(parent_sq);
	}
}

} // extern "C"
