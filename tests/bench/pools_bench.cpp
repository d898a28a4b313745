// Pool benchmarks: a memory-pool allocation served from its reserve (the
// allocator behind it failing) with the free that refills it, and a DMA
// pool's block handed out and back on a buffer that has room.
#include "bench.h"

#include <ovrin/device.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/dmapool.h>
#include <ovrin/mempool.h>
#include <ovrin/platform_device.h>
#include <ovrin/slab.h>

namespace {

bool backend_dry;

void *bench_alloc(gfp_t, void *)
{
	return backend_dry ? nullptr : kmalloc(64, GFP_KERNEL);
}

void bench_free(void *element, void *)
{
	kfree(element);
}

void *coherent_alloc(struct device *, size_t size, dma_addr_t *handle, gfp_t, unsigned long)
{
	void *p = kmalloc(size, GFP_KERNEL);
	*handle = dma_addr_t(reinterpret_cast<unsigned long>(p));
	return p;
}

void coherent_free(struct device *, size_t, void *vaddr, dma_addr_t, unsigned long)
{
	kfree(vaddr);
}

constinit const struct dma_map_ops bench_dma_ops = {.alloc = coherent_alloc, .free = coherent_free};

} // namespace

OVTEST(bench, mempool_alloc_from_the_reserve)
{
	constexpr unsigned rounds = 1000;
	mempool_t *pool = mempool_create(4, bench_alloc, bench_free, nullptr);
	ASSERT_TRUE(pool != nullptr);
	backend_dry = true;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		void *p = mempool_alloc(pool, GFP_NOIO);
		ovbench_keep(p);
		mempool_free(p, pool);
	}
	ovbench_stop("mempool.alloc_free_from_reserve", rounds, "pair");
	backend_dry = false;
	mempool_destroy(pool);
}

OVTEST(bench, dma_pool_alloc_free)
{
	constexpr unsigned rounds = 1000;
	ovbench_driver_model();
	struct platform_device *pdev = platform_device_alloc("benchdma", 0);
	ASSERT_TRUE(pdev != nullptr);
	pdev->dev.dma_ops = &bench_dma_ops;
	ASSERT_EQ(platform_device_add(pdev), 0);
	struct dma_pool *pool = dma_pool_create("bench", &pdev->dev, 64, 8, 0);
	ASSERT_TRUE(pool != nullptr);
	dma_addr_t h;
	dma_pool_free(pool, dma_pool_alloc(pool, GFP_KERNEL, &h), h); // the buffer exists before measuring
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		void *p = dma_pool_alloc(pool, GFP_ATOMIC, &h);
		ovbench_keep(p);
		dma_pool_free(pool, p, h);
	}
	ovbench_stop("dma_pool.alloc_free_64", rounds, "pair");
	dma_pool_destroy(pool);
	platform_device_unregister(pdev);
}
