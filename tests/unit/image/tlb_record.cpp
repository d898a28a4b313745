// Test runtime: the kernel TLB range flushes of the code under test, and
// the batches of pages a teardown's gather releases, recorded on their way
// to the real operations (the test images are linked with --wrap for both),
// so a test can check which range was flushed and whether interrupts were
// masked, and how the released pages came in batches; the static-key
// sites rewritten at run time, counted; device-tree
// register mappings a test stands in for; and the hooks on new process
// tables and on random bytes.
#include <asm/pgtable.h>
#include <ovrin/irqflags.h>
#include <ovrin/jump_label.h>

#include "image.h"

extern "C" {
unsigned long unit_tlb_flushes, unit_tlb_flush_start, unit_tlb_flush_end;
bool unit_tlb_flush_irqs_off;

void __wrap_flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	unit_tlb_flushes++;
	unit_tlb_flush_start = start;
	unit_tlb_flush_end = end;
	unit_tlb_flush_irqs_off = irqs_disabled();
	__real_flush_tlb_kernel_range(start, end);
}

unsigned long unit_jump_label_patches;

void __wrap_arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type)
{
	unit_jump_label_patches++;
	__real_arch_jump_label_transform(entry, type);
}

unsigned long unit_gather_releases;
int unit_gather_batch[16];

void __wrap_free_pages_and_swap_cache(struct page **pages, int nr)
{
	if (unit_gather_releases < 16)
		unit_gather_batch[unit_gather_releases] = nr;
	unit_gather_releases++;
	__real_free_pages_and_swap_cache(pages, nr);
}

void __iomem *(*unit_iomap_hook)(struct device_node *node, int index);

void __iomem *__wrap_of_iomap(struct device_node *node, int index)
{
	void __iomem *fake = unit_iomap_hook ? unit_iomap_hook(node, index) : nullptr;
	return fake ? fake : __real_of_iomap(node, index);
}

bool (*unit_iounmap_hook)(volatile void __iomem *addr);

void __wrap_iounmap(volatile void __iomem *addr)
{
	if (!unit_iounmap_hook || !unit_iounmap_hook(addr))
		__real_iounmap(addr);
}

void (*unit_pgd_hook)(struct mm_struct *mm, u32 *pgd);

u32 *__wrap_pgd_alloc(struct mm_struct *mm)
{
	u32 *pgd = __real_pgd_alloc(mm);
	if (pgd && unit_pgd_hook)
		unit_pgd_hook(mm, pgd);
	return pgd;
}

void (*unit_random_hook)(void *buf, int nbytes);

void __wrap_get_random_bytes(void *buf, int nbytes)
{
	if (unit_random_hook)
		unit_random_hook(buf, nbytes);
	else
		__real_get_random_bytes(buf, nbytes);
}
}
