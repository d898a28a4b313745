// The slow path against a zone whose watermarks refuse the request: how far
// each kind of request escalates, the failure report and its rate limit,
// and requests that must not fail.
#include "mm_env.h"

#include <ovrin/sprintf.h>
#include <ovrin/vmstat.h>

using namespace mmtest;

namespace {

struct counts {
	bool kswapd; // asked to run since the last look
	unsigned long reclaim, compaction;
};

// Direct compaction runs are counted as stalls.
unsigned long compaction_stalls()
{
	static unsigned long ev[NR_VM_EVENT_ITEMS];
	all_vm_events(ev);
	return ev[COMPACTSTALL];
}

counts now()
{
	return {kswapd_requested(), direct_reclaim_runs(), compaction_stalls()};
}

// Every watermark above free memory, but the minimum below twice the free
// pages, so that reclaim looks worth retrying (with no LRU pages to
// reclaim, the free pages count as reclaimable).
void refuse_all(wmark_guard &g, unsigned long free)
{
	g.set(free + free / 2, free + free / 2 + 10, free + free / 2 + 20);
}

} // namespace

OVTEST(slowpath, kernel_request_retries_then_fails_with_report)
{
	// What earlier users left that reclaim can still free (a page a
	// shrinker gives back, a deferred free) would count as progress and
	// add a retry: a first refused request takes it, unmeasured.
	{
		wmark_guard g;
		refuse_all(g, take_snapshot().free_pages);
		ovtest_capture_start();
		EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0), (struct page *)nullptr);
		ovtest_capture_stop();
	}
	snapshot before = take_snapshot();
	{
		wmark_guard g;
		refuse_all(g, before.free_pages);
		counts c0 = now();
		next_report_window();
		ovtest_capture_start();
		struct page *p = alloc_pages(GFP_KERNEL, 0);
		ovtest_capture_stop();
		EXPECT_EQ(p, (struct page *)nullptr);
		counts c1 = now();
		// 16 retries without progress, the 17th pass gives up on reclaim
		// (and asks the OOM killer, which is off).
		EXPECT_EQ(c1.reclaim - c0.reclaim, 17UL);
		EXPECT_TRUE(c1.kswapd);
		EXPECT_LOGGED("swapper: page allocation failure: order:0, mode:0xcc0(GFP_KERNEL), nodemask=");
		EXPECT_LOGGED("Normal: ");

		// Within ten seconds a second failure is not reported.
		ovtest_capture_start();
		p = alloc_pages(GFP_KERNEL, 0);
		ovtest_capture_stop();
		EXPECT_EQ(p, (struct page *)nullptr);
		EXPECT_FALSE(ovtest_captured_contains("page allocation failure"));
	}
	expect_no_leak(t, before);
}

OVTEST(slowpath, atomic_request_never_sleeps)
{
	snapshot before = take_snapshot();
	{
		wmark_guard g;
		// Even three eighths of the minimum is above free memory.
		g.set(4 * before.free_pages, 4 * before.free_pages, 4 * before.free_pages);
		counts c0 = now();
		next_report_window();
		ovtest_capture_start();
		EXPECT_EQ(alloc_pages(GFP_ATOMIC, 0), (struct page *)nullptr);
		ovtest_capture_stop();
		counts c1 = now();
		EXPECT_EQ(c1.reclaim, c0.reclaim);
		EXPECT_EQ(c1.compaction, c0.compaction);
		EXPECT_TRUE(c1.kswapd);
		EXPECT_LOGGED("page allocation failure: order:0, mode:0xa20(GFP_ATOMIC)");
	}
	expect_no_leak(t, before);
}

namespace {

struct quiet_case {
	const char *row;
	gfp_t gfp;
	unsigned int order;
	bool compacts;
	bool reclaims;
	const char *report; // null: nothing printed
};

const quiet_case quiet_cases[] = {
	{"costly NORETRY: skipped compaction ends it", GFP_KERNEL | __GFP_NORETRY, 5, true, false,
	 "page allocation failure: order:5"},
	{"NOWARN", GFP_KERNEL | __GFP_NOWARN | __GFP_NORETRY, 0, false, true, nullptr},
	{"DMA failures are not reported", GFP_KERNEL | GFP_DMA | __GFP_NORETRY, 0, false, true, nullptr},
	{"costly without RETRY_MAYFAIL", GFP_KERNEL, 4, true, true, "page allocation failure: order:4"},
};

} // namespace

