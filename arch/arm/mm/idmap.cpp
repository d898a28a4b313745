// The static identity mapping: a first-level table in which the code that
// turns the MMU off (the .idmap.text section) sits at its physical address,
// for the restart path to switch to before it leaves the kernel's mapping.
#include "mm.h"

#include <asm/cacheflush.h>
#include <asm/idmap.h>
#include <asm/pgalloc.h>
#include <asm/proc-fns.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mm_fault.h>
#include <ovrin/printk.h>

extern "C" {
pmd_t *idmap_pgd;
}

namespace {

using namespace armmm;

constexpr u32 IDMAP_SECT = PMD_TYPE_SECT | PMD_SECT_AP_WRITE | PMD_BIT4;

// Every 2 MiB pair that [start, end) touches maps itself, in sections.
void identity_mapping_add(pmd_t *pgd, const char *text_start, const char *text_end)
{
	unsigned long addr = virt_to_phys(text_start);
	unsigned long end = virt_to_phys(text_end);
	do {
		unsigned long next = pmd_addr_end(addr, end);
		pmd_t *pmd = pgd + ((addr >> PGDIR_SHIFT) << 1);
		pmd[0] = (addr & PGDIR_MASK) | IDMAP_SECT;
		pmd[1] = ((addr & PGDIR_MASK) + SECTION_SIZE) | IDMAP_SECT;
		clean_pmd_entry(pmd);
		addr = next;
	} while (addr != end);
}

} // namespace

extern "C" int init_static_idmap(void)
{
	idmap_pgd = pgd_alloc(&init_mm);
	if (!idmap_pgd)
		return -ENOMEM;
	pr_info("Setting up static identity map for 0x%lx - 0x%lx\n", (unsigned long)virt_to_phys(__idmap_text_start),
		(unsigned long)virt_to_phys(__idmap_text_end));
	identity_mapping_add(idmap_pgd, __idmap_text_start, __idmap_text_end);
	cpu_cache.flush_kern_louis();
	return 0;
}
early_initcall(init_static_idmap);

extern "C" void setup_mm_for_reboot(void)
{
	// Without the table the restart runs where the kernel is mapped.
	if (idmap_pgd)
		cpu_feroceon_switch_mm(virt_to_phys(idmap_pgd), &init_mm);
}
