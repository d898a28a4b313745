// The Marvell XOR engine's self-tests, run on every channel as it is
// added: a memory copy, and an XOR of several sources, each checked
// against the expected bytes.
#include "mv_xor.h"

#include <asm/io.h>
#include <ovrin/clk.h>
#include <ovrin/delay.h>
#include <ovrin/device.h>
#include <ovrin/dma-mapping.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqdomain.h>
#include <ovrin/mbus.h>
#include <ovrin/mm.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/of_irq.h>
#include <ovrin/platform_data/dma-mv_xor.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// Submits a self-test's prepared descriptor, gives it ms milliseconds and
// checks that it completed: 0, else -ENODEV with the reason logged.
int run_self_test(struct device *dev, struct dma_chan *dma_chan, struct dma_async_tx_descriptor *tx, unsigned int ms,
		  const char *what)
{
	if (!tx) {
		dev_err(dev, "Self-test cannot prepare operation, disabling\n");
		return -ENODEV;
	}
	dma_cookie_t cookie = mv_xor_tx_submit(tx);
	if (dma_submit_error(cookie)) {
		dev_err(dev, "Self-test submit error, disabling\n");
		return -ENODEV;
	}
	mv_xor_issue_pending(dma_chan);
	async_tx_ack(tx);
	msleep(ms);
	if (mv_xor_status(dma_chan, cookie, nullptr) != DMA_COMPLETE) {
		dev_err(dev, "Self-test %s timed out, disabling\n", what);
		return -ENODEV;
	}
	return 0;
}

constexpr size_t PAGE_BYTES = 4096;

} // namespace

int mv_chan_memcpy_self_test(struct mv_xor_chan *mv_chan)
{
	struct dma_chan *dma_chan = &mv_chan->dmachan;
	struct device *dev = mv_chan_to_devp(mv_chan);
	int err = 0;
	auto *src = static_cast<u8 *>(kmalloc(PAGE_BYTES, GFP_KERNEL));
	if (!src)
		return -ENOMEM;
	auto *dest = static_cast<u8 *>(kzalloc(PAGE_BYTES, GFP_KERNEL));
	if (!dest) {
		kfree(src);
		return -ENOMEM;
	}
	for (size_t i = 0; i < PAGE_BYTES; i++)
		src[i] = static_cast<u8>(i);
	struct dmaengine_unmap_data *unmap = nullptr;
	dma_addr_t src_dma, dest_dma;

	if (mv_xor_alloc_chan_resources(dma_chan) < 1) {
		err = -ENODEV;
		goto out;
	}
	unmap = dmaengine_get_unmap_data(dev, 2, GFP_KERNEL);
	if (!unmap) {
		err = -ENOMEM;
		goto free_resources;
	}
	src_dma = dma_map_page(dev, virt_to_page(src), offset_in_page(src), PAGE_BYTES, DMA_TO_DEVICE);
	unmap->addr[0] = src_dma;
	if (dma_mapping_error(dev, src_dma)) {
		err = -ENOMEM;
		goto free_resources;
	}
	unmap->to_cnt = 1;
	dest_dma = dma_map_page(dev, virt_to_page(dest), offset_in_page(dest), PAGE_BYTES, DMA_FROM_DEVICE);
	unmap->addr[1] = dest_dma;
	if (dma_mapping_error(dev, dest_dma)) {
		err = -ENOMEM;
		goto free_resources;
	}
	unmap->from_cnt = 1;
	unmap->len = PAGE_BYTES;

	err = run_self_test(dev, dma_chan, mv_xor_prep_dma_memcpy(dma_chan, dest_dma, src_dma, PAGE_BYTES, 0), 1,
			    "copy");
	if (err)
		goto free_resources;
	dma_sync_single_for_cpu(dev, dest_dma, PAGE_BYTES, DMA_FROM_DEVICE);
	if (memcmp(src, dest, PAGE_BYTES)) {
		dev_err(dev, "Self-test copy failed compare, disabling\n");
		err = -ENODEV;
		goto free_resources;
	}

free_resources:
	dmaengine_unmap_put(unmap);
	mv_xor_free_chan_resources(dma_chan);
out:
	kfree(src);
	kfree(dest);
	return err;
}

