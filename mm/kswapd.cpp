// The two drivers of page reclaim: direct reclaim in an allocating task
// that found no free page (32 pages, priority falling from 12), throttled
// while the node's reserves are nearly gone, and the node's thread
// "kswapd0", woken below the low watermark, which reclaims until the
// zones are back above their high watermark and then sleeps.
#include <ovrin/bug.h>
#include <ovrin/compaction.h>
#include <ovrin/delayacct.h>
#include <ovrin/freezer.h>
#include <ovrin/init.h>
#include <ovrin/kthread.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/psi.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/swapfile.h>
#include <ovrin/trace_vmscan.h>
#include <ovrin/vmstat.h>
#include <ovrin/wait.h>

#include <asm/bitops.h>

#include "internal.h"
#include "vmscan.h"

namespace {

// Time a ready-to-sleep kswapd waits before its full sleep, and the most a
// throttled reclaimer that may not enter file systems waits.
constexpr long KSWAPD_SHORT_SLEEP = HZ / 10;
constexpr long THROTTLE_NOFS_WAIT = HZ;

void set_task_reclaim_state(struct task_struct *task, struct reclaim_state *rs)
{
	WARN_ON_ONCE(rs && task->reclaim_state);
	WARN_ON_ONCE(!rs && !task->reclaim_state);
	task->reclaim_state = rs;
}

void snapshot_refaults(struct pglist_data *pgdat)
{
	pgdat->__lruvec.refaults[0] = node_page_state(pgdat, WORKINGSET_ACTIVATE_ANON);
	pgdat->__lruvec.refaults[1] = node_page_state(pgdat, WORKINGSET_ACTIVATE_FILE);
}

bool compaction_ready(struct zone *zone, struct scan_control *sc)
{
	switch (compaction_suitable(zone, sc->order, 0, sc->reclaim_idx)) {
	case COMPACT_SUCCESS:
		return true;
	case COMPACT_SKIPPED:
		return false;
	default:
		break;
	}
	unsigned long watermark = high_wmark_pages(zone) + (2UL << sc->order);
	return zone_watermark_ok_safe(zone, 0, watermark, sc->reclaim_idx);
}

void shrink_zones(struct zonelist *zonelist, struct scan_control *sc)
{
	struct zoneref *z;
	struct zone *zone;
	struct pglist_data *last_pgdat = nullptr;

	for_each_zone_zonelist_nodemask(zone, z, zonelist, (enum zone_type)sc->reclaim_idx, sc->nodemask) {
		if (sc->order > PAGE_ALLOC_COSTLY_ORDER && (sc->gfp_mask & __GFP_IO) && compaction_ready(zone, sc)) {
			sc->compaction_ready = 1;
			continue;
		}
		if (zone->zone_pgdat == last_pgdat)
			continue;
		last_pgdat = zone->zone_pgdat;
		shrink_node(zone->zone_pgdat, sc);
	}
}

unsigned long do_try_to_free_pages(struct zonelist *zonelist, struct scan_control *sc)
{
	int initial_priority = sc->priority;
retry:
	__delayacct_freepages_start();
	__count_zid_vm_events(ALLOCSTALL, sc->reclaim_idx, 1);
	do {
		sc->nr_scanned = 0;
		shrink_zones(zonelist, sc);
		if (sc->nr_reclaimed >= sc->nr_to_reclaim)
			break;
		if (sc->compaction_ready)
			break;
		if (sc->priority < DEF_PRIORITY - 2)
			sc->may_writepage = 1;
	} while (--sc->priority >= 0);

	{
		struct zoneref *z;
		struct zone *zone;
		struct pglist_data *last_pgdat = nullptr;
		for_each_zone_zonelist_nodemask(zone, z, zonelist, (enum zone_type)sc->reclaim_idx, sc->nodemask) {
			if (zone->zone_pgdat == last_pgdat)
				continue;
			last_pgdat = zone->zone_pgdat;
			snapshot_refaults(zone->zone_pgdat);
		}
	}
	__delayacct_freepages_end();

	if (sc->nr_reclaimed)
		return sc->nr_reclaimed;
	if (sc->compaction_ready)
		return 1;
	// An active list was left alone: once more, deactivating everything.
	if (sc->skipped_deactivate) {
		sc->priority = s8(initial_priority);
		sc->force_deactivate = 1;
		sc->skipped_deactivate = 0;
		goto retry;
	}
	return 0;
}

enum zone_type kswapd_highest_zoneidx(struct pglist_data *pgdat, enum zone_type prev)
{
	enum zone_type curr = READ_ONCE(pgdat->kswapd_highest_zoneidx);
	return curr == MAX_NR_ZONES ? prev : curr;
}

void kswapd_try_to_sleep(struct pglist_data *pgdat, int alloc_order, int reclaim_order, unsigned int highest_zoneidx)
{
	long remaining = 0;
	DEFINE_WAIT(wait);

	if (freezing(current) || kthread_should_stop())
		return;
	prepare_to_wait(&pgdat->kswapd_wait, &wait, TASK_INTERRUPTIBLE);
	if (prepare_kswapd_sleep(pgdat, reclaim_order, int(highest_zoneidx))) {
		reset_isolation_suitable(pgdat);
		wakeup_kcompactd(pgdat, alloc_order, int(highest_zoneidx));
		remaining = schedule_timeout(KSWAPD_SHORT_SLEEP);
		if (remaining) {
			WRITE_ONCE(pgdat->kswapd_highest_zoneidx,
				   kswapd_highest_zoneidx(pgdat, (enum zone_type)highest_zoneidx));
			if (READ_ONCE(pgdat->kswapd_order) < reclaim_order)
				WRITE_ONCE(pgdat->kswapd_order, reclaim_order);
		}
		finish_wait(&pgdat->kswapd_wait, &wait);
		prepare_to_wait(&pgdat->kswapd_wait, &wait, TASK_INTERRUPTIBLE);
	}
	if (!remaining && prepare_kswapd_sleep(pgdat, reclaim_order, int(highest_zoneidx))) {
		trace_mm_vmscan_kswapd_sleep(pgdat->node_id);
		if (!kthread_should_stop())
			schedule();
	} else {
		count_vm_event(remaining ? KSWAPD_LOW_WMARK_HIT_QUICKLY : KSWAPD_HIGH_WMARK_HIT_QUICKLY);
	}
	finish_wait(&pgdat->kswapd_wait, &wait);
}

// A throttled reclaimer that may not enter file systems may hold what
// kswapd needs: it waits a bounded time.
void throttle_wait_nofs(struct pglist_data *pgdat)
{
	wait_event_interruptible_timeout(pgdat->pfmemalloc_wait, allow_direct_reclaim(pgdat), THROTTLE_NOFS_WAIT);
}

void throttle_wait_killable(struct pglist_data *pgdat)
{
	wait_event_killable(pgdat->pfmemalloc_wait, allow_direct_reclaim(pgdat));
}

int kswapd(void *p)
{
	auto *pgdat = static_cast<struct pglist_data *>(p);
	struct task_struct *tsk = current;
	enum zone_type highest_zoneidx = ZONE_MOVABLE;
	unsigned int alloc_order, reclaim_order;

	tsk->flags |= PF_MEMALLOC | PF_SWAPWRITE | PF_KSWAPD;
	set_freezable();
	WRITE_ONCE(pgdat->kswapd_order, 0);
	WRITE_ONCE(pgdat->kswapd_highest_zoneidx, (enum zone_type)MAX_NR_ZONES);
	for (;;) {
		bool ret;
		alloc_order = reclaim_order = unsigned(READ_ONCE(pgdat->kswapd_order));
		highest_zoneidx = kswapd_highest_zoneidx(pgdat, highest_zoneidx);
kswapd_try_sleep:
		kswapd_try_to_sleep(pgdat, int(alloc_order), int(reclaim_order), highest_zoneidx);

		alloc_order = unsigned(READ_ONCE(pgdat->kswapd_order));
		highest_zoneidx = kswapd_highest_zoneidx(pgdat, highest_zoneidx);
		WRITE_ONCE(pgdat->kswapd_order, 0);
		WRITE_ONCE(pgdat->kswapd_highest_zoneidx, (enum zone_type)MAX_NR_ZONES);

		ret = try_to_freeze();
		if (kthread_should_stop())
			break;
		if (ret)
			continue;
		trace_mm_vmscan_kswapd_wake(pgdat->node_id, int(highest_zoneidx), int(alloc_order));
		reclaim_order = balance_pgdat(pgdat, int(alloc_order), int(highest_zoneidx));
		if (reclaim_order < alloc_order)
			goto kswapd_try_sleep;
	}
	tsk->flags &= ~(PF_MEMALLOC | PF_SWAPWRITE | PF_KSWAPD);
	return 0;
}

} // namespace

