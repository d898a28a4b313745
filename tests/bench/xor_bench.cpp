// A 4 KiB copy on the simulated board's XOR engine from preparation to the
// client's callback (submission, activation, the engine's interrupt and
// the reclaim in the tasklet), the processor's side only: the simulated
// engine finishes at activation.
#include "bench.h"
#include "../unit/drivers/dma/xor_rig.h"

#include <ovrin/gfp.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>

namespace {

unsigned int callbacks;

void count_callback(void *)
{
	callbacks++;
}

bool only(struct dma_chan *chan, void *param)
{
	return chan == param;
}

} // namespace

OVTEST(bench, xor_copy_4k)
{
	if (!xor_rig::on_kirkwood())
		return;
	ovbench_driver_model();
	xor_rig::rig &r = xor_rig::xor_ready();
	if (!r.chan)
		return;
	dma_cap_mask_t mask = {};
	dma_cap_set(DMA_MEMCPY, &mask);
	struct dma_chan *chan = __dma_request_channel(&mask, only, &r.chan->dmachan, nullptr);
	if (!chan)
		return;
	struct device *dev = &r.pdev->dev;
	struct page *src = alloc_page(GFP_KERNEL), *dst = alloc_page(GFP_KERNEL);
	dma_addr_t sa = dma_map_page(dev, src, 0, 4096, DMA_TO_DEVICE);
	dma_addr_t da = dma_map_page(dev, dst, 0, 4096, DMA_FROM_DEVICE);
	constexpr unsigned copies = 64;
	callbacks = 0;
	ovbench_start();
	for (unsigned i = 0; i < copies; i++) {
		struct dma_async_tx_descriptor *tx =
			chan->device->device_prep_dma_memcpy(chan, da, sa, 4096, DMA_PREP_INTERRUPT | DMA_CTRL_ACK);
		tx->callback = count_callback;
		dmaengine_submit(tx);
		dma_async_issue_pending(chan);
		// The engine's interrupt; its tasklet runs as bottom halves
		// come back on.
		local_bh_disable();
		unsigned long flags;
		local_irq_save(flags);
		generic_handle_irq(static_cast<unsigned int>(r.irq));
		local_irq_restore(flags);
		local_bh_enable();
	}
	ovbench_stop("dma.xor_copy_4k", copies, "copy");
	ovbench_keep(static_cast<int>(callbacks));
	dma_unmap_page(dev, da, 4096, DMA_FROM_DEVICE);
	dma_unmap_page(dev, sa, 4096, DMA_TO_DEVICE);
	__free_page(src);
	__free_page(dst);
	dma_release_channel(chan);
}
