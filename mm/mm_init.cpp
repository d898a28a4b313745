// Zone and memory-map initialisation: zone spans from the boot memory map,
// the memory map itself, pageblock bitmaps, free lists, per-CPU page sets,
// the zonelist, and the boot reports of the memory layout.
#include <ovrin/mm.h>

extern "C" {

struct page *mem_map;
unsigned long max_mapnr;
unsigned long highest_memmap_pfn;
void *high_memory;
atomic_long_t _totalram_pages;
unsigned long totalhigh_pages_count;

} // extern "C"
