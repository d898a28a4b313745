// DMA mapping for the processor: the devices on these SoCs do not snoop
// the caches, so every buffer handed to one is made consistent by cache
// maintenance, and coherent allocations are uncached memory (from the page
// allocator mapped anew in the vmalloc area, or, where the caller cannot
// sleep, from a pool mapped at start-up).  Devices marked coherent get the
// same memory cached and no maintenance.
#include "mm.h"

#include <asm/cacheflush.h>
#include <asm/dma-mapping.h>
#include <ovrin/bug.h>
#include <ovrin/cmdline.h>
#include <ovrin/dma-direct.h>
#include <ovrin/errno.h>
#include <ovrin/genalloc.h>
#include <ovrin/highmem.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmap.h>
#include <ovrin/printk.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

enum coherent_flag { NORMAL, COHERENT };

struct arm_dma_alloc_args {
	struct device *dev;
	size_t size;
	gfp_t gfp;
	pgprot_t prot;
	const void *caller;
	bool want_vaddr;
	enum coherent_flag coherent_flag;
};

struct arm_dma_free_args {
	struct device *dev;
	size_t size;
	void *cpu_addr;
	struct page *page;
	bool want_vaddr;
};

struct arm_dma_allocator {
	void *(*alloc)(struct arm_dma_alloc_args *args, struct page **ret_page);
	void (*free)(struct arm_dma_free_args *args);
};

struct arm_dma_buffer {
	struct list_head list;
	void *virt;
	const struct arm_dma_allocator *allocator;
};

constinit LIST_HEAD(arm_dma_bufs);
struct gen_pool *atomic_pool;

inline pgprot_t pgprot_dmacoherent(pgprot_t prot)
{
	return (prot & ~L_PTE_MT_MASK) | L_PTE_MT_UNCACHED | L_PTE_XN;
}

pgprot_t __get_dma_pgprot(unsigned long attrs, pgprot_t prot)
{
	return (attrs & DMA_ATTR_WRITE_COMBINE) ? pgprot_writecombine(prot) : pgprot_dmacoherent(prot);
}

const struct bus_dma_region *ranges_of(struct device *dev)
{
	return static_cast<const struct bus_dma_region *>(dev->dma_range_map);
}

// The page range of a buffer handed to or taken back from the device,
// each part through an address the caches know it by: low memory in one
// go through the linear map, a high page alone and only while a permanent
// map holds it (an unmapped high page has no lines under a kernel
// address).
void dma_cache_maint_page(struct page *page, unsigned long offset, size_t size, enum dma_data_direction dir,
			  void (*op)(const void *, size_t, int))
{
	unsigned long pfn = page_to_pfn(page) + offset / PAGE_SIZE;
	offset %= PAGE_SIZE;
	size_t left = size;
	do {
		size_t len = left;
		page = pfn_to_page(pfn);
		if (PageHighMem(page)) {
			if (len + offset > PAGE_SIZE)
				len = PAGE_SIZE - offset;
			if (void *vaddr = kmap_high_get(page)) {
				op(static_cast<char *>(vaddr) + offset, len, dir);
				kunmap_high(page);
			}
		} else {
			op(static_cast<char *>(page_address(page)) + offset, len, dir);
		}
		offset = 0;
		pfn++;
		left -= len;
	} while (left);
}

void __dma_page_cpu_to_dev(struct page *page, unsigned long off, size_t size, enum dma_data_direction dir)
{
	dma_cache_maint_page(page, off, size, dir, cpu_cache.dma_map_area);
	phys_addr_t paddr = PFN_PHYS(page_to_pfn(page)) + off;
	if (dir == DMA_FROM_DEVICE)
		outer_inv_range(paddr, paddr + size);
	else
		outer_clean_range(paddr, paddr + size);
}

