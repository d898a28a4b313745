// /proc/meminfo: one line per memory quantity, labels padded to 16
// columns, values in kB right-aligned in 8.
#include "internal.h"

#include <ovrin/highmem.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/percpu.h>
#include <ovrin/seq_file.h>
#include <ovrin/swapfile.h>
#include <ovrin/vmalloc.h>
#include <ovrin/vmstat.h>

#include <asm/pgtable.h>

namespace {

void show_val_kb(struct seq_file *m, const char *s, unsigned long num)
{
	seq_put_decimal_ull_width(m, s, (unsigned long long)num << (PAGE_SHIFT - 10), 8);
	seq_write(m, " kB\n", 4);
}

int meminfo_proc_show(struct seq_file *m, void *)
{
	unsigned long pages[NR_LRU_LISTS];
	for (int lru = LRU_INACTIVE_ANON; lru < NR_LRU_LISTS; lru++)
		pages[lru] = global_node_page_state(node_stat_item(NR_LRU_BASE + lru));
	const unsigned long totalram = totalram_pages();
	const unsigned long freeram = global_zone_page_state(NR_FREE_PAGES);
	const unsigned long totalhigh = totalhigh_pages();
	const unsigned long freehigh = nr_free_highpages();
	const unsigned long bufferram = 0; // no block device buffers
	const unsigned long swapcache = total_swapcache_pages();
	long cached = long(global_node_page_state(NR_FILE_PAGES)) - long(swapcache) - long(bufferram);
	if (cached < 0)
		cached = 0;
	const unsigned long sreclaimable = global_node_page_state(NR_SLAB_RECLAIMABLE_B);
	const unsigned long sunreclaim = global_node_page_state(NR_SLAB_UNRECLAIMABLE_B);
	const unsigned long totalswap = ((unsigned long)total_swap_pages);
	const long freeswap = get_nr_swap_pages();

	show_val_kb(m, "MemTotal:       ", totalram);
	show_val_kb(m, "MemFree:        ", freeram);
	show_val_kb(m, "MemAvailable:   ", (unsigned long)si_mem_available());
	show_val_kb(m, "Buffers:        ", bufferram);
	show_val_kb(m, "Cached:         ", ((unsigned long)cached));
	show_val_kb(m, "SwapCached:     ", swapcache);
	show_val_kb(m, "Active:         ", pages[LRU_ACTIVE_ANON] + pages[LRU_ACTIVE_FILE]);
	show_val_kb(m, "Inactive:       ", pages[LRU_INACTIVE_ANON] + pages[LRU_INACTIVE_FILE]);
	show_val_kb(m, "Active(anon):   ", pages[LRU_ACTIVE_ANON]);
	show_val_kb(m, "Inactive(anon): ", pages[LRU_INACTIVE_ANON]);
	show_val_kb(m, "Active(file):   ", pages[LRU_ACTIVE_FILE]);
	show_val_kb(m, "Inactive(file): ", pages[LRU_INACTIVE_FILE]);
	show_val_kb(m, "Unevictable:    ", pages[LRU_UNEVICTABLE]);
	show_val_kb(m, "Mlocked:        ", global_zone_page_state(NR_MLOCK));
	show_val_kb(m, "HighTotal:      ", totalhigh);
	show_val_kb(m, "HighFree:       ", freehigh);
	show_val_kb(m, "LowTotal:       ", totalram - totalhigh);
	show_val_kb(m, "LowFree:        ", freeram - freehigh);
	show_val_kb(m, "SwapTotal:      ", totalswap);
	show_val_kb(m, "SwapFree:       ", freeswap < 0 ? 0 : ((unsigned long)freeswap));
	show_val_kb(m, "Dirty:          ", global_node_page_state(NR_FILE_DIRTY));
	show_val_kb(m, "Writeback:      ", global_node_page_state(NR_WRITEBACK));
	show_val_kb(m, "AnonPages:      ", global_node_page_state(NR_ANON_MAPPED));
	show_val_kb(m, "Mapped:         ", global_node_page_state(NR_FILE_MAPPED));
	show_val_kb(m, "Shmem:          ", global_node_page_state(NR_SHMEM));
	show_val_kb(m, "KReclaimable:   ", sreclaimable + global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE));
	show_val_kb(m, "Slab:           ", sreclaimable + sunreclaim);
	show_val_kb(m, "SReclaimable:   ", sreclaimable);
	show_val_kb(m, "SUnreclaim:     ", sunreclaim);
	seq_printf(m, "KernelStack:    %8lu kB\n", global_node_page_state(NR_KERNEL_STACK_KB));
	show_val_kb(m, "PageTables:     ", global_zone_page_state(NR_PAGETABLE));
	show_val_kb(m, "NFS_Unstable:   ", 0);
	show_val_kb(m, "Bounce:         ", global_zone_page_state(NR_BOUNCE));
	show_val_kb(m, "WritebackTmp:   ", global_node_page_state(NR_WRITEBACK_TEMP));
	show_val_kb(m, "CommitLimit:    ", vm_commit_limit());
	show_val_kb(m, "Committed_AS:   ", vm_memory_committed());
	seq_printf(m, "VmallocTotal:   %8lu kB\n", (VMALLOC_END - VMALLOC_START) >> 10);
	show_val_kb(m, "VmallocUsed:    ", vmalloc_nr_pages());
	show_val_kb(m, "VmallocChunk:   ", 0);
	show_val_kb(m, "Percpu:         ", pcpu_nr_pages());
	return 0;
}

} // namespace

extern "C" {

int __init proc_meminfo_init(void)
{
	proc_create_single("meminfo", 0, nullptr, meminfo_proc_show);
	return 0;
}
fs_initcall(proc_meminfo_init);

} // extern "C"
