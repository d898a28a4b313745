// Kernel virtual memory benchmarks: a 64 KiB vmalloc and its vfree (16
// pages allocated and mapped, then unmapped and lazily freed, with the
// batched purges included), and the range allocator alone.
#include "bench.h"

#include <asm/pgtable.h>
#include <ovrin/err.h>
#include <ovrin/vmalloc.h>

// The kernel's first-level table of the benchmark image.
extern "C" {
alignas(16384) pmd_t swapper_pg_dir[4096];
}

OVTEST(bench, vmalloc_vfree_64k)
{
	constexpr unsigned rounds = 1000;
	vfree(vmalloc(64 * 1024)); // page tables of the area exist before measuring
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		void *p = vmalloc(64 * 1024);
		ovbench_keep(p);
		vfree(p);
	}
	ovbench_stop("vmalloc_vfree.64k", rounds, "pair");
	ASSERT_TRUE(vmalloc_nr_pages() == 0);
}

OVTEST(bench, vmap_area_alloc_free)
{
	constexpr unsigned rounds = 1000;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		struct vmap_area *va = alloc_vmap_area(17 * 4096, 4096, VMALLOC_START, VMALLOC_END, -1, GFP_KERNEL);
		ovbench_keep(va);
		free_vmap_area_noflush(va);
	}
	ovbench_stop("vmap_area.alloc_lazyfree.17p", rounds, "pair");
}
