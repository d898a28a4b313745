// Migration and compaction benchmarks: one mapped anonymous page moved to
// another frame (unmapped to a migration entry, copied, mapped again), and
// the direct compaction that makes one order-4 block for a movable request
// in a 16 MiB zone whose free half lies in single pages.
#include "bench.h"

#include "../unit/mm/fragmented_zone.h"
#include "../unit/mm/user_mm.h"

#include <ovrin/migrate.h>
#include <ovrin/swap.h>
#include <ovrin/vmstat.h>

namespace {

constexpr unsigned long BASE = 0x10000000;
constexpr unsigned PAGES = 64;

struct page *targets[PAGES];
unsigned next_target;

struct page *take_target(struct page *, unsigned long)
{
	return next_target < PAGES ? targets[next_target++] : nullptr;
}

void give_back(struct page *page, unsigned long)
{
	__free_page(page);
}

} // namespace

OVTEST(bench, migrate_one_mapped_anonymous_page)
{
	mmtest::user_mm um;
	um.add(BASE, BASE + PAGES * PAGE_SIZE, VM_READ | VM_WRITE);
	LIST_HEAD(list);
	for (unsigned i = 0; i < PAGES; i++) {
		ASSERT_EQ(um.fault(BASE + i * PAGE_SIZE, FAULT_WRITE), 0u);
		targets[i] = alloc_page(GFP_HIGHUSER_MOVABLE);
	}
	lru_add_drain();
	for (unsigned i = 0; i < PAGES; i++) {
		struct page *page = um.page_at(BASE + i * PAGE_SIZE);
		ASSERT_EQ(isolate_lru_page(page), 0);
		mod_node_page_state(page_pgdat(page), NR_ISOLATED_ANON, 1);
		list_add_tail(&page->lru, &list);
	}
	next_target = 0;
	ovbench_start();
	int left = migrate_pages(&list, take_target, give_back, 0, MIGRATE_SYNC_LIGHT, MR_COMPACTION);
	ovbench_stop("migrate.mapped_anon_page", PAGES, "page");
	EXPECT_EQ(left, 0);
	EXPECT_EQ(next_target, PAGES);
	lru_add_drain();
}

OVTEST(bench, direct_compaction_for_an_order4_block)
{
	struct page *page;
	{
		mmtest::fragmented_zone fz;
		ovbench_start();
		page = alloc_pages(GFP_HIGHUSER_MOVABLE, 4);
		ovbench_stop("compaction.direct_order4_16mib", 1, "allocation");
		EXPECT_TRUE(page != nullptr);
		if (page)
			__free_pages(page, 4);
	}
}
