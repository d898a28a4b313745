// DMA mapping on the processor's tables: the cache maintenance each
// direction asks for on the way to the device and back, the pages marked
// clean once a device wrote them whole, coherent allocations from the
// remapping allocator (with and without a kernel mapping) and from the
// atomic pool until it runs dry, a scatter list that cannot be mapped
// whole, and the translation through a device's DMA windows.
#include "../../../image/image.h"
#include "../../../mm/mm_env.h"
#include "ovtest.h"

#include <asm/cacheflush.h>
#include <asm/dma-mapping.h>
#include <ovrin/dma-direct.h>
#include <ovrin/gfp.h>
#include <ovrin/scatterlist.h>
#include <ovrin/string.h>

namespace {

// The maintenance operations the mapping calls, recorded in order: 'm'
// map area, 'u' unmap area, 'i' outer invalidate, 'c' outer clean, each
// with its start (as an offset from a base the test sets) and length.
struct op {
	char kind;
	unsigned long start, len;
	int dir;
};
op ops[16];
unsigned int nops;
unsigned long ops_base;

void record(char kind, unsigned long start, unsigned long len, int dir)
{
	if (nops < 16)
		ops[nops] = {kind, start - ops_base, len, dir};
	nops++;
}

void rec_map(const void *start, size_t size, int dir)
{
	record('m', reinterpret_cast<unsigned long>(start), size, dir);
}

void rec_unmap(const void *start, size_t size, int dir)
{
	record('u', reinterpret_cast<unsigned long>(start), size, dir);
}

void rec_inv(unsigned long start, unsigned long end)
{
	record('i', start, end - start, -1);
}

void rec_clean(unsigned long start, unsigned long end)
{
	record('c', start, end - start, -1);
}

// Puts the recorders in place of the cache operations for one scope
// (nothing is cached with the MMU off: nothing is lost).
struct recording {
	struct cpu_cache_fns saved_cpu = cpu_cache;
	struct outer_cache_fns saved_outer = outer_cache;
	recording()
	{
		cpu_cache.dma_map_area = rec_map;
		cpu_cache.dma_unmap_area = rec_unmap;
		outer_cache.inv_range = rec_inv;
		outer_cache.clean_range = rec_clean;
		nops = 0;
	}
	~recording()
	{
		cpu_cache = saved_cpu;
		outer_cache = saved_outer;
	}
	recording(const recording &) = delete;
};

// A device that does not snoop, with the whole of RAM in reach.
struct test_device {
	struct device dev = {};
	u64 mask = 0xffffffffULL;
	test_device()
	{
		dev.dma_mask = &mask;
		dev.coherent_dma_mask = mask;
		arch_setup_dma_ops(&dev, 0, 0, nullptr, false);
	}
};

} // namespace

