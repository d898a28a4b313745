// Memory compaction, the control: whether a zone is worth compacting,
// the per-zone deferral of runs that failed, direct compaction for the
// page allocator (with the capture of a freed block), the "kcompactd0"
// thread woken for an order and compacting proactively every 500 ms, and
// the vm sysctls.
#include <ovrin/bug.h>
#include <ovrin/compaction.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/err.h>
#include <ovrin/freezer.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kthread.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/swap.h>
#include <ovrin/sysctl.h>
#include <ovrin/trace_compaction.h>
#include <ovrin/vmstat.h>

#include "compaction_internal.h"
#include "internal.h"

extern "C" {
int sysctl_compact_memory;
int sysctl_compaction_proactiveness = 20;
int sysctl_extfrag_threshold = 500;
int sysctl_compact_unevictable_allowed = 1;
}

namespace {

// kcompactd's proactive check period: 500 ms.
constexpr long KCOMPACTD_PERIOD = HZ / 2;
// Room for the pages being migrated.
unsigned long compact_gap(int order)
{
	return 2UL << order;
}

// Bits 0-1 of the allocation flags pick the watermark; 0x80 (CMA) is what
// the order-0 check of free pages passes.
constexpr unsigned int ALLOC_CMA = 0x80;

// Proactive compaction waits this many periods after a run that did not
// lower the score.
unsigned int proactive_defer;

enum compact_result __compaction_suitable(struct zone *zone, int order, unsigned int alloc_flags, int highest_zoneidx,
					  unsigned long wmark_target)
{
	if (order == COMPACT_ALL_ORDERS)
		return COMPACT_CONTINUE;
	unsigned long watermark = wmark_pages(zone, (enum zone_watermarks)(alloc_flags & ALLOCF_WMARK_MASK));
	if (zone_watermark_ok(zone, unsigned(order), watermark, highest_zoneidx, alloc_flags))
		return COMPACT_SUCCESS;
	watermark = order > PAGE_ALLOC_COSTLY_ORDER ? low_wmark_pages(zone) : min_wmark_pages(zone);
	watermark += compact_gap(order);
	if (!__zone_watermark_ok(zone, 0, watermark, highest_zoneidx, ALLOC_CMA, long(wmark_target)))
		return COMPACT_SKIPPED;
	return COMPACT_CONTINUE;
}

enum compact_result compact_zone_order(struct zone *zone, int order, gfp_t gfp_mask, enum compact_priority prio,
				       unsigned int alloc_flags, int highest_zoneidx, struct page **capture)
{
	struct compact_control cc = {};
	cc.order = order;
	cc.search_order = short(order);
	cc.gfp_mask = gfp_mask;
	cc.zone = zone;
	cc.mode = prio == COMPACT_PRIO_ASYNC ? MIGRATE_ASYNC : MIGRATE_SYNC_LIGHT;
	cc.alloc_flags = alloc_flags;
	cc.highest_zoneidx = highest_zoneidx;
	cc.direct_compaction = true;
	cc.whole_zone = prio == MIN_COMPACT_PRIORITY;
	cc.ignore_skip_hint = prio == MIN_COMPACT_PRIORITY;
	cc.ignore_block_suitable = prio == MIN_COMPACT_PRIORITY;
	struct capture_control capc = {&cc, nullptr};

	// Published only for the run; read back after it is withdrawn.
	barrier();
	WRITE_ONCE(current->capture_control, &capc);
	enum compact_result ret = compact_zone(&cc, &capc);
	WRITE_ONCE(current->capture_control, nullptr);
	*capture = READ_ONCE(capc.page);
	return ret;
}

bool kcompactd_work_requested(struct pglist_data *pgdat)
{
	return pgdat->kcompactd_max_order > 0 || kthread_should_stop();
}

bool kcompactd_node_suitable(struct pglist_data *pgdat)
{
	int highest_zoneidx = pgdat->kcompactd_highest_zoneidx;
	for (int zoneid = 0; zoneid <= highest_zoneidx; zoneid++) {
		struct zone *zone = &pgdat->node_zones[zoneid];
		if (!populated_zone(zone))
			continue;
		if (compaction_suitable(zone, pgdat->kcompactd_max_order, 0, zoneid) == COMPACT_CONTINUE)
			return true;
	}
	return false;
}

bool should_proactive_compact_node(struct pglist_data *pgdat)
{
	if (!sysctl_compaction_proactiveness || kswapd_is_running(pgdat))
		return false;
	return fragmentation_score_node(pgdat) > fragmentation_score_wmark(pgdat, false);
}

// Sleeps on the node's queue until woken for an order or timeout passes;
// the jiffies left (0 when the time ran out).
long kcompactd_wait(struct pglist_data *pgdat, long timeout)
{
	while (!kcompactd_work_requested(pgdat) && timeout > 0) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&pgdat->kcompactd_wait, &wait, TASK_INTERRUPTIBLE);
		if (!kcompactd_work_requested(pgdat))
			timeout = schedule_timeout(timeout);
		finish_wait(&pgdat->kcompactd_wait, &wait);
		try_to_freeze();
	}
	return timeout;
}

