// Memory operations on SPI: checking an operation and what the device's
// lines allow, carrying it through the controller's memory engine or, when
// there is none (or it declines), as an ordinary message; shortening it to
// what one message can carry; direct mappings of a window of the memory;
// the memory driver type; and the DMA mapping of an operation's data.
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/dmaengine.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/spi.h>
#include <ovrin/spi_mem.h>
#include <ovrin/string.h>

namespace {

// 0, 1, 2, 4 or 8 lines.
bool buswidth_is_valid(u8 buswidth)
{
	return !(buswidth & (buswidth - 1)) && buswidth <= 8;
}

int spi_mem_check_op(const struct spi_mem_op *op)
{
	if (!op->cmd.buswidth || !op->cmd.nbytes)
		return -EINVAL;
	if ((op->addr.nbytes && !op->addr.buswidth) || (op->dummy.nbytes && !op->dummy.buswidth) ||
	    (op->data.nbytes && !op->data.buswidth))
		return -EINVAL;
	if (!buswidth_is_valid(op->cmd.buswidth) || !buswidth_is_valid(op->addr.buswidth) ||
	    !buswidth_is_valid(op->dummy.buswidth) || !buswidth_is_valid(op->data.buswidth))
		return -EINVAL;
	return 0;
}

// Whether the device's mode lets it send (tx) or receive on buswidth lines.
int spi_check_buswidth_req(struct spi_mem *mem, u8 buswidth, bool tx)
{
	u32 mode = mem->spi->mode;
	u32 need;
	switch (buswidth) {
	case 1:
		return 0;
	case 2:
		need = tx ? SPI_TX_DUAL | SPI_TX_QUAD | SPI_TX_OCTAL : SPI_RX_DUAL | SPI_RX_QUAD | SPI_RX_OCTAL;
		break;
	case 4:
		need = tx ? SPI_TX_QUAD | SPI_TX_OCTAL : SPI_RX_QUAD | SPI_RX_OCTAL;
		break;
	case 8:
		need = tx ? SPI_TX_OCTAL : SPI_RX_OCTAL;
		break;
	default:
		return -ENOTSUPP;
	}
	return (mode & need) ? 0 : -ENOTSUPP;
}

bool spi_mem_internal_supports_op(struct spi_mem *mem, const struct spi_mem_op *op)
{
	const struct spi_controller_mem_ops *ops = mem->spi->controller->mem_ops;
	if (ops && ops->supports_op)
		return ops->supports_op(mem, op);
	return spi_mem_default_supports_op(mem, op);
}

// The memory engine's turn on the controller: nothing queued may run
// under it, nor spi_setup.
void spi_mem_access_start(struct spi_controller *ctlr)
{
	spi_flush_queue(ctlr);
	mutex_lock(&ctlr->bus_lock_mutex);
	mutex_lock(&ctlr->io_mutex);
}

void spi_mem_access_end(struct spi_controller *ctlr)
{
	mutex_unlock(&ctlr->io_mutex);
	mutex_unlock(&ctlr->bus_lock_mutex);
}

// Lays value out in n bytes, most significant first; bytes beyond the
// value's width are zero.
void put_be(u8 *out, unsigned n, u64 value)
{
	for (unsigned i = 0; i < n; i++) {
		unsigned shift = 8 * (n - i - 1);
		out[i] = shift < 64 ? u8(value >> shift) : 0;
	}
}

// The operation as a message of up to four transfers: command, address,
// dummy bytes, data.
int spi_mem_exec_as_message(struct spi_mem *mem, const struct spi_mem_op *op)
{
	unsigned head = unsigned(op->cmd.nbytes) + op->addr.nbytes + op->dummy.nbytes;
	u8 *tmpbuf = static_cast<u8 *>(kzalloc(head, GFP_KERNEL | GFP_DMA));
	if (!tmpbuf)
		return -ENOMEM;
	struct spi_transfer xfers[4] = {};
	struct spi_message msg;
	spi_message_init(&msg);
	unsigned n = 0;

	put_be(tmpbuf, op->cmd.nbytes, op->cmd.opcode);
	xfers[n].tx_buf = tmpbuf;
	xfers[n].len = op->cmd.nbytes;
	xfers[n].tx_nbits = op->cmd.buswidth;
	spi_message_add_tail(&xfers[n++], &msg);

	unsigned at = op->cmd.nbytes;
	if (op->addr.nbytes) {
		put_be(tmpbuf + at, op->addr.nbytes, op->addr.val);
		xfers[n].tx_buf = tmpbuf + at;
		xfers[n].len = op->addr.nbytes;
		xfers[n].tx_nbits = op->addr.buswidth;
		spi_message_add_tail(&xfers[n++], &msg);
		at += op->addr.nbytes;
	}
	if (op->dummy.nbytes) {
		memset(tmpbuf + at, 0xff, op->dummy.nbytes);
		xfers[n].tx_buf = tmpbuf + at;
		xfers[n].len = op->dummy.nbytes;
		xfers[n].tx_nbits = op->dummy.buswidth;
		spi_message_add_tail(&xfers[n++], &msg);
	}
	if (op->data.nbytes) {
		if (op->data.dir == SPI_MEM_DATA_IN) {
			xfers[n].rx_buf = op->data.buf.in;
			xfers[n].rx_nbits = op->data.buswidth;
		} else {
			xfers[n].tx_buf = op->data.buf.out;
			xfers[n].tx_nbits = op->data.buswidth;
		}
		xfers[n].len = op->data.nbytes;
		spi_message_add_tail(&xfers[n++], &msg);
	}

	int ret = spi_sync(mem->spi, &msg);
	kfree(tmpbuf);
	if (ret)
		return ret;
	if (msg.actual_length != head + op->data.nbytes)
		return -EIO;
	return 0;
}

struct device *mem_op_dma_dev(struct spi_controller *ctlr, const struct spi_mem_op *op)
{
	if (op->data.dir == SPI_MEM_DATA_OUT && ctlr->dma_tx)
		return ctlr->dma_tx->device->dev;
	if (op->data.dir == SPI_MEM_DATA_IN && ctlr->dma_rx)
		return ctlr->dma_rx->device->dev;
	return ctlr->dev.parent;
}

void devm_spi_mem_dirmap_release(struct device *, void *res)
{
	spi_mem_dirmap_destroy(*static_cast<struct spi_mem_dirmap_desc **>(res));
}

int devm_spi_mem_dirmap_match(struct device *, void *res, void *data)
{
	auto **ptr = static_cast<struct spi_mem_dirmap_desc **>(res);
	if (WARN_ON(!ptr || !*ptr))
		return 0;
	return *ptr == data;
}

struct spi_mem_driver *to_spi_mem_drv(struct device_driver *drv)
{
	return container_of(to_spi_driver(drv), struct spi_mem_driver, spidrv);
}

int spi_mem_probe(struct spi_device *spi)
{
	struct spi_mem_driver *memdrv = to_spi_mem_drv(spi->dev.driver);
	struct spi_controller *ctlr = spi->controller;
	auto *mem = static_cast<struct spi_mem *>(devm_kzalloc(&spi->dev, sizeof(struct spi_mem), GFP_KERNEL));
	if (!mem)
		return -ENOMEM;
	mem->spi = spi;
	const char *name = nullptr;
	if (ctlr->mem_ops && ctlr->mem_ops->get_name)
		name = ctlr->mem_ops->get_name(mem);
	if (IS_ERR(name))
		return int(PTR_ERR(name));
	// A controller with no name for the memory leaves it the device's.
	mem->name = name ? name : dev_name(&spi->dev);
	spi_set_drvdata(spi, mem);
	return memdrv->probe ? memdrv->probe(mem) : 0;
}

int spi_mem_remove(struct spi_device *spi)
{
	struct spi_mem_driver *memdrv = to_spi_mem_drv(spi->dev.driver);
	auto *mem = static_cast<struct spi_mem *>(spi_get_drvdata(spi));
	return memdrv->remove ? memdrv->remove(mem) : 0;
}

void spi_mem_shutdown(struct spi_device *spi)
{
	struct spi_mem_driver *memdrv = to_spi_mem_drv(spi->dev.driver);
	if (memdrv->shutdown)
		memdrv->shutdown(static_cast<struct spi_mem *>(spi_get_drvdata(spi)));
}

// A mapping the controller cannot serve: one operation from its template,
// shortened to what the controller takes.
ssize_t dirmap_as_op(struct spi_mem_dirmap_desc *desc, struct spi_mem_op *op, u64 offs, size_t len)
{
	op->addr.val = desc->info.offset + offs;
	op->data.nbytes = unsigned(len);
	int ret = spi_mem_adjust_op_size(desc->mem, op);
	if (!ret)
		ret = spi_mem_exec_op(desc->mem, op);
	return ret ? ret : ssize_t(op->data.nbytes);
}

} // namespace