void __dma_page_dev_to_cpu(struct page *page, unsigned long off, size_t size, enum dma_data_direction dir)
{
	if (dir == DMA_TO_DEVICE)
		return;
	phys_addr_t paddr = PFN_PHYS(page_to_pfn(page)) + off;
	outer_inv_range(paddr, paddr + size);
	dma_cache_maint_page(page, off, size, dir, cpu_cache.dma_unmap_area);
	// The whole pages the device wrote hold nothing stale: the page
	// cache need not flush them again.  A leading partial page may still
	// hold the CPU's lines outside the buffer.
	if (size >= PAGE_SIZE) {
		unsigned long pfn = page_to_pfn(page) + off / PAGE_SIZE;
		size_t left = size;
		off %= PAGE_SIZE;
		if (off) {
			pfn++;
			left -= PAGE_SIZE - off;
		}
		while (left >= PAGE_SIZE) {
			SetPageDcacheClean(pfn_to_page(pfn++));
			left -= PAGE_SIZE;
		}
	}
}

dma_addr_t arm_coherent_dma_map_page(struct device *dev, struct page *page, unsigned long offset, size_t,
				     enum dma_data_direction, unsigned long)
{
	dma_addr_t base = pfn_to_dma(dev, page_to_pfn(page));
	if (base == DMA_MAPPING_ERROR)
		return DMA_MAPPING_ERROR;
	return base + offset;
}

void arm_dma_sync_single_for_cpu(struct device *dev, dma_addr_t handle, size_t size, enum dma_data_direction dir)
{
	unsigned long offset = handle & ~PAGE_MASK;
	__dma_page_dev_to_cpu(pfn_to_page(dma_to_pfn(dev, handle - offset)), offset, size, dir);
}

void arm_dma_sync_single_for_device(struct device *dev, dma_addr_t handle, size_t size, enum dma_data_direction dir)
{
	unsigned long offset = handle & ~PAGE_MASK;
	__dma_page_cpu_to_dev(pfn_to_page(dma_to_pfn(dev, handle - offset)), offset, size, dir);
}

const struct dma_map_ops *ops_of(struct device *dev)
{
	const struct dma_map_ops *ops = get_dma_ops(dev);
	return ops ? ops : &arm_dma_ops;
}

void arm_dma_sync_sg_for_cpu(struct device *dev, struct scatterlist *sg, int nents, enum dma_data_direction dir)
{
	const struct dma_map_ops *ops = ops_of(dev);
	struct scatterlist *s;
	int i;
	for_each_sg(sg, s, nents, i)
		ops->sync_single_for_cpu(dev, s->dma_address, s->length, dir);
}

void arm_dma_sync_sg_for_device(struct device *dev, struct scatterlist *sg, int nents, enum dma_data_direction dir)
{
	const struct dma_map_ops *ops = ops_of(dev);
	struct scatterlist *s;
	int i;
	for_each_sg(sg, s, nents, i)
		ops->sync_single_for_device(dev, s->dma_address, s->length, dir);
}

// --- Coherent buffers ---------------------------------------------------

void __dma_clear_buffer(struct page *page, size_t size, enum coherent_flag coherent_flag)
{
	if (PageHighMem(page)) {
		phys_addr_t base = PFN_PHYS(page_to_pfn(page));
		phys_addr_t end = base + size;
		for (size_t left = size; left; left -= PAGE_SIZE, page++) {
			void *ptr = kmap_atomic_prot(page, PAGE_KERNEL);
			memset(ptr, 0, PAGE_SIZE);
			if (coherent_flag != COHERENT)
				cpu_cache.dma_flush_range(ptr, static_cast<char *>(ptr) + PAGE_SIZE);
			kunmap_atomic(ptr);
		}
		if (coherent_flag != COHERENT)
			outer_flush_range(base, end);
	} else {
		void *ptr = page_address(page);
		memset(ptr, 0, size);
		if (coherent_flag != COHERENT) {
			cpu_cache.dma_flush_range(ptr, static_cast<char *>(ptr) + size);
			outer_flush_range(__pa(ptr), __pa(ptr) + size);
		}
	}
}

