// The generic direct path, for a device without an operation table, and
// the page helpers and refusing table beside it.  The devices here do not
// snoop the caches: with the data cache on (cached_world.h) a buffer the
// CPU wrote must reach memory before the device reads it, and what the
// device wrote must not be hidden by lines the CPU held, whichever way the
// buffer is mapped (a page, a scatter list, or the sync calls).  Then the
// reach of a mapping, allocations and their exports, and the refusals.
#include "../arch/arm/mm/cached_world.h"
#include "../mm/mm_env.h"
#include "ovtest.h"

#include <asm/dma-mapping.h>
#include <ovrin/device.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/scatterlist.h>
#include <ovrin/sprintf.h>
#include <ovrin/vm_area.h>

using cachetest::cached_world;
using cachetest::dirty;
using cachetest::modelled;

namespace {

// A device with no table of its own, reaching the whole of RAM.
struct direct_device {
	struct device dev = {};
	u64 mask = 0xffffffffULL;
	direct_device()
	{
		dev.init_name = "direct";
		dev.dma_mask = &mask;
		dev.coherent_dma_mask = mask;
	}
};

enum class way { page, sg, sync_single, sync_sg };

// The buffer as the device sees it, mapped one of the four ways: map()
// hands it to the device, unmap() takes it back.
struct mapping {
	struct device *dev;
	way how;
	struct page *page;
	unsigned long offset;
	size_t size;
	enum dma_data_direction dir;
	struct scatterlist sg[2];
	dma_addr_t handle = 0;

	// A scatter list of the two halves of the buffer.
	unsigned int halves()
	{
		sg_init_table(sg, 2);
		sg_set_page(&sg[0], page, unsigned(size / 2), unsigned(offset));
		sg_set_page(&sg[1], page, unsigned(size / 2), unsigned(offset + size / 2));
		return 2;
	}
	bool map()
	{
		switch (how) {
		case way::page:
			handle = dma_direct_map_page(dev, page, offset, size, dir, 0);
			return handle != DMA_MAPPING_ERROR;
		case way::sg:
			return dma_direct_map_sg(dev, sg, int(halves()), dir, 0) == 2;
		case way::sync_single:
			handle = dma_direct_map_page(dev, page, offset, size, dir, DMA_ATTR_SKIP_CPU_SYNC);
			dma_direct_sync_single_for_device(dev, handle, size, dir);
			return handle != DMA_MAPPING_ERROR;
		case way::sync_sg:
			if (dma_direct_map_sg(dev, sg, int(halves()), dir, DMA_ATTR_SKIP_CPU_SYNC) != 2)
				return false;
			dma_direct_sync_sg_for_device(dev, sg, 2, dir);
			return true;
		}
		return false;
	}
	void unmap()
	{
		switch (how) {
		case way::page:
			dma_direct_unmap_page(dev, handle, size, dir, 0);
			break;
		case way::sg:
			dma_direct_unmap_sg(dev, sg, 2, dir, 0);
			break;
		case way::sync_single:
			dma_direct_sync_single_for_cpu(dev, handle, size, dir);
			dma_direct_unmap_page(dev, handle, size, dir, DMA_ATTR_SKIP_CPU_SYNC);
			break;
		case way::sync_sg:
			dma_direct_sync_sg_for_cpu(dev, sg, 2, dir);
			dma_direct_unmap_sg(dev, sg, 2, dir, DMA_ATTR_SKIP_CPU_SYNC);
			break;
		}
	}
};

} // namespace

