// Test runtime: the cache-maintenance table (cpu_cache) that the kernel's
// machine set-up copies from the processor record.  The test images run no
// machine set-up, so they take the Feroceon's line-by-line table, with the
// cache geometry read before the first case (unit_cpu_cache_init).
#include <asm/cacheflush.h>
#include <asm/proc-fns.h>

#include "image.h"

extern "C" {
struct cpu_cache_fns cpu_cache;

void unit_cpu_cache_init(void)
{
	cpu_feroceon_proc_init();
	cpu_cache = feroceon_cache_fns;
}
}
