// The page allocator in instructions: the order-0 fast path (per-CPU list)
// for allocation and freeing, a higher-order block through the buddy
// lists, and a million mixed allocations and frees.  The image builds its
// allocators before the benchmarks run (tests/unit/image/memory.cpp).
#include "bench.h"

#include <asm/cacheflush.h>
#include <ovrin/vm_area.h>

#include "../../mm/internal.h"

#include <asm/memory.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/workqueue.h>

namespace {

constexpr int SLOTS = 256;
struct page *slot_page[SLOTS];
unsigned char slot_order[SLOTS];

// Allocations and frees over 256 slots: mostly single pages, some blocks of
// order 1 to 3, in a fixed pseudo-random order.
void mixed_run(unsigned long ops)
{
	u32 x = 12345;
	for (unsigned long i = 0; i < ops; i++) {
		x = x * 1664525u + 1013904223u;
		int s = (int)(x >> 24);
		if (slot_page[s]) {
			__free_pages(slot_page[s], slot_order[s]);
			slot_page[s] = nullptr;
		} else {
			unsigned int r = (x >> 8) & 15;
			unsigned int order = r < 12 ? 0 : r - 11;
			slot_page[s] = alloc_pages((r & 1) ? GFP_KERNEL : GFP_HIGHUSER_MOVABLE, order);
			slot_order[s] = (unsigned char)order;
		}
	}
	for (int s = 0; s < SLOTS; s++) {
		if (slot_page[s])
			__free_pages(slot_page[s], slot_order[s]);
		slot_page[s] = nullptr;
	}
}

struct page *batch[17];

} // namespace

OVTEST(bench, page_alloc)
{
	struct zone *zone = &contig_page_data.node_zones[ZONE_NORMAL];
	ASSERT_TRUE(zone_managed_pages(zone) > 0);
	bool saved_init = init_on_alloc;
	init_on_alloc = false; // the allocator's own work, not the clearing

	// Fill the per-CPU list to just below its drain mark, so that the
	// timed allocations and frees stay on the list.
	drain_local_pages(nullptr);
	struct per_cpu_pages *pcp = &zone->pageset->pcp;
	int n = pcp->high - 1 < 17 ? pcp->high - 1 : 17;
	ASSERT_TRUE(n >= 2);
	for (int i = 0; i < n; i++)
		batch[i] = alloc_pages(GFP_KERNEL, 0);
	drain_local_pages(nullptr);
	for (int i = 0; i < n; i++)
		__free_pages(batch[i], 0);
	ASSERT_TRUE(pcp->count >= n);

	ovbench_start();
	for (int i = 0; i < n; i++)
		batch[i] = alloc_pages(GFP_KERNEL, 0);
	ovbench_stop("alloc_pages.order0_pcp", (unsigned long)n, "page");
	ovbench_start();
	for (int i = 0; i < n; i++)
		__free_pages(batch[i], 0);
	ovbench_stop("__free_pages.order0_pcp", (unsigned long)n, "page");

	const unsigned long rounds = 10000;
	ovbench_start();
	for (unsigned long i = 0; i < rounds; i++)
		__free_pages(alloc_pages(GFP_KERNEL, 0), 0);
	ovbench_stop("page_alloc.order0_pair", rounds, "pair");

	ovbench_start();
	for (unsigned long i = 0; i < rounds; i++)
		__free_pages(alloc_pages(GFP_KERNEL, 3), 3);
	ovbench_stop("page_alloc.order3_pair", rounds, "pair");

	ovbench_start();
	mixed_run(1000000);
	ovbench_stop("page_alloc.mixed_1M", 1000000, "operation");

	init_on_alloc = true;
	ovbench_start();
	mixed_run(10000);
	ovbench_stop("page_alloc.mixed_cleared", 10000, "operation");
	init_on_alloc = saved_init;
}

OVTEST(bench, user_page_clear_and_copy)
{
	struct page *from = alloc_page(GFP_KERNEL), *to = alloc_page(GFP_KERNEL);
	struct vm_area_struct vma = {};
	constexpr unsigned rounds = 16;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		clear_user_highpage(to, 0x10000000);
	ovbench_stop("clear_user_highpage", rounds, "page");
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		copy_user_highpage(to, from, 0x10000000, &vma);
	ovbench_stop("copy_user_highpage", rounds, "page");
	__free_page(from);
	__free_page(to);
}