extern "C" {

unsigned long zone_reclaimable_pages(struct zone *zone)
{
	unsigned long nr = zone_page_state(zone, NR_ZONE_INACTIVE_FILE) + zone_page_state(zone, NR_ZONE_ACTIVE_FILE);
	if (get_nr_swap_pages() > 0)
		nr += zone_page_state(zone, NR_ZONE_INACTIVE_ANON) + zone_page_state(zone, NR_ZONE_ACTIVE_ANON);
	return nr ? nr : zone_page_state(zone, NR_FREE_PAGES);
}

bool pgdat_balanced(struct pglist_data *pgdat, int order, int highest_zoneidx)
{
	long mark = -1;
	for (int i = 0; i <= highest_zoneidx; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		if (!managed_zone(zone))
			continue;
		mark = long(high_wmark_pages(zone));
		if (zone_watermark_ok_safe(zone, unsigned(order), (unsigned long)mark, highest_zoneidx))
			return true;
	}
	// No managed zone at or below the index: nothing to balance.
	return mark == -1;
}

bool allow_direct_reclaim(struct pglist_data *pgdat)
{
	unsigned long pfmemalloc_reserve = 0, free_pages = 0;
	if (pgdat->kswapd_failures >= MAX_RECLAIM_RETRIES)
		return true;
	for (int i = 0; i <= ZONE_NORMAL; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		if (!managed_zone(zone) || !zone_reclaimable_pages(zone))
			continue;
		pfmemalloc_reserve += min_wmark_pages(zone);
		free_pages += zone_page_state(zone, NR_FREE_PAGES);
	}
	if (!pfmemalloc_reserve)
		return true;
	bool wmark_ok = free_pages > pfmemalloc_reserve / 2;
	if (!wmark_ok && waitqueue_active(&pgdat->kswapd_wait)) {
		if (pgdat->kswapd_highest_zoneidx > ZONE_NORMAL)
			pgdat->kswapd_highest_zoneidx = ZONE_NORMAL;
		wake_up_interruptible(&pgdat->kswapd_wait);
	}
	return wmark_ok;
}

bool throttle_direct_reclaim(gfp_t gfp_mask, struct zonelist *zonelist, nodemask_t *nodemask)
{
	struct zoneref *z;
	struct zone *zone;
	struct pglist_data *pgdat = nullptr;

	if (current->flags & PF_KTHREAD)
		return false;
	if (fatal_signal_pending(current))
		return false;
	for_each_zone_zonelist_nodemask(zone, z, zonelist, gfp_zone(gfp_mask), nodemask) {
		if (zone_idx(zone) > ZONE_NORMAL)
			continue;
		pgdat = zone->zone_pgdat;
		break;
	}
	if (!pgdat || allow_direct_reclaim(pgdat))
		return false;

	count_vm_event(PGSCAN_DIRECT_THROTTLE);
	if (!(gfp_mask & __GFP_FS))
		throttle_wait_nofs(pgdat);
	else
		throttle_wait_killable(pgdat);
	return fatal_signal_pending(current);
}

unsigned long try_to_free_pages(struct zonelist *zonelist, int order, gfp_t gfp_mask, nodemask_t *nodemask)
{
	struct scan_control sc = {};
	sc.nr_to_reclaim = SWAP_CLUSTER_MAX;
	sc.gfp_mask = current_gfp_context(gfp_mask);
	sc.reclaim_idx = s8(gfp_zone(gfp_mask));
	sc.order = s8(order);
	sc.nodemask = nodemask;
	sc.priority = DEF_PRIORITY;
	sc.may_writepage = 1; // no laptop mode
	sc.may_unmap = 1;
	sc.may_swap = 1;

	// A dying task throttled here reports progress: it will free memory.
	if (throttle_direct_reclaim(sc.gfp_mask, zonelist, nodemask))
		return 1;
	set_task_reclaim_state(current, &sc.reclaim_state);
	trace_mm_vmscan_direct_reclaim_begin(order, sc.gfp_mask);
	unsigned long nr_reclaimed = do_try_to_free_pages(zonelist, &sc);
	trace_mm_vmscan_direct_reclaim_end(nr_reclaimed);
	set_task_reclaim_state(current, nullptr);
	return nr_reclaimed;
}

bool prepare_kswapd_sleep(struct pglist_data *pgdat, int order, int highest_zoneidx)
{
	if (waitqueue_active(&pgdat->pfmemalloc_wait))
		wake_up_all(&pgdat->pfmemalloc_wait);
	// A hopeless node lets the thread sleep: direct reclaim and the OOM
	// killer take over.
	if (pgdat->kswapd_failures >= MAX_RECLAIM_RETRIES)
		return true;
	if (pgdat_balanced(pgdat, order, highest_zoneidx)) {
		clear_bit(LRUVEC_CONGESTED, &pgdat->__lruvec.flags);
		clear_bit(PGDAT_DIRTY, &pgdat->flags);
		clear_bit(PGDAT_WRITEBACK, &pgdat->flags);
		return true;
	}
	return false;
}

unsigned int balance_pgdat(struct pglist_data *pgdat, int order, int highest_zoneidx)
{
	unsigned long pflags;
	unsigned long nr_boost_reclaim = 0, zone_boosts[MAX_NR_ZONES] = {};
	bool boosted;
	struct scan_control sc = {};
	sc.gfp_mask = GFP_KERNEL;
	sc.order = s8(order);
	sc.may_unmap = 1;

	set_task_reclaim_state(current, &sc.reclaim_state);
	psi_memstall_enter(&pflags);
	count_vm_event(PAGEOUTRUN);

	for (int i = 0; i <= highest_zoneidx; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		if (!managed_zone(zone))
			continue;
		nr_boost_reclaim += zone->watermark_boost;
		zone_boosts[i] = zone->watermark_boost;
	}
	boosted = nr_boost_reclaim;

restart:
	sc.priority = DEF_PRIORITY;
	do {
		unsigned long nr_reclaimed = sc.nr_reclaimed;
		bool raise_priority = true;
		sc.reclaim_idx = s8(highest_zoneidx);

		bool balanced = pgdat_balanced(pgdat, sc.order, highest_zoneidx);
		if (!balanced && nr_boost_reclaim) {
			nr_boost_reclaim = 0;
			goto restart;
		}
		if (!nr_boost_reclaim && balanced)
			goto out;

		if (nr_boost_reclaim && sc.priority == DEF_PRIORITY - 2)
			raise_priority = false;
		// Boosted reclaim neither writes nor swaps.
		sc.may_writepage = !nr_boost_reclaim;
		sc.may_swap = !nr_boost_reclaim;

		if (total_swap_pages > 0 && inactive_is_low(&pgdat->__lruvec, LRU_INACTIVE_ANON))
			shrink_active_list(SWAP_CLUSTER_MAX, &pgdat->__lruvec, &sc, LRU_ACTIVE_ANON);
		if (sc.priority < DEF_PRIORITY - 2)
			sc.may_writepage = 1;

		sc.nr_scanned = 0;
		sc.nr_to_reclaim = 0;
		for (int z = 0; z <= sc.reclaim_idx; z++) {
			struct zone *zone = &pgdat->node_zones[z];
			if (!managed_zone(zone))
				continue;
			unsigned long want = high_wmark_pages(zone);
			sc.nr_to_reclaim += want > SWAP_CLUSTER_MAX ? want : SWAP_CLUSTER_MAX;
		}
		shrink_node(pgdat, &sc);
		// Enough for the order: check the watermarks at order 0 now.
		if (sc.order && sc.nr_reclaimed >= 2UL << sc.order)
			sc.order = 0;
		if (sc.nr_scanned >= sc.nr_to_reclaim)
			raise_priority = false;

		if (waitqueue_active(&pgdat->pfmemalloc_wait) && allow_direct_reclaim(pgdat))
			wake_up_all(&pgdat->pfmemalloc_wait);

		bool was_frozen = false;
		if (current_is_kswapd() && (kthread_freezable_should_stop(&was_frozen) || was_frozen))
			break;

		nr_reclaimed = sc.nr_reclaimed - nr_reclaimed;
		nr_boost_reclaim -= nr_boost_reclaim < nr_reclaimed ? nr_boost_reclaim : nr_reclaimed;
		if (nr_boost_reclaim && !nr_reclaimed)
			break;
		if (raise_priority || !nr_reclaimed)
			sc.priority--;
	} while (sc.priority >= 1);

	if (!sc.nr_reclaimed)
		pgdat->kswapd_failures++;

out:
	if (boosted) {
		for (int i = 0; i <= highest_zoneidx; i++) {
			if (!zone_boosts[i])
				continue;
			struct zone *zone = &pgdat->node_zones[i];
			unsigned long flags;
			spin_lock_irqsave(&zone->lock, flags);
			zone->watermark_boost -=
				zone->watermark_boost < zone_boosts[i] ? zone->watermark_boost : zone_boosts[i];
			spin_unlock_irqrestore(&zone->lock, flags);
		}
		wakeup_kcompactd(pgdat, pageblock_order, highest_zoneidx);
	}
	snapshot_refaults(pgdat);
	psi_memstall_leave(&pflags);
	set_task_reclaim_state(current, nullptr);
	return unsigned(sc.order);
}

} // extern "C"