OVTEST(dma_direct, transfers_through_the_caches)
{
	mmtest::env();
	direct_device d;
	cached_world w;
	const bool model = modelled();
	// Eight whole lines from the second line of page 1.
	constexpr unsigned WORDS = 64;
	volatile u32 *buf = w.word(1, 8);
	const struct {
		const char *name;
		way how;
	} paths[] = {
		{"page", way::page},
		{"scatter list", way::sg},
		{"single sync", way::sync_single},
		{"list sync", way::sync_sg},
	};
	const struct {
		const char *name;
		enum dma_data_direction dir;
		bool to_device, from_device;
	} dirs[] = {
		{"to the device", DMA_TO_DEVICE, true, false},
		{"from the device", DMA_FROM_DEVICE, false, true},
		{"both ways", DMA_BIDIRECTIONAL, true, true},
	};
	static char context[64];
	t->context = context;
	for (const auto &p : paths) {
		for (const auto &dr : dirs) {
			snprintf(context, sizeof context, "%s, %s", p.name, dr.name);
			mapping m{&d.dev, p.how, w.pg(1), 8 * 4, WORDS * 4, dr.dir, {}};
			w.on();
			// Memory holds the old contents; the CPU's newer ones sit
			// in dirty lines.
			for (unsigned i = 0; i < WORDS; i++)
				w.write_memory(buf + i, 0xa0000000 | i);
			for (unsigned i = 0; i < WORDS; i++)
				dirty(buf + i, 0xc0000000 | i);
			bool mapped = m.map();
			bool device_saw = true, cpu_saw = true;
			for (unsigned i = 0; i < WORDS; i++) {
				if (dr.to_device)
					device_saw &= w.memory(buf + i) == (0xc0000000 | i);
				if (dr.from_device)
					w.write_memory(buf + i, 0xd0000000 | i);
			}
			m.unmap();
			for (unsigned i = 0; i < WORDS; i++)
				cpu_saw &= buf[i] == ((dr.from_device ? 0xd0000000 : 0xc0000000) | i);
			w.off();
			EXPECT_TRUE(mapped);
			if (model) {
				EXPECT_TRUE(device_saw);
				EXPECT_TRUE(cpu_saw);
			}
		}
	}
	t->context = nullptr;
}

OVTEST(dma_direct, mappings_within_the_device_reach)
{
	mmtest::env();
	direct_device d;
	struct page *pages = alloc_pages(GFP_KERNEL, 1);
	ASSERT_TRUE(pages != nullptr);
	const phys_addr_t phys = PFN_PHYS(page_to_pfn(pages));

	// Identity without windows; the offset within the page is kept.
	dma_addr_t h = dma_direct_map_page(&d.dev, pages, 0x10, 0x40, DMA_TO_DEVICE, 0);
	EXPECT_EQ(h, dma_addr_t(phys + 0x10));
	dma_direct_unmap_page(&d.dev, h, 0x40, DMA_TO_DEVICE, 0);

	// A mask that ends inside the buffer: refused, with the overflow told.
	d.mask = phys + PAGE_SIZE - 1;
	ovtest_capture_start();
	EXPECT_EQ(dma_direct_map_page(&d.dev, pages, PAGE_SIZE - 8, 16, DMA_TO_DEVICE, 0), DMA_MAPPING_ERROR);
	ovtest_capture_stop();
	EXPECT_LOGGED("overflow (mask");
	EXPECT_EQ(dma_direct_map_page(&d.dev, pages, PAGE_SIZE - 8, 8, DMA_TO_DEVICE, 0),
		  dma_addr_t(phys + PAGE_SIZE - 8));

	// A list with one entry out of reach maps none of it; the bus limit
	// counts as the mask does.
	struct scatterlist sg[2];
	sg_init_table(sg, 2);
	sg_set_page(&sg[0], pages, 64, 0);
	sg_set_page(&sg[1], pages + 1, 64, 0);
	ovtest_capture_start();
	EXPECT_EQ(dma_direct_map_sg(&d.dev, sg, 2, DMA_FROM_DEVICE, 0), 0);
	d.mask = 0xffffffffULL;
	d.dev.bus_dma_limit = phys + PAGE_SIZE - 1;
	EXPECT_EQ(dma_direct_map_sg(&d.dev, sg, 2, DMA_FROM_DEVICE, 0), 0);
	ovtest_capture_stop();
	d.dev.bus_dma_limit = 0;
	ASSERT_EQ(dma_direct_map_sg(&d.dev, sg, 2, DMA_FROM_DEVICE, 0), 2);
	EXPECT_EQ(sg[1].dma_address, dma_addr_t(phys + PAGE_SIZE));
	dma_direct_unmap_sg(&d.dev, sg, 2, DMA_FROM_DEVICE, 0);

	// Memory no window of the device covers has no bus address.
	ASSERT_EQ(dma_direct_set_offset(&d.dev, phys + PAGE_SIZE, 0x10000000, PAGE_SIZE), 0);
	ovtest_capture_start();
	EXPECT_EQ(dma_direct_map_page(&d.dev, pages, 0, 64, DMA_TO_DEVICE, 0), DMA_MAPPING_ERROR);
	ovtest_capture_stop();
	h = dma_direct_map_page(&d.dev, pages + 1, 4, 64, DMA_TO_DEVICE, 0);
	EXPECT_EQ(h, dma_addr_t(0x10000004));
	dma_direct_unmap_page(&d.dev, h, 64, DMA_TO_DEVICE, 0);
	kfree(d.dev.dma_range_map);
	d.dev.dma_range_map = nullptr;

	// What the path tells about itself.
	EXPECT_EQ(dma_direct_supported(&d.dev, 0xffffffffULL), 1);
	EXPECT_EQ(dma_direct_supported(&d.dev, PFN_PHYS(max_pfn) - 1), 1);
	EXPECT_EQ(dma_direct_supported(&d.dev, 0xffffff), 0);
	EXPECT_EQ(dma_direct_max_mapping_size(&d.dev), size_t(0xffffffff));
	EXPECT_TRUE(dma_direct_can_mmap(&d.dev));
	EXPECT_TRUE(dma_direct_need_sync(&d.dev, h));
	d.dev.dma_coherent = true;
	EXPECT_FALSE(dma_direct_need_sync(&d.dev, h));
	__free_pages(pages, 1);
}