// Pages for size bytes: the smallest block that holds them, split, the
// pages beyond size given back at once.
struct page *__dma_alloc_buffer(struct device *, size_t size, gfp_t gfp, enum coherent_flag coherent_flag)
{
	unsigned int order = unsigned(get_order(size));
	struct page *page = alloc_pages(gfp, order);
	if (!page)
		return nullptr;
	split_page(page, order);
	for (struct page *p = page + (size >> PAGE_SHIFT), *e = page + (1UL << order); p < e; p++)
		__free_page(p);
	__dma_clear_buffer(page, size, coherent_flag);
	return page;
}

void __dma_free_buffer(struct page *page, size_t size)
{
	for (struct page *e = page + (size >> PAGE_SHIFT); page < e; page++)
		__free_page(page);
}

void *simple_allocator_alloc(struct arm_dma_alloc_args *args, struct page **ret_page)
{
	struct page *page = __dma_alloc_buffer(args->dev, args->size, args->gfp, COHERENT);
	if (!page)
		return nullptr;
	*ret_page = page;
	return page_address(page);
}

void simple_allocator_free(struct arm_dma_free_args *args)
{
	__dma_free_buffer(args->page, args->size);
}

const struct arm_dma_allocator simple_allocator = {simple_allocator_alloc, simple_allocator_free};

void *remap_allocator_alloc(struct arm_dma_alloc_args *args, struct page **ret_page)
{
	struct page *page = __dma_alloc_buffer(args->dev, args->size, args->gfp, NORMAL);
	if (!page)
		return nullptr;
	void *ptr = nullptr;
	if (args->want_vaddr) {
		ptr = dma_common_contiguous_remap(page, args->size, args->prot, args->caller);
		if (!ptr) {
			__dma_free_buffer(page, args->size);
			return nullptr;
		}
	}
	*ret_page = page;
	return ptr;
}

void remap_allocator_free(struct arm_dma_free_args *args)
{
	if (args->want_vaddr)
		dma_common_free_remap(args->cpu_addr, args->size);
	__dma_free_buffer(args->page, args->size);
}

const struct arm_dma_allocator remap_allocator = {remap_allocator_alloc, remap_allocator_free};

void *pool_allocator_alloc(struct arm_dma_alloc_args *args, struct page **ret_page)
{
	if (!atomic_pool) {
		WARN(1, "coherent pool not initialised!\n");
		return nullptr;
	}
	unsigned long val = gen_pool_alloc(atomic_pool, args->size);
	if (!val)
		return nullptr;
	*ret_page = pfn_to_page(PHYS_PFN(gen_pool_virt_to_phys(atomic_pool, val)));
	return reinterpret_cast<void *>(val);
}

void pool_allocator_free(struct arm_dma_free_args *args)
{
	unsigned long start = reinterpret_cast<unsigned long>(args->cpu_addr);
	if (atomic_pool && gen_pool_has_addr(atomic_pool, start, args->size))
		gen_pool_free(atomic_pool, start, args->size);
}

const struct arm_dma_allocator pool_allocator = {pool_allocator_alloc, pool_allocator_free};

