// The allocator's slow path: what a request does once no zone passes its low
// watermark.  It wakes background reclaim, retries with the privileges its
// flags and context allow, compacts, reclaims directly, decides with counted
// limits whether another round can help, calls the OOM killer, and finally
// loops (for requests that must not fail) or reports the failure.
#include "internal.h"

#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/jiffies.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/trace_oom.h>
#include <ovrin/stdarg.h>

namespace {

constexpr int MAX_RECLAIM_RETRIES = 16;
constexpr int MAX_COMPACT_RETRIES = 16;

// The failure report's rate limit: one report per 10 seconds.
struct ratelimit_state {
	unsigned long interval;
	int burst;
	int printed;
	unsigned long begin;
};
ratelimit_state nopage_rs = {10 * HZ, 1, 0, 0};

bool nopage_ratelimit_ok()
{
	ratelimit_state *rs = &nopage_rs;
	if (!rs->begin || time_after_eq(jiffies, rs->begin + rs->interval)) {
		rs->begin = jiffies ? jiffies : 1;
		rs->printed = 0;
	}
	if (rs->printed >= rs->burst)
		return false;
	rs->printed++;
	return true;
}

unsigned int __gfp_pfmemalloc_flags(gfp_t gfp_mask)
{
	if (unlikely(gfp_mask & __GFP_NOMEMALLOC))
		return 0;
	if (gfp_mask & __GFP_MEMALLOC)
		return ALLOCF_NO_WATERMARKS;
	if (in_serving_softirq() && (current_task_flags() & PF_MEMALLOC))
		return ALLOCF_NO_WATERMARKS;
	if (!in_interrupt()) {
		if (current_task_flags() & PF_MEMALLOC)
			return ALLOCF_NO_WATERMARKS;
		if (current_is_oom_victim())
			return ALLOCF_OOM;
	}
	return 0;
}

unsigned int gfp_to_alloc_flags(gfp_t gfp_mask)
{
	unsigned int alloc_flags = ALLOCF_WMARK_MIN | ALLOCF_CPUSET;
	alloc_flags |= gfp_mask & (__GFP_HIGH | __GFP_KSWAPD_RECLAIM);

	if (gfp_mask & __GFP_ATOMIC) {
		// Atomic callers may dig into the reserves unless told never to.
		if (!(gfp_mask & __GFP_NOMEMALLOC))
			alloc_flags |= ALLOCF_HARDER;
		alloc_flags &= ~ALLOCF_CPUSET;
	} else if (unlikely(current_is_rt()) && !in_interrupt()) {
		alloc_flags |= ALLOCF_HARDER;
	}
	return alloc_flags;
}

void wake_all_kswapds(unsigned int order, gfp_t gfp_mask, const struct alloc_context *ac)
{
	struct zoneref *z;
	struct zone *zone;
	struct pglist_data *last_pgdat = nullptr;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->highest_zoneidx, ac->nodemask) {
		if (last_pgdat != zone->zone_pgdat)
			wakeup_kswapd(zone, gfp_mask, (int)order, ac->highest_zoneidx);
		last_pgdat = zone->zone_pgdat;
	}
}

struct page *__alloc_pages_direct_compact(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
					  const struct alloc_context *ac, enum compact_priority prio,
					  enum compact_result *compact_result)
{
	struct page *page = nullptr;
	unsigned long pflags;
	unsigned int noreclaim_flag;

	if (!order)
		return nullptr;

	psi_memstall_enter(&pflags);
	noreclaim_flag = current_task_flags();
	set_current_task_flags(noreclaim_flag | PF_MEMALLOC);
	*compact_result = try_to_compact_pages(gfp_mask, order, alloc_flags, ac, prio, &page);
	set_current_task_flags((current_task_flags() & ~PF_MEMALLOC) | (noreclaim_flag & PF_MEMALLOC));
	psi_memstall_leave(&pflags);

	count_vm_event(COMPACTSTALL);
	if (page)
		prep_new_page(page, order, gfp_mask, alloc_flags);
	if (!page)
		page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page) {
		struct zone *zone = page_zone(page);
		zone->compact_blockskip_flush = false;
		compaction_defer_reset(zone, (int)order, true);
		count_vm_event(COMPACTSUCCESS);
		return page;
	}
	count_vm_event(COMPACTFAIL);
	_cond_resched();
	return nullptr;
}

