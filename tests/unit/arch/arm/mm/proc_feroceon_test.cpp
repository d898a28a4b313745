// Feroceon processor operations that can be checked with the MMU off: the
// page-table entry conversion, the cache geometry probe, and that the range
// cache operations hand the interrupt mask back as they found it.
#include "ovtest.h"

#include <asm/cacheflush.h>
#include <asm/proc-fns.h>

namespace {

struct pte_case {
	const char *row;
	u32 sw;
	u32 hw;
};

// Software bits: 0 present, 1 young, 2-3 C/B, 6 dirty, 7 read-only,
// 8 user, 9 execute-never; frame in 12-31.
const pte_case pte_cases[] = {
	{"kernel, clean", 0x1234500f, 0x1234500e},
	{"kernel, dirty", 0x1234504f, 0x1234555e},
	{"kernel, dirty read-only", 0x123450cf, 0x1234500e},
	{"user, clean", 0x1234510f, 0x12345aae},
	{"user, dirty", 0x1234514f, 0x12345ffe},
	{"user, dirty read-only", 0x123451cf, 0x12345aae},
	{"user, execute-never dropped", 0x1234534f, 0x12345ffe},
	{"uncached device page", 0xf1012043, 0xf1012552},
	{"present, not young", 0x1234514d, 0},
	{"young, not present", 0x1234514e, 0},
	{"neither", 0x1234514c, 0},
	{"empty", 0, 0},
};

} // namespace

OVTEST(proc_feroceon, set_pte_ext_software_to_hardware)
{
	// A second-level page: software entries first, hardware ones 2048 on.
	static u32 table[1024] __aligned(4096);
	for (const auto &c : pte_cases) {
		t->context = c.row;
		table[5] = 0xdeadbeef;
		table[512 + 5] = 0xdeadbeef;
		cpu_feroceon_set_pte_ext(&table[5], c.sw, 0xffffffff);
		EXPECT_EQ(table[5], c.sw);
		EXPECT_EQ(table[512 + 5], c.hw);
		EXPECT_EQ(table[4], 0u);
		EXPECT_EQ(table[512 + 6], 0u);
	}
}

OVTEST(proc_feroceon, proc_init_reads_cache_geometry)
{
	struct geometry {
		u32 cache_type;
		unsigned long last_set, last_way;
	};
	// 0x1d152152: 16 KiB in 4 ways of 4 KiB (a Kirkwood Feroceon).
	// 0x01dd20d2: 64 KiB in 4 ways of 16 KiB (the ARM926 of the test machine).
	static const geometry known[] = {
		{0x1d152152, 0xfe0, 0xc0000000},
		{0x01dd20d2, 0x3fe0, 0xc0000000},
	};
	u32 ctype;
	__asm__ volatile("mrc p15, 0, %0, c0, c0, 1" : "=r"(ctype));
	const geometry *g = nullptr;
	for (const auto &k : known)
		if (k.cache_type == ctype)
			g = &k;
	if (!g) {
		ovtest_printf("cache type %08x not in the table: geometry unchecked\n", ctype);
		return;
	}
	unsigned long saved[2] = {__cache_params[0], __cache_params[1]};
	cpu_feroceon_proc_init();
	EXPECT_EQ(__cache_params[0], g->last_set);
	EXPECT_EQ(__cache_params[1], g->last_way);
	// The whole-cache walk must end: run it with the probed geometry.
	feroceon_flush_kern_cache_all();
	__cache_params[0] = saved[0];
	__cache_params[1] = saved[1];
}

namespace {

unsigned long read_cpsr()
{
	unsigned long v;
	__asm__ volatile("mrs %0, cpsr" : "=r"(v));
	return v & 0xff; // mode and interrupt masks; not the condition flags
}

} // namespace

OVTEST(proc_feroceon, range_operations_restore_interrupt_mask)
{
	static u8 buf[4096] __aligned(4096);
	const unsigned long before = read_cpsr();
	feroceon_range_dma_map_area(buf + 4, 40, 2); // invalidate, partial lines
	EXPECT_EQ(read_cpsr(), before);
	feroceon_range_dma_map_area(buf, 64, 1); // clean
	EXPECT_EQ(read_cpsr(), before);
	feroceon_range_dma_map_area(buf, 64, 0); // clean and invalidate
	EXPECT_EQ(read_cpsr(), before);
	feroceon_range_dma_flush_range(buf, buf + 32);
	EXPECT_EQ(read_cpsr(), before);
	feroceon_range_flush_kern_dcache_area(buf, sizeof buf);
	EXPECT_EQ(read_cpsr(), before);
}
