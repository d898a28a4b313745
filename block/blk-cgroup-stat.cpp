// What the block control groups do per bio and per file read: the
// statistics behind "io.stat", the records and printers the policies use,
// the punting of bios to a per-group worker, and the delay a task over
// its budget sleeps on its way back to user space.
#define MODULE_PARAM_PREFIX "blk_cgroup."

#include "blk.h"

#include <ovrin/blk-cgroup.h>
#include <ovrin/interrupt.h>
#include <ovrin/kernfs.h>
#include <ovrin/lock_held.h>
#include <ovrin/math.h>
#include <ovrin/uio.h>
#include <ovrin/blkdev.h>
#include <ovrin/cgroup.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/genhd.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/kthread.h>
#include <ovrin/ktime.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/signal.h>
#include <ovrin/sprintf.h>
#include <ovrin/timekeeping.h>

extern "C" {
constinit bool blkcg_debug_stats = false;
constinit struct workqueue_struct *blkcg_punt_bio_wq = nullptr;
}
module_param(blkcg_debug_stats, bool, 0644);

namespace {

void blkg_iostat_add(struct blkg_iostat *dst, const struct blkg_iostat *src)
{
	for (int i = 0; i < BLKG_IOSTAT_NR; i++) {
		dst->bytes[i] += src->bytes[i];
		dst->ios[i] += src->ios[i];
	}
}

void blkg_iostat_sub(struct blkg_iostat *dst, const struct blkg_iostat *src)
{
	for (int i = 0; i < BLKG_IOSTAT_NR; i++) {
		dst->bytes[i] -= src->bytes[i];
		dst->ios[i] -= src->ios[i];
	}
}

// The root's totals are the disks' own, I/O outside any cgroup included.
void blkcg_fill_root_iostats(void)
{
	struct class_dev_iter iter;
	struct device *dev;
	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while ((dev = class_dev_iter_next(&iter))) {
		struct gendisk *disk = dev_to_disk(dev);
		struct blkcg_gq *blkg = disk->queue ? disk->queue->root_blkg : nullptr;
		if (!blkg)
			continue;
		const struct disk_stats *ds = &disk->part0.dkstats;
		struct blkg_iostat tmp = {};
		static constexpr int groups[BLKG_IOSTAT_NR] = {STAT_READ, STAT_WRITE, STAT_DISCARD};
		for (int i = 0; i < BLKG_IOSTAT_NR; i++) {
			tmp.ios[i] = ds->ios[groups[i]];
			tmp.bytes[i] = u64(ds->sectors[groups[i]]) << 9;
		}
		ovrin::irq_save_guard irqs;
		blkg->iostat.cur = tmp;
	}
	class_dev_iter_exit(&iter);
}

void blkcg_scale_delay(struct blkcg_gq *blkg, u64 now)
{
	u64 old = u64(atomic64_read(&blkg->delay_start));
	if (atomic_read(&blkg->use_delay) < 0)
		return;
	// One caller per second decays what the last second did not use.
	if (old + NSEC_PER_SEC < now && atomic64_cmpxchg(&blkg->delay_start, s64(old), s64(now)) == s64(old)) {
		u64 cur = u64(atomic64_read(&blkg->delay_nsec));
		u64 sub = ovrin::min(blkg->last_delay, now - old);
		int cur_use = atomic_read(&blkg->use_delay);
		if (cur_use < blkg->last_use)
			sub = ovrin::max(sub, blkg->last_delay >> 1);
		if (cur < sub) {
			atomic64_set(&blkg->delay_nsec, 0);
			blkg->last_delay = 0;
		} else {
			atomic64_sub(s64(sub), &blkg->delay_nsec);
			blkg->last_delay = cur - sub;
		}
		blkg->last_use = cur_use;
	}
}

void blkcg_maybe_throttle_blkg(struct blkcg_gq *blkg, bool use_memdelay)
{
	u64 now = ktime_to_ns(ktime_get());
	u64 delay_nsec = 0;
	bool clamp = false;
	while (blkg->parent) {
		int use_delay = atomic_read(&blkg->use_delay);
		if (use_delay) {
			blkcg_scale_delay(blkg, now);
			u64 this_delay = u64(atomic64_read(&blkg->delay_nsec));
			if (this_delay > delay_nsec) {
				delay_nsec = this_delay;
				clamp = use_delay > 0;
			}
		}
		blkg = blkg->parent;
	}
	if (!delay_nsec)
		return;
	if (clamp)
		delay_nsec = ovrin::min<u64>(delay_nsec, BLKCG_MAX_DELAY_NS);
	unsigned long pflags = 0;
	if (use_memdelay)
		psi_memstall_enter(&pflags);
	ktime_t exp = ns_to_ktime(now + delay_nsec);
	int tok = io_schedule_prepare();
	do {
		__set_current_state(TASK_KILLABLE);
		if (!schedule_hrtimeout(&exp, HRTIMER_MODE_ABS))
			break;
	} while (!fatal_signal_pending(current));
	io_schedule_finish(tok);
	if (use_memdelay)
		psi_memstall_leave(&pflags);
}

} // namespace