struct page *__alloc_pages_direct_reclaim(gfp_t gfp_mask, unsigned int order, unsigned int alloc_flags,
					  const struct alloc_context *ac, unsigned long *did_some_progress)
{
	struct page *page = nullptr;
	bool drained = false;
	unsigned long pflags;

	_cond_resched();
	psi_memstall_enter(&pflags);
	unsigned int saved = current_task_flags();
	set_current_task_flags(saved | PF_MEMALLOC);
	*did_some_progress = try_to_free_pages(ac->zonelist, (int)order, gfp_mask, ac->nodemask);
	set_current_task_flags((current_task_flags() & ~PF_MEMALLOC) | (saved & PF_MEMALLOC));
	psi_memstall_leave(&pflags);
	_cond_resched();

	if (unlikely(!*did_some_progress))
		return nullptr;
retry:
	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	// Pages may sit in the high-atomic reserve or on the per-CPU lists.
	if (!page && !drained) {
		unreserve_highatomic_pageblock(ac, false);
		drain_all_pages(nullptr);
		drained = true;
		goto retry;
	}
	return page;
}

struct page *__alloc_pages_may_oom(gfp_t gfp_mask, unsigned int order, const struct alloc_context *ac,
				   unsigned long *did_some_progress)
{
	struct oom_control oc = {ac->zonelist, ac->nodemask, gfp_mask, (int)order};
	struct page *page;

	*did_some_progress = 0;
	// Someone else is killing: give them a tick and count it as progress.
	if (!oom_trylock()) {
		*did_some_progress = 1;
		schedule_timeout_uninterruptible(1);
		return nullptr;
	}

	// Memory a parallel kill freed is caught here, at the high watermark.
	page = get_page_from_freelist((gfp_mask | __GFP_HARDWALL) & ~__GFP_DIRECT_RECLAIM, order,
				      ALLOCF_WMARK_HIGH | ALLOCF_CPUSET, ac);
	if (page)
		goto out;
	if (order > PAGE_ALLOC_COSTLY_ORDER)
		goto out;
	if (current_task_flags() & PF_DUMPCORE)
		goto out;
	if (gfp_mask & (__GFP_RETRY_MAYFAIL | __GFP_THISNODE))
		goto out;

	if (out_of_memory(&oc) || WARN_ON_ONCE(gfp_mask & __GFP_NOFAIL)) {
		*did_some_progress = 1;
		if (gfp_mask & __GFP_NOFAIL) {
			page = get_page_from_freelist(gfp_mask, order, ALLOCF_NO_WATERMARKS | ALLOCF_CPUSET, ac);
			if (!page)
				page = get_page_from_freelist(gfp_mask, order, ALLOCF_NO_WATERMARKS, ac);
		}
	}
out:
	oom_unlock();
	return page;
}

// should_compact_retry's decision, with the bound it held the retries to.
bool compact_retry_decision(const struct alloc_context *ac, int order, unsigned int alloc_flags,
			    enum compact_result compact_result, enum compact_priority *compact_priority,
			    int *compaction_retries, int &max_retries)
{
	int min_priority;

	if (compact_result == COMPACT_SUCCESS)
		(*compaction_retries)++;

	switch (compact_result) {
	case COMPACT_COMPLETE:
	case COMPACT_DEFERRED:
	case COMPACT_PARTIAL_SKIPPED:
	case COMPACT_CONTENDED:
		goto check_priority;
	case COMPACT_SKIPPED:
		return compaction_zonelist_suitable(const_cast<struct alloc_context *>(ac), order, (int)alloc_flags);
	default:
		break;
	}
	if (order > PAGE_ALLOC_COSTLY_ORDER)
		max_retries /= 4;
	if (*compaction_retries <= max_retries)
		return true;

check_priority:
	min_priority = order > PAGE_ALLOC_COSTLY_ORDER ? MIN_COMPACT_COSTLY_PRIORITY : MIN_COMPACT_PRIORITY;
	if (*compact_priority > min_priority) {
		*compact_priority = (enum compact_priority)(*compact_priority - 1);
		*compaction_retries = 0;
		return true;
	}
	return false;
}

bool should_compact_retry(const struct alloc_context *ac, int order, unsigned int alloc_flags,
			  enum compact_result compact_result, enum compact_priority *compact_priority,
			  int *compaction_retries)
{
	if (!order)
		return false;
	enum compact_priority priority = *compact_priority;
	int retries = *compaction_retries;
	int max_retries = MAX_COMPACT_RETRIES;
	bool ret = compact_retry_decision(ac, order, alloc_flags, compact_result, compact_priority, compaction_retries,
					  max_retries);
	trace_event_unpatched(compact_retry, order, priority, compact_result, retries, max_retries, ret);
	return ret;
}

