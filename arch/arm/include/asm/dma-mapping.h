// The processor layer's DMA set-up of a device.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct device;

__BEGIN_DECLS
// Chooses the device's DMA operations for a window of size bytes from
// dma_base; coherent devices need no cache maintenance.
void arch_setup_dma_ops(struct device *dev, u64 dma_base, u64 size, const void *iommu, bool coherent);
__END_DECLS
