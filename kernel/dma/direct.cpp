// The direct-mapping helpers the processor layer's operation tables
// borrow: page allocation within a device's reach, resources mapped at
// their physical address, the mask that covers all of RAM, and a device's
// bus window.  Beside them the generic direct path for a device without a
// table, the page helpers for table-based devices and a table that refuses
// everything.  The devices here do not snoop the caches: a direct mapping
// does the same maintenance as the processor's table, or a buffer the
// device wrote would be read from stale lines.
#include <asm/dma-mapping.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/dma-direct.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmap.h>
#include <ovrin/printk.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/vmalloc.h>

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

phys_addr_t dma_to_phys_direct(struct device *dev, dma_addr_t addr)
{
	return PFN_PHYS(dma_to_pfn(dev, addr)) | (addr & ~PAGE_MASK);
}

// What the device can reach with streaming DMA.
u64 streaming_limit(struct device *dev)
{
	return min_not_zero(dev->dma_mask ? *dev->dma_mask : 0, dev->bus_dma_limit);
}

// Told once for resources and once for memory.
bool resource_overflow_logged, memory_overflow_logged;

void report_overflow(struct device *dev, dma_addr_t dma_addr, size_t size, bool &logged)
{
	if (!logged) {
		logged = true;
		u64 mask = dev->dma_mask ? *dev->dma_mask : 0;
		dev_err(dev, "DMA addr %pad+%zu overflow (mask %llx, bus limit %llx).\n", &dma_addr, size,
			(unsigned long long)mask, (unsigned long long)dev->bus_dma_limit);
	}
	dma_warn_on_once(1);
}

// A streaming mapping the device can reach whole: memory some window
// covers, from the first page of RAM up to the device's limit.
bool reachable(struct device *dev, phys_addr_t phys, dma_addr_t dma_addr, size_t size)
{
	if (pfn_to_dma(dev, PHYS_PFN(phys)) == DMA_MAPPING_ERROR)
		return false;
	// The floor counts only where the device's windows reach the first
	// page of RAM at all.
	dma_addr_t floor = pfn_to_dma(dev, min_low_pfn);
	if (floor != DMA_MAPPING_ERROR && dma_addr < floor)
		return false;
	return !size || u64(dma_addr) + size - 1 <= streaming_limit(dev);
}

// A buffer's pages handed out to user space: the window asked for must lie
// within the buffer.
int mmap_pfns(struct vm_area_struct *vma, unsigned long pfn, size_t size)
{
	unsigned long user_count = vma_pages(vma);
	unsigned long count = PAGE_ALIGN(size) >> PAGE_SHIFT;
	unsigned long off = vma->vm_pgoff;
	if (off >= count || user_count > count - off)
		return -ENXIO;
	return remap_pfn_range(vma, vma->vm_start, pfn + off, user_count << PAGE_SHIFT, vma->vm_page_prot);
}

int sgtable_of(struct sg_table *sgt, struct page *page, size_t size)
{
	int ret = sg_alloc_table(sgt, 1, GFP_KERNEL);
	if (!ret)
		sg_set_page(sgt->sgl, page, unsigned(PAGE_ALIGN(size)), 0);
	return ret;
}

int dummy_mmap(struct device *, struct vm_area_struct *, void *, dma_addr_t, size_t, unsigned long)
{
	return -ENXIO;
}

dma_addr_t dummy_map_page(struct device *, struct page *, unsigned long, size_t, enum dma_data_direction, unsigned long)
{
	return DMA_MAPPING_ERROR;
}

int dummy_map_sg(struct device *, struct scatterlist *, int, enum dma_data_direction, unsigned long)
{
	return 0;
}

int dummy_supported(struct device *, u64)
{
	return 0;
}

} // namespace