void *__dma_alloc(struct device *dev, size_t size, dma_addr_t *handle, gfp_t gfp, pgprot_t prot, bool is_coherent,
		  unsigned long attrs, const void *caller)
{
	u64 mask = dev->coherent_dma_mask;
	if (dev->bus_dma_limit && (!mask || dev->bus_dma_limit < mask))
		mask = dev->bus_dma_limit;

	auto *buf = static_cast<struct arm_dma_buffer *>(
		kzalloc(sizeof(struct arm_dma_buffer), gfp & ~(GFP_DMA | GFP_DMA32 | __GFP_HIGHMEM)));
	if (!buf)
		return nullptr;
	if (mask < 0xffffffffULL)
		gfp |= GFP_DMA;
	gfp &= ~__GFP_COMP;
	*handle = DMA_MAPPING_ERROR;

	struct arm_dma_alloc_args args = {
		dev,
		PAGE_ALIGN(size),
		gfp,
		prot,
		caller,
		!(attrs & DMA_ATTR_NO_KERNEL_MAPPING),
		is_coherent ? COHERENT : NORMAL,
	};
	if (is_coherent)
		buf->allocator = &simple_allocator;
	else if (gfpflags_allow_blocking(gfp))
		buf->allocator = &remap_allocator;
	else
		buf->allocator = &pool_allocator;

	struct page *page = nullptr;
	void *addr = buf->allocator->alloc(&args, &page);
	if (!page) {
		kfree(buf);
		return nullptr;
	}
	dma_addr_t dma = pfn_to_dma(dev, page_to_pfn(page));
	if (dma == DMA_MAPPING_ERROR) {
		// Memory the device cannot reach is no buffer for it.
		struct arm_dma_free_args fargs = {dev, args.size, addr, page, args.want_vaddr};
		buf->allocator->free(&fargs);
		kfree(buf);
		return nullptr;
	}
	*handle = dma;
	buf->virt = args.want_vaddr ? addr : page;
	{
		ovrin::irq_save_guard g;
		list_add(&buf->list, &arm_dma_bufs);
	}
	return args.want_vaddr ? addr : page;
}

struct arm_dma_buffer *arm_dma_buffer_find(void *virt)
{
	ovrin::irq_save_guard g;
	struct arm_dma_buffer *buf;
	list_for_each_entry(buf, &arm_dma_bufs, list) {
		if (buf->virt == virt) {
			list_del(&buf->list);
			return buf;
		}
	}
	return nullptr;
}

void __arm_dma_free(struct device *dev, size_t size, void *cpu_addr, dma_addr_t handle, unsigned long attrs)
{
	struct arm_dma_buffer *buf = arm_dma_buffer_find(cpu_addr);
	if (WARN(!buf, "Freeing invalid buffer %p\n", cpu_addr))
		return;
	struct arm_dma_free_args args = {
		dev,
		PAGE_ALIGN(size),
		cpu_addr,
		pfn_to_page(dma_to_pfn(dev, handle)),
		!(attrs & DMA_ATTR_NO_KERNEL_MAPPING),
	};
	buf->allocator->free(&args);
	kfree(buf);
}

void *arm_coherent_dma_alloc(struct device *dev, size_t size, dma_addr_t *handle, gfp_t gfp, unsigned long attrs)
{
	return __dma_alloc(dev, size, handle, gfp, PAGE_KERNEL, true, attrs, __builtin_return_address(0));
}

void arm_coherent_dma_free(struct device *dev, size_t size, void *cpu_addr, dma_addr_t handle, unsigned long attrs)
{
	__arm_dma_free(dev, size, cpu_addr, handle, attrs);
}

int __arm_dma_mmap(struct device *dev, struct vm_area_struct *vma, void *cpu_addr, dma_addr_t dma_addr, size_t size,
		   unsigned long)
{
	int ret = -ENXIO;
	unsigned long nr_vma_pages = vma_pages(vma);
	unsigned long nr_pages = PAGE_ALIGN(size) >> PAGE_SHIFT;
	unsigned long pfn = dma_to_pfn(dev, dma_addr);
	unsigned long off = vma->vm_pgoff;
	if (dma_mmap_from_dev_coherent(dev, vma, cpu_addr, size, &ret))
		return ret;
	if (off < nr_pages && nr_vma_pages <= nr_pages - off)
		ret = remap_pfn_range(vma, vma->vm_start, pfn + off, vma->vm_end - vma->vm_start, vma->vm_page_prot);
	return ret;
}