enum retry_verdict { NO_RETRY, RETRY, RETRY_NOW };

// Whether reclaim can still help: some zone would pass its minimum
// watermark if everything reclaimable there were freed.
retry_verdict should_reclaim_retry(gfp_t gfp_mask, unsigned int order, const struct alloc_context *ac, int alloc_flags,
				   bool did_some_progress, int *no_progress_loops)
{
	struct zone *zone;
	struct zoneref *z;
	bool ret = false;

	if (did_some_progress && order <= PAGE_ALLOC_COSTLY_ORDER)
		*no_progress_loops = 0;
	else
		(*no_progress_loops)++;

	if (*no_progress_loops > MAX_RECLAIM_RETRIES)
		return unreserve_highatomic_pageblock(ac, true) ? RETRY : NO_RETRY;

	for_each_zone_zonelist_nodemask(zone, z, ac->zonelist, ac->highest_zoneidx, ac->nodemask) {
		unsigned long min_wmark = min_wmark_pages(zone);
		unsigned long reclaimable = zone_reclaimable_pages(zone);
		unsigned long available = reclaimable + zone_page_state_snapshot(zone, NR_FREE_PAGES);
		bool wmark = __zone_watermark_ok(zone, order, min_wmark, ac->highest_zoneidx, (unsigned)alloc_flags,
						 (long)available);
		trace_event_unpatched(reclaim_retry_zone, z, int(order), reclaimable, available, min_wmark,
				      *no_progress_loops, wmark);
		if (wmark) {
			if (!did_some_progress) {
				unsigned long write_pending = zone_page_state_snapshot(zone, NR_ZONE_WRITE_PENDING);
				// Reclaim is stuck behind writeback: wait for it.
				if (2 * write_pending > reclaimable) {
					congestion_wait(BLK_RW_ASYNC, HZ / 10);
					return RETRY_NOW;
				}
			}
			ret = true;
			break;
		}
	}

	// Let others run before another round.
	if (current_task_flags() & PF_WQ_WORKER)
		schedule_timeout_uninterruptible(1);
	else
		_cond_resched();
	return ret ? RETRY : NO_RETRY;
}

} // namespace

