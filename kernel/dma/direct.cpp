// The direct-mapping helpers the processor layer's operation tables
// borrow: page allocation within a device's reach, resources mapped at
// their physical address, the mask that covers all of RAM, and a device's
// bus window.
#include <asm/dma-mapping.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/dma-direct.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "internal.h"

namespace {

constexpr unsigned int zone_dma_bits = 24;

u64 min_not_zero(u64 a, u64 b)
{
	if (!a)
		return b;
	if (!b)
		return a;
	return a < b ? a : b;
}

dma_addr_t phys_to_dma_direct(struct device *dev, phys_addr_t paddr)
{
	dma_addr_t base = pfn_to_dma(dev, PHYS_PFN(paddr));
	return (base == DMA_MAPPING_ERROR ? dma_addr_t(PAGE_MASK) : base) | dma_addr_t(paddr & ~PAGE_MASK);
}

} // namespace

extern "C" {

struct page *dma_direct_alloc_pages(struct device *dev, size_t size, dma_addr_t *dma_handle,
				   enum dma_data_direction, gfp_t gfp)
{
	dma_warn_on_once(size & ~PAGE_MASK);
	u64 limit = min_not_zero(dev->coherent_dma_mask, dev->bus_dma_limit);
	gfp &= ~(GFP_DMA | GFP_DMA32 | __GFP_HIGHMEM);
	if (zone_dma_bits == 64 || limit <= (1ULL << zone_dma_bits) - 1)
		gfp |= GFP_DMA;
	else
		gfp |= GFP_DMA32;

	int order = get_order(size);
	struct page *page = alloc_pages(gfp, unsigned(order));
	if (!page)
		return nullptr;
	dma_addr_t addr = phys_to_dma_direct(dev, PFN_PHYS(page_to_pfn(page)));
	if (addr == DMA_MAPPING_ERROR || u64(addr) + size - 1 > limit) {
		__free_pages(page, unsigned(order));
		return nullptr;
	}
	if (PageHighMem(page)) {
		dev_info(dev, "Rejecting highmem page from CMA.\n");
		__free_pages(page, unsigned(order));
		return nullptr;
	}
	memset(page_address(page), 0, size);
	*dma_handle = addr;
	return page;
}
EXPORT_SYMBOL_GPL(dma_direct_alloc_pages);

void dma_direct_free_pages(struct device *, size_t size, struct page *page, dma_addr_t, enum dma_data_direction)
{
	__free_pages(page, unsigned(get_order(size)));
}
EXPORT_SYMBOL_GPL(dma_direct_free_pages);

dma_addr_t dma_direct_map_resource(struct device *dev, phys_addr_t paddr, size_t size, enum dma_data_direction,
				   unsigned long)
{
	dma_addr_t dma_addr = dma_addr_t(paddr);
	u64 mask = dev->dma_mask ? *dev->dma_mask : 0;
	u64 end = u64(dma_addr) + size - 1;
	if (dma_addr == DMA_MAPPING_ERROR || end > min_not_zero(mask, dev->bus_dma_limit)) {
		static bool logged;
		if (!logged) {
			logged = true;
			dev_err(dev, "DMA addr %pad+%zu overflow (mask %llx, bus limit %llx).\n", &dma_addr, size,
				(unsigned long long)mask, (unsigned long long)dev->bus_dma_limit);
		}
		dma_warn_on_once(1);
		return DMA_MAPPING_ERROR;
	}
	return dma_addr;
}
EXPORT_SYMBOL_GPL(dma_direct_map_resource);

u64 dma_direct_get_required_mask(struct device *dev)
{
	dma_addr_t max_dma = phys_to_dma_direct(dev, PFN_PHYS(max_pfn - 1));
	if (!max_dma)
		return 0;
	int bit = 31 - __builtin_clz(max_dma);
	return (2ULL << bit) - 1;
}
EXPORT_SYMBOL_GPL(dma_direct_get_required_mask);

int dma_direct_set_offset(struct device *dev, phys_addr_t cpu_start, dma_addr_t dma_start, u64 size)
{
	if (dev->dma_range_map) {
		dev_err(dev, "attempt to add DMA range to existing map\n");
		return -EINVAL;
	}
	u64 offset = u64(cpu_start) - u64(dma_start);
	if (!offset)
		return 0;
	auto *map = static_cast<struct bus_dma_region *>(kcalloc(2, sizeof(struct bus_dma_region), GFP_KERNEL));
	if (!map)
		return -ENOMEM;
	map[0].cpu_start = cpu_start;
	map[0].dma_start = dma_start;
	map[0].offset = offset;
	map[0].size = size;
	dev->dma_range_map = map;
	return 0;
}
EXPORT_SYMBOL_GPL(dma_direct_set_offset);

} // extern "C"
