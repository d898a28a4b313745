// Kernel mappings of DMA-coherent memory: pages mapped anew (uncached or
// write-combined) in the vmalloc area, flagged as coherent areas so that
// only such an area is ever unmapped as one.
#include <ovrin/bug.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/export.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/vmalloc.h>

extern "C" {

struct page **dma_common_find_pages(void *cpu_addr)
{
	struct vm_struct *area = find_vm_area(cpu_addr);
	if (!area || !(area->flags & VMAREA_DMA_COHERENT))
		return nullptr;
	return area->pages;
}

void *dma_common_pages_remap(struct page **pages, size_t size, pgprot_t prot, const void *)
{
	void *vaddr = vmap(pages, unsigned(PAGE_ALIGN(size) >> PAGE_SHIFT), VMAREA_DMA_COHERENT, prot);
	if (vaddr)
		find_vm_area(vaddr)->pages = pages;
	return vaddr;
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
	struct vm_struct *area = find_vm_area(cpu_addr);
	if (!area || !(area->flags & VMAREA_DMA_COHERENT)) {
		WARN(1, "trying to free invalid coherent area: %p\n", cpu_addr);
		return;
	}
	vunmap(cpu_addr);
}

} // extern "C"
