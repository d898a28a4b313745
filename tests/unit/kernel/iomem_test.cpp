// memremap over the RAM as start-up registers it: RAM asked for cached
// is its linear address, RAM asked for uncached is refused (no second,
// differently cached alias), a range half RAM is refused, and unmapping a
// linear address does nothing.
#include "../mm/mm_env.h"
#include "ovtest.h"

#include <asm/memory.h>
#include <ovrin/ioport.h>
#include <ovrin/memremap.h>
#include <ovrin/mm.h>

OVTEST(memremap, ram_is_reached_through_the_linear_map)
{
	mmtest::env();
	mmtest::ram_in_boot_map ram;
	struct resource *saved = iomem_resource.child;
	iomem_resource.child = nullptr;
	struct resource ram_res = {PFN_PHYS(min_low_pfn),
				   PFN_PHYS(max_pfn) - 1,
				   "System RAM",
				   IORES_SYSTEM_RAM_BUSY,
				   0,
				   nullptr,
				   nullptr,
				   nullptr};
	ASSERT_EQ(request_resource(&iomem_resource, &ram_res), 0);
	static u32 ram_word;
	phys_addr_t pa = __pa(&ram_word);

	void *addr = memremap(pa, sizeof ram_word, MEMREMAP_WB);
	EXPECT_EQ(addr, static_cast<void *>(&ram_word));
	memunmap(addr);
	EXPECT_EQ(memremap(pa, sizeof ram_word, 0), nullptr);

	ovtest_capture_start();
	EXPECT_EQ(memremap(pa, sizeof ram_word, MEMREMAP_WC), nullptr);
	EXPECT_EQ(memremap(pa, sizeof ram_word, MEMREMAP_WT), nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("memremap attempted on ram");

	// The last page of RAM and the first of a device's registers.
	phys_addr_t end = PFN_PHYS(max_pfn);
	struct resource dev_res = {
		end, end + PAGE_SIZE - 1, "regs", IORES_TYPE_MEM | IORES_BUSY, 0, nullptr, nullptr, nullptr};
	ASSERT_EQ(request_resource(&iomem_resource, &dev_res), 0);
	ovtest_capture_start();
	EXPECT_EQ(memremap(end - PAGE_SIZE, 2 * PAGE_SIZE, MEMREMAP_WB), nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("memremap attempted on mixed range");

	release_resource(&dev_res);
	release_resource(&ram_res);
	iomem_resource.child = saved;
}
