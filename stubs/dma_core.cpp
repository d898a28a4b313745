// Stand-in for the generic DMA core until it is built: what the processor
// layer's mapping operations name in it, and the coherent allocation calls
// that hand a request to the device's operations.  No device has memory of its own
// for coherent allocations, none sits behind an IOMMU, and direct page
// allocations are not offered (the processor layer's own allocators serve
// every request).
#include <ovrin/dma-mapping.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/vmalloc.h>

extern "C" {

struct page *dma_direct_alloc_pages(struct device *, size_t, dma_addr_t *dma_handle, enum dma_data_direction,
				   gfp_t)
{
	*dma_handle = DMA_MAPPING_ERROR;
	return nullptr;
}

void dma_direct_free_pages(struct device *, size_t, struct page *, dma_addr_t, enum dma_data_direction) {}

// The bus sees physical addresses as they are.
dma_addr_t dma_direct_map_resource(struct device *, phys_addr_t paddr, size_t, enum dma_data_direction,
				   unsigned long)
{
	return dma_addr_t(paddr);
}

u64 dma_direct_get_required_mask(struct device *)
{
	return 0xffffffffULL;
}

void *dma_common_contiguous_remap(struct page *page, size_t size, pgprot_t prot, const void *)
{
	unsigned int count = unsigned(PAGE_ALIGN(size) >> PAGE_SHIFT);
	auto **pages = static_cast<struct page **>(kmalloc_array(count, sizeof(struct page *), GFP_KERNEL));
	if (!pages)
		return nullptr;
	for (unsigned int i = 0; i < count; i++)
		pages[i] = page + i;
	void *vaddr = vmap(pages, count, VMAREA_DMA_COHERENT, prot);
	kfree(pages);
	return vaddr;
}

void dma_common_free_remap(void *cpu_addr, size_t)
{
	vunmap(cpu_addr);
}

int dma_mmap_from_dev_coherent(struct device *, struct vm_area_struct *, void *, size_t, int *)
{
	return 0;
}

// Zone modifiers mean nothing to the device's allocator: its own mask
// decides where the memory lies.
void *dma_alloc_attrs(struct device *dev, size_t size, dma_addr_t *dma_handle, gfp_t flag, unsigned long attrs)
{
	const struct dma_map_ops *ops = get_dma_ops(dev);
	if (!ops || !ops->alloc) {
		*dma_handle = DMA_MAPPING_ERROR;
		return nullptr;
	}
	flag &= ~(GFP_DMA | GFP_DMA32 | __GFP_HIGHMEM);
	return ops->alloc(dev, size, dma_handle, flag, attrs);
}

void dma_free_attrs(struct device *dev, size_t size, void *cpu_addr, dma_addr_t dma_handle, unsigned long attrs)
{
	const struct dma_map_ops *ops = get_dma_ops(dev);
	if (!cpu_addr || !ops || !ops->free)
		return;
	ops->free(dev, size, cpu_addr, dma_handle, attrs);
}

} // extern "C"
