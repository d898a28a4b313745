// Kernel virtual memory benchmarks: a 64 KiB vmalloc and its vfree (16
// pages allocated and mapped, then unmapped and lazily freed, with the
// batched purges included), the range allocator alone, and reading and
// writing an area page by page through its pages' own mappings.
#include "bench.h"

#include <asm/pgtable.h>
#include <ovrin/err.h>
#include <ovrin/string.h>
#include <ovrin/vmalloc.h>

// The kernel's first-level table of the benchmark image.
extern "C" {
alignas(16384) pmd_t swapper_pg_dir[4096];
}

OVTEST(bench, vmalloc_vfree_64k)
{
	constexpr unsigned rounds = 1000;
	vfree(vmalloc(64 * 1024)); // page tables of the area exist before measuring
	// Start-up keeps areas of its own (the PTP classifier's program).
	unsigned long kept = vmalloc_nr_pages();
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		void *p = vmalloc(64 * 1024);
		ovbench_keep(p);
		vfree(p);
	}
	ovbench_stop("vmalloc_vfree.64k", rounds, "pair");
	ASSERT_TRUE(vmalloc_nr_pages() == kept);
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

OVTEST(bench, vread_vwrite_64k)
{
	constexpr unsigned long size = 64 * 1024;
	constexpr unsigned rounds = 8;
	static char buf[size];
	char *area = static_cast<char *>(vmalloc(size));
	ASSERT_TRUE(area != nullptr);
	memset(buf, 0x5a, sizeof buf);
	long n = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		n += vwrite(buf, area, size);
	ovbench_stop("vwrite.64k", rounds * size, "byte");
	memset(buf, 0, sizeof buf);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		n += vread(buf, area, size);
	ovbench_stop("vread.64k", rounds * size, "byte");
	ovbench_keep(n);
	EXPECT_EQ(n, long(2 * rounds * size));
	// What was written comes back (the area is reached only through its
	// pages: the image may run with the MMU off).
	EXPECT_EQ(buf[0], 0x5a);
	EXPECT_EQ(buf[size - 1], 0x5a);
	vfree(area);
}
