// The kernel's final page tables: the mapping builder (sections and
// second-level tables in 2 MiB pairs), static I/O maps and holes, the
// low-memory bound, and paging_init, which replaces the boot section table
// by the kernel's own mappings of low memory, the boot data, the vectors,
// the board's I/O and the fixmap and persistent-kmap tables.
#include <asm/cacheflush.h>
#include <asm/debug-ll.h>
#include <asm/head.h>
#include <asm/mach.h>
#include <asm/map.h>
#include <asm/proc-fns.h>
#include <ovrin/bug.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

extern "C" {
extern const char _stext[], __init_end[];
phys_addr_t arm_lowmem_limit;
pmd_t *top_pmd;
struct static_vm *static_vmlist;
void *vectors_page;
struct page *empty_zero_page;
// The early fixmap's second-level page: the slots are usable before any
// allocator exists.  In the data, not the bss: its alignment would open a
// gap before the bss that the boot code does not clear.
__aligned(PAGE_SIZE) __section(".data.bm_pte") pte_t bm_pte[PAGE_SIZE / sizeof(pte_t)];
void early_trap_init(void *vectors_base);
void arm_stub_remap_dma(void);
}

namespace {

constexpr unsigned long CR_V_BIT = 1 << 13; // vectors at 0xffff0000

phys_addr_t memblock_limit;
// Slot lookups go through bm_pte until the final tables own the fixmap.
bool fixmap_late;

constexpr u32 PAGE_KERNEL_TABLE = PMD_TYPE_TABLE | PMD_BIT4 | PMD_DOMAIN(DOMAIN_KERNEL);

inline void local_flush_tlb_all()
{
	asm volatile("mcr p15, 0, %0, c8, c7, 0" : : "r"(0) : "memory");
}

inline unsigned long get_cr()
{
	unsigned long v;
	asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
	return v;
}

inline unsigned long vectors_base()
{
	return (get_cr() & CR_V_BIT) ? VECTORS_BASE : 0;
}

inline void clean_pmd_entry(pmd_t *pmd)
{
	cpu_feroceon_dcache_clean_area(pmd, 2 * sizeof(pmd_t));
}

inline void pmd_clear(pmd_t *pmd)
{
	pmd[0] = 0;
	pmd[1] = 0;
	clean_pmd_entry(pmd);
}

inline unsigned long pmd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & PGDIR_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}

void *early_alloc(unsigned long sz)
{
	void *ptr = memblock_alloc(sz, sz);
	if (!ptr)
		panic("%s: Failed to allocate %lu bytes align=0x%lx\n", "early_alloc", sz, sz);
	return ptr;
}

void pmd_populate(pmd_t *pmd, phys_addr_t table, u32 prot)
{
	pmd[0] = (table + 2048) | prot;
	pmd[1] = (table + 3072) | prot;
	clean_pmd_entry(pmd);
}

// The second-level page a populated pair points at.
inline pte_t *pmd_page_vaddr(const pmd_t *pmd)
{
	return static_cast<pte_t *>(phys_to_virt(pmd[0] & ~(PAGE_SIZE - 1)));
}

inline pte_t *pte_offset(pmd_t *pmd, unsigned long addr)
{
	return pmd_page_vaddr(pmd) + ((addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1));
}

pte_t *pte_alloc(pmd_t *pmd, u32 prot)
{
	if ((pmd[0] & PMD_TYPE_MASK) == PMD_TYPE_SECT || (pmd[1] & PMD_TYPE_MASK) == PMD_TYPE_SECT)
		BUG();
	if (!pmd[0]) {
		void *pte = early_alloc(PAGE_SIZE);
		pmd_populate(pmd, virt_to_phys(pte), prot);
	}
	return pmd_page_vaddr(pmd);
}