OVTEST(dma_mapping, maintenance_per_direction)
{
	mmtest::env();
	test_device td;
	EXPECT_TRUE(td.dev.dma_ops == &arm_dma_ops);
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	ops_base = reinterpret_cast<unsigned long>(page_address(page));
	const struct {
		const char *row;
		enum dma_data_direction dir;
		const char *map_ops, *unmap_ops; // the kinds, in order
	} rows[] = {
		{"bidirectional", DMA_BIDIRECTIONAL, "mc", "iu"},
		{"to the device", DMA_TO_DEVICE, "mc", ""},
		{"from the device", DMA_FROM_DEVICE, "mi", "iu"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		recording rec;
		dma_addr_t h = arm_dma_map_page(&td.dev, page, 0x100, 0x200, r.dir, 0);
		EXPECT_EQ(h, dma_addr_t(PFN_PHYS(page_to_pfn(page)) + 0x100));
		char kinds[8] = {};
		for (unsigned int i = 0; i < nops && i < 7; i++) {
			kinds[i] = ops[i].kind;
			// Every operation covers the buffer, by virtual or physical
			// address.
			unsigned long want = ops[i].kind == 'm' || ops[i].kind == 'u'
						     ? 0x100
						     : PFN_PHYS(page_to_pfn(page)) + 0x100 - ops_base;
			EXPECT_EQ(ops[i].start, want);
			EXPECT_EQ(ops[i].len, 0x200ul);
		}
		EXPECT_STREQ(kinds, r.map_ops);
		EXPECT_EQ(ops[0].dir, int(r.dir));
		nops = 0;
		arm_dma_unmap_page(&td.dev, h, 0x200, r.dir, 0);
		memset(kinds, 0, sizeof kinds);
		for (unsigned int i = 0; i < nops && i < 7; i++)
			kinds[i] = ops[i].kind;
		EXPECT_STREQ(kinds, r.unmap_ops);
		// The CPU's caches are left alone when the caller says so.
		nops = 0;
		h = arm_dma_map_page(&td.dev, page, 0, 64, r.dir, DMA_ATTR_SKIP_CPU_SYNC);
		arm_dma_unmap_page(&td.dev, h, 64, r.dir, DMA_ATTR_SKIP_CPU_SYNC);
		EXPECT_EQ(nops, 0u);
	}
	__free_page(page);
}

OVTEST(dma_mapping, whole_pages_the_device_wrote_are_clean)
{
	mmtest::env();
	test_device td;
	struct page *pages = alloc_pages(GFP_KERNEL, 2);
	ASSERT_TRUE(pages != nullptr);
	const struct {
		const char *row;
		enum dma_data_direction dir;
		unsigned long offset, size;
		bool clean[4];
	} rows[] = {
		{"two whole pages", DMA_FROM_DEVICE, 0, 2 * PAGE_SIZE, {true, true, false, false}},
		{"a leading partial page is not", DMA_FROM_DEVICE, 0x100, 2 * PAGE_SIZE, {false, true, false, false}},
		{"both ways", DMA_BIDIRECTIONAL, 0, 3 * PAGE_SIZE, {true, true, true, false}},
		{"less than a page", DMA_FROM_DEVICE, 0, PAGE_SIZE - 4, {false, false, false, false}},
		{"to the device", DMA_TO_DEVICE, 0, 4 * PAGE_SIZE, {false, false, false, false}},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		for (int i = 0; i < 4; i++)
			ClearPageDcacheClean(pages + i);
		recording rec;
		dma_addr_t h = arm_dma_map_page(&td.dev, pages, r.offset, r.size, r.dir, 0);
		arm_dma_unmap_page(&td.dev, h, r.size, r.dir, 0);
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(bool(PageDcacheClean(pages + i)), r.clean[i]);
	}
	__free_pages(pages, 2);
}

OVTEST(dma_mapping, coherent_buffers_without_a_kernel_mapping_are_freed_by_the_page)
{
	mmtest::env();
	test_device td;
	mmtest::snapshot before = mmtest::take_snapshot();
	dma_addr_t h = 0;
	// Three pages: the allocator takes a block of four and gives one back.
	void *ret = arm_dma_alloc(&td.dev, 3 * PAGE_SIZE, &h, GFP_KERNEL, DMA_ATTR_NO_KERNEL_MAPPING);
	ASSERT_TRUE(ret != nullptr);
	auto *page = static_cast<struct page *>(ret);
	EXPECT_EQ(h, pfn_to_dma(&td.dev, page_to_pfn(page)));
	EXPECT_EQ(mmtest::take_snapshot().free_pages, before.free_pages - 3);
	// Zeroed for the device.
	for (unsigned long i = 0; i < 3 * PAGE_SIZE; i++)
		if (static_cast<u8 *>(page_address(page))[i]) {
			ovtest_fail(t, __FILE__, __LINE__, "cleared", "not cleared");
			break;
		}
	arm_dma_free(&td.dev, 3 * PAGE_SIZE, ret, h, DMA_ATTR_NO_KERNEL_MAPPING);
	mmtest::expect_no_leak(t, before);

	// An address the allocator never gave is only warned about.
	ovtest_capture_start();
	arm_dma_free(&td.dev, PAGE_SIZE, page_address(page), h, 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("Freeing invalid buffer");
	mmtest::expect_no_leak(t, before);
}

OVTEST(dma_mapping, atomic_allocations_come_from_the_pool_until_it_is_dry)
{
	mmtest::env();
	test_device td;
	static bool made;
	if (!made) {
		size_t saved = atomic_pool_size;
		atomic_pool_size = 4 * PAGE_SIZE;
		ovtest_capture_start();
		int ret = atomic_pool_init();
		ovtest_capture_stop();
		atomic_pool_size = saved;
		ASSERT_EQ(ret, 0);
		EXPECT_LOGGED("DMA: preallocated 16 KiB pool for atomic coherent allocations");
		made = true;
	}
	// Each allocation also records its buffer in a small object, whose
	// cache may need a page of its own: two allocations made and freed
	// first leave it the free objects the two below take, so that the
	// page count shows only where the buffers come from.
	dma_addr_t w1 = 0, w2 = 0;
	void *pw1 = arm_dma_alloc(&td.dev, PAGE_SIZE, &w1, GFP_ATOMIC, 0);
	void *pw2 = arm_dma_alloc(&td.dev, PAGE_SIZE, &w2, GFP_ATOMIC, 0);
	ASSERT_TRUE(pw1 != nullptr && pw2 != nullptr);
	arm_dma_free(&td.dev, PAGE_SIZE, pw2, w2, 0);
	arm_dma_free(&td.dev, PAGE_SIZE, pw1, w1, 0);
	mmtest::snapshot before = mmtest::take_snapshot();
	dma_addr_t a = 0, b = 0, c = 0;
	void *pa = arm_dma_alloc(&td.dev, 3 * PAGE_SIZE, &a, GFP_ATOMIC, 0);
	ASSERT_TRUE(pa != nullptr);
	EXPECT_TRUE(a != DMA_MAPPING_ERROR);
	// More than is left: no memory, and the handle says so.
	void *pb = arm_dma_alloc(&td.dev, 2 * PAGE_SIZE, &b, GFP_ATOMIC, 0);
	EXPECT_TRUE(pb == nullptr);
	EXPECT_EQ(b, DMA_MAPPING_ERROR);
	// The page allocator was never asked for a buffer (under the
	// simulator's memory checks the two records freed above are held
	// back from reuse, and the new ones may take a page).
	if (!unit_sim_checks_memory())
		EXPECT_EQ(mmtest::take_snapshot().free_pages, before.free_pages);
	arm_dma_free(&td.dev, 3 * PAGE_SIZE, pa, a, 0);
	void *pc = arm_dma_alloc(&td.dev, 4 * PAGE_SIZE, &c, GFP_ATOMIC, 0);
	EXPECT_TRUE(pc != nullptr);
	EXPECT_EQ(c, a);
	arm_dma_free(&td.dev, 4 * PAGE_SIZE, pc, c, 0);
}

namespace {

// Windows: bus 0x10000000 up reaches RAM from 0x02000000 for 48 MiB.
constexpr phys_addr_t WIN_CPU = 0x02000000, WIN_SIZE = 48 << 20;
constexpr dma_addr_t WIN_BUS = 0x10000000;
const struct bus_dma_region windows[] = {
	{WIN_CPU, WIN_BUS, WIN_SIZE, u64(WIN_CPU) - WIN_BUS},
	{0, 0, 0, 0},
};

} // namespace

OVTEST(dma_mapping, translation_through_the_windows)
{
	test_device td;
	td.dev.dma_range_map = windows;
	EXPECT_EQ(pfn_to_dma(&td.dev, PHYS_PFN(WIN_CPU)), WIN_BUS);
	EXPECT_EQ(pfn_to_dma(&td.dev, PHYS_PFN(WIN_CPU + WIN_SIZE) - 1), WIN_BUS + WIN_SIZE - PAGE_SIZE);
	EXPECT_EQ(dma_to_pfn(&td.dev, WIN_BUS + 0x1234), PHYS_PFN(WIN_CPU + 0x1234));
	EXPECT_EQ(dma_to_pfn(&td.dev, WIN_BUS - 4), 0xffffful);
	// Memory outside every window has no bus address.
	EXPECT_EQ(pfn_to_dma(&td.dev, PHYS_PFN(WIN_CPU) - 1), DMA_MAPPING_ERROR);
	EXPECT_EQ(pfn_to_dma(&td.dev, PHYS_PFN(WIN_CPU + WIN_SIZE)), DMA_MAPPING_ERROR);
}

OVTEST(dma_mapping, a_list_failing_at_its_third_entry_unmaps_the_first_two)
{
	mmtest::env();
	test_device td;
	td.dev.dma_range_map = windows;
	// Two pages the window reaches, then one below it.
	struct page *in1 = pfn_to_page(PHYS_PFN(WIN_CPU + (40 << 20)));
	struct page *in2 = in1 + 1;
	struct page *out = pfn_to_page(PHYS_PFN(WIN_CPU) - 1);
	struct scatterlist sg[3];
	sg_init_table(sg, 3);
	sg_set_page(&sg[0], in1, 512, 0);
	sg_set_page(&sg[1], in2, 256, 16);
	sg_set_page(&sg[2], out, 128, 0);
	recording rec;
	ops_base = 0;
	EXPECT_EQ(arm_dma_map_sg(&td.dev, sg, 3, DMA_FROM_DEVICE, 0), 0);
	// Given back: an invalidation and an unmap area for each of the two.
	unsigned int unmaps = 0;
	for (unsigned int i = 0; i < nops && i < 16; i++)
		if (ops[i].kind == 'u')
			unmaps++;
	EXPECT_EQ(unmaps, 2u);
	EXPECT_EQ(sg[0].dma_address, WIN_BUS + (40 << 20));
	EXPECT_EQ(sg[1].dma_address, WIN_BUS + (40 << 20) + PAGE_SIZE + 16);

	// Whole, inside the window: every entry mapped.
	sg_set_page(&sg[2], in2 + 1, 128, 0);
	EXPECT_EQ(arm_dma_map_sg(&td.dev, sg, 3, DMA_TO_DEVICE, 0), 3);
	arm_dma_unmap_sg(&td.dev, sg, 3, DMA_TO_DEVICE, 0);
}
