// The DMA mapping interface: every call dispatched through the device's
// operation table (its own or the processor layer's default), the mask
// setters, and coherent allocations with a device's own area first and
// their managed (driver-lifetime) form.
#include <asm/dma-mapping.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/scatterlist.h>

#include "internal.h"

namespace {

const struct dma_map_ops *ops_of(struct device *dev)
{
	const struct dma_map_ops *ops = get_dma_ops(dev);
	return ops ? ops : &arm_dma_ops;
}

inline bool valid_direction(enum dma_data_direction dir)
{
	return dir == DMA_BIDIRECTIONAL || dir == DMA_TO_DEVICE || dir == DMA_FROM_DEVICE;
}

// A device without a streaming mask cannot do streaming DMA at all.
bool dma_capable_device(struct device *dev)
{
	return !dma_warn_on_once(!dev->dma_mask);
}

constexpr gfp_t ZONE_BITS = GFP_DMA | __GFP_HIGHMEM | GFP_DMA32;

struct dma_devres {
	size_t size;
	void *vaddr;
	dma_addr_t dma_handle;
	unsigned long attrs;
};

void dmam_release(struct device *dev, void *res)
{
	auto *this_ = static_cast<struct dma_devres *>(res);
	dma_free_attrs(dev, this_->size, this_->vaddr, this_->dma_handle, this_->attrs);
}

int dmam_match(struct device *, void *res, void *match_data)
{
	auto *this_ = static_cast<struct dma_devres *>(res);
	auto *match = static_cast<struct dma_devres *>(match_data);
	if (this_->vaddr == match->vaddr) {
		WARN_ON(this_->size != match->size || this_->dma_handle != match->dma_handle);
		return 1;
	}
	return 0;
}

} // namespace

