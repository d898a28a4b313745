// Stand-in for DMA channels from the device tree: no controller registers a
// translation, so a client with a device-tree node finds no channel there.
#include <ovrin/dmaengine.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>

extern "C" struct dma_chan *of_dma_request_slave_channel(struct device_node *, const char *)
{
	return static_cast<struct dma_chan *>(ERR_PTR(-ENODEV));
}
