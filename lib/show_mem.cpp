// The memory summary of oops and out-of-memory reports.
#include <ovrin/bug.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/printk.h>

extern "C" void show_mem(unsigned int filter, void *nodemask)
{
	printk("Mem-Info:\n");
	show_free_areas(filter, static_cast<nodemask_t *>(nodemask));
	unsigned long present = 0, high = 0, managed = 0;
	zone_page_totals(&present, &high, &managed);
	printk("%lu pages RAM\n", present);
	printk("%lu pages HighMem/MovableOnly\n", high);
	printk("%lu pages reserved\n", present - managed);
}
