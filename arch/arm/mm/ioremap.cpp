// Device mappings: the ioremap family picks a memory type of the kernel's
// table, reuses a static mapping made at boot when one covers the range
// with that type, maps 2 MiB-aligned ranges with first-level sections and
// the rest page by page in the vmalloc space.  Also the PCI I/O window and
// the bringing up to date of a process table whose copy of the kernel's
// vmalloc entries fell behind a section change.
#include "mm.h"

#include <asm/cacheflush.h>
#include <asm/io.h>
#include <asm/map.h>
#include <asm/tlbflush.h>
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/vmalloc.h>

extern "C" {
constinit void __iomem *(*arch_ioremap_caller)(phys_addr_t, size_t, unsigned int, void *) = __arm_ioremap_caller;
constinit void (*arch_iounmap)(volatile void __iomem *) = __iounmap;
unsigned int pci_ioremap_mem_type = MT_DEVICE;
}

namespace {

using namespace armmm;

// Frames from here on lie beyond 4 GiB: physical addresses are 32 bits
// wide on this build, so they cannot be mapped at all.
constexpr unsigned long PFN_4G = 0x100000;
constexpr unsigned long PCI_IO_CHUNK = 0x10000;

// The static mapping made with mtype whose physical range holds
// [paddr, paddr + size).
static_vm *find_static_vm_paddr(phys_addr_t paddr, size_t size, unsigned int mtype)
{
	static_vm *svm;
	list_for_each_entry(svm, &static_vmlist, list) {
		const vm_struct *vm = &svm->vm;
		if (!(vm->flags & VM_ARM_STATIC_MAPPING))
			continue;
		if ((vm->flags & VM_ARM_MTYPE_MASK) != VM_ARM_MTYPE(mtype))
			continue;
		if (vm->phys_addr > paddr || u64(paddr) + size > u64(vm->phys_addr) + vm->size)
			continue;
		return svm;
	}
	return nullptr;
}

void free_pte_table(pmd_t pmd)
{
	__free_page(virt_to_page(phys_to_virt(pmd & PAGE_MASK)));
}

// Removes every mapping of [virt, virt + size) (size rounded down to 1 MiB),
// second-level tables included, then brings the current table up to date.
void unmap_area_sections(unsigned long virt, unsigned long size)
{
	unsigned long addr = virt, end = virt + (size & SECTION_MASK);
	pmd_t *pmdp = pmd_off_k(addr);
	do {
		pmd_t pmd = pmdp[0];
		if (pmd) {
			pmd_clear(pmdp);
			init_mm.context.vmalloc_seq++;
			if ((pmd & PMD_TYPE_MASK) == PMD_TYPE_TABLE)
				free_pte_table(pmd);
		}
		addr += PGDIR_SIZE;
		pmdp += 2;
	} while (addr < end);

	struct mm_struct *mm = get_current()->active_mm;
	if (mm && mm->pgd && mm->context.vmalloc_seq != init_mm.context.vmalloc_seq)
		__check_vmalloc_seq(mm);
	flush_tlb_kernel_range(virt, end);
}

int remap_area_sections(unsigned long virt, unsigned long pfn, size_t size, const mem_type *type)
{
	unsigned long addr = virt, end = virt + size;
	unmap_area_sections(virt, size);
	pmd_t *pmd = pmd_off_k(addr);
	do {
		pmd[0] = PFN_PHYS(pfn) | type->prot_sect;
		pfn += SECTION_SIZE >> PAGE_SHIFT;
		pmd[1] = PFN_PHYS(pfn) | type->prot_sect;
		pfn += SECTION_SIZE >> PAGE_SHIFT;
		clean_pmd_entry(pmd);
		addr += PGDIR_SIZE;
		pmd += 2;
	} while (addr < end);
	return 0;
}

} // namespace

extern "C" void __check_vmalloc_seq(struct mm_struct *mm)
{
	unsigned int first = (VMALLOC_START >> PGDIR_SHIFT) << 1;
	unsigned int last = (VMALLOC_END >> PGDIR_SHIFT) << 1;
	unsigned int seq;
	do {
		seq = READ_ONCE(init_mm.context.vmalloc_seq);
		memcpy(mm->pgd + first, swapper_pg_dir + first, (last - first) * sizeof(pmd_t));
		cpu_feroceon_dcache_clean_area(mm->pgd + first, int((last - first) * sizeof(pmd_t)));
		mm->context.vmalloc_seq = seq;
	} while (seq != READ_ONCE(init_mm.context.vmalloc_seq));
}

extern "C" struct static_vm *find_static_vm_vaddr(void *vaddr)
{
	static_vm *svm;
	list_for_each_entry(svm, &static_vmlist, list) {
		// The list is in address order.
		if (svm->vm.addr > vaddr)
			break;
		if (static_cast<char *>(vaddr) < static_cast<char *>(svm->vm.addr) + svm->vm.size)
			return svm;
	}
	return nullptr;
}

extern "C" int ioremap_page(unsigned long virt, unsigned long phys, const struct mem_type *mtype)
{
	return ioremap_page_range(virt, virt + PAGE_SIZE, phys, mtype->prot_pte);
}

