// Direct DMA: the windows through which a device's bus addresses reach
// CPU physical memory.
#pragma once

#include <ovrin/types.h>

// One window; an array of windows ends with one of size 0.
struct bus_dma_region {
	phys_addr_t cpu_start;
	dma_addr_t dma_start;
	u64 size;
	u64 offset; // cpu_start - dma_start
};
