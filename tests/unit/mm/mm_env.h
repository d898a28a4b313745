// A running page allocator for the image: a boot memory map for the first
// 96 MiB of RAM, as a device-tree memory node and reservations would
// describe it, turned into one Normal zone and released to the buddy
// allocator.  The image and everything below 32 MiB stay reserved, so the
// allocator hands out only 32 MiB to 96 MiB, while every frame has a
// descriptor (the library's page users rely on that).  With the MMU off,
// physical and virtual addresses are equal.  It is built before the first
// test runs (unit_memory_init).
#pragma once

#include "ovtest.h"
#include "../kernel/time/pass_time.h"

#include "../../../mm/internal.h"

#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>

namespace mmtest {

constexpr phys_addr_t RAM_BASE = 0;
constexpr phys_addr_t RAM_SIZE = 96 << 20;
// Kept from the allocator: the image, its data and stacks, boot data.
constexpr phys_addr_t LOW_RESERVED = 32 << 20;
// A reservation like the one that keeps a device tree blob.
constexpr phys_addr_t DT_BASE = LOW_RESERVED + (1 << 20);
constexpr phys_addr_t DT_SIZE = 64 << 10;
// Spare RAM above the zone, for tests of the boot map itself.
constexpr phys_addr_t SPARE_BASE = RAM_BASE + RAM_SIZE;
constexpr phys_addr_t SPARE_SIZE = 4 << 20;

// Sets the allocator up once; later calls only return its zone.
struct zone *env();

// The test RAM as the boot-time map's memory for one scope, for code that
// asks whether a frame is RAM: tests of the boot map may have left it
// without the RAM or with only part of it.  Unless the whole RAM is listed
// already, a map of the RAM alone stands in for the scope and the old one
// comes back afterwards, untouched.
class ram_in_boot_map {
public:
	ram_in_boot_map() : swapped_(!memblock_is_region_memory(RAM_BASE, RAM_SIZE))
	{
		if (!swapped_)
			return;
		saved_ = memblock.memory;
		ram_ = {RAM_BASE, RAM_SIZE, MEMBLOCK_NONE};
		memblock.memory = {1, 1, RAM_SIZE, &ram_, "memory"};
	}
	~ram_in_boot_map()
	{
		if (swapped_)
			memblock.memory = saved_;
	}
	ram_in_boot_map(const ram_in_boot_map &) = delete;
	ram_in_boot_map &operator=(const ram_in_boot_map &) = delete;

private:
	bool swapped_;
	struct memblock_type saved_ = {};
	struct memblock_region ram_ = {};
};

// The allocator's state that must come back after a test: free pages, and
// free blocks per order, with the per-CPU lists drained.
struct snapshot {
	unsigned long free_pages;
	unsigned long nr_free[MAX_ORDER];
	unsigned long managed;
};
snapshot take_snapshot();
// With the simulator's memory checks on, frees of a cache of our own until
// the objects the checks hold back are only ours, so that no object freed
// before a count is given back after it (take_snapshot does it first).
void push_out_held_objects();
// That cache: it keeps its empty slabs, which a shrink before a count is
// to pass by.
bool is_quarantine_filler(const struct kmem_cache *s);
// Fails the test when memory did not come back.
void expect_no_leak(struct ovtest *t, const snapshot &before);

// Every pageblock Movable with its free blocks on the Movable lists, no
// high-atomic reserve, no boost: the state right after start-up.
void reset_pageblocks();

// Watermarks saved on construction and restored on destruction.  Meanwhile
// the OOM killer is off: the image has no process it could kill, and a
// request that finds no memory must fail rather than end the run.
class wmark_guard {
public:
	wmark_guard();
	~wmark_guard();
	// Sets min, low and high (and clears the boost).
	void set(unsigned long min, unsigned long low, unsigned long high);

private:
	unsigned long saved_[NR_WMARK];
	unsigned long saved_boost_;
	long saved_reserve_[MAX_NR_ZONES];
	bool saved_oom_off_;
};

// Direct reclaim runs so far (allocation stalls of every zone).
unsigned long direct_reclaim_runs();
// Whether kswapd was asked to run since the last call (the request is
// taken away).
bool kswapd_requested();

// Lets the next failure report through its rate limit.
void next_report_window();

// Runs a boot option's handler, as the command-line parsing would.
void boot_option(const char *name, const char *value);

// A fresh, empty boot memory map swapped in for the real one for the
// object's lifetime (the real one has done its work by then).
class scratch_map {
public:
	scratch_map();
	~scratch_map();
	scratch_map(const scratch_map &) = delete;
	scratch_map &operator=(const scratch_map &) = delete;

private:
	struct memblock saved_;
	int resize_;
	bool mirror_;
	int debug_;
	enum slab_state slab_;
};

// A node of its own over spare RAM (96 MiB to 112 MiB), built from a
// fresh boot memory map while the allocator of the other tests is put
// aside; everything is put back on destruction.
constexpr phys_addr_t NODE_BASE = 96 << 20;
constexpr phys_addr_t NODE_SIZE = 16 << 20;

class scratch_node {
public:
	scratch_node();
	~scratch_node();
	// free_area_init over the node's memory.
	void init();
	// Zonelists, then the memory handed to the buddy allocator.
	void release();

private:
	struct memblock memblock_;
	struct page *mem_map_;
	unsigned long max_mapnr_, highest_, nr_kernel_, nr_all_, max_low_pfn_;
	int grouping_, loglevel_;
	long totalram_;
	enum slab_state slab_;
	atomic_long_t zone_stat_[NR_VM_ZONE_STAT_ITEMS];
};

} // namespace mmtest
