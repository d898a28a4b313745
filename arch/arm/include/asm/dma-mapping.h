// The processor layer's DMA mapping: the operation tables of devices that
// do not snoop the caches (maintenance on every mapping, uncached memory
// for coherent allocations) and of devices that do, the translation
// between frames and bus addresses, and the set-up of a device.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/types.h>

struct device;
struct page;

__BEGIN_DECLS
extern const struct dma_map_ops arm_dma_ops;
extern const struct dma_map_ops arm_coherent_dma_ops;
// The pool of uncached memory for coherent allocations that cannot sleep
// ("coherent_pool=", 256 KiB by default).
extern size_t atomic_pool_size;
// Makes the pool (a start-up initcall): 0 or -ENOMEM.
int atomic_pool_init(void);

// Chooses the device's DMA operations for a window of size bytes from
// dma_base; coherent devices need no cache maintenance.  Tearing down
// drops only operations the set-up installed.
void arch_setup_dma_ops(struct device *dev, u64 dma_base, u64 size, const void *iommu, bool coherent);
void arch_teardown_dma_ops(struct device *dev);

// Frames and bus addresses through the device's DMA windows.
dma_addr_t pfn_to_dma(struct device *dev, unsigned long pfn);
unsigned long dma_to_pfn(struct device *dev, dma_addr_t addr);

// The cache maintenance around a transfer of size bytes at paddr, for
// callers that map memory without a table: before the device takes the
// buffer, and once it gave it back.
void arch_sync_dma_for_device(phys_addr_t paddr, size_t size, enum dma_data_direction dir);
void arch_sync_dma_for_cpu(phys_addr_t paddr, size_t size, enum dma_data_direction dir);

dma_addr_t arm_dma_map_page(struct device *dev, struct page *page, unsigned long offset, size_t size,
			    enum dma_data_direction dir, unsigned long attrs);
void arm_dma_unmap_page(struct device *dev, dma_addr_t handle, size_t size, enum dma_data_direction dir,
			unsigned long attrs);
int arm_dma_map_sg(struct device *dev, struct scatterlist *sg, int nents, enum dma_data_direction dir,
		   unsigned long attrs);
void arm_dma_unmap_sg(struct device *dev, struct scatterlist *sg, int nents, enum dma_data_direction dir,
		      unsigned long attrs);
void *arm_dma_alloc(struct device *dev, size_t size, dma_addr_t *handle, gfp_t gfp, unsigned long attrs);
void arm_dma_free(struct device *dev, size_t size, void *cpu_addr, dma_addr_t handle, unsigned long attrs);
int arm_dma_supported(struct device *dev, u64 mask);

// Contiguous areas set aside at boot to be mapped again with their own
// memory type (none on this build: the table holds no area).
void dma_contiguous_early_fixup(phys_addr_t base, unsigned long size);
void dma_contiguous_remap(void);
__END_DECLS