void alloc_init_pte(pmd_t *pmd, unsigned long addr, unsigned long end, unsigned long pfn,
		    const mem_type *type)
{
	pte_alloc(pmd, type->prot_l1);
	pte_t *pte = pte_offset(pmd, addr);
	do {
		cpu_feroceon_set_pte_ext(pte, (pfn << PAGE_SHIFT) | type->prot_pte, 0);
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
}

void alloc_init_sections(pmd_t *pmd, unsigned long addr, unsigned long end, phys_addr_t phys,
			 const mem_type *type, bool ng)
{
	pmd_t *p = pmd + ((addr >> SECTION_SHIFT) & 1);
	pmd_t *first = p;
	do {
		*p = phys | type->prot_sect | (ng ? PMD_SECT_nG : 0);
		phys += SECTION_SIZE;
	} while (p++, addr += SECTION_SIZE, addr != end);
	cpu_feroceon_dcache_clean_area(first, (p - first) * sizeof(pmd_t));
}

void __create_mapping(const map_desc *md, bool ng)
{
	const mem_type *type = &mem_types[md->type];
	u64 phys64 = u64(md->pfn) << PAGE_SHIFT;

	if (md->pfn >= 0x100000) {
		pr_err("MM: CPU does not support supersection mapping for 0x%08llx at 0x%08lx\n", phys64,
		       md->virtual_addr);
		return;
	}
	unsigned long addr = md->virtual_addr & ~(PAGE_SIZE - 1);
	phys_addr_t phys = phys_addr_t(phys64);
	unsigned long length = PAGE_ALIGN(md->length + (md->virtual_addr & (PAGE_SIZE - 1)));

	if (type->prot_l1 == 0 && ((addr | phys | length) & ~SECTION_MASK)) {
		pr_warn("BUG: map for 0x%08llx at 0x%08lx can not be mapped using pages, ignoring.\n", phys64,
			md->virtual_addr);
		return;
	}

	unsigned long end = addr + length;
	pmd_t *pmd = pmd_off_k(addr);
	do {
		unsigned long next = pmd_addr_end(addr, end);
		if (type->prot_sect && ((addr | next | phys) & ~SECTION_MASK) == 0)
			alloc_init_sections(pmd, addr, next, phys, type, ng);
		else
			alloc_init_pte(pmd, addr, next, phys >> PAGE_SHIFT, type);
		phys += next - addr;
		addr = next;
		pmd += 2;
	} while (addr != end);
}

void add_static_vm_early(static_vm *svm)
{
	static_vm **pp = &static_vmlist;
	while (*pp && (*pp)->addr < svm->addr)
		pp = &(*pp)->next;
	svm->next = *pp;
	*pp = svm;
}

void pmd_empty_section_gap(unsigned long addr)
{
	vm_reserve_area_early(addr, SECTION_SIZE, reinterpret_cast<const void *>(pmd_empty_section_gap));
}

// A static mapping that starts or ends on an odd MiB leaves the other half
// of its pair empty: reserve it so that nothing else lands there.
void fill_pmd_gaps()
{
	for (static_vm *svm = static_vmlist; svm; svm = svm->next) {
		if (!(svm->flags & VM_ARM_STATIC_MAPPING))
			continue;
		unsigned long addr = svm->addr;
		if ((addr & ~PGDIR_MASK) == SECTION_SIZE && pmd_off_k(addr)[0] == 0)
			pmd_empty_section_gap(addr & PGDIR_MASK);
		addr += svm->size;
		if ((addr & ~PGDIR_MASK) == SECTION_SIZE && pmd_off_k(addr)[1] == 0)
			pmd_empty_section_gap(addr);
	}
}

bool static_vm_covers(unsigned long addr)
{
	for (static_vm *svm = static_vmlist; svm; svm = svm->next)
		if (addr >= svm->addr && addr - svm->addr < svm->size)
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
		map_range(start > kernel_x_start ? start : kernel_x_start,
			  end < kernel_x_end ? end : kernel_x_end, MT_MEMORY_RWX);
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
	early_trap_init(vectors);
	vectors_page = vectors;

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
	if (!(get_cr() & CR_V_BIT)) {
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
}

void kmap_init()
{
	pte_alloc(pmd_off_k(PKMAP_BASE), PAGE_KERNEL_TABLE);
	pte_alloc(pmd_off_k(FIXADDR_START), PAGE_KERNEL_TABLE);
}

} // namespace

extern "C" void create_mapping(const struct map_desc *md)
{
	if (md->virtual_addr != vectors_base() && md->virtual_addr < MODULES_VADDR) {
		pr_warn("BUG: not creating mapping for 0x%08llx at 0x%08lx in user region\n",
			u64(md->pfn) << PAGE_SHIFT, md->virtual_addr);
		return;
	}
	if (md->type == MT_DEVICE && md->virtual_addr >= PAGE_OFFSET && md->virtual_addr < FIXADDR_START &&
	    (md->virtual_addr < VMALLOC_START || md->virtual_addr >= VMALLOC_END))
		pr_warn("BUG: mapping for 0x%08llx at 0x%08lx out of vmalloc space\n", u64(md->pfn) << PAGE_SHIFT,
			md->virtual_addr);
	__create_mapping(md, false);
}

extern "C" __init void iotable_init(const struct map_desc *io_desc, int nr)
{
	if (!nr)
		return;
	size_t size = nr * sizeof(static_vm);
	auto *svm = static_cast<static_vm *>(memblock_alloc(size, __alignof__(static_vm)));
	if (!svm)
		panic("%s: Failed to allocate %zu bytes align=0x%zx\n", "iotable_init", size,
		      __alignof__(static_vm));
	for (const map_desc *md = io_desc; nr; md++, nr--, svm++) {
		create_mapping(md);
		svm->addr = md->virtual_addr & ~(PAGE_SIZE - 1);
		svm->size = PAGE_ALIGN(md->length + (md->virtual_addr & (PAGE_SIZE - 1)));
		svm->phys_addr = phys_addr_t(md->pfn) << PAGE_SHIFT;
		svm->flags = VM_IOREMAP | VM_ARM_STATIC_MAPPING | VM_ARM_MTYPE(md->type);
		svm->caller = __builtin_return_address(0);
		add_static_vm_early(svm);
	}
}

extern "C" __init void vm_reserve_area_early(unsigned long addr, unsigned long size, const void *caller)
{
	auto *svm = static_cast<static_vm *>(memblock_alloc(sizeof(static_vm), __alignof__(static_vm)));
	if (!svm)
		panic("%s: Failed to allocate %zu bytes align=0x%zx\n", "vm_reserve_area_early", sizeof(static_vm),
		      __alignof__(static_vm));
	svm->addr = addr;
	svm->size = size;
	svm->flags = VM_IOREMAP | VM_ARM_EMPTY_MAPPING;
	svm->caller = caller;
	add_static_vm_early(svm);
}

extern "C" __init void early_fixmap_init(void)
{
	pmd_populate(pmd_off_k(FIXMAP_PMD_VIRT), virt_to_phys(bm_pte), PAGE_KERNEL_TABLE);
	fixmap_late = false;
}

extern "C" void __set_fixmap(unsigned int idx, phys_addr_t phys, u32 prot)
{
	BUG_ON(idx >= __end_of_fixed_addresses);
	unsigned long vaddr = __fix_to_virt(idx);
	// Only device slots can be made before the kernel protections exist.
	if (WARN_ON(!pgprot_kernel && prot != mem_types[MT_DEVICE].prot_pte && prot != 0x653))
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
	early_fixmap_shutdown();
	devicemaps_init(mdesc);
	kmap_init();
	top_pmd = pmd_off_k(VECTORS_BASE);

	void *zero_page = early_alloc(PAGE_SIZE);
	bootmem_init();
	empty_zero_page = virt_to_page(zero_page);
	feroceon_flush_kern_dcache_area(zero_page, PAGE_SIZE);
}