namespace {

void drop_watermark_boosts(struct pglist_data *pgdat, int highest_zoneidx)
{
	for (int i = 0; i <= highest_zoneidx; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		if (!managed_zone(zone))
			continue;
		ovrin::spin_lock_irqsave_guard lock(zone->lock);
		zone->watermark_boost = 0;
	}
}

} // namespace

extern "C" {

void wakeup_kswapd(struct zone *zone, gfp_t gfp_flags, int order, enum zone_type highest_zoneidx)
{
	if (!managed_zone(zone))
		return;
	struct pglist_data *pgdat = zone->zone_pgdat;
	enum zone_type curr_idx = READ_ONCE(pgdat->kswapd_highest_zoneidx);
	if (curr_idx == MAX_NR_ZONES || curr_idx < highest_zoneidx)
		WRITE_ONCE(pgdat->kswapd_highest_zoneidx, highest_zoneidx);
	if (READ_ONCE(pgdat->kswapd_order) < order)
		WRITE_ONCE(pgdat->kswapd_order, order);
	if (!waitqueue_active(&pgdat->kswapd_wait))
		return;

	bool boosted = false;
	for (int i = highest_zoneidx; i >= 0; i--)
		if (managed_zone(&pgdat->node_zones[i]) && pgdat->node_zones[i].watermark_boost)
			boosted = true;
	bool hopeless = pgdat->kswapd_failures >= MAX_RECLAIM_RETRIES;
	// Only the thread's runs lower a boost, and the thread of a hopeless
	// node is no longer woken: drop the boost here, or the pages it holds
	// back stay out of reach of every request until reclaim makes progress
	// again, while nothing is reclaimable and the OOM killer may find no
	// one to kill.
	if (hopeless && boosted)
		drop_watermark_boosts(pgdat, highest_zoneidx);
	if (hopeless || (pgdat_balanced(pgdat, order, highest_zoneidx) && !boosted)) {
		// Compaction may still help a request that cannot reclaim.
		if (!(gfp_flags & __GFP_DIRECT_RECLAIM))
			wakeup_kcompactd(pgdat, order, highest_zoneidx);
		return;
	}
	trace_mm_vmscan_wakeup_kswapd(pgdat->node_id, zone_idx(zone), order, gfp_flags);
	wake_up_interruptible(&pgdat->kswapd_wait);
}

int kswapd_run(int nid)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	if (pgdat->kswapd)
		return 0;
	pgdat->kswapd = kthread_create_on_node(kswapd, pgdat, nid, "kswapd%d", nid);
	BUG_ON(IS_ERR(pgdat->kswapd));
	wake_up_process(pgdat->kswapd);
	return 0;
}

} // extern "C"

namespace {

int __init kswapd_init(void)
{
	swap_setup();
	kswapd_run(0);
	return 0;
}

} // namespace

device_initcall(kswapd_init);
