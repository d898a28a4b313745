// A running page allocator for the memory tests: a boot memory map for
// 64 MiB of real RAM the image does not use (32 MiB to 96 MiB), as a
// device-tree memory node and a reservation would describe it, turned into
// one Normal zone and released to the buddy allocator.  With the MMU off,
// physical and virtual addresses are equal.
#pragma once

#include "ovtest.h"

#include "../../../mm/internal.h"

#include <ovrin/memblock.h>
#include <ovrin/mm.h>

namespace mmtest {

constexpr phys_addr_t RAM_BASE = 32 << 20;
constexpr phys_addr_t RAM_SIZE = 64 << 20;
// A reservation like the one that keeps a device tree blob.
constexpr phys_addr_t DT_BASE = RAM_BASE + (1 << 20);
constexpr phys_addr_t DT_SIZE = 64 << 10;
// Spare RAM above the zone, for tests of the boot map itself.
constexpr phys_addr_t SPARE_BASE = RAM_BASE + RAM_SIZE;
constexpr phys_addr_t SPARE_SIZE = 4 << 20;

// Sets the allocator up once; later calls only return its zone.
struct zone *env();

// The allocator's state that must come back after a test: free pages, and
// free blocks per order, with the per-CPU lists drained.
struct snapshot {
	unsigned long free_pages;
	unsigned long nr_free[MAX_ORDER];
	unsigned long managed;
};
snapshot take_snapshot();
// Fails the test when memory did not come back.
void expect_no_leak(struct ovtest *t, const snapshot &before);

// Every pageblock Movable with its free blocks on the Movable lists, no
// high-atomic reserve, no boost: the state right after start-up.
void reset_pageblocks();

// Watermarks saved on construction and restored on destruction.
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
};

// Lets the next failure report through its rate limit.
void next_report_window();

} // namespace mmtest

extern "C" {
extern unsigned long stub_reclaim_calls[5];
extern unsigned long stub_compaction_calls;
extern unsigned int stub_task_flags;
}
enum { STUB_KSWAPD, STUB_DIRECT_RECLAIM, STUB_OOM, STUB_CONGESTION, STUB_LRU_DRAIN };