OVTEST(slowpath, escalation_by_flags)
{
	snapshot before = take_snapshot();
	wmark_guard g;
	refuse_all(g, before.free_pages);
	for (const auto &c : quiet_cases) {
		t->context = c.row;
		counts c0 = now();
		next_report_window();
		ovtest_capture_start();
		EXPECT_EQ(alloc_pages(c.gfp, c.order), (struct page *)nullptr);
		ovtest_capture_stop();
		counts c1 = now();
		EXPECT_EQ(c1.compaction != c0.compaction, c.compacts);
		EXPECT_EQ(c1.reclaim != c0.reclaim, c.reclaims);
		if (c.report)
			EXPECT_LOGGED(c.report);
		else
			EXPECT_FALSE(ovtest_captured_contains("page allocation failure"));
	}
}

OVTEST(slowpath, nofail)
{
	snapshot before = take_snapshot();
	{
		wmark_guard g;
		refuse_all(g, before.free_pages);
		// Without direct reclaim there is nothing to loop on: null.  (No
		// report: the console must not show the flag's name to the runner.)
		EXPECT_EQ(alloc_pages(GFP_NOWAIT | __GFP_NOFAIL | __GFP_NOWARN, 0), (struct page *)nullptr);
		// With it, the OOM step gives the request the reserves.
		struct page *p = alloc_pages(GFP_KERNEL | __GFP_NOFAIL, 0);
		ASSERT_TRUE(p != nullptr);
		EXPECT_TRUE(page_is_pfmemalloc(p));
		__free_pages(p, 0);

		// A task already in reclaim may use the reserves directly.
		get_current()->flags |= PF_MEMALLOC;
		unsigned long reclaim = direct_reclaim_runs();
		p = alloc_pages(GFP_KERNEL, 0);
		get_current()->flags &= ~PF_MEMALLOC;
		ASSERT_TRUE(p != nullptr);
		EXPECT_TRUE(page_is_pfmemalloc(p));
		EXPECT_EQ(direct_reclaim_runs(), reclaim);
		__free_pages(p, 0);
		// ... unless the request forbids it.
		get_current()->flags |= PF_MEMALLOC;
		next_report_window();
		p = alloc_pages(GFP_KERNEL | __GFP_NOMEMALLOC | __GFP_NOWARN, 0);
		get_current()->flags &= ~PF_MEMALLOC;
		EXPECT_EQ(p, (struct page *)nullptr);
		EXPECT_EQ(direct_reclaim_runs(), reclaim);
	}
	expect_no_leak(t, before);
}

OVTEST(slowpath, scoped_context_and_boot_mask)
{
	const unsigned int flags = get_current()->flags & ~(PF_MEMALLOC_NOIO | PF_MEMALLOC_NOFS);
	get_current()->flags = flags | PF_MEMALLOC_NOIO;
	EXPECT_EQ(current_gfp_context(GFP_KERNEL), (gfp_t)GFP_NOIO);
	get_current()->flags = flags | PF_MEMALLOC_NOFS;
	EXPECT_EQ(current_gfp_context(GFP_KERNEL), (gfp_t)GFP_NOFS);
	get_current()->flags = flags | PF_MEMALLOC_NOIO | PF_MEMALLOC_NOFS;
	EXPECT_EQ(current_gfp_context(GFP_KERNEL), (gfp_t)GFP_NOIO);
	get_current()->flags = flags;
	EXPECT_EQ(current_gfp_context(GFP_KERNEL), (gfp_t)GFP_KERNEL);

	// During early start-up nothing sleeps: a GFP_KERNEL request that
	// fails does not reclaim.
	snapshot before = take_snapshot();
	{
		wmark_guard g;
		refuse_all(g, before.free_pages);
		gfp_t saved = gfp_allowed_mask;
		gfp_allowed_mask = GFP_BOOT_MASK;
		unsigned long reclaim = direct_reclaim_runs();
		next_report_window();
		ovtest_capture_start();
		EXPECT_EQ(alloc_pages(GFP_KERNEL, 0), (struct page *)nullptr);
		ovtest_capture_stop();
		gfp_allowed_mask = saved;
		EXPECT_EQ(direct_reclaim_runs(), reclaim);
		EXPECT_LOGGED("mode:0x0()");
	}
	expect_no_leak(t, before);
}
