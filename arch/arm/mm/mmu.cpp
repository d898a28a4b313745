// The kernel's final page tables: the low-memory bound, the fixmap, and
// paging_init, which replaces the boot section table by the kernel's own
// mappings of low memory, the boot data, the vectors, the board's I/O and
// the fixmap and persistent-kmap tables.
#include "mm.h"

#include <asm/dma-mapping.h>

#include <asm/cacheflush.h>
#include <asm/debug-ll.h>
#include <asm/fault.h>
#include <asm/head.h>
#include <asm/mach.h>
#include <asm/map.h>
#include <asm/proc-fns.h>
#include <asm/traps.h>
#include <ovrin/bug.h>
#include <ovrin/early_ioremap.h>
#include <ovrin/highmem.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sections.h>
#include <ovrin/string.h>

extern "C" {
phys_addr_t arm_lowmem_limit;
pmd_t *top_pmd;
struct page *empty_zero_page;
// The early fixmap's second-level page: the slots are usable before any
// allocator exists.
__aligned(PAGE_SIZE) pte_t bm_pte[PAGE_SIZE / sizeof(pte_t)];
}

namespace {

using namespace armmm;

phys_addr_t memblock_limit;
// Slot lookups go through bm_pte until the final tables own the fixmap.
bool fixmap_late;

constexpr u32 PAGE_KERNEL_TABLE = PMD_TYPE_TABLE | PMD_BIT4 | PMD_DOMAIN(DOMAIN_KERNEL);

void pmd_empty_section_gap(unsigned long addr)
{
	vm_reserve_area_early(addr, SECTION_SIZE, reinterpret_cast<const void *>(pmd_empty_section_gap));
}

// A static mapping that starts or ends on an odd MiB leaves the other half
// of its pair empty: reserve it so that nothing else lands there.
void fill_pmd_gaps()
{
	struct static_vm *svm;
	list_for_each_entry(svm, &static_vmlist, list) {
		if (!(svm->vm.flags & VM_ARM_STATIC_MAPPING))
			continue;
		unsigned long addr = reinterpret_cast<unsigned long>(svm->vm.addr);
		if ((addr & ~PGDIR_MASK) == SECTION_SIZE && pmd_off_k(addr)[0] == 0)
			pmd_empty_section_gap(addr & PGDIR_MASK);
		addr += svm->vm.size;
		if ((addr & ~PGDIR_MASK) == SECTION_SIZE && pmd_off_k(addr)[1] == 0)
			pmd_empty_section_gap(addr);
	}
}

bool static_vm_covers(unsigned long addr)
{
	struct static_vm *svm;
	list_for_each_entry(svm, &static_vmlist, list)
		if (addr >= reinterpret_cast<unsigned long>(svm->vm.addr) &&
		    addr - reinterpret_cast<unsigned long>(svm->vm.addr) < svm->vm.size)
			return true;
	return false;
}

void prepare_page_table()
{
	for (unsigned long addr = 0; addr < PAGE_OFFSET; addr += PGDIR_SIZE)
		pmd_clear(pmd_off_k(addr));

	// From the end of the first bank up to the vmalloc area.
	phys_addr_t end = memblock.memory.regions[0].base + memblock.memory.regions[0].size;
	if (end >= arm_lowmem_limit)
		end = arm_lowmem_limit;
	for (unsigned long addr = (unsigned long)phys_to_virt(end); addr < VMALLOC_START; addr += PGDIR_SIZE)
		pmd_clear(pmd_off_k(addr));
}

void map_range(phys_addr_t start, phys_addr_t end, unsigned int type)
{
	if (start >= end)
		return;
	map_desc md = {(unsigned long)phys_to_virt(start), start >> PAGE_SHIFT, end - start, type};
	create_mapping(&md);
}

void map_lowmem()
{
	phys_addr_t kernel_x_start = virt_to_phys(_stext) & SECTION_MASK;
	phys_addr_t kernel_x_end = (virt_to_phys(__init_end) + SECTION_SIZE - 1) & SECTION_MASK;

	struct memblock_region *rgn;
	for_each_mem_region(rgn) {
		if (memblock_is_nomap(rgn))
			continue;
		phys_addr_t start = rgn->base, end = rgn->base + rgn->size;
		if (end > arm_lowmem_limit)
			end = arm_lowmem_limit;
		if (start >= end)
			break;
		if (end <= kernel_x_start || start >= kernel_x_end) {
			map_range(start, end, end <= kernel_x_start ? MT_MEMORY_RWX : MT_MEMORY_RW);
			continue;
		}
		map_range(start, kernel_x_start, MT_MEMORY_RW);
		map_range(start > kernel_x_start ? start : kernel_x_start, end < kernel_x_end ? end : kernel_x_end,
			  MT_MEMORY_RWX);
		map_range(kernel_x_end, end, MT_MEMORY_RW);
	}
}

pte_t *fixmap_pte(unsigned long addr)
{
	if (!fixmap_late)
		return &bm_pte[(addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)];
	return pte_offset(pmd_off_k(addr), addr);
}

void early_fixmap_shutdown()
{
	pte_t *slot0 = fixmap_pte(__fix_to_virt(FIX_EARLYCON_MEM_BASE));
	pte_t saved = *slot0;

	fixmap_late = true;
	pmd_clear(pmd_off_k(FIXMAP_PMD_VIRT));
	local_flush_tlb_all();

	// The early console's slot is a shared-device page: keep it.
	if ((saved & L_PTE_PRESENT) && (saved & L_PTE_MT_MASK) == L_PTE_MT_DEV_SHARED) {
		map_desc md = {__fix_to_virt(FIX_EARLYCON_MEM_BASE), saved >> PAGE_SHIFT, PAGE_SIZE, MT_DEVICE};
		create_mapping(&md);
	}
}

// The debug UART page: the early console writes it at every start-up
// stage, whatever the board maps of its own.
constexpr map_desc debug_ll_io_desc = {DEBUG_LL_VIRT, DEBUG_LL_PHYS >> PAGE_SHIFT, PAGE_SIZE, MT_DEVICE};

void devicemaps_init(const struct machine_desc *mdesc)
{
	void *vectors = early_alloc(2 * PAGE_SIZE);
	// early_trap_init records the page as vectors_page.
	early_trap_init(vectors);

	for (unsigned long addr = VMALLOC_START & PGDIR_MASK; addr < FIXMAP_PMD_VIRT; addr += PGDIR_SIZE)
		pmd_clear(pmd_off_k(addr));
	// Back at once, before anything can print.
	iotable_init(&debug_ll_io_desc, 1);

	if (__atags_pointer) {
		map_desc md = {BOOT_DT_VIRT, (__atags_pointer & SECTION_MASK) >> PAGE_SHIFT, 2 * SECTION_SIZE,
			       MT_MEMORY_RO};
		create_mapping(&md);
	}

	map_desc md = {VECTORS_BASE, virt_to_phys(vectors) >> PAGE_SHIFT, PAGE_SIZE, MT_HIGH_VECTORS};
	create_mapping(&md);
	if (!(get_cr() & CR_V)) {
		map_desc low = {0, virt_to_phys(vectors) >> PAGE_SHIFT, 2 * PAGE_SIZE, MT_LOW_VECTORS};
		create_mapping(&low);
	}
	map_desc stubs = {VECTORS_BASE + PAGE_SIZE, (virt_to_phys(vectors) >> PAGE_SHIFT) + 1, PAGE_SIZE,
			  MT_LOW_VECTORS};
	create_mapping(&stubs);

	if (mdesc->map_io)
		mdesc->map_io();
	fill_pmd_gaps();
	if (!static_vm_covers(PCI_IO_VIRT_BASE))
		vm_reserve_area_early(PCI_IO_VIRT_BASE, PCI_IO_SIZE, reinterpret_cast<const void *>(devicemaps_init));

	local_flush_tlb_all();
	feroceon_flush_kern_cache_all();
	early_abt_enable();
}

// The permanent maps' table is made here, not at the first kmap_high,
// which runs under a spinlock with interrupts masked and may not allocate.
void kmap_init()
{
	pkmap_page_table = pte_alloc(pmd_off_k(PKMAP_BASE), PAGE_KERNEL_TABLE) + pte_index(PKMAP_BASE);
	pte_alloc(pmd_off_k(FIXADDR_START), PAGE_KERNEL_TABLE);
}

} // namespace