extern "C" {

dma_addr_t dma_map_page_attrs(struct device *dev, struct page *page, size_t offset, size_t size,
			      enum dma_data_direction dir, unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	BUG_ON(!valid_direction(dir));
	if (!dma_capable_device(dev) || !ops->map_page)
		return DMA_MAPPING_ERROR;
	return ops->map_page(dev, page, offset, size, dir, attrs);
}
EXPORT_SYMBOL(dma_map_page_attrs);

void dma_unmap_page_attrs(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir,
			  unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	BUG_ON(!valid_direction(dir));
	if (ops->unmap_page)
		ops->unmap_page(dev, addr, size, dir, attrs);
}
EXPORT_SYMBOL(dma_unmap_page_attrs);

int dma_map_sg_attrs(struct device *dev, struct scatterlist *sg, int nents, enum dma_data_direction dir,
		     unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	BUG_ON(!valid_direction(dir));
	if (!dma_capable_device(dev) || !ops->map_sg)
		return 0;
	int ents = ops->map_sg(dev, sg, nents, dir, attrs);
	BUG_ON(ents < 0);
	return ents;
}
EXPORT_SYMBOL(dma_map_sg_attrs);

void dma_unmap_sg_attrs(struct device *dev, struct scatterlist *sg, int nents, enum dma_data_direction dir,
			unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	BUG_ON(!valid_direction(dir));
	if (ops->unmap_sg)
		ops->unmap_sg(dev, sg, nents, dir, attrs);
}
EXPORT_SYMBOL(dma_unmap_sg_attrs);

dma_addr_t dma_map_resource(struct device *dev, phys_addr_t phys_addr, size_t size, enum dma_data_direction dir,
			    unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	BUG_ON(!valid_direction(dir));
	if (!dma_capable_device(dev))
		return DMA_MAPPING_ERROR;
	// RAM is mapped as pages, never as a device's resource.
	if (dma_warn_on_once(pfn_valid(PHYS_PFN(phys_addr))))
		return DMA_MAPPING_ERROR;
	if (!ops->map_resource)
		return DMA_MAPPING_ERROR;
	return ops->map_resource(dev, phys_addr, size, dir, attrs);
}
EXPORT_SYMBOL(dma_map_resource);

void dma_unmap_resource(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir,
			unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	BUG_ON(!valid_direction(dir));
	if (ops->unmap_resource)
		ops->unmap_resource(dev, addr, size, dir, attrs);
}
EXPORT_SYMBOL(dma_unmap_resource);

void dma_sync_single_for_cpu(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir)
{
	const struct dma_map_ops *ops = ops_of(dev);
	BUG_ON(!valid_direction(dir));
	if (ops->sync_single_for_cpu)
		ops->sync_single_for_cpu(dev, addr, size, dir);
}
EXPORT_SYMBOL(dma_sync_single_for_cpu);

void dma_sync_single_for_device(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir)
{
	const struct dma_map_ops *ops = ops_of(dev);
	BUG_ON(!valid_direction(dir));
	if (ops->sync_single_for_device)
		ops->sync_single_for_device(dev, addr, size, dir);
}
EXPORT_SYMBOL(dma_sync_single_for_device);

void dma_sync_sg_for_cpu(struct device *dev, struct scatterlist *sg, int nelems, enum dma_data_direction dir)
{
	const struct dma_map_ops *ops = ops_of(dev);
	BUG_ON(!valid_direction(dir));
	if (ops->sync_sg_for_cpu)
		ops->sync_sg_for_cpu(dev, sg, nelems, dir);
}
EXPORT_SYMBOL(dma_sync_sg_for_cpu);

void dma_sync_sg_for_device(struct device *dev, struct scatterlist *sg, int nelems, enum dma_data_direction dir)
{
	const struct dma_map_ops *ops = ops_of(dev);
	BUG_ON(!valid_direction(dir));
	if (ops->sync_sg_for_device)
		ops->sync_sg_for_device(dev, sg, nelems, dir);
}
EXPORT_SYMBOL(dma_sync_sg_for_device);

int dma_get_sgtable_attrs(struct device *dev, struct sg_table *sgt, void *cpu_addr, dma_addr_t dma_addr, size_t size,
			  unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	if (!ops->get_sgtable)
		return -ENXIO;
	return ops->get_sgtable(dev, sgt, cpu_addr, dma_addr, size, attrs);
}
EXPORT_SYMBOL(dma_get_sgtable_attrs);

bool dma_can_mmap(struct device *dev)
{
	return ops_of(dev)->mmap != nullptr;
}
EXPORT_SYMBOL_GPL(dma_can_mmap);

int dma_mmap_attrs(struct device *dev, struct vm_area_struct *vma, void *cpu_addr, dma_addr_t dma_addr, size_t size,
		   unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	if (!ops->mmap)
		return -ENXIO;
	return ops->mmap(dev, vma, cpu_addr, dma_addr, size, attrs);
}
EXPORT_SYMBOL(dma_mmap_attrs);

u64 dma_get_required_mask(struct device *dev)
{
	const struct dma_map_ops *ops = ops_of(dev);
	return ops->get_required_mask ? ops->get_required_mask(dev) : 0xffffffffULL;
}
EXPORT_SYMBOL_GPL(dma_get_required_mask);

void *dma_alloc_attrs(struct device *dev, size_t size, dma_addr_t *dma_handle, gfp_t flag, unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	void *cpu_addr;
	dma_warn_on_once(!dev->coherent_dma_mask);
	// A device with memory of its own gets it, or nothing.
	if (dma_alloc_from_dev_coherent(dev, size, dma_handle, &cpu_addr))
		return cpu_addr;
	// The device's mask decides where the memory lies.
	flag &= ~ZONE_BITS;
	if (!ops->alloc)
		return nullptr;
	return ops->alloc(dev, size, dma_handle, flag, attrs);
}
EXPORT_SYMBOL(dma_alloc_attrs);

void dma_free_attrs(struct device *dev, size_t size, void *cpu_addr, dma_addr_t dma_handle, unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	if (dma_release_from_dev_coherent(dev, get_order(size), cpu_addr))
		return;
	WARN_ON(irqs_disabled());
	if (!cpu_addr)
		return;
	if (ops->free)
		ops->free(dev, size, cpu_addr, dma_handle, attrs);
}
EXPORT_SYMBOL(dma_free_attrs);

struct page *dma_alloc_pages(struct device *dev, size_t size, dma_addr_t *dma_handle, enum dma_data_direction dir,
			     gfp_t gfp)
{
	const struct dma_map_ops *ops = ops_of(dev);
	if (dma_warn_on_once(!dev->coherent_dma_mask))
		return nullptr;
	if (dma_warn_on_once(gfp & ZONE_BITS))
		return nullptr;
	size = PAGE_ALIGN(size);
	if (!ops->alloc_pages)
		return nullptr;
	return ops->alloc_pages(dev, size, dma_handle, dir, gfp);
}
EXPORT_SYMBOL_GPL(dma_alloc_pages);

void dma_free_pages(struct device *dev, size_t size, struct page *page, dma_addr_t dma_handle,
		    enum dma_data_direction dir)
{
	const struct dma_map_ops *ops = ops_of(dev);
	size = PAGE_ALIGN(size);
	if (ops->free_pages)
		ops->free_pages(dev, size, page, dma_handle, dir);
}
EXPORT_SYMBOL_GPL(dma_free_pages);

void *dma_alloc_noncoherent(struct device *dev, size_t size, dma_addr_t *dma_handle, enum dma_data_direction dir,
			    gfp_t gfp)
{
	const struct dma_map_ops *ops = ops_of(dev);
	if (ops->alloc_noncoherent)
		return ops->alloc_noncoherent(dev, PAGE_ALIGN(size), dma_handle, dir, gfp);
	struct page *page = dma_alloc_pages(dev, size, dma_handle, dir, gfp);
	return page ? page_address(page) : nullptr;
}
EXPORT_SYMBOL_GPL(dma_alloc_noncoherent);

void dma_free_noncoherent(struct device *dev, size_t size, void *vaddr, dma_addr_t dma_handle,
			  enum dma_data_direction dir)
{
	const struct dma_map_ops *ops = ops_of(dev);
	if (ops->free_noncoherent) {
		ops->free_noncoherent(dev, PAGE_ALIGN(size), vaddr, dma_handle, dir);
		return;
	}
	dma_free_pages(dev, size, virt_to_page(vaddr), dma_handle, dir);
}
EXPORT_SYMBOL_GPL(dma_free_noncoherent);

int dma_supported(struct device *dev, u64 mask)
{
	const struct dma_map_ops *ops = ops_of(dev);
	return ops->dma_supported ? ops->dma_supported(dev, mask) : 1;
}
EXPORT_SYMBOL(dma_supported);

// Bus addresses are 32 bits wide: a wider mask means all of them.
int dma_set_mask(struct device *dev, u64 mask)
{
	mask = u64(dma_addr_t(mask));
	if (!dev->dma_mask || !dma_supported(dev, mask))
		return -EIO;
	*dev->dma_mask = mask;
	return 0;
}
EXPORT_SYMBOL(dma_set_mask);

int dma_set_coherent_mask(struct device *dev, u64 mask)
{
	mask = u64(dma_addr_t(mask));
	if (!dma_supported(dev, mask))
		return -EIO;
	dev->coherent_dma_mask = mask;
	return 0;
}
EXPORT_SYMBOL(dma_set_coherent_mask);

size_t dma_max_mapping_size(struct device *dev)
{
	const struct dma_map_ops *ops = ops_of(dev);
	return ops->max_mapping_size ? ops->max_mapping_size(dev) : SIZE_MAX;
}
EXPORT_SYMBOL_GPL(dma_max_mapping_size);

bool dma_need_sync(struct device *dev, dma_addr_t)
{
	const struct dma_map_ops *ops = ops_of(dev);
	return ops->sync_single_for_cpu || ops->sync_single_for_device;
}
EXPORT_SYMBOL_GPL(dma_need_sync);

unsigned long dma_get_merge_boundary(struct device *dev)
{
	const struct dma_map_ops *ops = ops_of(dev);
	return ops->get_merge_boundary ? ops->get_merge_boundary(dev) : 0;
}
EXPORT_SYMBOL_GPL(dma_get_merge_boundary);

void *dmam_alloc_attrs(struct device *dev, size_t size, dma_addr_t *dma_handle, gfp_t gfp, unsigned long attrs)
{
	auto *dr = static_cast<struct dma_devres *>(devres_alloc(dmam_release, sizeof(struct dma_devres), gfp));
	if (!dr)
		return nullptr;
	void *vaddr = dma_alloc_attrs(dev, size, dma_handle, gfp, attrs);
	if (!vaddr) {
		devres_free(dr);
		return nullptr;
	}
	dr->vaddr = vaddr;
	dr->dma_handle = *dma_handle;
	dr->size = size;
	dr->attrs = attrs;
	devres_add(dev, dr);
	return vaddr;
}
EXPORT_SYMBOL(dmam_alloc_attrs);

void dmam_free_coherent(struct device *dev, size_t size, void *vaddr, dma_addr_t dma_handle)
{
	struct dma_devres match_data = {size, vaddr, dma_handle, 0};
	WARN_ON(devres_destroy(dev, dmam_release, dmam_match, &match_data));
	dma_free_attrs(dev, size, vaddr, dma_handle, 0);
}
EXPORT_SYMBOL(dmam_free_coherent);

} // extern "C"
