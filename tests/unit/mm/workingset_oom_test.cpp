// Refault detection (the distance on the eviction clock against the pages
// a refaulting page competes with, across the clock's 30-bit wrap) and the
// OOM killer's early answers: switched off, memory freed by a notifier, a
// request that may not enter file systems.
#include "ovtest.h"

#include "../../../mm/internal.h"

#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/notifier.h>
#include <ovrin/oom.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>
#include <ovrin/vmstat.h>
#include <ovrin/workingset.h>

namespace {

struct pglist_data *node()
{
	return &contig_page_data;
}

// The node's active file count set for one scope, no swap.
class active_file {
public:
	explicit active_file(unsigned long pages)
	    : delta_(long(pages) - long(node_page_state(node(), NR_ACTIVE_FILE))),
	      swap_(atomic_long_read(&nr_swap_pages))
	{
		mod_node_page_state(node(), NR_ACTIVE_FILE, delta_);
		atomic_long_set(&nr_swap_pages, 0);
	}
	~active_file()
	{
		mod_node_page_state(node(), NR_ACTIVE_FILE, -delta_);
		atomic_long_set(&nr_swap_pages, swap_);
	}

private:
	long delta_, swap_;
};

unsigned long counter(enum node_stat_item item)
{
	return node_page_state(node(), item);
}

struct refault_case {
	const char *row;
	long clock_at_eviction; // the clock before the eviction's advance
	unsigned long aged;	// evictions and activations until the refault
	bool workingset;
	bool activated;
};

const refault_case refault_cases[] = {
	{"refaulted at once", 1000, 0, false, true},
	{"within the active file pages", 1000, 999, false, true},
	{"beyond them", 1000, 1001, false, false},
	{"working set: restored", 1000, 10, true, true},
	// The shadow keeps 30 bits of the eviction time.
	{"eviction time cut at 2^30", (1L << 30) + 5, 500, false, true},
	{"far past a cut eviction time", (1L << 30) + 5, 2000, false, false},
};

unsigned long notifier_frees;
int free_some(struct notifier_block *, unsigned long, void *data)
{
	*static_cast<unsigned long *>(data) += notifier_frees;
	return NOTIFY_OK;
}

} // namespace

OVTEST(workingset, refault_distance_decides_activation)
{
	active_file ws(1000);
	struct lruvec *lruvec = &node()->__lruvec;
	long saved_clock = atomic_long_read(&lruvec->nonresident_age);
	unsigned long saved_cost[2] = {lruvec->anon_cost, lruvec->file_cost};
	for (const auto &c : refault_cases) {
		t->context = c.row;
		struct page *page = alloc_page(GFP_KERNEL);
		ASSERT_TRUE(page != nullptr);
		if (c.workingset)
			SetPageWorkingset(page);
		atomic_long_set(&lruvec->nonresident_age, c.clock_at_eviction);
		void *shadow = workingset_eviction(page, nullptr);
		ClearPageWorkingset(page);
		workingset_age_nonresident(lruvec, c.aged);

		unsigned long refaults = counter(WORKINGSET_REFAULT_FILE);
		unsigned long activations = counter(WORKINGSET_ACTIVATE_FILE);
		unsigned long restores = counter(WORKINGSET_RESTORE_FILE);
		lruvec->anon_cost = lruvec->file_cost = 0;
		workingset_refault(page, shadow);
		EXPECT_EQ(counter(WORKINGSET_REFAULT_FILE), refaults + 1);
		EXPECT_EQ(PageActive(page), c.activated);
		EXPECT_EQ(counter(WORKINGSET_ACTIVATE_FILE), activations + (c.activated ? 1 : 0));
		bool restored = c.activated && c.workingset;
		EXPECT_EQ(counter(WORKINGSET_RESTORE_FILE), restores + (restored ? 1 : 0));
		EXPECT_EQ(PageWorkingset(page), restored);
		EXPECT_EQ(lruvec->file_cost, restored ? 1UL : 0UL);
		page->flags &= ~((1UL << PG_active) | (1UL << PG_workingset));
		__free_pages(page, 0);
	}
	atomic_long_set(&lruvec->nonresident_age, saved_clock);
	lruvec->anon_cost = saved_cost[0];
	lruvec->file_cost = saved_cost[1];
}

OVTEST(oom, early_answers)
{
	struct notifier_block nb = {};
	nb.notifier_call = free_some;
	ASSERT_EQ(register_oom_notifier(&nb), 0);
	struct oom_control oc = {};
	oc.gfp_mask = GFP_KERNEL;

	ASSERT_TRUE(oom_trylock());
	oom_killer_disabled = true;
	notifier_frees = 5;
	EXPECT_FALSE(out_of_memory(&oc));
	oom_killer_disabled = false;

	// What a notifier frees counts as progress: nobody is killed.
	unsigned long kills = vm_event_states.event[OOM_KILL];
	EXPECT_TRUE(out_of_memory(&oc));
	// A request that may not enter file systems has not tried everything.
	notifier_frees = 0;
	oc.gfp_mask = GFP_NOFS;
	EXPECT_TRUE(out_of_memory(&oc));
	EXPECT_EQ(vm_event_states.event[OOM_KILL], kills);
	EXPECT_EQ(oc.chosen, (struct task_struct *)nullptr);
	oom_unlock();

	EXPECT_EQ(unregister_oom_notifier(&nb), 0);
	EXPECT_EQ(unregister_oom_notifier(&nb), -ENOENT);
}