extern "C" {

struct page *dma_direct_alloc_pages(struct device *dev, size_t size, dma_addr_t *dma_handle, enum dma_data_direction,
				    gfp_t gfp)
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
		report_overflow(dev, dma_addr, size, resource_overflow_logged);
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

void *dma_direct_alloc(struct device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp, unsigned long attrs)
{
	size = PAGE_ALIGN(size);
	struct page *page = dma_direct_alloc_pages(dev, size, dma_handle, DMA_BIDIRECTIONAL, gfp);
	if (!page)
		return nullptr;
	if (attrs & DMA_ATTR_NO_KERNEL_MAPPING)
		return page;
	if (PageHighMem(page)) {
		void *ret = dma_common_contiguous_remap(page, size, PAGE_KERNEL, __builtin_return_address(0));
		if (!ret)
			dma_direct_free_pages(dev, size, page, *dma_handle, DMA_BIDIRECTIONAL);
		return ret;
	}
	return page_address(page);
}
EXPORT_SYMBOL_GPL(dma_direct_alloc);

void dma_direct_free(struct device *dev, size_t size, void *cpu_addr, dma_addr_t dma_addr, unsigned long attrs)
{
	size = PAGE_ALIGN(size);
	if (attrs & DMA_ATTR_NO_KERNEL_MAPPING) {
		dma_direct_free_pages(dev, size, static_cast<struct page *>(cpu_addr), dma_addr, DMA_BIDIRECTIONAL);
		return;
	}
	if (is_vmalloc_addr(cpu_addr))
		vunmap(cpu_addr);
	dma_direct_free_pages(dev, size, pfn_to_page(dma_to_pfn(dev, dma_addr)), dma_addr, DMA_BIDIRECTIONAL);
}
EXPORT_SYMBOL_GPL(dma_direct_free);

dma_addr_t dma_direct_map_page(struct device *dev, struct page *page, unsigned long offset, size_t size,
			       enum dma_data_direction dir, unsigned long attrs)
{
	phys_addr_t phys = PFN_PHYS(page_to_pfn(page)) + offset;
	dma_addr_t dma_addr = phys_to_dma_direct(dev, phys);
	if (!reachable(dev, phys, dma_addr, size)) {
		report_overflow(dev, dma_addr, size, memory_overflow_logged);
		return DMA_MAPPING_ERROR;
	}
	if (!(attrs & DMA_ATTR_SKIP_CPU_SYNC) && !dev->dma_coherent)
		arch_sync_dma_for_device(phys, size, dir);
	return dma_addr;
}
EXPORT_SYMBOL_GPL(dma_direct_map_page);

void dma_direct_unmap_page(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir,
			   unsigned long attrs)
{
	if (!(attrs & DMA_ATTR_SKIP_CPU_SYNC))
		dma_direct_sync_single_for_cpu(dev, addr, size, dir);
}
EXPORT_SYMBOL_GPL(dma_direct_unmap_page);

int dma_direct_map_sg(struct device *dev, struct scatterlist *sgl, int nents, enum dma_data_direction dir,
		      unsigned long attrs)
{
	struct scatterlist *sg;
	int i;
	for_each_sg(sgl, sg, nents, i) {
		sg->dma_address = dma_direct_map_page(dev, sg_page(sg), sg->offset, sg->length, dir, attrs);
		if (sg->dma_address == DMA_MAPPING_ERROR) {
			// The entries mapped so far go back to the CPU.
			dma_direct_unmap_sg(dev, sgl, i, dir, attrs | DMA_ATTR_SKIP_CPU_SYNC);
			return 0;
		}
	}
	return nents;
}
EXPORT_SYMBOL_GPL(dma_direct_map_sg);

void dma_direct_unmap_sg(struct device *dev, struct scatterlist *sgl, int nents, enum dma_data_direction dir,
			 unsigned long attrs)
{
	struct scatterlist *sg;
	int i;
	for_each_sg(sgl, sg, nents, i)
		dma_direct_unmap_page(dev, sg->dma_address, sg->length, dir, attrs);
}
EXPORT_SYMBOL_GPL(dma_direct_unmap_sg);

void dma_direct_sync_single_for_device(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir)
{
	if (!dev->dma_coherent)
		arch_sync_dma_for_device(dma_to_phys_direct(dev, addr), size, dir);
}
EXPORT_SYMBOL_GPL(dma_direct_sync_single_for_device);

void dma_direct_sync_single_for_cpu(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir)
{
	if (!dev->dma_coherent)
		arch_sync_dma_for_cpu(dma_to_phys_direct(dev, addr), size, dir);
}
EXPORT_SYMBOL_GPL(dma_direct_sync_single_for_cpu);

void dma_direct_sync_sg_for_device(struct device *dev, struct scatterlist *sgl, int nents, enum dma_data_direction dir)
{
	struct scatterlist *sg;
	int i;
	for_each_sg(sgl, sg, nents, i)
		dma_direct_sync_single_for_device(dev, sg->dma_address, sg->length, dir);
}
EXPORT_SYMBOL_GPL(dma_direct_sync_sg_for_device);

void dma_direct_sync_sg_for_cpu(struct device *dev, struct scatterlist *sgl, int nents, enum dma_data_direction dir)
{
	struct scatterlist *sg;
	int i;
	for_each_sg(sgl, sg, nents, i)
		dma_direct_sync_single_for_cpu(dev, sg->dma_address, sg->length, dir);
}
EXPORT_SYMBOL_GPL(dma_direct_sync_sg_for_cpu);

int dma_direct_get_sgtable(struct device *dev, struct sg_table *sgt, void *, dma_addr_t dma_addr, size_t size,
			   unsigned long)
{
	unsigned long pfn = dma_to_pfn(dev, dma_addr);
	if (!pfn_valid(pfn))
		return -ENXIO;
	return sgtable_of(sgt, pfn_to_page(pfn), size);
}
EXPORT_SYMBOL_GPL(dma_direct_get_sgtable);

int dma_direct_mmap(struct device *dev, struct vm_area_struct *vma, void *cpu_addr, dma_addr_t dma_addr, size_t size,
		    unsigned long)
{
	int ret = -ENXIO;
	if (dma_mmap_from_dev_coherent(dev, vma, cpu_addr, size, &ret))
		return ret;
	return mmap_pfns(vma, dma_to_pfn(dev, dma_addr), size);
}
EXPORT_SYMBOL_GPL(dma_direct_mmap);

bool dma_direct_can_mmap(struct device *)
{
	return true;
}
EXPORT_SYMBOL_GPL(dma_direct_can_mmap);

int dma_direct_supported(struct device *dev, u64 mask)
{
	if (mask >= 0xffffffffULL)
		return 1;
	return mask >= phys_to_dma_direct(dev, PFN_PHYS(max_pfn - 1));
}
EXPORT_SYMBOL_GPL(dma_direct_supported);

size_t dma_direct_max_mapping_size(struct device *)
{
	return SIZE_MAX;
}
EXPORT_SYMBOL_GPL(dma_direct_max_mapping_size);

bool dma_direct_need_sync(struct device *dev, dma_addr_t)
{
	// Every mapping of a device that does not snoop goes through the
	// caches' maintenance.
	return !dev->dma_coherent;
}
EXPORT_SYMBOL_GPL(dma_direct_need_sync);

int dma_common_get_sgtable(struct device *, struct sg_table *sgt, void *cpu_addr, dma_addr_t, size_t size,
			   unsigned long)
{
	struct page *page = is_vmalloc_addr(cpu_addr) ? vmalloc_to_page(cpu_addr) : virt_to_page(cpu_addr);
	if (!page)
		return -ENXIO;
	return sgtable_of(sgt, page, size);
}
EXPORT_SYMBOL_GPL(dma_common_get_sgtable);

int dma_common_mmap(struct device *dev, struct vm_area_struct *vma, void *cpu_addr, dma_addr_t, size_t size,
		    unsigned long)
{
	int ret = -ENXIO;
	if (dma_mmap_from_dev_coherent(dev, vma, cpu_addr, size, &ret))
		return ret;
	struct page *page = is_vmalloc_addr(cpu_addr) ? vmalloc_to_page(cpu_addr) : virt_to_page(cpu_addr);
	if (!page)
		return -ENXIO;
	return mmap_pfns(vma, page_to_pfn(page), size);
}
EXPORT_SYMBOL_GPL(dma_common_mmap);

struct page *dma_common_alloc_pages(struct device *dev, size_t size, dma_addr_t *dma_handle,
				    enum dma_data_direction dir, gfp_t gfp)
{
	const struct dma_map_ops *ops = get_dma_ops(dev);
	size = PAGE_ALIGN(size);
	struct page *page = dma_direct_alloc_pages(dev, size, dma_handle, dir, gfp);
	if (!page)
		return nullptr;
	// The table's mapping gives the bus address and takes the zeroes out
	// of the caches to the memory the device reads.
	if (ops && ops->map_page) {
		*dma_handle = ops->map_page(dev, page, 0, size, dir, DMA_ATTR_NO_WARN);
		if (*dma_handle == DMA_MAPPING_ERROR) {
			dma_direct_free_pages(dev, size, page, DMA_MAPPING_ERROR, dir);
			return nullptr;
		}
	}
	return page;
}
EXPORT_SYMBOL_GPL(dma_common_alloc_pages);

void dma_common_free_pages(struct device *dev, size_t size, struct page *page, dma_addr_t dma_handle,
			   enum dma_data_direction dir)
{
	const struct dma_map_ops *ops = get_dma_ops(dev);
	size = PAGE_ALIGN(size);
	if (ops && ops->unmap_page)
		ops->unmap_page(dev, dma_handle, size, dir, DMA_ATTR_SKIP_CPU_SYNC);
	dma_direct_free_pages(dev, size, page, dma_handle, dir);
}
EXPORT_SYMBOL_GPL(dma_common_free_pages);

const struct dma_map_ops dma_dummy_ops = {
	.mmap = dummy_mmap,
	.map_page = dummy_map_page,
	.map_sg = dummy_map_sg,
	.dma_supported = dummy_supported,
};
EXPORT_SYMBOL(dma_dummy_ops);

} // extern "C"
