// The memory tests' node of their own over spare RAM (mm_env.h), apart
// from the rest of the environment so that the benchmark image, whose
// allocator the image itself brings up, can have it too; and the boot
// options it resets.
#include "mm_env.h"
#include "../kernel/deferred.h"

#include <ovrin/file.h>
#include <ovrin/init.h>
#include <ovrin/pgtable.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/task_work.h>
#include <ovrin/workqueue.h>

namespace mmtest {

void boot_option(const char *name, const char *value)
{
	static char buf[32];
	strcpy(buf, value);
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (p->early && !strcmp(p->str, name))
			p->setup_func(buf);
}

namespace {

struct memblock_region node_memory[INIT_MEMBLOCK_REGIONS];
struct memblock_region node_reserved[INIT_MEMBLOCK_REGIONS];
struct pglist_data saved_pgdat;

// Frees still on their way (files let go from the runner wait for a work
// item or the boot task's task work, a mount's last reference for a work
// item, their memory for a grace period, pages for the per-CPU LRU batches
// that hold them) go to the allocator they came from: run while the other
// page map stands, a free would find its page through the wrong page
// descriptors, and a batch drained would put one map's pages on the other
// node's LRU lists.  Run them before the map changes hands, either way.
// One step may leave work for a step that ran before it (the internal proc
// mount the sysctl boot words make and drop needs two rounds), so the steps
// run again; the third round is the margin.
void settle_pending_frees()
{
	for (int round = 0; round < 3; round++) {
		flush_delayed_fput();
		task_work_run();
		flush_scheduled_work();
		rcu_test::grace_period();
		lru_add_drain();
	}
}

} // namespace

scratch_node::scratch_node()
    : memblock_(memblock), mem_map_(mem_map), max_mapnr_(max_mapnr), highest_(highest_memmap_pfn),
      nr_kernel_(nr_kernel_pages), nr_all_(nr_all_pages), max_low_pfn_(max_low_pfn),
      grouping_(page_group_by_mobility_disabled), loglevel_(mminit_loglevel), totalram_((long)totalram_pages()),
      slab_(slab_state)
{
	settle_pending_frees();
	// The node is built the way start-up builds one, before the object
	// allocator is up (its boot allocations would otherwise go to kmalloc,
	// whose pages are put aside with the rest of the allocator).
	slab_state = DOWN;
	drain_local_pages(nullptr);
	memcpy(zone_stat_, vm_zone_stat, sizeof zone_stat_);
	memcpy(&saved_pgdat, &contig_page_data, sizeof saved_pgdat);
	memset(&contig_page_data, 0, sizeof contig_page_data);
	memset(node_memory, 0, sizeof node_memory);
	memset(node_reserved, 0, sizeof node_reserved);
	memblock.memory = {1, INIT_MEMBLOCK_REGIONS, 0, node_memory, "memory"};
	memblock.reserved = {1, INIT_MEMBLOCK_REGIONS, 0, node_reserved, "reserved"};
	memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
	memblock_add(NODE_BASE, NODE_SIZE);
	nr_kernel_pages = nr_all_pages = 0;
	max_low_pfn = PFN_DOWN(NODE_BASE + NODE_SIZE);
}

scratch_node::~scratch_node()
{
	settle_pending_frees();
	boot_option("movablecore", "0");
	boot_option("kernelcore", "0");
	memcpy(&contig_page_data, &saved_pgdat, sizeof saved_pgdat);
	memcpy(vm_zone_stat, zone_stat_, sizeof zone_stat_);
	memblock = memblock_;
	mem_map_set(mem_map_);
	max_mapnr = max_mapnr_;
	highest_memmap_pfn = highest_;
	nr_kernel_pages = nr_kernel_;
	nr_all_pages = nr_all_;
	max_low_pfn = max_low_pfn_;
	page_group_by_mobility_disabled = grouping_;
	mminit_loglevel = loglevel_;
	atomic_long_set(&_totalram_pages, totalram_);
	slab_state = slab_;
	// With the MMU off a vmalloc address is the RAM of the same number,
	// and the vmalloc area starts inside this node: what its users wrote
	// there would show through the next vzalloc (whose clearing goes to
	// the pages it maps, not to that RAM).  Leave it clear.
	auto *from = reinterpret_cast<u8 *>(VMALLOC_START);
	auto *start = static_cast<u8 *>(__va(NODE_BASE)), *end = start + NODE_SIZE;
	if (from < start)
		from = start;
	if (from < end)
		memset(from, 0, size_t(end - from));
}

void scratch_node::init()
{
	unsigned long end = PFN_DOWN(NODE_BASE + NODE_SIZE);
	unsigned long max_zone_pfn[MAX_NR_ZONES] = {end, end, end};
	free_area_init(max_zone_pfn);
}

void scratch_node::release()
{
	build_all_zonelists(nullptr);
	// The managed counts are rebuilt from what is actually freed.
	struct zone *z;
	for_each_zone(z)
		atomic_long_set(&z->managed_pages, 0);
	memblock_free_all();
}

} // namespace mmtest
