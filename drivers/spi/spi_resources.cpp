// What the SPI core changes in a message on its way to the controller and
// undoes before handing it back: message resources, the replacement and
// splitting of transfers, dummy buffers and the DMA mapping of buffers.
#include <ovrin/bug.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/dmaengine.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/module.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/spi.h>
#include <ovrin/string.h>
#include <ovrin/vmalloc.h>

#include "spi_internal.h"

namespace {

struct spi_res *res_of(void *data)
{
	return container_of(static_cast<unsigned long long(*)[]>(data), struct spi_res, data);
}

void __spi_replace_transfers_release(struct spi_controller *ctlr, struct spi_message *msg, void *res)
{
	auto *rxfer = static_cast<struct spi_replaced_transfers *>(res);
	if (rxfer->release)
		rxfer->release(ctlr, msg, rxfer);
	list_splice(&rxfer->replaced_transfers, rxfer->replaced_after);
	for (size_t i = 0; i < rxfer->inserted; i++)
		list_del(&rxfer->inserted_transfers[i].transfer_list);
}

// Makes a buffer at least len bytes long, keeping one that already is.
int grow(void **buf, size_t *have, size_t len)
{
	if (*buf && ksize(*buf) >= len)
		return 0;
	void *n = krealloc(*buf, len, GFP_KERNEL | GFP_DMA);
	if (!n)
		return -ENOMEM;
	*buf = n;
	(void)have;
	return 0;
}

// Buffers are mapped for the engine that moves them: the channel's
// device when the controller has a channel that way, else its parent.
struct device *dma_dev_of(struct spi_controller *ctlr, struct dma_chan *chan)
{
	return chan ? chan->device->dev : ctlr->dev.parent;
}

// A page-backed buffer goes in segments of at most desc_len bytes that
// never cross a page.  With a page-sized limit that is one segment per
// page touched; an engine taking less splits each page's share further.
size_t page_segment(unsigned long addr, size_t len, size_t desc_len)
{
	return ovrin::min(len, ovrin::min(desc_len, size_t(PAGE_SIZE - offset_in_page(addr))));
}

unsigned page_segments(unsigned long addr, size_t len, size_t desc_len)
{
	unsigned n = 0;
	for (size_t seg; len; addr += seg, len -= seg, n++)
		seg = page_segment(addr, len, desc_len);
	return n;
}

} // namespace