int kcompactd(void *p)
{
	auto *pgdat = static_cast<struct pglist_data *>(p);
	set_freezable();
	pgdat->kcompactd_max_order = 0;
	pgdat->kcompactd_highest_zoneidx = (enum zone_type)(pgdat->nr_zones - 1);

	while (!kthread_should_stop()) {
		trace_mm_compaction_kcompactd_sleep(pgdat->node_id);
		if (kcompactd_wait(pgdat, KCOMPACTD_PERIOD) && !kthread_should_stop()) {
			unsigned long pflags;
			psi_memstall_enter(&pflags);
			kcompactd_do_work(pgdat);
			psi_memstall_leave(&pflags);
			continue;
		}
		// The period ran out: compact proactively if memory is
		// fragmented enough.
		if (should_proactive_compact_node(pgdat)) {
			if (proactive_defer) {
				proactive_defer--;
				continue;
			}
			unsigned int prev_score = fragmentation_score_node(pgdat);
			proactive_compact_node(pgdat);
			unsigned int score = fragmentation_score_node(pgdat);
			proactive_defer = score < prev_score ? 0 : 1U << COMPACT_MAX_DEFER_SHIFT;
		}
	}
	return 0;
}

int kcompactd_cpu_online(unsigned int)
{
	return 0;
}

void compact_nodes()
{
	lru_add_drain_all();
	compact_node(0);
}

constinit struct ctl_table vm_compaction[] = {
	{.procname = "compact_memory",
	 .data = &sysctl_compact_memory,
	 .maxlen = sizeof(int),
	 .mode = 0200,
	 .proc_handler = sysctl_compaction_handler},
	{.procname = "compaction_proactiveness",
	 .data = &sysctl_compaction_proactiveness,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE_HUNDRED},
	{.procname = "extfrag_threshold",
	 .data = &sysctl_extfrag_threshold,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE_THOUSAND},
	{.procname = "compact_unevictable_allowed",
	 .data = &sysctl_compact_unevictable_allowed,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = SYSCTL_ZERO,
	 .extra2 = SYSCTL_ONE},
	{},
};

int __init kcompactd_init(void)
{
	int ret = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "mm/compaction:online", kcompactd_cpu_online, nullptr);
	if (ret < 0) {
		pr_err("kcompactd: failed to register hotplug callbacks.\n");
		return ret;
	}
	kcompactd_run(0);
	register_sysctl_init("vm", vm_compaction);
	return 0;
}

} // namespace

extern "C" {

bool kswapd_is_running(struct pglist_data *pgdat)
{
	return pgdat->kswapd && pgdat->kswapd->state == TASK_RUNNING;
}

unsigned int fragmentation_score_zone(struct zone *zone)
{
	unsigned long score = zone->present_pages * extfrag_for_order(zone, COMPACTION_HPAGE_ORDER);
	return unsigned(score / (zone->zone_pgdat->node_present_pages + 1));
}

unsigned int fragmentation_score_node(struct pglist_data *pgdat)
{
	unsigned int score = 0;
	for (int zoneid = 0; zoneid < MAX_NR_ZONES; zoneid++) {
		struct zone *zone = &pgdat->node_zones[zoneid];
		if (populated_zone(zone))
			score += fragmentation_score_zone(zone);
	}
	return score;
}

unsigned int fragmentation_score_wmark(struct pglist_data *, bool low)
{
	int wmark_low = 100 - sysctl_compaction_proactiveness;
	if (wmark_low < 5)
		wmark_low = 5;
	if (low)
		return unsigned(wmark_low);
	return unsigned(wmark_low + 10 < 100 ? wmark_low + 10 : 100);
}

enum compact_result compaction_suitable(struct zone *zone, int order, unsigned int alloc_flags, int highest_zoneidx)
{
	enum compact_result ret =
		__compaction_suitable(zone, order, alloc_flags, highest_zoneidx, zone_page_state(zone, NR_FREE_PAGES));
	// At a costly order, a zone whose failure would come from too little
	// free memory rather than its fragmentation is not worth a run.
	if (ret == COMPACT_CONTINUE && order > PAGE_ALLOC_COSTLY_ORDER) {
		int fragindex = fragmentation_index(zone, unsigned(order));
		if (fragindex >= 0 && fragindex <= sysctl_extfrag_threshold)
			ret = COMPACT_NOT_SUITABLE_ZONE;
	}
	trace_mm_compaction_suitable(zone, order, ret);
	if (ret == COMPACT_NOT_SUITABLE_ZONE)
		ret = COMPACT_SKIPPED;
	return ret;
}

bool compaction_zonelist_suitable(struct alloc_context *ac, int order, int alloc_flags)
{
	struct zone *zone;
	struct zoneref *z;
	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->highest_zoneidx, ac->nodemask) {
		// What reclaim could free, as if it did.
		unsigned long available = zone_reclaimable_pages(zone) / unsigned(order);
		available += zone_page_state_snapshot(zone, NR_FREE_PAGES);
		if (__compaction_suitable(zone, order, unsigned(alloc_flags), ac->highest_zoneidx, available) !=
		    COMPACT_SKIPPED)
			return true;
	}
	return false;
}

