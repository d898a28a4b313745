// The memory figures of sysinfo, in pages: the same counters /proc/meminfo
// shows.
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/sysinfo.h>
#include <ovrin/vmstat.h>

extern "C" void si_meminfo(struct sysinfo *val)
{
	val->totalram = totalram_pages();
	val->sharedram = global_node_page_state(NR_SHMEM);
	val->freeram = global_zone_page_state(NR_FREE_PAGES);
	// No block device keeps buffers.
	val->bufferram = 0;
	val->totalhigh = totalhigh_pages();
	val->freehigh = nr_free_highpages();
	val->mem_unit = PAGE_SIZE;
}