extern "C" void __iomem *__arm_ioremap_pfn_caller(unsigned long pfn, unsigned long offset, size_t size,
						  unsigned int mtype, void *caller)
{
	// Beyond 4 GiB nothing can be reached: 16 MiB-aligned frames there
	// would be mapped with their address cut to 32 bits.
	if (pfn >= PFN_4G)
		return nullptr;
	const mem_type *type = get_mem_type(mtype);
	if (!type)
		return nullptr;

	phys_addr_t paddr = PFN_PHYS(pfn);
	u64 len = (u64(offset) + size + PAGE_SIZE - 1) & ~u64(PAGE_SIZE - 1);
	// Neither the virtual nor the physical range may wrap.
	if (len > u64(PHYS_ADDR_MAX) - paddr + 1)
		return nullptr;
	size = size_t(len);

	if (size) {
		if (static_vm *svm = find_static_vm_paddr(paddr, size, mtype))
			return static_cast<char *>(svm->vm.addr) + (paddr - svm->vm.phys_addr) + offset;
	}

	// RAM must not get a second mapping with other attributes.
	if (WARN_ON(memblock_is_map_memory(paddr) && mtype != MT_MEMORY_RW))
		return nullptr;

	vm_struct *area = get_vm_area_caller(size, VM_IOREMAP, caller);
	if (!area)
		return nullptr;
	unsigned long addr = reinterpret_cast<unsigned long>(area->addr);
	area->phys_addr = paddr;

	int err;
	if (!((paddr | size | addr) & ~PGDIR_MASK)) {
		area->flags |= VM_ARM_SECTION_MAPPING;
		err = remap_area_sections(addr, pfn, size, type);
	} else {
		err = ioremap_page_range(addr, addr + size, paddr, type->prot_pte);
	}
	if (err) {
		vunmap(area->addr);
		return nullptr;
	}
	// Stale lines of the area's addresses may sit in the virtually
	// indexed cache.
	cpu_cache.flush_kern_all();
	return reinterpret_cast<void __iomem *>(addr + offset);
}

extern "C" void __iomem *__arm_ioremap_caller(phys_addr_t phys, size_t size, unsigned int mtype, void *caller)
{
	if (!size || u64(phys) + size - 1 > PHYS_ADDR_MAX)
		return nullptr;
	return __arm_ioremap_pfn_caller(phys >> PAGE_SHIFT, phys & ~PAGE_MASK, size, mtype, caller);
}

extern "C" void __iomem *__arm_ioremap_pfn(unsigned long pfn, unsigned long offset, size_t size, unsigned int mtype)
{
	return __arm_ioremap_pfn_caller(pfn, offset, size, mtype, __builtin_return_address(0));
}

extern "C" void __iomem *ioremap(phys_addr_t phys, size_t size)
{
	return arch_ioremap_caller(phys, size, MT_DEVICE, __builtin_return_address(0));
}
EXPORT_SYMBOL(ioremap);

extern "C" void __iomem *ioremap_cache(phys_addr_t phys, size_t size)
{
	return arch_ioremap_caller(phys, size, MT_DEVICE_CACHED, __builtin_return_address(0));
}

extern "C" void __iomem *ioremap_wc(phys_addr_t phys, size_t size)
{
	return arch_ioremap_caller(phys, size, MT_DEVICE_WC, __builtin_return_address(0));
}

extern "C" void __iomem *pci_remap_cfgspace(phys_addr_t phys, size_t size)
{
	return arch_ioremap_caller(phys, size, MT_UNCACHED, __builtin_return_address(0));
}

extern "C" void *arch_memremap_wb(phys_addr_t phys, size_t size)
{
	return arch_ioremap_caller(phys, size, MT_MEMORY_RW, __builtin_return_address(0));
}

extern "C" void __iomem *__arm_ioremap_exec(phys_addr_t phys, size_t size, bool cached)
{
	return __arm_ioremap_caller(phys, size, cached ? MT_MEMORY_RWX : MT_MEMORY_RWX_NONCACHED,
				    __builtin_return_address(0));
}

extern "C" void __iounmap(volatile void __iomem *io_addr)
{
	void *addr = reinterpret_cast<void *>(reinterpret_cast<unsigned long>(io_addr) & PAGE_MASK);
	// Static mappings stay for good.
	if (find_static_vm_vaddr(addr))
		return;
	if (vm_struct *vm = find_vm_area(addr); vm && (vm->flags & VM_ARM_SECTION_MAPPING))
		unmap_area_sections(reinterpret_cast<unsigned long>(vm->addr), vm->size);
	vunmap(addr);
}

extern "C" void iounmap(volatile void __iomem *addr)
{
	arch_iounmap(addr);
}
EXPORT_SYMBOL(iounmap);

extern "C" bool arch_memremap_can_ram_remap(phys_addr_t phys, size_t, unsigned long)
{
	return memblock_is_map_memory(phys);
}

extern "C" void pci_ioremap_set_mem_type(int mem_type)
{
	pci_ioremap_mem_type = unsigned(mem_type);
}

extern "C" int pci_ioremap_io(unsigned int offset, phys_addr_t phys)
{
	BUG_ON(offset + PCI_IO_CHUNK - 1 > IO_SPACE_LIMIT);
	unsigned long virt = PCI_IO_VIRT_BASE + offset;
	return ioremap_page_range(virt, virt + PCI_IO_CHUNK, phys, get_mem_type(pci_ioremap_mem_type)->prot_pte);
}

extern "C" void __iomem *ioport_map(unsigned long port, unsigned int)
{
	return reinterpret_cast<void __iomem *>(PCI_IO_VIRT_BASE + (port & IO_SPACE_LIMIT));
}

extern "C" void ioport_unmap(void __iomem *)
{
}

extern "C" void pci_iounmap(struct pci_dev *, void __iomem *addr)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	// Port addresses belong to the fixed window and are never unmapped.
	if (a - PCI_IO_VIRT_BASE <= IO_SPACE_LIMIT)
		return;
	if (a >= VMALLOC_START && a < VMALLOC_END)
		iounmap(addr);
}
