// Test runtime: the cache-maintenance table (cpu_cache) that the kernel's
// machine set-up copies from the processor record.  The test images run no
// machine set-up, so they get the Feroceon core's coherence operations for
// kernel and user ranges here, which is all the entry code and the
// cacheflush call use.
#include <asm/cacheflush.h>

extern "C" {
struct cpu_cache_fns cpu_cache = {
	.flush_icache_all = nullptr,
	.flush_kern_all = nullptr,
	.flush_kern_louis = nullptr,
	.flush_user_all = nullptr,
	.flush_user_range = nullptr,
	.coherent_kern_range = feroceon_coherent_kern_range,
	.coherent_user_range = feroceon_coherent_kern_range,
	.flush_kern_dcache_area = nullptr,
	.dma_map_area = nullptr,
	.dma_unmap_area = nullptr,
	.dma_flush_range = nullptr,
};
}