int mv_chan_xor_self_test(struct mv_xor_chan *mv_chan)
{
	constexpr int MV_XOR_NUM_SRC_TEST = 4;
	struct dma_chan *dma_chan = &mv_chan->dmachan;
	struct device *dev = mv_chan_to_devp(mv_chan);
	struct page *xor_srcs[MV_XOR_NUM_SRC_TEST] = {};
	struct page *dest;
	dma_addr_t dma_srcs[MV_XOR_NUM_SRC_TEST];
	dma_addr_t dest_dma;
	struct dmaengine_unmap_data *unmap = nullptr;
	int err = 0, src_idx;
	u32 cmp_word;

	for (src_idx = 0; src_idx < MV_XOR_NUM_SRC_TEST; src_idx++) {
		xor_srcs[src_idx] = alloc_page(GFP_KERNEL);
		if (!xor_srcs[src_idx]) {
			while (src_idx--)
				__free_page(xor_srcs[src_idx]);
			return -ENOMEM;
		}
	}
	dest = alloc_page(GFP_KERNEL);
	if (!dest) {
		while (src_idx--)
			__free_page(xor_srcs[src_idx]);
		return -ENOMEM;
	}
	for (src_idx = 0; src_idx < MV_XOR_NUM_SRC_TEST; src_idx++)
		memset(page_address(xor_srcs[src_idx]), 1 << src_idx, PAGE_BYTES);
	cmp_word = 0x0f0f0f0f; // the four bytes 1, 2, 4 and 8 XORed
	memset(page_address(dest), 0, PAGE_BYTES);

	if (mv_xor_alloc_chan_resources(dma_chan) < 1) {
		err = -ENODEV;
		goto out;
	}
	unmap = dmaengine_get_unmap_data(dev, MV_XOR_NUM_SRC_TEST + 1, GFP_KERNEL);
	if (!unmap) {
		err = -ENOMEM;
		goto free_resources;
	}
	for (int i = 0; i < MV_XOR_NUM_SRC_TEST; i++) {
		unmap->addr[i] = dma_map_page(dev, xor_srcs[i], 0, PAGE_BYTES, DMA_TO_DEVICE);
		dma_srcs[i] = unmap->addr[i];
		if (dma_mapping_error(dev, unmap->addr[i])) {
			err = -ENOMEM;
			goto free_resources;
		}
		unmap->to_cnt++;
	}
	unmap->addr[MV_XOR_NUM_SRC_TEST] = dma_map_page(dev, dest, 0, PAGE_BYTES, DMA_FROM_DEVICE);
	dest_dma = unmap->addr[MV_XOR_NUM_SRC_TEST];
	if (dma_mapping_error(dev, dest_dma)) {
		err = -ENOMEM;
		goto free_resources;
	}
	unmap->from_cnt = 1;
	unmap->len = PAGE_BYTES;

	err = run_self_test(dev, dma_chan,
			    mv_xor_prep_dma_xor(dma_chan, dest_dma, dma_srcs, MV_XOR_NUM_SRC_TEST, PAGE_BYTES, 0), 8,
			    "xor");
	if (err)
		goto free_resources;
	dma_sync_single_for_cpu(dev, dest_dma, PAGE_BYTES, DMA_FROM_DEVICE);
	for (unsigned int i = 0; i < PAGE_BYTES / sizeof(u32); i++) {
		u32 *ptr = static_cast<u32 *>(page_address(dest));
		if (ptr[i] != cmp_word) {
			dev_err(dev, "Self-test xor failed compare, disabling. index %d, data %x, expected %x\n", i,
				ptr[i], cmp_word);
			err = -ENODEV;
			goto free_resources;
		}
	}

free_resources:
	dmaengine_unmap_put(unmap);
	mv_xor_free_chan_resources(dma_chan);
out:
	for (src_idx = 0; src_idx < MV_XOR_NUM_SRC_TEST; src_idx++)
		__free_page(xor_srcs[src_idx]);
	__free_page(dest);
	return err;
}