void defer_compaction(struct zone *zone, int order)
{
	zone->compact_considered = 0;
	zone->compact_defer_shift++;
	if (order < zone->compact_order_failed)
		zone->compact_order_failed = order;
	if (zone->compact_defer_shift > COMPACT_MAX_DEFER_SHIFT)
		zone->compact_defer_shift = COMPACT_MAX_DEFER_SHIFT;
	trace_mm_compaction_defer_compaction(zone, order);
}

bool compaction_deferred(struct zone *zone, int order)
{
	unsigned long defer_limit = 1UL << zone->compact_defer_shift;
	if (order < zone->compact_order_failed)
		return false;
	// Running out of skips: try again.
	if (++zone->compact_considered >= defer_limit) {
		zone->compact_considered = unsigned(defer_limit);
		return false;
	}
	trace_mm_compaction_deferred(zone, order);
	return true;
}

void compaction_defer_reset(struct zone *zone, int order, bool alloc_success)
{
	if (alloc_success) {
		zone->compact_considered = 0;
		zone->compact_defer_shift = 0;
	}
	if (order >= zone->compact_order_failed)
		zone->compact_order_failed = order + 1;
	trace_mm_compaction_defer_reset(zone, order);
}

bool compaction_restarting(struct zone *zone, int order)
{
	if (order < zone->compact_order_failed)
		return false;
	return zone->compact_defer_shift == COMPACT_MAX_DEFER_SHIFT &&
	       zone->compact_considered >= 1UL << zone->compact_defer_shift;
}

bool compaction_capture(struct zone *zone, struct page *page, unsigned int order, int migratetype)
{
	struct task_struct *tsk = current;
	struct capture_control *capc = tsk->capture_control;
	if (likely(!capc) || (tsk->flags & PF_KTHREAD) || capc->page || capc->cc->zone != zone)
		return false;
	if (int(order) != capc->cc->order)
		return false;
	// A movable pageblock keeps its blocks for movable requests.
	if (migratetype == MIGRATE_MOVABLE)
		return false;
	capc->page = page;
	return true;
}

enum compact_result try_to_compact_pages(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
					 const struct alloc_context *ac, enum compact_priority prio,
					 struct page **capture)
{
	// Migration may need I/O: none, no compaction.
	if (!(gfp_mask & __GFP_IO))
		return COMPACT_SKIPPED;
	trace_mm_compaction_try_to_compact_pages(int(order), gfp_mask, prio);

	enum compact_result rc = COMPACT_SKIPPED;
	struct zone *zone;
	struct zoneref *z;
	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->highest_zoneidx, ac->nodemask) {
		if (prio > MIN_COMPACT_PRIORITY && compaction_deferred(zone, int(order))) {
			if (rc < COMPACT_DEFERRED)
				rc = COMPACT_DEFERRED;
			continue;
		}
		enum compact_result status =
			compact_zone_order(zone, int(order), gfp_mask, prio, alloc_flags, ac->highest_zoneidx, capture);
		if (status > rc)
			rc = status;
		if (status == COMPACT_SUCCESS) {
			// The allocation may still fail: the deferral resets only
			// once it succeeds.
			compaction_defer_reset(zone, int(order), false);
			break;
		}
		if (prio != COMPACT_PRIO_ASYNC && (status == COMPACT_COMPLETE || status == COMPACT_PARTIAL_SKIPPED))
			defer_compaction(zone, int(order));
		if ((prio == COMPACT_PRIO_ASYNC && need_resched()) || fatal_signal_pending(current))
			break;
	}
	return rc;
}

void compact_node(int nid)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	for (int zoneid = 0; zoneid < MAX_NR_ZONES; zoneid++) {
		struct zone *zone = &pgdat->node_zones[zoneid];
		if (!populated_zone(zone))
			continue;
		struct compact_control cc = {};
		cc.order = COMPACT_ALL_ORDERS;
		cc.mode = MIGRATE_SYNC;
		cc.ignore_skip_hint = true;
		cc.whole_zone = true;
		cc.gfp_mask = GFP_KERNEL;
		cc.zone = zone;
		compact_zone(&cc, nullptr);
	}
}