extern "C" {

bool spi_mem_default_supports_op(struct spi_mem *mem, const struct spi_mem_op *op)
{
	if (spi_check_buswidth_req(mem, op->cmd.buswidth, true))
		return false;
	if (op->addr.nbytes && spi_check_buswidth_req(mem, op->addr.buswidth, true))
		return false;
	if (op->dummy.nbytes && spi_check_buswidth_req(mem, op->dummy.buswidth, true))
		return false;
	if (op->data.dir != SPI_MEM_NO_DATA &&
	    spi_check_buswidth_req(mem, op->data.buswidth, op->data.dir == SPI_MEM_DATA_OUT))
		return false;
	if (op->cmd.dtr || op->addr.dtr || op->dummy.dtr || op->data.dtr)
		return false;
	return op->cmd.nbytes == 1;
}

bool spi_mem_supports_op(struct spi_mem *mem, const struct spi_mem_op *op)
{
	if (spi_mem_check_op(op))
		return false;
	return spi_mem_internal_supports_op(mem, op);
}

int spi_mem_exec_op(struct spi_mem *mem, const struct spi_mem_op *op)
{
	int ret = spi_mem_check_op(op);
	if (ret)
		return ret;
	if (!spi_mem_internal_supports_op(mem, op))
		return -ENOTSUPP;
	struct spi_controller *ctlr = mem->spi->controller;
	// A chip select on a GPIO line is the message engine's to drive.
	if (ctlr->mem_ops && !mem->spi->cs_gpiod) {
		spi_mem_access_start(ctlr);
		ret = ctlr->mem_ops->exec_op(mem, op);
		spi_mem_access_end(ctlr);
		// -ENOTSUPP: the engine declines this one; a message carries it.
		if (ret != -ENOTSUPP)
			return ret;
	}
	return spi_mem_exec_as_message(mem, op);
}

int spi_mem_adjust_op_size(struct spi_mem *mem, struct spi_mem_op *op)
{
	struct spi_controller *ctlr = mem->spi->controller;
	if (ctlr->mem_ops && ctlr->mem_ops->adjust_op_size)
		return ctlr->mem_ops->adjust_op_size(mem, op);
	if (ctlr->mem_ops)
		return 0;
	size_t max_msg = ctlr->max_message_size ? ctlr->max_message_size(mem->spi) : SIZE_MAX;
	size_t max_xfer = ctlr->max_transfer_size ? ctlr->max_transfer_size(mem->spi) : SIZE_MAX;
	max_xfer = ovrin::min(max_xfer, max_msg);
	size_t head = size_t(op->cmd.nbytes) + op->addr.nbytes + op->dummy.nbytes;
	if (head > max_xfer)
		return -EINVAL;
	size_t data = ovrin::min(size_t(op->data.nbytes), ovrin::min(max_xfer, max_msg - head));
	op->data.nbytes = unsigned(data);
	if (!op->data.nbytes)
		return -EINVAL;
	return 0;
}

const char *spi_mem_get_name(struct spi_mem *mem)
{
	return mem->name;
}

struct spi_mem_dirmap_desc *spi_mem_dirmap_create(struct spi_mem *mem, const struct spi_mem_dirmap_info *info)
{
	if (!info->op_tmpl.addr.nbytes || info->op_tmpl.addr.nbytes > 8)
		return static_cast<struct spi_mem_dirmap_desc *>(ERR_PTR(-EINVAL));
	if (info->op_tmpl.data.dir == SPI_MEM_NO_DATA)
		return static_cast<struct spi_mem_dirmap_desc *>(ERR_PTR(-EINVAL));
	auto *desc = static_cast<struct spi_mem_dirmap_desc *>(kzalloc(sizeof(struct spi_mem_dirmap_desc), GFP_KERNEL));
	if (!desc)
		return static_cast<struct spi_mem_dirmap_desc *>(ERR_PTR(-ENOMEM));
	desc->mem = mem;
	desc->info = *info;
	const struct spi_controller_mem_ops *ops = mem->spi->controller->mem_ops;
	int ret = -ENOTSUPP;
	if (ops && ops->dirmap_create)
		ret = ops->dirmap_create(desc);
	if (ret) {
		// No mapping from the controller: accesses become operations,
		// which the controller must then carry.
		desc->nodirmap = true;
		if (!spi_mem_supports_op(desc->mem, &desc->info.op_tmpl)) {
			kfree(desc);
			return static_cast<struct spi_mem_dirmap_desc *>(ERR_PTR(-ENOTSUPP));
		}
	}
	return desc;
}

void spi_mem_dirmap_destroy(struct spi_mem_dirmap_desc *desc)
{
	const struct spi_controller_mem_ops *ops = desc->mem->spi->controller->mem_ops;
	if (!desc->nodirmap && ops && ops->dirmap_destroy)
		ops->dirmap_destroy(desc);
	kfree(desc);
}

struct spi_mem_dirmap_desc *devm_spi_mem_dirmap_create(struct device *dev, struct spi_mem *mem,
						       const struct spi_mem_dirmap_info *info)
{
	auto **ptr = static_cast<struct spi_mem_dirmap_desc **>(
		devres_alloc(devm_spi_mem_dirmap_release, sizeof(struct spi_mem_dirmap_desc *), GFP_KERNEL));
	if (!ptr)
		return static_cast<struct spi_mem_dirmap_desc *>(ERR_PTR(-ENOMEM));
	struct spi_mem_dirmap_desc *desc = spi_mem_dirmap_create(mem, info);
	if (IS_ERR(desc)) {
		devres_free(ptr);
		return desc;
	}
	*ptr = desc;
	devres_add(dev, ptr);
	return desc;
}

void devm_spi_mem_dirmap_destroy(struct device *dev, struct spi_mem_dirmap_desc *desc)
{
	devres_release(dev, devm_spi_mem_dirmap_release, devm_spi_mem_dirmap_match, desc);
}

ssize_t spi_mem_dirmap_read(struct spi_mem_dirmap_desc *desc, u64 offs, size_t len, void *buf)
{
	if (desc->info.op_tmpl.data.dir != SPI_MEM_DATA_IN)
		return -EINVAL;
	if (!len)
		return 0;
	if (desc->nodirmap) {
		struct spi_mem_op op = desc->info.op_tmpl;
		op.data.buf.in = buf;
		return dirmap_as_op(desc, &op, offs, len);
	}
	struct spi_controller *ctlr = desc->mem->spi->controller;
	if (!ctlr->mem_ops->dirmap_read)
		return -ENOTSUPP;
	spi_mem_access_start(ctlr);
	ssize_t ret = ctlr->mem_ops->dirmap_read(desc, offs, len, buf);
	spi_mem_access_end(ctlr);
	return ret;
}

ssize_t spi_mem_dirmap_write(struct spi_mem_dirmap_desc *desc, u64 offs, size_t len, const void *buf)
{
	if (desc->info.op_tmpl.data.dir != SPI_MEM_DATA_OUT)
		return -EINVAL;
	if (!len)
		return 0;
	if (desc->nodirmap) {
		struct spi_mem_op op = desc->info.op_tmpl;
		op.data.buf.out = buf;
		return dirmap_as_op(desc, &op, offs, len);
	}
	struct spi_controller *ctlr = desc->mem->spi->controller;
	if (!ctlr->mem_ops->dirmap_write)
		return -ENOTSUPP;
	spi_mem_access_start(ctlr);
	ssize_t ret = ctlr->mem_ops->dirmap_write(desc, offs, len, buf);
	spi_mem_access_end(ctlr);
	return ret;
}

int spi_mem_driver_register_with_owner(struct spi_mem_driver *memdrv, struct module *owner)
{
	memdrv->spidrv.probe = spi_mem_probe;
	memdrv->spidrv.remove = spi_mem_remove;
	memdrv->spidrv.shutdown = spi_mem_shutdown;
	return __spi_register_driver(owner, &memdrv->spidrv);
}

void spi_mem_driver_unregister(struct spi_mem_driver *memdrv)
{
	if (memdrv)
		spi_unregister_driver(&memdrv->spidrv);
}

int spi_controller_dma_map_mem_op_data(struct spi_controller *ctlr, const struct spi_mem_op *op, struct sg_table *sgt)
{
	if (!op->data.nbytes)
		return -EINVAL;
	struct device *dmadev = mem_op_dma_dev(ctlr, op);
	if (!dmadev)
		return -EINVAL;
	bool in = op->data.dir == SPI_MEM_DATA_IN;
	return spi_map_buf(ctlr, dmadev, sgt, in ? op->data.buf.in : const_cast<void *>(op->data.buf.out),
			   op->data.nbytes, in ? DMA_FROM_DEVICE : DMA_TO_DEVICE);
}

void spi_controller_dma_unmap_mem_op_data(struct spi_controller *ctlr, const struct spi_mem_op *op,
					  struct sg_table *sgt)
{
	if (!op->data.nbytes)
		return;
	struct device *dmadev = mem_op_dma_dev(ctlr, op);
	if (!dmadev)
		return;
	spi_unmap_buf(ctlr, dmadev, sgt, op->data.dir == SPI_MEM_DATA_IN ? DMA_FROM_DEVICE : DMA_TO_DEVICE);
}

EXPORT_SYMBOL_GPL(spi_mem_exec_op);
EXPORT_SYMBOL_GPL(spi_mem_supports_op);
EXPORT_SYMBOL_GPL(spi_mem_default_supports_op);
EXPORT_SYMBOL_GPL(spi_mem_adjust_op_size);
EXPORT_SYMBOL_GPL(spi_mem_get_name);
EXPORT_SYMBOL_GPL(spi_mem_dirmap_create);
EXPORT_SYMBOL_GPL(spi_mem_dirmap_destroy);
EXPORT_SYMBOL_GPL(devm_spi_mem_dirmap_create);
EXPORT_SYMBOL_GPL(devm_spi_mem_dirmap_destroy);
EXPORT_SYMBOL_GPL(spi_mem_dirmap_read);
EXPORT_SYMBOL_GPL(spi_mem_dirmap_write);
EXPORT_SYMBOL_GPL(spi_mem_driver_register_with_owner);
EXPORT_SYMBOL_GPL(spi_mem_driver_unregister);
EXPORT_SYMBOL_GPL(spi_controller_dma_map_mem_op_data);
EXPORT_SYMBOL_GPL(spi_controller_dma_unmap_mem_op_data);

} // extern "C"
