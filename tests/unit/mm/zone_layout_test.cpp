// Zone layouts decided at set-up: the Movable zone from "movablecore=" and
// "kernelcore=", the boot report of the zone ranges, the mminit checks,
// the large-hash sizing, and frees left pending while a scratch node
// stands.  Each layout is built on a scratch node.  Last, the memory
// tests' counts of free pages, which objects freed before them do not
// move.
#include "mm_env.h"
#include "slab_fixture.h"
#include "../kernel/deferred.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/file.h>
#include <ovrin/printk.h>
#include <uapi/ovrin/fcntl.h>

using namespace mmtest;

OVTEST(zone_layout, movablecore_percentage)
{
	scratch_node node;
	boot_option("movablecore", "25%");
	ovtest_capture_start();
	node.init();
	ovtest_capture_stop();
	// 4096 pages: 1024 movable, the kernel core 3072 (a pageblock multiple).
	struct zone *normal = &contig_page_data.node_zones[ZONE_NORMAL];
	struct zone *movable = &contig_page_data.node_zones[ZONE_MOVABLE];
	unsigned long base = PFN_DOWN(NODE_BASE);
	EXPECT_EQ(normal->zone_start_pfn, base);
	EXPECT_EQ(normal->spanned_pages, 3072UL);
	EXPECT_EQ(movable->zone_start_pfn, base + 3072);
	EXPECT_EQ(movable->spanned_pages, 1024UL);
	EXPECT_EQ(contig_page_data.nr_zones, 3);
	EXPECT_EQ(page_zonenum(pfn_to_page(base + 3071)), ZONE_NORMAL);
	EXPECT_EQ(page_zonenum(pfn_to_page(base + 3072)), ZONE_MOVABLE);
	EXPECT_LOGGED("Zone ranges:");
	EXPECT_LOGGED("  Normal   [mem 0x0000000006000000-0x0000000006ffffff]");
	EXPECT_LOGGED("  HighMem  empty");
	EXPECT_LOGGED("Movable zone start for each node");
	EXPECT_LOGGED("  Node 0: 0x0000000006c00000");
	EXPECT_LOGGED("  node   0: [mem 0x0000000006000000-0x0000000006ffffff]");
	EXPECT_LOGGED("Initmem setup node 0 [mem 0x0000000006000000-0x0000000006ffffff]");

	// The zonelist runs from the highest populated zone down.
	ovtest_capture_start();
	build_all_zonelists(nullptr);
	ovtest_capture_stop();
	struct zoneref *z = contig_page_data.node_zonelists[0]._zonerefs;
	EXPECT_EQ(z[0].zone, movable);
	EXPECT_EQ(z[1].zone, normal);
	EXPECT_EQ(z[2].zone, (struct zone *)nullptr);
	// Fewer than four pageblocks' worth of pages: no grouping by mobility.
	EXPECT_LOGGED("Built 1 zonelists, mobility grouping off.  Total pages: 4072");
	// A GFP_KERNEL request cannot see the Movable zone.
	EXPECT_EQ(first_zones_zonelist(contig_page_data.node_zonelists, gfp_zone(GFP_KERNEL), nullptr)->zone, normal);
}

OVTEST(zone_layout, kernelcore_larger_than_ram)
{
	scratch_node node;
	boot_option("kernelcore", "64M");
	node.init();
	EXPECT_EQ(contig_page_data.node_zones[ZONE_MOVABLE].spanned_pages, 0UL);
	EXPECT_EQ(contig_page_data.node_zones[ZONE_NORMAL].spanned_pages, 4096UL);
	EXPECT_EQ(contig_page_data.nr_zones, 1);
}

OVTEST(zone_layout, mminit_checks_and_grouping)
{
	scratch_node node;
	boot_option("mminit_loglevel", "4");
	// The checks print at the debug level, which the console passes only
	// above its default level.
	const int saved_level = console_loglevel;
	console_loglevel = LOGLEVEL_DEBUG + 1;
	ovtest_capture_start();
	node.init();
	ovtest_capture_stop();
	EXPECT_LOGGED("mminit::pageflags_layout_widths Section 0 Node 0 Zone 2 Lastcpupid 0 Kasantag 0 Flags 22");
	EXPECT_LOGGED("mminit::pageflags_layout_pgshifts Section 0 Node 0 Zone 30 Lastcpupid 0 Kasantag 0");
	EXPECT_LOGGED("mminit::pageflags_layout_usage location: 32 -> 30 layout 30 -> 22 unused 22 -> 0 page-flags");
	ovtest_capture_start();
	build_all_zonelists(nullptr);
	mminit_verify_zonelist();
	ovtest_capture_stop();
	console_loglevel = saved_level;
	EXPECT_LOGGED("mminit::zonelist general 0:Normal = 0:Normal \n");
	// 4096 pages, minus the memory map, are too few to group by mobility.
	EXPECT_LOGGED("Built 1 zonelists, mobility grouping off.");
	EXPECT_EQ(page_group_by_mobility_disabled, 1);
}

OVTEST(zone_layout, large_hash_sizing)
{
	snapshot before = take_snapshot();
	unsigned long saved_kernel = nr_kernel_pages, saved_all = nr_all_pages;
	nr_kernel_pages = 65536;
	nr_all_pages = 65536;
	unsigned int shift = 0, mask = 0;
	ovtest_capture_start();
	void *table = alloc_large_system_hash("Test", 4, 0, 14, HASHF_ZERO, &shift, &mask, 0, 0);
	ovtest_capture_stop();
	nr_kernel_pages = saved_kernel;
	nr_all_pages = saved_all;
	ASSERT_TRUE(table != nullptr);
	EXPECT_EQ(shift, 14U);
	EXPECT_EQ(mask, 16383U);
	EXPECT_LOGGED("Test hash table entries: 16384 (order: 4, 65536 bytes, linear)");
	free_pages_exact(table, 65536);
	expect_no_leak(t, before);
}

