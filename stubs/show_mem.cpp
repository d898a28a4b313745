// Stand-in for the memory reports until they are built: the free-area
// report prints only each populated zone's line of free blocks by order
// (with the migrate types present) and its total.
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>

extern "C" void show_free_areas(unsigned int, nodemask_t *)
{
	struct zone *zone;
	for_each_populated_zone(zone) {
		unsigned long nr[MAX_ORDER];
		unsigned char types[MAX_ORDER];
		unsigned long total = 0;
		unsigned long flags = arch_local_irq_save();
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			struct free_area *area = &zone->free_area[order];
			nr[order] = area->nr_free;
			total += nr[order] << order;
			types[order] = 0;
			for (int t = 0; t < MIGRATE_TYPES; t++)
				if (!list_empty(&area->free_list[t]))
					types[order] |= 1 << t;
		}
		arch_local_irq_restore(flags);
		printk(KERN_DEFAULT "%s: ", zone->name);
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			printk(KERN_CONT "%lu*%lukB ", nr[order], 4UL << order);
			if (nr[order]) {
				char letters[MIGRATE_TYPES + 1];
				int n = 0;
				for (int t = 0; t < MIGRATE_TYPES; t++)
					if (types[order] & (1 << t))
						letters[n++] = "UMEH"[t];
				letters[n] = '\0';
				printk(KERN_CONT "(%s) ", letters);
			}
		}
		printk(KERN_CONT "= %lukB\n", total * 4);
	}
}