extern "C" {

bool gfp_pfmemalloc_allowed(gfp_t gfp_mask)
{
	return !!__gfp_pfmemalloc_flags(gfp_mask);
}

struct page *__alloc_pages_slowpath(gfp_t gfp_mask, unsigned int order, struct alloc_context *ac)
{
	bool can_direct_reclaim = gfp_mask & __GFP_DIRECT_RECLAIM;
	bool can_compact = gfp_mask & __GFP_IO;
	const bool costly_order = order > PAGE_ALLOC_COSTLY_ORDER;
	struct page *page = nullptr;
	unsigned int alloc_flags;
	unsigned long did_some_progress = 0;
	enum compact_priority compact_priority;
	enum compact_result compact_result = COMPACT_SKIPPED;
	int compaction_retries;
	int no_progress_loops;
	unsigned int reserve_flags;

	// Sleeping callers are not atomic ones.
	if (WARN_ON_ONCE((gfp_mask & (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)) == (__GFP_ATOMIC | __GFP_DIRECT_RECLAIM)))
		gfp_mask &= ~__GFP_ATOMIC;

	compaction_retries = 0;
	no_progress_loops = 0;
	compact_priority = DEF_COMPACT_PRIORITY;

	alloc_flags = gfp_to_alloc_flags(gfp_mask);
	ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	if (!ac->preferred_zoneref->zone)
		goto nopage;

	if (alloc_flags & ALLOCF_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);

	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		goto got_pg;

	if (can_direct_reclaim && can_compact && (costly_order || (order > 0 && ac->migratetype != MIGRATE_MOVABLE)) &&
	    !gfp_pfmemalloc_allowed(gfp_mask)) {
		page = __alloc_pages_direct_compact(gfp_mask, order, alloc_flags, ac, INIT_COMPACT_PRIORITY,
						    &compact_result);
		if (page)
			goto got_pg;
		if (costly_order && (gfp_mask & __GFP_NORETRY)) {
			if (compact_result == COMPACT_SKIPPED || compact_result == COMPACT_DEFERRED)
				goto nopage;
			compact_priority = INIT_COMPACT_PRIORITY;
		}
	}

retry:
	if (alloc_flags & ALLOCF_KSWAPD)
		wake_all_kswapds(order, gfp_mask, ac);

	reserve_flags = __gfp_pfmemalloc_flags(gfp_mask);
	if (reserve_flags)
		alloc_flags = reserve_flags;

	if (!(alloc_flags & ALLOCF_CPUSET) || reserve_flags) {
		ac->nodemask = nullptr;
		ac->preferred_zoneref = first_zones_zonelist(ac->zonelist, ac->highest_zoneidx, ac->nodemask);
	}

	page = get_page_from_freelist(gfp_mask, order, (int)alloc_flags, ac);
	if (page)
		goto got_pg;

	if (!can_direct_reclaim)
		goto nopage;
	// A task that is itself reclaiming must not recurse into reclaim.
	if (current_task_flags() & PF_MEMALLOC)
		goto nopage;

	page = __alloc_pages_direct_reclaim(gfp_mask, order, alloc_flags, ac, &did_some_progress);
	if (page)
		goto got_pg;

	page = __alloc_pages_direct_compact(gfp_mask, order, alloc_flags, ac, compact_priority, &compact_result);
	if (page)
		goto got_pg;

	if (gfp_mask & __GFP_NORETRY)
		goto nopage;
	if (costly_order && (!can_compact || !(gfp_mask & __GFP_RETRY_MAYFAIL)))
		goto nopage;

	switch (should_reclaim_retry(gfp_mask, order, ac, (int)alloc_flags, did_some_progress > 0,
				     &no_progress_loops)) {
	case RETRY_NOW:
	case RETRY:
		goto retry;
	case NO_RETRY:
		break;
	}

	if (did_some_progress > 0 && can_compact &&
	    should_compact_retry(ac, (int)order, alloc_flags, compact_result, &compact_priority, &compaction_retries))
		goto retry;

	page = __alloc_pages_may_oom(gfp_mask, order, ac, &did_some_progress);
	if (page)
		goto got_pg;

	// An OOM victim that may use the reserves has had its chance.
	if (current_is_oom_victim() && ((alloc_flags & ALLOCF_OOM) || (gfp_mask & __GFP_NOMEMALLOC)))
		goto nopage;

	if (did_some_progress) {
		no_progress_loops = 0;
		goto retry;
	}

nopage:
	if (gfp_mask & __GFP_NOFAIL) {
		// Without sleeping there is nothing left that could free memory.
		if (WARN_ON_ONCE(!can_direct_reclaim))
			goto fail;
		WARN_ON_ONCE(current_task_flags() & PF_MEMALLOC);
		WARN_ON_ONCE(order > PAGE_ALLOC_COSTLY_ORDER);

		page = get_page_from_freelist(gfp_mask, order, ALLOCF_HARDER | ALLOCF_CPUSET, ac);
		if (!page)
			page = get_page_from_freelist(gfp_mask, order, ALLOCF_HARDER, ac);
		if (page)
			goto got_pg;
		_cond_resched();
		goto retry;
	}
fail:
	warn_alloc(gfp_mask, ac->nodemask, "page allocation failure: order:%u", order);
got_pg:
	return page;
}

void warn_alloc(gfp_t gfp_mask, nodemask_t *nodemask, const char *fmt, ...)
{
	if ((gfp_mask & __GFP_NOWARN) || !nopage_ratelimit_ok())
		return;
	// There is no DMA zone whose state could explain the failure.
	if (gfp_mask & GFP_DMA)
		return;

	struct va_format vaf;
	va_list args;
	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	nodemask_t all = {{1}};
	printk(KERN_WARNING "%s: %pV, mode:%#x(%pGg), nodemask=%*pbl", current_comm(), &vaf, gfp_mask, &gfp_mask,
	       nodemask ? 1 : 0, nodemask ? nodemask->bits : all.bits);
	va_end(args);
	printk(KERN_CONT "\n");
	dump_stack();

	unsigned int filter = 1; // show only the nodes the request could use
	if (!(gfp_mask & __GFP_NOMEMALLOC) &&
	    (current_is_oom_victim() || (current_task_flags() & (PF_MEMALLOC | PF_EXITING))))
		filter = 0;
	if (in_interrupt() || !(gfp_mask & __GFP_DIRECT_RECLAIM))
		filter = 0;
	show_free_areas(filter, nodemask);
}

} // extern "C"