OVTEST(dma_direct, allocations_and_their_exports)
{
	mmtest::env();
	mmtest::ram_in_boot_map ram;
	direct_device d;
	mmtest::snapshot before = mmtest::take_snapshot();

	// Zeroed, at the linear address, a bus address for the first page; a
	// size short of a page still takes the page.
	dma_addr_t h = 0;
	auto *buf = static_cast<u8 *>(dma_direct_alloc(&d.dev, 3 * PAGE_SIZE - 100, &h, GFP_KERNEL, 0));
	ASSERT_TRUE(buf != nullptr);
	EXPECT_EQ(h, dma_addr_t(__pa(buf)));
	bool zero = true;
	for (unsigned long i = 0; i < 3 * PAGE_SIZE; i++)
		zero &= buf[i] == 0;
	EXPECT_TRUE(zero);

	// One entry of the whole pages, found by the bus or the kernel address.
	struct sg_table sgt;
	ASSERT_EQ(dma_direct_get_sgtable(&d.dev, &sgt, buf, h, 3 * PAGE_SIZE - 100, 0), 0);
	EXPECT_EQ(sgt.orig_nents, 1u);
	EXPECT_TRUE(sg_page(sgt.sgl) == virt_to_page(buf));
	EXPECT_EQ(sgt.sgl->length, unsigned(3 * PAGE_SIZE));
	sg_free_table(&sgt);
	ASSERT_EQ(dma_common_get_sgtable(&d.dev, &sgt, buf, h, PAGE_SIZE, 0), 0);
	EXPECT_TRUE(sg_page(sgt.sgl) == virt_to_page(buf));
	sg_free_table(&sgt);

	// A user window passing the buffer's end is refused before anything
	// is mapped.
	struct vm_area_struct vma = {};
	vma.vm_start = 0x10000000;
	const struct {
		unsigned long pgoff, pages;
	} windows[] = {{3, 1}, {0, 4}, {2, 2}};
	for (const auto &win : windows) {
		vma.vm_pgoff = win.pgoff;
		vma.vm_end = vma.vm_start + win.pages * PAGE_SIZE;
		EXPECT_EQ(dma_direct_mmap(&d.dev, &vma, buf, h, 3 * PAGE_SIZE, 0), -ENXIO);
		EXPECT_EQ(dma_common_mmap(&d.dev, &vma, buf, h, 3 * PAGE_SIZE, 0), -ENXIO);
	}
	dma_direct_free(&d.dev, 3 * PAGE_SIZE - 100, buf, h, 0);

	// Without a kernel mapping the page record stands for the address.
	void *ret = dma_direct_alloc(&d.dev, PAGE_SIZE, &h, GFP_KERNEL, DMA_ATTR_NO_KERNEL_MAPPING);
	ASSERT_TRUE(ret != nullptr);
	EXPECT_EQ(h, pfn_to_dma(&d.dev, page_to_pfn(static_cast<struct page *>(ret))));
	dma_direct_free(&d.dev, PAGE_SIZE, ret, h, DMA_ATTR_NO_KERNEL_MAPPING);

	// Beyond the coherent mask: none.
	d.dev.coherent_dma_mask = 0xfff;
	EXPECT_TRUE(dma_direct_alloc(&d.dev, PAGE_SIZE, &h, GFP_KERNEL, 0) == nullptr);
	d.dev.coherent_dma_mask = d.mask;

	// The page helpers of a device with the processor's table: the bus
	// address its mapping gives, the pages zeroed.
	arch_setup_dma_ops(&d.dev, 0, 0, nullptr, false);
	struct page *page = dma_common_alloc_pages(&d.dev, 2 * PAGE_SIZE - 1, &h, DMA_BIDIRECTIONAL, GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	EXPECT_EQ(h, pfn_to_dma(&d.dev, page_to_pfn(page)));
	zero = true;
	for (unsigned long i = 0; i < 2 * PAGE_SIZE; i++)
		zero &= static_cast<u8 *>(page_address(page))[i] == 0;
	EXPECT_TRUE(zero);
	dma_common_free_pages(&d.dev, 2 * PAGE_SIZE - 1, page, h, DMA_BIDIRECTIONAL);
	mmtest::expect_no_leak(t, before);
}

OVTEST(dma_direct, the_dummy_table_refuses)
{
	mmtest::env();
	direct_device d;
	d.dev.dma_ops = &dma_dummy_ops;
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	struct scatterlist sg;
	sg_init_table(&sg, 1);
	sg_set_page(&sg, page, 64, 0);
	struct vm_area_struct vma = {};
	vma.vm_start = 0x10000000;
	vma.vm_end = vma.vm_start + PAGE_SIZE;

	EXPECT_EQ(dma_map_page(&d.dev, page, 0, 64, DMA_TO_DEVICE), DMA_MAPPING_ERROR);
	EXPECT_EQ(dma_map_sg_attrs(&d.dev, &sg, 1, DMA_TO_DEVICE, 0), 0);
	EXPECT_EQ(dma_mmap_attrs(&d.dev, &vma, page_address(page), 0, PAGE_SIZE, 0), -ENXIO);
	EXPECT_EQ(dma_supported(&d.dev, 0xffffffffULL), 0);
	EXPECT_EQ(dma_set_mask(&d.dev, 0xffffffffULL), -EIO);
	EXPECT_EQ(dma_set_coherent_mask(&d.dev, 0xffffffffULL), -EIO);
	// Nothing to allocate with and nothing to undo.
	dma_addr_t h = 0;
	EXPECT_TRUE(dma_alloc_attrs(&d.dev, PAGE_SIZE, &h, GFP_KERNEL, 0) == nullptr);
	dma_unmap_page(&d.dev, 0, 64, DMA_TO_DEVICE);
	__free_page(page);
}