int arm_coherent_dma_mmap(struct device *dev, struct vm_area_struct *vma, void *cpu_addr, dma_addr_t dma_addr,
			  size_t size, unsigned long attrs)
{
	return __arm_dma_mmap(dev, vma, cpu_addr, dma_addr, size, attrs);
}

int arm_dma_mmap(struct device *dev, struct vm_area_struct *vma, void *cpu_addr, dma_addr_t dma_addr, size_t size,
		 unsigned long attrs)
{
	vma->vm_page_prot = __get_dma_pgprot(attrs, vma->vm_page_prot);
	return __arm_dma_mmap(dev, vma, cpu_addr, dma_addr, size, attrs);
}

int arm_dma_get_sgtable(struct device *dev, struct sg_table *sgt, void *, dma_addr_t handle, size_t size, unsigned long)
{
	unsigned long pfn = dma_to_pfn(dev, handle);
	if (!pfn_valid(pfn))
		return -ENXIO;
	int ret = sg_alloc_table(sgt, 1, GFP_KERNEL);
	if (ret)
		return ret;
	sg_set_page(sgt->sgl, pfn_to_page(pfn), unsigned(PAGE_ALIGN(size)), 0);
	return 0;
}

// --- Contiguous areas ---------------------------------------------------

struct dma_contig_early_reserve {
	phys_addr_t base;
	unsigned long size;
};

// No area is ever set aside on this build.
constexpr unsigned int MAX_CMA_AREAS = 0;
struct dma_contig_early_reserve dma_mmu_remap[MAX_CMA_AREAS + 1];
unsigned int dma_mmu_remap_num;

} // namespace

