// The kernel mapping builder: sections where a range and its memory type
// allow them, second-level pages elsewhere, in 2 MiB first-level pairs;
// static I/O mappings and reserved holes recorded in address order and
// handed to the vmalloc layer, which then never places an area over them.
#include "mm.h"

#include <asm/map.h>
#include <asm/proc-fns.h>
#include <ovrin/bug.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>

extern "C" {
struct list_head static_vmlist = LIST_HEAD_INIT(static_vmlist);
}

namespace armmm {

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

} // namespace armmm

namespace {

using namespace armmm;

void alloc_init_pte(pmd_t *pmd, unsigned long addr, unsigned long end, unsigned long pfn, const mem_type *type)
{
	pte_alloc(pmd, type->prot_l1);
	pte_t *pte = pte_offset(pmd, addr);
	do {
		cpu_feroceon_set_pte_ext(pte, (pfn << PAGE_SHIFT) | type->prot_pte, 0);
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
}

void alloc_init_sections(pmd_t *pmd, unsigned long addr, unsigned long end, phys_addr_t phys, const mem_type *type,
			 bool ng)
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

} // namespace

extern "C" __init void add_static_vm_early(struct static_vm *svm)
{
	vm_area_add_early(&svm->vm);
	struct list_head *pos = &static_vmlist;
	struct static_vm *curr;
	list_for_each_entry(curr, &static_vmlist, list) {
		if (curr->vm.addr > svm->vm.addr) {
			pos = &curr->list;
			break;
		}
	}
	list_add_tail(&svm->list, pos);
}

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
		panic("%s: Failed to allocate %zu bytes align=0x%zx\n", "iotable_init", size, __alignof__(static_vm));
	for (const map_desc *md = io_desc; nr; md++, nr--, svm++) {
		create_mapping(md);
		struct vm_struct *vm = &svm->vm;
		vm->addr = reinterpret_cast<void *>(md->virtual_addr & ~(PAGE_SIZE - 1));
		vm->size = PAGE_ALIGN(md->length + (md->virtual_addr & (PAGE_SIZE - 1)));
		vm->phys_addr = phys_addr_t(md->pfn) << PAGE_SHIFT;
		vm->flags = VM_IOREMAP | VM_ARM_STATIC_MAPPING | VM_ARM_MTYPE(md->type);
		vm->caller = __builtin_return_address(0);
		add_static_vm_early(svm);
	}
}

extern "C" __init void vm_reserve_area_early(unsigned long addr, unsigned long size, const void *caller)
{
	auto *svm = static_cast<static_vm *>(memblock_alloc(sizeof(static_vm), __alignof__(static_vm)));
	if (!svm)
		panic("%s: Failed to allocate %zu bytes align=0x%zx\n", "vm_reserve_area_early", sizeof(static_vm),
		      __alignof__(static_vm));
	struct vm_struct *vm = &svm->vm;
	vm->addr = reinterpret_cast<void *>(addr);
	vm->size = size;
	vm->flags = VM_IOREMAP | VM_ARM_EMPTY_MAPPING;
	vm->caller = caller;
	add_static_vm_early(svm);
}
