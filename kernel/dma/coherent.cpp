// Coherent areas: memory set aside for one device (from a
// "shared-dma-pool" region of the device tree or declared by its driver)
// or for everyone (the default area), mapped write-combined once and
// handed out in naturally aligned runs of pages.
#include <ovrin/bitmap.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/dma-direct.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/memremap.h>
#include <ovrin/mm.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmap.h>
#include <ovrin/of_fdt.h>
#include <ovrin/of_reserved_mem.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include <asm/dma-mapping.h>

struct dma_coherent_mem {
	void *virt_base;
	dma_addr_t device_base;
	unsigned long pfn_base;
	int size;	       // pages
	unsigned long *bitmap; // set: in use
	bool use_dev_dma_pfn_offset;
};

namespace {

constinit struct dma_coherent_mem *dma_coherent_default_memory = nullptr;
constinit struct reserved_mem *dma_reserved_default_memory = nullptr;

dma_addr_t dma_get_device_base(struct device *dev, struct dma_coherent_mem *mem)
{
	if (mem->use_dev_dma_pfn_offset)
		return pfn_to_dma(dev, mem->pfn_base);
	return mem->device_base;
}

struct dma_coherent_mem *dma_init_coherent_memory(phys_addr_t phys_addr, dma_addr_t device_addr, size_t size)
{
	if (!size)
		return static_cast<struct dma_coherent_mem *>(ERR_PTR(-EINVAL));
	void *mem_base = memremap(phys_addr, size, MEMREMAP_WC);
	if (!mem_base)
		return static_cast<struct dma_coherent_mem *>(ERR_PTR(-EINVAL));
	int pages = int(size >> PAGE_SHIFT);
	auto *dma_mem = static_cast<struct dma_coherent_mem *>(kzalloc(sizeof(struct dma_coherent_mem), GFP_KERNEL));
	if (!dma_mem)
		goto out_unmap;
	dma_mem->bitmap = static_cast<unsigned long *>(kcalloc(BITS_TO_U32(unsigned(pages)), sizeof(u32), GFP_KERNEL));
	if (!dma_mem->bitmap)
		goto out_free;
	dma_mem->virt_base = mem_base;
	dma_mem->device_base = device_addr;
	dma_mem->pfn_base = PFN_DOWN(phys_addr);
	dma_mem->size = pages;
	return dma_mem;

out_free:
	kfree(dma_mem);
out_unmap:
	memunmap(mem_base);
	return static_cast<struct dma_coherent_mem *>(ERR_PTR(-ENOMEM));
}

void _dma_release_coherent_memory(struct dma_coherent_mem *mem)
{
	if (!mem)
		return;
	memunmap(mem->virt_base);
	kfree(mem->bitmap);
	kfree(mem);
}

int dma_assign_coherent_memory(struct device *dev, struct dma_coherent_mem *mem)
{
	if (!dev)
		return -ENODEV;
	if (dev->dma_mem)
		return -EBUSY;
	dev->dma_mem = mem;
	return 0;
}

void *__dma_alloc_from_coherent(struct device *dev, struct dma_coherent_mem *mem, ssize_t size, dma_addr_t *dma_handle)
{
	int order = get_order(size_t(size));
	int pageno;
	void *ret;
	{
		ovrin::irq_save_guard irqs;
		if (unlikely(size > ssize_t(mem->size) << PAGE_SHIFT))
			return nullptr;
		pageno = bitmap_find_free_region(mem->bitmap, unsigned(mem->size), order);
		if (unlikely(pageno < 0))
			return nullptr;
		*dma_handle = dma_get_device_base(dev, mem) + (dma_addr_t(pageno) << PAGE_SHIFT);
		ret = static_cast<u8 *>(mem->virt_base) + (size_t(pageno) << PAGE_SHIFT);
	}
	memset(ret, 0, size_t(size));
	return ret;
}

int __dma_release_from_coherent(struct dma_coherent_mem *mem, int order, void *vaddr)
{
	u8 *base = static_cast<u8 *>(mem ? mem->virt_base : nullptr);
	u8 *p = static_cast<u8 *>(vaddr);
	if (mem && p >= base && p < base + (size_t(mem->size) << PAGE_SHIFT)) {
		unsigned int page = unsigned((p - base) >> PAGE_SHIFT);
		ovrin::irq_save_guard irqs;
		bitmap_release_region(mem->bitmap, page, order);
		return 1;
	}
	return 0;
}

int __dma_mmap_from_coherent(struct dma_coherent_mem *mem, struct vm_area_struct *vma, void *vaddr, size_t size,
			     int *ret)
{
	u8 *base = static_cast<u8 *>(mem ? mem->virt_base : nullptr);
	u8 *p = static_cast<u8 *>(vaddr);
	if (mem && p >= base && p + size <= base + (size_t(mem->size) << PAGE_SHIFT)) {
		unsigned long off = vma->vm_pgoff;
		unsigned long start = unsigned((p - base) >> PAGE_SHIFT);
		unsigned long user_count = (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
		unsigned long count = PAGE_ALIGN(size) >> PAGE_SHIFT;
		*ret = -ENXIO;
		if (off < count && user_count <= count - off) {
			unsigned long pfn = mem->pfn_base + start + off;
			*ret = remap_pfn_range(vma, vma->vm_start, pfn, user_count << PAGE_SHIFT, vma->vm_page_prot);
		}
		return 1;
	}
	return 0;
}

// "shared-dma-pool" regions.

int rmem_dma_device_init(struct reserved_mem *rmem, struct device *dev)
{
	auto *mem = static_cast<struct dma_coherent_mem *>(rmem->priv);
	if (!mem) {
		mem = dma_init_coherent_memory(rmem->base, dma_addr_t(rmem->base), rmem->size);
		if (IS_ERR(mem)) {
			pr_err("Reserved memory: failed to init DMA memory pool at %pa, size %ld MiB\n", &rmem->base,
			       long(rmem->size / (1024 * 1024)));
			return int(PTR_ERR(mem));
		}
	}
	mem->use_dev_dma_pfn_offset = true;
	rmem->priv = mem;
	dma_assign_coherent_memory(dev, mem);
	return 0;
}

void rmem_dma_device_release(struct reserved_mem *, struct device *dev)
{
	if (dev)
		dev->dma_mem = nullptr;
}

const struct reserved_mem_ops rmem_dma_ops = {
	.device_init = rmem_dma_device_init,
	.device_release = rmem_dma_device_release,
};

int __init rmem_dma_setup(struct reserved_mem *rmem)
{
	unsigned long node = rmem->fdt_node;
	if (of_get_flat_dt_prop(node, "reusable", nullptr))
		return -EINVAL;
	if (!of_get_flat_dt_prop(node, "no-map", nullptr)) {
		pr_err("Reserved memory: regions without no-map are not yet supported\n");
		return -EINVAL;
	}
	if (of_get_flat_dt_prop(node, "ovrin,dma-default", nullptr)) {
		WARN(dma_reserved_default_memory,
		     "Reserved memory: region for default DMA coherent area is redefined\n");
		dma_reserved_default_memory = rmem;
	}
	rmem->ops = &rmem_dma_ops;
	pr_info("Reserved memory: created DMA memory pool at %pa, size %ld MiB\n", &rmem->base,
		long(rmem->size / (1024 * 1024)));
	return 0;
}

// A tree without a default region has nothing to set up: that is no
// failure of start-up.
int __init dma_init_reserved_memory(void)
{
	if (!dma_reserved_default_memory)
		return 0;
	const struct reserved_mem_ops *ops = dma_reserved_default_memory->ops;
	int ret = ops->device_init(dma_reserved_default_memory, nullptr);
	if (!ret) {
		dma_coherent_default_memory = static_cast<struct dma_coherent_mem *>(dma_reserved_default_memory->priv);
		pr_info("DMA: default coherent area is set\n");
	}
	return ret;
}

} // namespace

RESERVEDMEM_OF_DECLARE(dma, "shared-dma-pool", rmem_dma_setup);
core_initcall(dma_init_reserved_memory);

extern "C" {

int dma_declare_coherent_memory(struct device *dev, phys_addr_t phys_addr, dma_addr_t device_addr, size_t size)
{
	struct dma_coherent_mem *mem = dma_init_coherent_memory(phys_addr, device_addr, size);
	if (IS_ERR(mem))
		return int(PTR_ERR(mem));
	int ret = dma_assign_coherent_memory(dev, mem);
	if (ret)
		_dma_release_coherent_memory(mem);
	return ret;
}
EXPORT_SYMBOL(dma_declare_coherent_memory);

void dma_release_coherent_memory(struct device *dev)
{
	if (dev) {
		_dma_release_coherent_memory(dev->dma_mem);
		dev->dma_mem = nullptr;
	}
}
EXPORT_SYMBOL(dma_release_coherent_memory);

int dma_alloc_from_dev_coherent(struct device *dev, ssize_t size, dma_addr_t *dma_handle, void **ret)
{
	struct dma_coherent_mem *mem = dev ? dev->dma_mem : nullptr;
	if (!mem)
		return 0;
	*ret = __dma_alloc_from_coherent(dev, mem, size, dma_handle);
	return 1;
}

int dma_release_from_dev_coherent(struct device *dev, int order, void *vaddr)
{
	return __dma_release_from_coherent(dev ? dev->dma_mem : nullptr, order, vaddr);
}

int dma_mmap_from_dev_coherent(struct device *dev, struct vm_area_struct *vma, void *vaddr, size_t size, int *ret)
{
	return __dma_mmap_from_coherent(dev ? dev->dma_mem : nullptr, vma, vaddr, size, ret);
}

void *dma_alloc_from_global_coherent(ssize_t size, dma_addr_t *dma_handle)
{
	if (!dma_coherent_default_memory)
		return nullptr;
	return __dma_alloc_from_coherent(nullptr, dma_coherent_default_memory, size, dma_handle);
}

int dma_release_from_global_coherent(int order, void *vaddr)
{
	return __dma_release_from_coherent(dma_coherent_default_memory, order, vaddr);
}

int dma_mmap_from_global_coherent(struct vm_area_struct *vma, void *vaddr, size_t size, int *ret)
{
	return __dma_mmap_from_coherent(dma_coherent_default_memory, vma, vaddr, size, ret);
}

} // extern "C"