extern "C" {

size_t atomic_pool_size = 0x40000;

dma_addr_t pfn_to_dma(struct device *dev, unsigned long pfn)
{
	phys_addr_t paddr = PFN_PHYS(pfn);
	const struct bus_dma_region *m = dev ? ranges_of(dev) : nullptr;
	if (!m)
		return dma_addr_t(paddr);
	for (; m->size; m++)
		if (paddr >= m->cpu_start && paddr - m->cpu_start < m->size)
			return dma_addr_t(paddr - m->offset) & dma_addr_t(PAGE_MASK);
	// Memory no window reaches has no bus address: the failure value,
	// never an address a device would write to.
	return DMA_MAPPING_ERROR;
}

unsigned long dma_to_pfn(struct device *dev, dma_addr_t addr)
{
	const struct bus_dma_region *m = dev ? ranges_of(dev) : nullptr;
	if (!m)
		return PHYS_PFN(addr);
	for (; m->size; m++)
		if (addr >= m->dma_start && addr - m->dma_start < m->size)
			return PHYS_PFN(addr + m->offset);
	return 0xfffff;
}

void arch_sync_dma_for_device(phys_addr_t paddr, size_t size, enum dma_data_direction dir)
{
	__dma_page_cpu_to_dev(pfn_to_page(PHYS_PFN(paddr)), paddr & ~PAGE_MASK, size, dir);
}

void arch_sync_dma_for_cpu(phys_addr_t paddr, size_t size, enum dma_data_direction dir)
{
	__dma_page_dev_to_cpu(pfn_to_page(PHYS_PFN(paddr)), paddr & ~PAGE_MASK, size, dir);
}

int arm_dma_supported(struct device *dev, u64 mask)
{
	unsigned long max_dma_pfn = max_pfn - 1 < 0xfffff ? max_pfn - 1 : 0xfffff;
	return dma_to_pfn(dev, dma_addr_t(mask)) >= max_dma_pfn;
}

dma_addr_t arm_dma_map_page(struct device *dev, struct page *page, unsigned long offset, size_t size,
			    enum dma_data_direction dir, unsigned long attrs)
{
	dma_addr_t base = pfn_to_dma(dev, page_to_pfn(page));
	if (base == DMA_MAPPING_ERROR)
		return DMA_MAPPING_ERROR;
	if (!(attrs & DMA_ATTR_SKIP_CPU_SYNC))
		__dma_page_cpu_to_dev(page, offset, size, dir);
	return base + offset;
}

void arm_dma_unmap_page(struct device *dev, dma_addr_t handle, size_t size, enum dma_data_direction dir,
			unsigned long attrs)
{
	if (!(attrs & DMA_ATTR_SKIP_CPU_SYNC))
		__dma_page_dev_to_cpu(pfn_to_page(dma_to_pfn(dev, handle)), handle & ~PAGE_MASK, size, dir);
}

int arm_dma_map_sg(struct device *dev, struct scatterlist *sg, int nents, enum dma_data_direction dir,
		   unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	struct scatterlist *s;
	int i, j;
	for_each_sg(sg, s, nents, i) {
		s->dma_address = ops->map_page(dev, sg_page(s), s->offset, s->length, dir, attrs);
		if (s->dma_address == DMA_MAPPING_ERROR)
			goto bad_mapping;
	}
	return nents;

bad_mapping:
	for_each_sg(sg, s, i, j)
		ops->unmap_page(dev, s->dma_address, s->length, dir, attrs);
	return 0;
}

void arm_dma_unmap_sg(struct device *dev, struct scatterlist *sg, int nents, enum dma_data_direction dir,
		      unsigned long attrs)
{
	const struct dma_map_ops *ops = ops_of(dev);
	struct scatterlist *s;
	int i;
	for_each_sg(sg, s, nents, i)
		ops->unmap_page(dev, s->dma_address, s->length, dir, attrs);
}

void *arm_dma_alloc(struct device *dev, size_t size, dma_addr_t *handle, gfp_t gfp, unsigned long attrs)
{
	pgprot_t prot = __get_dma_pgprot(attrs, PAGE_KERNEL);
	return __dma_alloc(dev, size, handle, gfp, prot, false, attrs, __builtin_return_address(0));
}

void arm_dma_free(struct device *dev, size_t size, void *cpu_addr, dma_addr_t handle, unsigned long attrs)
{
	__arm_dma_free(dev, size, cpu_addr, handle, attrs);
}

const struct dma_map_ops arm_dma_ops = {
	.alloc = arm_dma_alloc,
	.free = arm_dma_free,
	.alloc_pages = dma_direct_alloc_pages,
	.free_pages = dma_direct_free_pages,
	.mmap = arm_dma_mmap,
	.get_sgtable = arm_dma_get_sgtable,
	.map_page = arm_dma_map_page,
	.unmap_page = arm_dma_unmap_page,
	.map_sg = arm_dma_map_sg,
	.unmap_sg = arm_dma_unmap_sg,
	.map_resource = dma_direct_map_resource,
	.sync_single_for_cpu = arm_dma_sync_single_for_cpu,
	.sync_single_for_device = arm_dma_sync_single_for_device,
	.sync_sg_for_cpu = arm_dma_sync_sg_for_cpu,
	.sync_sg_for_device = arm_dma_sync_sg_for_device,
	.dma_supported = arm_dma_supported,
	.get_required_mask = dma_direct_get_required_mask,
};

const struct dma_map_ops arm_coherent_dma_ops = {
	.alloc = arm_coherent_dma_alloc,
	.free = arm_coherent_dma_free,
	.alloc_pages = dma_direct_alloc_pages,
	.free_pages = dma_direct_free_pages,
	.mmap = arm_coherent_dma_mmap,
	.get_sgtable = arm_dma_get_sgtable,
	.map_page = arm_coherent_dma_map_page,
	.map_sg = arm_dma_map_sg,
	.map_resource = dma_direct_map_resource,
	.dma_supported = arm_dma_supported,
	.get_required_mask = dma_direct_get_required_mask,
};

void arch_setup_dma_ops(struct device *dev, u64, u64, const void *, bool coherent)
{
	dev->dma_coherent = coherent;
	// A table the bus or a driver chose stays.
	if (dev->dma_ops)
		return;
	dev->dma_ops = coherent ? &arm_coherent_dma_ops : &arm_dma_ops;
	dev->dma_ops_setup = true;
}

__cold void arch_teardown_dma_ops(struct device *dev)
{
	if (!dev->dma_ops_setup)
		return;
	dev->dma_ops = nullptr;
	dev->dma_ops_setup = false;
}

void __init dma_contiguous_early_fixup(phys_addr_t base, unsigned long size)
{
	// The table has no room: an area it cannot hold is refused, not
	// written past the table's end.
	if (dma_mmu_remap_num >= MAX_CMA_AREAS) {
		pr_err("DMA: no room to remap the contiguous area %pa (%lu bytes)\n", &base, size);
		return;
	}
	dma_mmu_remap[dma_mmu_remap_num++] = {base, size};
}

void __init dma_contiguous_remap(void)
{
	for (unsigned int i = 0; i < dma_mmu_remap_num; i++) {
		phys_addr_t start = dma_mmu_remap[i].base;
		phys_addr_t end = start + dma_mmu_remap[i].size;
		if (end > arm_lowmem_limit)
			end = arm_lowmem_limit;
		if (start >= end)
			continue;
		struct map_desc map = {
			reinterpret_cast<unsigned long>(__va(start)),
			PHYS_PFN(start),
			(unsigned long)(end - start),
			MT_MEMORY_DMA_READY,
		};
		// The sections the linear map made go first.
		for (unsigned long addr = map.virtual_addr & PGDIR_MASK; addr < map.virtual_addr + map.length;
		     addr += PGDIR_SIZE)
			armmm::pmd_clear(pmd_off_k(addr));
		flush_tlb_kernel_range(map.virtual_addr, map.virtual_addr + map.length);
		iotable_init(&map, 1);
	}
}

} // extern "C"

