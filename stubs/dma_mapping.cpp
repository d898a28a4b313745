// Stand-in for the processor layer's DMA mapping operations until they are
// built: setting a device up only records whether it is coherent.
#include <asm/dma-mapping.h>
#include <ovrin/device.h>

extern "C" void arch_setup_dma_ops(struct device *dev, u64, u64, const void *, bool coherent)
{
	dev->dma_coherent = coherent;
}
