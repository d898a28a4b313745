// The boot summary of memory once it is handed to the page allocator, and
// the sizing of the system's large hash tables from the memory there is.
#include "internal.h"

#include <ovrin/bug.h>
#include <ovrin/memblock.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sections.h>

namespace {

inline unsigned long addr(const char *p)
{
	return (unsigned long)p;
}

// log2 of x rounded down (x > 0).
inline int ilog2(unsigned long long x)
{
	return 63 - __builtin_clzll(x);
}

} // namespace

extern "C" {

void mem_init_print_info(const char *str)
{
	unsigned long physpages = contig_page_data.node_present_pages;
	unsigned long codesize = (unsigned long)(_etext - _stext);
	unsigned long datasize = (unsigned long)(_edata - _sdata);
	unsigned long rosize = (unsigned long)(__end_rodata - __start_rodata);
	unsigned long bss_size = (unsigned long)(__bss_stop - __bss_start);
	unsigned long init_data_size = (unsigned long)(__init_end - __init_begin);
	unsigned long init_code_size = (unsigned long)(_einittext - _sinittext);

	// Sections may nest: count each byte once.
#define adj_init_size(start, end, size, pos, adj)                                        \
	do {                                                                             \
		if (addr(start) <= addr(pos) && addr(pos) < addr(end) && (size) > (adj)) \
			size -= adj;                                                     \
	} while (0)
	adj_init_size(__init_begin, __init_end, init_data_size, _sinittext, init_code_size);
	adj_init_size(_stext, _etext, codesize, _sinittext, init_code_size);
	adj_init_size(_sdata, _edata, datasize, __init_begin, init_data_size);
	adj_init_size(_stext, _etext, codesize, __start_rodata, rosize);
	adj_init_size(_sdata, _edata, datasize, __start_rodata, rosize);
#undef adj_init_size

	unsigned long free_pages = global_zone_page_state(NR_FREE_PAGES);
	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, "
		"%luK bss, %luK reserved, %luK cma-reserved, %luK highmem%s%s)\n",
		free_pages << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10), codesize >> 10, datasize >> 10,
		rosize >> 10, (init_data_size + init_code_size) >> 10, bss_size >> 10,
		(physpages - totalram_pages()) << (PAGE_SHIFT - 10), 0UL, totalhigh_pages() << (PAGE_SHIFT - 10),
		str ? ", " : "", str ? str : "");
}

void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries, int scale,
			      int flags, unsigned int *_hash_shift, unsigned int *_hash_mask, unsigned long low_limit,
			      unsigned long high_limit)
{
	unsigned long long max = high_limit;
	unsigned long log2qty, size;
	void *table = nullptr;
	bool virt = false;

	if (!numentries) {
		numentries = nr_kernel_pages;
		// One bucket per 2^scale bytes of low memory, in whole MiB.
		numentries = (numentries + 255) & ~255UL;
		if (scale > PAGE_SHIFT)
			numentries >>= (scale - PAGE_SHIFT);
		else
			numentries <<= (PAGE_SHIFT - scale);
		if (flags & HASHF_SMALL) {
			WARN_ON(!(flags & HASHF_EARLY));
			if (!(numentries >> *_hash_shift)) {
				BUG_ON(!*_hash_shift);
				numentries = 1UL << *_hash_shift;
			}
		} else if (numentries * bucketsize < PAGE_SIZE) {
			numentries = PAGE_SIZE / bucketsize;
		}
	}
	numentries = numentries > 1 ? 1UL << (ilog2(numentries - 1) + 1) : 1;

	if (max == 0) {
		max = ((unsigned long long)nr_all_pages << PAGE_SHIFT) >> 4;
		max /= bucketsize;
	}
	if (max > 0x80000000ULL)
		max = 0x80000000ULL;
	if (numentries < low_limit)
		numentries = low_limit;
	if (numentries > max)
		numentries = (unsigned long)max;

	log2qty = (unsigned long)ilog2(numentries);
	gfp_t gfp_flags = (flags & HASHF_ZERO) ? GFP_ATOMIC | __GFP_ZERO : GFP_ATOMIC;
	do {
		size = bucketsize << log2qty;
		if (flags & HASHF_EARLY) {
			if (flags & HASHF_ZERO)
				table = memblock_alloc_try_nid(size, SMP_CACHE_BYTES, 0, 0, NUMA_NO_NODE);
			else
				table = memblock_alloc_try_nid_raw(size, SMP_CACHE_BYTES, 0, 0, NUMA_NO_NODE);
		} else if (get_order(size) >= MAX_ORDER) {
			// The virtually contiguous allocator is not there to
			// serve tables this large: take a smaller one.
			virt = true;
			table = nullptr;
		} else {
			virt = false;
			table = alloc_pages_exact(size, gfp_flags);
		}
	} while (!table && size > PAGE_SIZE && --log2qty);

	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);

	pr_info("%s hash table entries: %ld (order: %d, %lu bytes, %s)\n", tablename, 1L << log2qty,
		ilog2(size) - PAGE_SHIFT, size, virt ? "vmalloc" : "linear");
	if (_hash_shift)
		*_hash_shift = (unsigned)log2qty;
	if (_hash_mask)
		*_hash_mask = (1U << log2qty) - 1;
	return table;
}

} // extern "C"
