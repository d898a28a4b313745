// The DMA mapping interface's own checks, before any table is reached: a
// device without a streaming mask maps nothing, RAM is no resource, masks
// keep the bus's 32 bits, and a bus window is attached only when it moves
// addresses.
#include "../mm/mm_env.h"
#include "ovtest.h"

#include <asm/dma-mapping.h>
#include <ovrin/device.h>
#include <ovrin/dma-direct.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>

namespace {

struct dma_device {
	struct device dev = {};
	u64 mask = 0xffffffffULL;
	dma_device()
	{
		dev.init_name = "dmadev";
		dev.dma_mask = &mask;
		dev.coherent_dma_mask = mask;
		arch_setup_dma_ops(&dev, 0, 0, nullptr, false);
	}
};

} // namespace

OVTEST(dma, refusals_before_the_table)
{
	mmtest::env();
	mmtest::ram_in_boot_map ram;
	dma_device d;
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(page != nullptr);

	// No streaming mask: no mapping, and a warning.
	d.dev.dma_mask = nullptr;
	ovtest_capture_start();
	EXPECT_EQ(dma_map_page(&d.dev, page, 0, 64, DMA_TO_DEVICE), DMA_MAPPING_ERROR);
	EXPECT_EQ(dma_map_resource(&d.dev, 0xf1000000, 4, DMA_TO_DEVICE, 0), DMA_MAPPING_ERROR);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_EQ(dma_set_mask(&d.dev, 0xffffffffULL), -EIO);
	d.dev.dma_mask = &d.mask;

	// RAM is mapped as pages, not as a resource.
	ovtest_capture_start();
	EXPECT_EQ(dma_map_resource(&d.dev, PFN_PHYS(page_to_pfn(page)), 4, DMA_TO_DEVICE, 0), DMA_MAPPING_ERROR);
	ovtest_capture_stop();
	EXPECT_EQ(dma_map_resource(&d.dev, 0xf1000000, 4, DMA_TO_DEVICE, 0), dma_addr_t(0xf1000000));

	// A page maps to its physical address (no window) and back.
	dma_addr_t h = dma_map_page(&d.dev, page, 16, 64, DMA_FROM_DEVICE);
	EXPECT_EQ(h, dma_addr_t(PFN_PHYS(page_to_pfn(page)) + 16));
	dma_unmap_page(&d.dev, h, 64, DMA_FROM_DEVICE);
	__free_pages(page, 0);

	// Masks keep the low 32 bits.
	EXPECT_EQ(dma_set_mask(&d.dev, 0x3fffffffffULL), 0);
	EXPECT_EQ(d.mask, 0xffffffffULL);
	EXPECT_EQ(dma_set_coherent_mask(&d.dev, 0x1ffffffffULL), 0);
	EXPECT_EQ(d.dev.coherent_dma_mask, 0xffffffffULL);
	EXPECT_EQ(dma_get_required_mask(&d.dev) & 1, 1ULL);
	EXPECT_TRUE(dma_need_sync(&d.dev, 0));
	EXPECT_EQ(dma_declare_coherent_memory(&d.dev, 0x03000000, 0x03000000, 0), -EINVAL);
}

OVTEST(dma, bus_windows_attached_only_when_they_move_addresses)
{
	dma_device d;
	EXPECT_EQ(dma_direct_set_offset(&d.dev, 0x02000000, 0x02000000, 0x1000000), 0);
	EXPECT_EQ(d.dev.dma_range_map, nullptr);
	ASSERT_EQ(dma_direct_set_offset(&d.dev, 0x02000000, 0x10000000, 0x1000000), 0);
	ASSERT_TRUE(d.dev.dma_range_map != nullptr);
	EXPECT_EQ(pfn_to_dma(&d.dev, PHYS_PFN(0x02001000)), dma_addr_t(0x10001000));
	ovtest_capture_start();
	EXPECT_EQ(dma_direct_set_offset(&d.dev, 0x03000000, 0x20000000, 0x1000), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("attempt to add DMA range to existing map\n");
	kfree(d.dev.dma_range_map);
}
