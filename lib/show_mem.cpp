// The memory summary of oops and out-of-memory reports.
#include <ovrin/printk.h>

extern "C" {
void show_free_areas(unsigned int filter, void *nodemask);
// Sums over every online node's zones: present pages, present pages of
// the high-memory and movable zones, and managed pages.
void zone_page_totals(unsigned long *present, unsigned long *highmem_movable, unsigned long *managed);

void show_mem(unsigned int filter, void *nodemask)
{
	printk("Mem-Info:\n");
	show_free_areas(filter, nodemask);
	unsigned long present = 0, high = 0, managed = 0;
	zone_page_totals(&present, &high, &managed);
	printk("%lu pages RAM\n", present);
	printk("%lu pages HighMem/MovableOnly\n", high);
	printk("%lu pages reserved\n", present - managed);
}
}