// The zone walk: a request is served by the first zone of its zonelist
// that passes the watermark, and counted for the zone that served it.
OVTEST(zone_layout, walk_falls_back_to_the_next_zone)
{
	scratch_node node;
	boot_option("movablecore", "25%");
	ovtest_capture_start();
	node.init();
	node.release();
	ovtest_capture_stop();
	struct zone *normal = &contig_page_data.node_zones[ZONE_NORMAL];
	struct zone *movable = &contig_page_data.node_zones[ZONE_MOVABLE];
	ASSERT_TRUE(zone_managed_pages(movable) > 0);
	unsigned long saved[NR_WMARK];
	memcpy(saved, movable->_watermark, sizeof saved);

	for (unsigned int order = 0; order <= 1; order++) {
		t->context = order ? "order 1" : "order 0";
		unsigned long on_normal = vm_event_states.event[PGALLOC_NORMAL];
		unsigned long on_movable = vm_event_states.event[PGALLOC_MOVABLE];
		struct page *first = alloc_pages(GFP_HIGHUSER_MOVABLE, order);
		ASSERT_TRUE(first != nullptr);
		EXPECT_EQ(page_zone(first), movable);
		// Taken from Normal, the Movable zone is in the linear map.
		EXPECT_FALSE(PageHighMem(first));
		EXPECT_EQ(page_address(first), lowmem_page_address(first));
		EXPECT_EQ(vm_event_states.event[PGALLOC_MOVABLE] - on_movable, 1UL << order);

		// The Movable zone below its watermark: the next zone serves.
		for (auto &w : movable->_watermark)
			w = zone_managed_pages(movable) + 1;
		struct page *next = alloc_pages(GFP_HIGHUSER_MOVABLE, order);
		memcpy(movable->_watermark, saved, sizeof saved);
		ASSERT_TRUE(next != nullptr);
		EXPECT_EQ(page_zone(next), normal);
		EXPECT_EQ(vm_event_states.event[PGALLOC_NORMAL] - on_normal, 1UL << order);
		__free_pages(first, order);
		__free_pages(next, order);
	}
}

// A file whose last reference an earlier case let go is released by a work
// item later, and its memory an RCU grace period after that.  Those frees
// belong to the shared allocator: they must not land in a scratch node's
// page map, whichever of them runs while the node stands.
OVTEST(zone_layout, frees_left_pending_reach_the_shared_allocator)
{
	env();
	struct page *const shared_map = mem_map;
	const unsigned long shared_pages = max_mapnr;
	struct file *f = alloc_empty_file(O_RDONLY, current_cred());
	ASSERT_TRUE(!IS_ERR(f));
	const long outstanding = stub_slab_outstanding();
	fput(f);
	{
		scratch_node node;
		node.init();
		node.release();
		flush_delayed_fput();
		rcu_test::grace_period();
	}
	rcu_test::grace_period();
	// Every partial slab is a page of the shared map, and the file and its
	// security blob are free.
	struct kmem_cache *s;
	bool in_map = true;
	list_for_each_entry(s, &slab_caches, list) {
		struct page *page;
		list_for_each_entry(page, &s->node[0]->partial, slab_list) {
			if (page < shared_map || page >= shared_map + shared_pages) {
				t->context = s->name;
				in_map = false;
				break;
			}
		}
		if (!in_map)
			break;
	}
	ASSERT_TRUE(in_map);
	EXPECT_EQ(stub_slab_outstanding(), outstanding - 2);
}

// With the simulator's memory checks on, freed objects are held back and
// each later free gives back an older one: a slab whose objects were all
// freed before a case may empty in the middle of it and its page go back.
// That page is not the case's: the counts come out the same.
OVTEST(zone_layout, objects_freed_before_the_count_are_not_the_cases)
{
	env();
	// Frees enough to push out whatever the quarantine held, of a cache
	// that keeps its empty pages (made before the count).
	struct kmem_cache *churn = kmem_cache_create("test_churn", 32, 0, SLAB_NO_MERGE_BIT, nullptr);
	ASSERT_TRUE(churn != nullptr);
	churn->min_partial = ULONG_MAX;
	auto push_out = [churn] {
		for (unsigned int i = 0; i <= 4096; i++)
			kmem_cache_free(churn, kmem_cache_alloc(churn, GFP_KERNEL));
	};
	push_out();
	// One slab whose objects are all freed, off the CPU: it goes back to
	// the page allocator as soon as the last of them is given back.
	struct kmem_cache *s = kmem_cache_create("test_held_back", 256, 0, SLAB_NO_MERGE_BIT, nullptr);
	ASSERT_TRUE(s != nullptr);
	s->min_partial = 0;
	static void *objs[64];
	const unsigned int per = oo_objects(s->oo);
	ASSERT_TRUE(per <= 64);
	for (unsigned int i = 0; i < per; i++)
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
	for (unsigned int i = 0; i < per; i++)
		kmem_cache_free(s, objs[i]);
	kmem_cache_shrink(s);
	snapshot before = take_snapshot();
	push_out();
	expect_no_leak(t, before);
	slabtest::destroy(s);
	slabtest::destroy(churn);
}