extern "C" __init void early_fixmap_init(void)
{
	pmd_populate(pmd_off_k(FIXMAP_PMD_VIRT), virt_to_phys(bm_pte), PAGE_KERNEL_TABLE);
	fixmap_late = false;
}

extern "C" __init void early_ioremap_init(void)
{
	early_ioremap_setup();
}

extern "C" void __set_fixmap(unsigned int idx, phys_addr_t phys, u32 prot)
{
	BUG_ON(idx >= __end_of_fixed_addresses);
	unsigned long vaddr = __fix_to_virt(idx);
	// Only device slots can be made before the kernel protections exist.
	if (WARN_ON(!mem_types_ready && prot && prot != FIXMAP_PAGE_IO))
		return;
	pte_t *pte = fixmap_pte(vaddr);
	cpu_feroceon_set_pte_ext(pte, prot ? (phys & ~(PAGE_SIZE - 1)) | prot : 0, 0);
	local_flush_tlb_all();
}

extern "C" __init void adjust_lowmem_bounds(void)
{
	// In 64 bits: with RAM high enough, the limit is at or above 4 GiB.
	u64 vmalloc_limit = __virt_to_phys64(vmalloc_min - 1) + 1;
	u64 lowmem_limit = 0;

	memblock_limit = 0;
	if (memblock.memory.cnt && memblock.memory.regions[0].size) {
		memblock_region *first = &memblock.memory.regions[0];
		phys_addr_t head_end = (first->base + PGDIR_SIZE - 1) & PGDIR_MASK;
		if (first->base & ~PGDIR_MASK && !memblock_is_nomap(first))
			memblock_mark_nomap(first->base, head_end - first->base);
	}

	struct memblock_region *rgn;
	for_each_mem_region(rgn) {
		if (memblock_is_nomap(rgn))
			continue;
		u64 start = rgn->base, end = start + rgn->size;
		if (start >= vmalloc_limit)
			continue;
		u64 cut = end < vmalloc_limit ? end : vmalloc_limit;
		if (cut > lowmem_limit)
			lowmem_limit = cut;
		// Allocations must stay below the first place the direct map
		// needs second-level tables for.
		if (!memblock_limit) {
			if (start & ~PGDIR_MASK)
				memblock_limit = start;
			else if (end & ~PGDIR_MASK)
				memblock_limit = lowmem_limit;
		}
	}

	arm_lowmem_limit = lowmem_limit;
	high_memory = static_cast<char *>(phys_to_virt(arm_lowmem_limit - 1)) + 1;
	if (!memblock_limit)
		memblock_limit = arm_lowmem_limit;
	memblock_limit &= PGDIR_MASK;
	memblock_set_current_limit(memblock_limit);
}

extern "C" __init void paging_init(const struct machine_desc *mdesc)
{
	prepare_page_table();
	map_lowmem();
	memblock_set_current_limit(arm_lowmem_limit);
	dma_contiguous_remap();
	early_fixmap_shutdown();
	devicemaps_init(mdesc);
	kmap_init();
	top_pmd = pmd_off_k(VECTORS_BASE);

	void *zero_page = early_alloc(PAGE_SIZE);
	bootmem_init();
	empty_zero_page = virt_to_page(zero_page);
	feroceon_flush_kern_dcache_area(zero_page, PAGE_SIZE);
}
