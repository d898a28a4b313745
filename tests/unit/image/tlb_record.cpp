// Test runtime: the kernel TLB range flushes of the code under test,
// recorded on their way to the real operation (the test images are linked
// with --wrap=flush_tlb_kernel_range), so a test can check which range was
// flushed and whether interrupts were masked.
#include <asm/pgtable.h>
#include <ovrin/irqflags.h>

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
}