void proactive_compact_node(struct pglist_data *pgdat)
{
	for (int zoneid = 0; zoneid < MAX_NR_ZONES; zoneid++) {
		struct zone *zone = &pgdat->node_zones[zoneid];
		if (!populated_zone(zone))
			continue;
		struct compact_control cc = {};
		cc.order = COMPACT_ALL_ORDERS;
		cc.mode = MIGRATE_SYNC_LIGHT;
		cc.ignore_skip_hint = true;
		cc.whole_zone = true;
		cc.gfp_mask = GFP_KERNEL;
		cc.proactive_compaction = true;
		cc.zone = zone;
		compact_zone(&cc, nullptr);
		count_vm_events(KCOMPACTD_MIGRATE_SCANNED, long(cc.total_migrate_scanned));
		count_vm_events(KCOMPACTD_FREE_SCANNED, long(cc.total_free_scanned));
	}
}

void kcompactd_do_work(struct pglist_data *pgdat)
{
	struct compact_control cc = {};
	cc.order = pgdat->kcompactd_max_order;
	cc.search_order = short(pgdat->kcompactd_max_order);
	cc.highest_zoneidx = pgdat->kcompactd_highest_zoneidx;
	cc.mode = MIGRATE_SYNC_LIGHT;
	cc.ignore_skip_hint = false;
	cc.gfp_mask = GFP_KERNEL;
	trace_mm_compaction_kcompactd_wake(pgdat->node_id, cc.order, cc.highest_zoneidx);
	count_vm_event(KCOMPACTD_WAKE);

	for (int zoneid = 0; zoneid <= cc.highest_zoneidx; zoneid++) {
		struct zone *zone = &pgdat->node_zones[zoneid];
		if (!populated_zone(zone))
			continue;
		if (compaction_deferred(zone, cc.order))
			continue;
		if (compaction_suitable(zone, cc.order, 0, zoneid) != COMPACT_CONTINUE)
			continue;
		if (kthread_should_stop())
			return;
		cc.zone = zone;
		enum compact_result status = compact_zone(&cc, nullptr);
		if (status == COMPACT_SUCCESS) {
			compaction_defer_reset(zone, cc.order, false);
		} else if (status == COMPACT_PARTIAL_SKIPPED || status == COMPACT_COMPLETE) {
			// Freed pages may sit on the per-CPU lists: merged now.
			drain_all_pages(zone);
			defer_compaction(zone, cc.order);
		}
		count_vm_events(KCOMPACTD_MIGRATE_SCANNED, long(cc.total_migrate_scanned));
		count_vm_events(KCOMPACTD_FREE_SCANNED, long(cc.total_free_scanned));
	}

	// Requests that came in meanwhile stay for the next round.
	if (pgdat->kcompactd_max_order <= cc.order)
		pgdat->kcompactd_max_order = 0;
	if (pgdat->kcompactd_highest_zoneidx >= cc.highest_zoneidx)
		pgdat->kcompactd_highest_zoneidx = (enum zone_type)(pgdat->nr_zones - 1);
}

void wakeup_kcompactd(struct pglist_data *pgdat, int order, int highest_zoneidx)
{
	if (!order)
		return;
	if (pgdat->kcompactd_max_order < order)
		pgdat->kcompactd_max_order = order;
	if (pgdat->kcompactd_highest_zoneidx > highest_zoneidx)
		pgdat->kcompactd_highest_zoneidx = (enum zone_type)highest_zoneidx;
	if (!waitqueue_active(&pgdat->kcompactd_wait))
		return;
	if (!kcompactd_node_suitable(pgdat))
		return;
	trace_mm_compaction_wakeup_kcompactd(pgdat->node_id, order, highest_zoneidx);
	wake_up_interruptible(&pgdat->kcompactd_wait);
}

int kcompactd_run(int nid)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	if (pgdat->kcompactd)
		return 0;
	pgdat->kcompactd = kthread_run(kcompactd, pgdat, "kcompactd%d", nid);
	if (IS_ERR(pgdat->kcompactd)) {
		pr_err("Failed to start kcompactd on node %d\n", nid);
		int ret = int(PTR_ERR(pgdat->kcompactd));
		pgdat->kcompactd = nullptr;
		return ret;
	}
	return 0;
}

void kcompactd_stop(int nid)
{
	struct task_struct *kcompactd = NODE_DATA(nid)->kcompactd;
	if (kcompactd) {
		kthread_stop(kcompactd);
		NODE_DATA(nid)->kcompactd = nullptr;
	}
}

// Any write compacts every zone; nothing is stored.
int sysctl_compaction_handler(struct ctl_table *, int write, void *, size_t *, loff_t *)
{
	if (write)
		compact_nodes();
	return 0;
}

} // extern "C"

subsys_initcall(kcompactd_init);
