// Stand-in for the processor set-up's cache-maintenance table (cpu_cache)
// in the test images, which do not link the machine set-up that fills the
// real one: the Feroceon core's coherence operations for kernel and user
// ranges, which is all the entry code and the cacheflush call use.
#include <asm/cacheflush.h>

extern "C" {
__weak struct cpu_cache_fns cpu_cache = {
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