extern "C" {

int blkcg_init(void)
{
	blkcg_punt_bio_wq = alloc_workqueue("blkcg_punt_bio", WQ_UNBOUND | WQ_FREEZABLE | WQ_MEM_RECLAIM | WQ_SYSFS, 0);
	return blkcg_punt_bio_wq ? 0 : -ENOMEM;
}
subsys_initcall(blkcg_init);

void blk_cgroup_bio_start(struct bio *bio)
{
	struct blkcg_gq *blkg = bio->bi_blkg;
	if (!blkg)
		return;
	int rwd = bio_op(bio) == REQ_OP_DISCARD ? BLKG_IOSTAT_DISCARD
		  : op_is_write(bio_op(bio))	? BLKG_IOSTAT_WRITE
						: BLKG_IOSTAT_READ;
	{
		ovrin::irq_save_guard irqs;
		struct blkg_iostat_set *bis = &blkg->iostat_cpu;
		bis->sync++;
		// A split bio counts its bytes once and each part as one I/O.
		if (!bio_flagged(bio, BIO_CGROUP_ACCT)) {
			bio_set_flag(bio, BIO_CGROUP_ACCT);
			bis->cur.bytes[rwd] += bio->bi_iter.bi_size;
		}
		bis->cur.ios[rwd]++;
		bis->sync++;
	}
	if (cgroup_subsys_on_dfl(&io_cgrp_subsys))
		cgroup_rstat_updated(blkg->blkcg->css.cgroup);
}

void blkcg_rstat_flush(struct cgroup_subsys_state *css, int)
{
	struct blkcg *blkcg = css_to_blkcg(css);
	struct blkcg_gq *blkg;
	rcu_read_lock();
	hlist_for_each_entry_rcu(blkg, &blkcg->blkg_list, blkcg_node) {
		ovrin::irq_save_guard irqs;
		struct blkg_iostat delta = blkg->iostat_cpu.cur;
		blkg_iostat_sub(&delta, &blkg->iostat_cpu.last);
		blkg_iostat_add(&blkg->iostat.cur, &delta);
		blkg_iostat_add(&blkg->iostat_cpu.last, &delta);
		if (struct blkcg_gq *parent = blkg->parent) {
			delta = blkg->iostat.cur;
			blkg_iostat_sub(&delta, &blkg->iostat.last);
			blkg_iostat_add(&parent->iostat.cur, &delta);
			blkg_iostat_add(&blkg->iostat.last, &delta);
		}
	}
	rcu_read_unlock();
}

int blkcg_print_stat(struct seq_file *sf, void *)
{
	struct blkcg *blkcg = css_to_blkcg(seq_css(sf));
	if (!seq_css(sf)->parent)
		blkcg_fill_root_iostats();
	else
		cgroup_rstat_flush(blkcg->css.cgroup);
	rcu_read_lock();
	struct blkcg_gq *blkg;
	hlist_for_each_entry_rcu(blkg, &blkcg->blkg_list, blkcg_node) {
		ovrin::spin_lock_irqsave_guard lock(blkg->q->queue_lock);
		if (!blkg->online)
			continue;
		const char *dname = blkg_dev_name(blkg);
		if (!dname)
			continue;
		char *buf;
		size_t size = seq_get_buf(sf, &buf), off = 0;
		bool has_stats = false;
		off += size_t(scnprintf(buf + off, size - off, "%s ", dname));
		const struct blkg_iostat *st = &blkg->iostat.cur;
		if (st->bytes[BLKG_IOSTAT_READ] || st->bytes[BLKG_IOSTAT_WRITE] || st->ios[BLKG_IOSTAT_READ] ||
		    st->ios[BLKG_IOSTAT_WRITE]) {
			has_stats = true;
			off += size_t(scnprintf(buf + off, size - off,
						"rbytes=%llu wbytes=%llu rios=%llu wios=%llu dbytes=%llu dios=%llu",
						st->bytes[BLKG_IOSTAT_READ], st->bytes[BLKG_IOSTAT_WRITE],
						st->ios[BLKG_IOSTAT_READ], st->ios[BLKG_IOSTAT_WRITE],
						st->bytes[BLKG_IOSTAT_DISCARD], st->ios[BLKG_IOSTAT_DISCARD]));
		}
		if (blkcg_debug_stats && atomic_read(&blkg->use_delay)) {
			has_stats = true;
			off += size_t(scnprintf(buf + off, size - off, " use_delay=%d delay_nsec=%llu",
						atomic_read(&blkg->use_delay), u64(atomic64_read(&blkg->delay_nsec))));
		}
		for (int i = 0; i < BLKCG_MAX_POLS; i++) {
			struct blkg_policy_data *pd = blkg->pd[i];
			const struct blkcg_policy *pol = pd ? blkcg_policy[i] : nullptr;
			if (!pol || !pol->pd_stat_fn)
				continue;
			size_t written = pol->pd_stat_fn(pd, buf + off, size - off);
			if (written)
				has_stats = true;
			off += written;
		}
		if (has_stats) {
			if (off < size - 1) {
				off += size_t(scnprintf(buf + off, size - off, "\n"));
				seq_commit(sf, int(off));
			} else {
				seq_commit(sf, -1);
			}
		}
	}
	rcu_read_unlock();
	return 0;
}

int blkcg_reset_stats(struct cgroup_subsys_state *css, const struct cftype *, u64)
{
	struct blkcg *blkcg = css_to_blkcg(css);
	ovrin::mutex_guard guard(blkcg_pol_mutex);
	ovrin::spin_lock_irqsave_guard lock(blkcg->lock);
	struct blkcg_gq *blkg;
	hlist_for_each_entry(blkg, &blkcg->blkg_list, blkcg_node) {
		blkg->iostat_cpu = {};
		blkg->iostat = {};
		for (int i = 0; i < BLKCG_MAX_POLS; i++) {
			const struct blkcg_policy *pol = blkcg_policy[i];
			if (blkg->pd[i] && pol && pol->pd_reset_stats_fn)
				pol->pd_reset_stats_fn(blkg->pd[i]);
		}
	}
	return 0;
}

bool __blkcg_punt_bio_submit(struct bio *bio)
{
	bio->bi_opf &= ~REQ_CGROUP_PUNT;
	if (!bio->bi_blkg)
		bio_associate_blkg(bio);
	struct blkcg_gq *blkg = bio->bi_blkg;
	// The root's bios go straight on (and all before the worker exists).
	if (!blkg || !blkg->parent || !blkcg_punt_bio_wq)
		return false;
	{
		ovrin::spin_lock_bh_guard lock(blkg->async_bio_lock);
		bio_list_add(&blkg->async_bios, bio);
	}
	queue_work(blkcg_punt_bio_wq, &blkg->async_bio_work);
	return true;
}

void blkg_async_bio_workfn(struct work_struct *work)
{
	struct blkcg_gq *blkg = container_of(work, struct blkcg_gq, async_bio_work);
	struct bio_list bios;
	{
		ovrin::spin_lock_bh_guard lock(blkg->async_bio_lock);
		bios = blkg->async_bios;
		bio_list_init(&blkg->async_bios);
	}
	struct blk_plug plug;
	bool need_plug = bios.head && bios.head != bios.tail;
	if (need_plug)
		blk_start_plug(&plug);
	while (struct bio *bio = bio_list_pop(&bios))
		submit_bio(bio);
	if (need_plug)
		blk_finish_plug(&plug);
}

u64 __blkg_prfill_u64(struct seq_file *sf, struct blkg_policy_data *pd, u64 v)
{
	const char *dname = blkg_dev_name(pd->blkg);
	if (!dname)
		return 0;
	seq_printf(sf, "%s %llu\n", dname, v);
	return v;
}
EXPORT_SYMBOL_GPL(__blkg_prfill_u64);

int blkg_rwstat_init(struct blkg_rwstat *rwstat, gfp_t)
{
	for (int i = 0; i < BLKG_RWSTAT_NR; i++) {
		rwstat->cpu_cnt[i] = 0;
		atomic64_set(&rwstat->aux_cnt[i], 0);
	}
	return 0;
}
EXPORT_SYMBOL_GPL(blkg_rwstat_init);

void blkg_rwstat_exit(struct blkg_rwstat *)
{
}
EXPORT_SYMBOL_GPL(blkg_rwstat_exit);

u64 __blkg_prfill_rwstat(struct seq_file *sf, struct blkg_policy_data *pd, const struct blkg_rwstat_sample *rwstat)
{
	static constexpr const char *rwstr[BLKG_RWSTAT_NR] = {"Read", "Write", "Sync", "Async", "Discard"};
	const char *dname = blkg_dev_name(pd->blkg);
	if (!dname)
		return 0;
	for (int i = 0; i < BLKG_RWSTAT_NR; i++)
		seq_printf(sf, "%s %s %llu\n", dname, rwstr[i], rwstat->cnt[i]);
	u64 v = rwstat->cnt[BLKG_RWSTAT_READ] + rwstat->cnt[BLKG_RWSTAT_WRITE] + rwstat->cnt[BLKG_RWSTAT_DISCARD];
	seq_printf(sf, "%s Total %llu\n", dname, v);
	return v;
}
EXPORT_SYMBOL_GPL(__blkg_prfill_rwstat);

u64 blkg_prfill_rwstat(struct seq_file *sf, struct blkg_policy_data *pd, int off)
{
	auto *rw = reinterpret_cast<const struct blkg_rwstat *>(reinterpret_cast<const char *>(pd) + off);
	struct blkg_rwstat_sample rwstat;
	for (int i = 0; i < BLKG_RWSTAT_NR; i++)
		rwstat.cnt[i] = u64(rw->cpu_cnt[i]);
	return __blkg_prfill_rwstat(sf, pd, &rwstat);
}
EXPORT_SYMBOL_GPL(blkg_prfill_rwstat);

void blkg_rwstat_recursive_sum(struct blkcg_gq *blkg, const struct blkcg_policy *pol, int off,
			       struct blkg_rwstat_sample *sum)
{
	*sum = {};
	rcu_read_lock();
	struct cgroup_subsys_state *pos_css = nullptr;
	while ((pos_css = css_next_descendant_pre(pos_css, &blkg->blkcg->css))) {
		struct blkcg_gq *pos_blkg = __blkg_lookup(css_to_blkcg(pos_css), blkg->q, false);
		if (!pos_blkg || !pos_blkg->online)
			continue;
		const char *base = pol ? reinterpret_cast<const char *>(blkg_to_pd(pos_blkg, pol))
				       : reinterpret_cast<const char *>(pos_blkg);
		if (!base)
			continue;
		auto *rw = reinterpret_cast<const struct blkg_rwstat *>(base + off);
		for (int i = 0; i < BLKG_RWSTAT_NR; i++)
			sum->cnt[i] += u64(atomic64_read(&rw->aux_cnt[i])) + u64(rw->cpu_cnt[i]);
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL_GPL(blkg_rwstat_recursive_sum);

void blkcg_add_delay(struct blkcg_gq *blkg, u64 now, u64 delta)
{
	if (WARN_ON_ONCE(atomic_read(&blkg->use_delay) < 0))
		return;
	blkcg_scale_delay(blkg, now);
	atomic64_add(s64(delta), &blkg->delay_nsec);
}

void blkcg_schedule_throttle(struct request_queue *q, bool use_memdelay)
{
	if (unlikely(current->flags & PF_KTHREAD))
		return;
	if (!blk_get_queue(q))
		return;
	if (current->throttle_queue)
		blk_put_queue(current->throttle_queue);
	current->throttle_queue = q;
	if (use_memdelay)
		current->use_memdelay = true;
	set_tsk_thread_flag(current, TIF_NOTIFY_RESUME);
}

void blkcg_maybe_throttle_current(void)
{
	struct request_queue *q = current->throttle_queue;
	bool use_memdelay = current->use_memdelay;
	if (!q)
		return;
	current->throttle_queue = nullptr;
	current->use_memdelay = false;
	struct blkcg_gq *blkg = nullptr;
	rcu_read_lock();
	struct cgroup_subsys_state *css = kthread_blkcg();
	if (!css)
		css = task_css(current, io_cgrp_id);
	if (css) {
		blkg = __blkg_lookup(css_to_blkcg(css), q, false);
		if (!blkg_tryget(blkg))
			blkg = nullptr;
	}
	rcu_read_unlock();
	if (blkg) {
		blkcg_maybe_throttle_blkg(blkg, use_memdelay);
		blkg_put(blkg);
	}
	blk_put_queue(q);
}

} // extern "C"