extern "C" {

void *spi_res_alloc(struct spi_device *, spi_res_release_t release, size_t size, gfp_t gfp)
{
	size_t total;
	if (__builtin_add_overflow(sizeof(struct spi_res), size, &total))
		return nullptr;
	auto *sres = static_cast<struct spi_res *>(kzalloc(total, gfp));
	if (!sres)
		return nullptr;
	INIT_LIST_HEAD(&sres->entry);
	sres->release = release;
	return sres->data;
}

void spi_res_free(void *res)
{
	if (!res)
		return;
	struct spi_res *sres = res_of(res);
	WARN_ON(!list_empty(&sres->entry));
	kfree(sres);
}

void spi_res_add(struct spi_message *message, void *res)
{
	struct spi_res *sres = res_of(res);
	WARN_ON(!list_empty(&sres->entry));
	list_add_tail(&sres->entry, &message->resources);
}

void spi_res_release(struct spi_controller *ctlr, struct spi_message *message)
{
	struct spi_res *res, *tmp;
	list_for_each_entry_safe_reverse(res, tmp, &message->resources, entry) {
		if (res->release)
			res->release(ctlr, message, res->data);
		list_del(&res->entry);
		kfree(res);
	}
}

struct spi_replaced_transfers *spi_replace_transfers(struct spi_message *msg, struct spi_transfer *xfer_first,
						     size_t remove, size_t insert, spi_replaced_release_t release,
						     size_t extradatasize, gfp_t gfp)
{
	size_t size, xfers;
	if (__builtin_mul_overflow(insert, sizeof(struct spi_transfer), &xfers) ||
	    __builtin_add_overflow(sizeof(struct spi_replaced_transfers), xfers, &size) ||
	    __builtin_add_overflow(size, extradatasize, &size))
		return static_cast<struct spi_replaced_transfers *>(ERR_PTR(-ENOMEM));
	auto *rxfer = static_cast<struct spi_replaced_transfers *>(
		spi_res_alloc(msg->spi, __spi_replace_transfers_release, size, gfp));
	if (!rxfer)
		return static_cast<struct spi_replaced_transfers *>(ERR_PTR(-ENOMEM));

	rxfer->release = release;
	if (extradatasize)
		rxfer->extradata = &rxfer->inserted_transfers[insert];
	INIT_LIST_HEAD(&rxfer->replaced_transfers);
	rxfer->replaced_after = xfer_first->transfer_list.prev;

	for (size_t i = 0; i < remove; i++) {
		if (rxfer->replaced_after->next == &msg->transfers) {
			dev_err(&msg->spi->dev, "requested to remove more spi_transfers than are available\n");
			list_splice(&rxfer->replaced_transfers, rxfer->replaced_after);
			spi_res_free(rxfer);
			return static_cast<struct spi_replaced_transfers *>(ERR_PTR(-EINVAL));
		}
		list_move_tail(rxfer->replaced_after->next, &rxfer->replaced_transfers);
	}

	for (size_t i = insert; i-- > 0;) {
		struct spi_transfer *xfer = &rxfer->inserted_transfers[i];
		*xfer = *xfer_first;
		list_add(&xfer->transfer_list, rxfer->replaced_after);
		if (i + 1 < insert) {
			xfer->cs_change = 0;
			xfer->delay_usecs = 0;
			xfer->delay.value = 0;
		}
	}
	rxfer->inserted = insert;
	spi_res_add(msg, rxfer);
	return rxfer;
}

int spi_split_transfers_maxsize(struct spi_controller *ctlr, struct spi_message *msg, size_t maxsize, gfp_t gfp)
{
	struct spi_transfer *xfer;
	list_for_each_entry(xfer, &msg->transfers, transfer_list) {
		if (xfer->len <= maxsize)
			continue;
		size_t count = (xfer->len + maxsize - 1) / maxsize;
		struct spi_replaced_transfers *srt = spi_replace_transfers(msg, xfer, 1, count, nullptr, 0, gfp);
		if (IS_ERR(srt))
			return int(PTR_ERR(srt));
		struct spi_transfer *xfers = srt->inserted_transfers;
		xfers[0].len = unsigned(ovrin::min(maxsize, size_t(xfers[0].len)));
		for (size_t i = 1, offset = maxsize; i < count; i++, offset += maxsize) {
			if (xfers[i].rx_buf)
				xfers[i].rx_buf = static_cast<u8 *>(xfers[i].rx_buf) + offset;
			if (xfers[i].rx_dma)
				xfers[i].rx_dma += offset;
			if (xfers[i].tx_buf)
				xfers[i].tx_buf = static_cast<const u8 *>(xfers[i].tx_buf) + offset;
			if (xfers[i].tx_dma)
				xfers[i].tx_dma += offset;
			xfers[i].len = unsigned(ovrin::min(maxsize, size_t(xfers[i].len) - offset));
		}
		// Go on after the last copy, which need no second look.
		xfer = &xfers[count - 1];
		SPI_STATISTICS_INCREMENT_FIELD(&ctlr->statistics, transfers_split_maxsize);
		SPI_STATISTICS_INCREMENT_FIELD(&msg->spi->statistics, transfers_split_maxsize);
	}
	return 0;
}

int spi_map_buf(struct spi_controller *ctlr, struct device *dev, struct sg_table *sgt, void *buf, size_t len,
		enum dma_data_direction dir)
{
	unsigned long addr = reinterpret_cast<unsigned long>(buf);
	size_t max_seg_size =
		dev->dma_parms && dev->dma_parms->max_segment_size ? dev->dma_parms->max_segment_size : 65536;
	bool vmalloced = is_vmalloc_addr(buf);
	bool kmap_buf = addr >= PKMAP_BASE && addr < PAGE_OFFSET;
	size_t desc_len;
	unsigned sgs;
	if (vmalloced || kmap_buf) {
		desc_len = ovrin::min(max_seg_size, size_t(PAGE_SIZE));
		sgs = page_segments(addr, len, desc_len);
	} else if (virt_addr_valid(buf)) {
		desc_len = ovrin::min(max_seg_size, ctlr->max_dma_len);
		sgs = unsigned((len + desc_len - 1) / desc_len);
	} else {
		return -EINVAL;
	}

	int ret = sg_alloc_table(sgt, sgs, GFP_KERNEL);
	if (ret)
		return ret;
	struct scatterlist *sg = sgt->sgl;
	u8 *p = static_cast<u8 *>(buf);
	for (unsigned i = 0; i < sgs; i++) {
		size_t min_len;
		struct page *vm_page;
		if (vmalloced || kmap_buf) {
			min_len = page_segment(reinterpret_cast<unsigned long>(p), len, desc_len);
			vm_page = vmalloced ? vmalloc_to_page(p) : virt_to_page(p);
			if (!vm_page) {
				sg_free_table(sgt);
				return -ENOMEM;
			}
			sg_set_page(sg, vm_page, unsigned(min_len), unsigned(offset_in_page(p)));
		} else {
			min_len = ovrin::min(len, desc_len);
			sg_set_buf(sg, p, unsigned(min_len));
		}
		p += min_len;
		len -= min_len;
		sg = sg_next(sg);
	}

	const struct dma_map_ops *ops = get_dma_ops(dev);
	int nents = int(sgt->orig_nents);
	if (ops && ops->map_sg)
		nents = ops->map_sg(dev, sgt->sgl, nents, dir, 0);
	if (nents <= 0) {
		sg_free_table(sgt);
		return nents < 0 ? nents : -ENOMEM;
	}
	sgt->nents = unsigned(nents);
	return 0;
}

void spi_unmap_buf(struct spi_controller *, struct device *dev, struct sg_table *sgt, enum dma_data_direction dir)
{
	if (!sgt->orig_nents)
		return;
	const struct dma_map_ops *ops = get_dma_ops(dev);
	if (ops && ops->unmap_sg)
		ops->unmap_sg(dev, sgt->sgl, int(sgt->orig_nents), dir, 0);
	sg_free_table(sgt);
	sgt->orig_nents = 0;
	sgt->nents = 0;
}

// Dummy buffers, then the DMA mapping of the message's transfers.
int spi_prepare_for_hw(struct spi_controller *ctlr, struct spi_message *msg)
{
	struct spi_transfer *xfer;
	if ((ctlr->flags & (SPI_CONTROLLER_MUST_RX | SPI_CONTROLLER_MUST_TX)) && !(msg->spi->mode & SPI_3WIRE)) {
		size_t max_tx = 0, max_rx = 0;
		list_for_each_entry(xfer, &msg->transfers, transfer_list) {
			if ((ctlr->flags & SPI_CONTROLLER_MUST_TX) && !xfer->tx_buf)
				max_tx = ovrin::max(size_t(xfer->len), max_tx);
			if ((ctlr->flags & SPI_CONTROLLER_MUST_RX) && !xfer->rx_buf)
				max_rx = ovrin::max(size_t(xfer->len), max_rx);
		}
		if (max_tx) {
			if (grow(&ctlr->dummy_tx, nullptr, max_tx))
				return -ENOMEM;
			memset(ctlr->dummy_tx, 0, max_tx);
		}
		if (max_rx && grow(&ctlr->dummy_rx, nullptr, max_rx))
			return -ENOMEM;
		if (max_tx || max_rx) {
			list_for_each_entry(xfer, &msg->transfers, transfer_list) {
				if (!xfer->len)
					continue;
				if (!xfer->tx_buf && max_tx)
					xfer->tx_buf = ctlr->dummy_tx;
				if (!xfer->rx_buf && max_rx)
					xfer->rx_buf = ctlr->dummy_rx;
			}
		}
	}

	if (!ctlr->can_dma)
		return 0;
	struct device *tx_dev = dma_dev_of(ctlr, ctlr->dma_tx), *rx_dev = dma_dev_of(ctlr, ctlr->dma_rx);
	bool mapped = false;
	list_for_each_entry(xfer, &msg->transfers, transfer_list) {
		if (!ctlr->can_dma(ctlr, msg->spi, xfer))
			continue;
		if (xfer->tx_buf) {
			int ret = spi_map_buf(ctlr, tx_dev, &xfer->tx_sg, const_cast<void *>(xfer->tx_buf), xfer->len,
					      DMA_TO_DEVICE);
			if (ret)
				return ret;
			mapped = true;
		}
		if (xfer->rx_buf) {
			int ret = spi_map_buf(ctlr, rx_dev, &xfer->rx_sg, xfer->rx_buf, xfer->len, DMA_FROM_DEVICE);
			if (ret) {
				spi_unmap_buf(ctlr, tx_dev, &xfer->tx_sg, DMA_TO_DEVICE);
				return ret;
			}
			mapped = true;
		}
	}
	ctlr->cur_msg_mapped = mapped;
	return 0;
}

void spi_unprepare_for_hw(struct spi_controller *ctlr, struct spi_message *msg, bool restore_dummies)
{
	struct spi_transfer *xfer;
	if (restore_dummies) {
		list_for_each_entry(xfer, &msg->transfers, transfer_list) {
			if (xfer->tx_buf && xfer->tx_buf == ctlr->dummy_tx)
				xfer->tx_buf = nullptr;
			if (xfer->rx_buf && xfer->rx_buf == ctlr->dummy_rx)
				xfer->rx_buf = nullptr;
		}
	}
	if (!ctlr->cur_msg_mapped || !ctlr->can_dma)
		return;
	list_for_each_entry(xfer, &msg->transfers, transfer_list) {
		if (!ctlr->can_dma(ctlr, msg->spi, xfer))
			continue;
		spi_unmap_buf(ctlr, dma_dev_of(ctlr, ctlr->dma_rx), &xfer->rx_sg, DMA_FROM_DEVICE);
		spi_unmap_buf(ctlr, dma_dev_of(ctlr, ctlr->dma_tx), &xfer->tx_sg, DMA_TO_DEVICE);
	}
	ctlr->cur_msg_mapped = false;
}

EXPORT_SYMBOL_GPL(spi_res_alloc);
EXPORT_SYMBOL_GPL(spi_res_free);
EXPORT_SYMBOL_GPL(spi_res_add);
EXPORT_SYMBOL_GPL(spi_res_release);
EXPORT_SYMBOL_GPL(spi_replace_transfers);
EXPORT_SYMBOL_GPL(spi_split_transfers_maxsize);

} // extern "C"