namespace {

int __init early_coherent_pool(char *p)
{
	atomic_pool_size = size_t(memparse(p, &p));
	return 0;
}
early_param("coherent_pool", early_coherent_pool);

} // namespace

extern "C" int __init atomic_pool_init(void)
{
	// "coherent_pool=0": no pool, so no atomic coherent allocation.
	if (!atomic_pool_size)
		return 0;
	atomic_pool = gen_pool_create(PAGE_SHIFT, -1);
	if (!atomic_pool)
		goto out;
	{
		struct page *page = __dma_alloc_buffer(nullptr, atomic_pool_size, GFP_KERNEL | GFP_DMA, NORMAL);
		if (!page)
			goto destroy_genpool;
		void *ptr = dma_common_contiguous_remap(page, atomic_pool_size, pgprot_dmacoherent(PAGE_KERNEL),
							__builtin_return_address(0));
		if (!ptr) {
			__dma_free_buffer(page, atomic_pool_size);
			goto destroy_genpool;
		}
		if (gen_pool_add_virt(atomic_pool, reinterpret_cast<unsigned long>(ptr), PFN_PHYS(page_to_pfn(page)),
				      atomic_pool_size, -1)) {
			dma_common_free_remap(ptr, atomic_pool_size);
			__dma_free_buffer(page, atomic_pool_size);
			goto destroy_genpool;
		}
		gen_pool_set_algo(atomic_pool, gen_pool_first_fit_order_align, nullptr);
		pr_info("DMA: preallocated %zu KiB pool for atomic coherent allocations\n", atomic_pool_size / 1024);
		return 0;
	}

destroy_genpool:
	gen_pool_destroy(atomic_pool);
	atomic_pool = nullptr;
out:
	pr_err("DMA: failed to allocate %zu KiB pool for atomic coherent allocation\n", atomic_pool_size / 1024);
	return -ENOMEM;
}
postcore_initcall(atomic_pool_init);
