// Physical ranges used as memory (reserved areas, coherent DMA pools,
// firmware tables) given a kernel address: RAM through the linear map,
// other ranges by a new mapping of the kind asked for, never an alias of
// RAM cached differently.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ioport.h>
#include <ovrin/types.h>

struct device;

enum {
	MEMREMAP_WB = 1 << 0,
	MEMREMAP_WT = 1 << 1,
	MEMREMAP_WC = 1 << 2,
	MEMREMAP_ENC = 1 << 3,
	MEMREMAP_DEC = 1 << 4,
};

__BEGIN_DECLS
// The kinds of flags are tried in the order WB, WT, WC; null for none.
void *memremap(resource_size_t offset, size_t size, unsigned long flags);
void memunmap(void *addr);
// An error pointer: -ENOMEM (no record) or -ENXIO (no mapping).
void *devm_memremap(struct device *dev, resource_size_t offset, size_t size, unsigned long flags);
void devm_memunmap(struct device *dev, void *addr);
__END_DECLS
