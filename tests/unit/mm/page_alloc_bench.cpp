// Instruction counts of the page allocator, measured on the board
// simulator: each write to its scratch register reports the instructions
// executed since the previous write (on standard error).  Under QEMU the
// loops run but nothing is measured.  Figures only: nothing is asserted
// about them.
//
// Marks: 0xb000 start; 0xb001..: after each timed step (see below).
#include "mm_env.h"


using namespace mmtest;

namespace {

constexpr unsigned long SIM_SCRATCH = 0xf1020f00;

bool on_simulator()
{
	unsigned long midr;
	__asm__ volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
	return (midr >> 24) != 0x41; // QEMU's core is ARM's own
}

bool sim;

inline void mark(u32 v)
{
	if (sim)
		*reinterpret_cast<volatile u32 *>(SIM_SCRATCH) = v;
}

constexpr int SLOTS = 256;
struct page *slot_page[SLOTS];
unsigned char slot_order[SLOTS];

// A million allocations and frees over 256 slots: mostly single pages,
// some blocks of order 1 to 3, in an unpredictable but fixed order.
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

} // namespace

OVTEST(page_alloc_bench, figures)
{
	sim = on_simulator();
	snapshot before = take_snapshot();
	bool saved_init = init_on_alloc;
	init_on_alloc = false;

	// Warm the per-CPU list so the steps below are the fast path.
	__free_pages(alloc_pages(GFP_KERNEL, 0), 0);
	struct page *p;

	mark(0xb000);
	p = alloc_pages(GFP_KERNEL, 0);
	mark(0xb001); // order-0 allocation from the per-CPU list
	__free_pages(p, 0);
	mark(0xb002); // order-0 free to the per-CPU list

	for (int i = 0; i < 1000; i++)
		__free_pages(alloc_pages(GFP_KERNEL, 0), 0);
	mark(0xb003); // 1000 order-0 alloc/free pairs, refills and drains included

	p = alloc_pages(GFP_KERNEL, 3);
	mark(0xb004); // order-3 allocation from the buddy lists
	__free_pages(p, 3);
	mark(0xb005); // order-3 free with merging

	mixed_run(1000000);
	mark(0xb006); // a million mixed allocations and frees, no clearing

	init_on_alloc = true;
	mixed_run(10000);
	mark(0xb007); // ten thousand of them, with pages cleared on allocation
	init_on_alloc = saved_init;

	ovtest_printf("page_alloc_bench: marks 0xb001-0xb007 %s\n",
		      sim ? "reported by the simulator" : "not measured here");
	expect_no_leak(t, before);
}
