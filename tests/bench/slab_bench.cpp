// Object allocator benchmarks: the fast paths of kmalloc/kfree and of a
// named cache, each pair served from and returned to the CPU freelist.
#include "bench.h"

#include <ovrin/slab.h>

OVTEST(bench, kmalloc_kfree_64)
{
	constexpr unsigned rounds = 1000;
	volatile size_t size = 64;	  // the run-time path, as most callers take it
	kfree(kmalloc(size, GFP_KERNEL)); // the CPU slab exists before measuring
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		void *p = kmalloc(size, GFP_KERNEL);
		ovbench_keep(p);
		kfree(p);
	}
	ovbench_stop("kmalloc_kfree.64", rounds, "pair");
}

OVTEST(bench, kmalloc_const_kfree_64)
{
	constexpr unsigned rounds = 1000;
	kfree(kmalloc(64, GFP_KERNEL));
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		void *p = kmalloc(64, GFP_KERNEL); // cache chosen when compiled
		ovbench_keep(p);
		kfree(p);
	}
	ovbench_stop("kmalloc_const_kfree.64", rounds, "pair");
}

OVTEST(bench, kmem_cache_alloc_free)
{
	constexpr unsigned rounds = 1000;
	struct kmem_cache *s = kmem_cache_create("bench_obj", 64, 0, 0, nullptr);
	ASSERT_TRUE(s != nullptr);
	kmem_cache_free(s, kmem_cache_alloc(s, GFP_KERNEL));
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		void *p = kmem_cache_alloc(s, GFP_KERNEL);
		ovbench_keep(p);
		kmem_cache_free(s, p);
	}
	ovbench_stop("kmem_cache_alloc_free.64", rounds, "pair");
}

OVTEST(bench, kmalloc_kfree_64_batch)
{
	// 256 objects out, then back: slow paths included (new slabs, partial
	// list moves), averaged per pair.
	constexpr unsigned n = 256, rounds = 8;
	static void *p[n];
	volatile size_t size = 64;
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++) {
		for (unsigned i = 0; i < n; i++)
			p[i] = kmalloc(size, GFP_KERNEL);
		for (unsigned i = 0; i < n; i++)
			kfree(p[i]);
	}
	ovbench_stop("kmalloc_kfree.64_batch256", rounds * n, "pair");
}
