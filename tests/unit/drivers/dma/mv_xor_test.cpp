// The Marvell XOR driver on the simulated board's first engine: probing
// passes both self-tests, length limits, a 64 KiB copy and an eight-source
// XOR against the processor's own result, a source without a free decoding
// window, and an address the engine cannot decode (its error cause is
// cleared, so the level interrupt does not come back).  The engine's
// interrupt reaches the driver through an interrupt of the test's own,
// raised by hand.
#include "xor_rig.h"

#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>

using namespace xor_rig;

namespace {

bool only(struct dma_chan *chan, void *param)
{
	return chan == param;
}

struct dma_chan *take(rig &r)
{
	dma_cap_mask_t mask = {};
	dma_cap_set(DMA_MEMCPY, &mask);
	return __dma_request_channel(&mask, only, &r.chan->dmachan, nullptr);
}

int list_length(struct list_head *head)
{
	int n = 0;
	struct list_head *pos;
	list_for_each(pos, head)
		n++;
	return n;
}

} // namespace

OVTEST(mv_xor, probe_passes_the_self_tests)
{
	if (!on_kirkwood())
		return; // the engine is the simulated Kirkwood board's
	rig &r = xor_ready();
	EXPECT_EQ(r.probe_ret, 0);
	ASSERT_TRUE(r.chan != nullptr);
	EXPECT_TRUE(strstr(r.log, "Marvell shared XOR driver") != nullptr);
	EXPECT_TRUE(strstr(r.log, "Marvell XOR (Registers Mode): ( xor cpy intr )") != nullptr);
	EXPECT_TRUE(strstr(r.log, "Self-test") == nullptr); // no self-test complained
	EXPECT_EQ(r.chan->dmadev.max_xor, 8);
	EXPECT_EQ(r.chan->slots_allocated, 0); // the self-tests gave theirs back
	// The DRAM chip selects became the engine's first two windows.
	EXPECT_EQ(reg<u32>(XOR_HIGH + 0x40) & 0xff, 0x3u);
	EXPECT_EQ(reg<u32>(XOR_HIGH + 0x50), 0x00000e00u);
	EXPECT_EQ(reg<u32>(XOR_HIGH + 0x70), 0x0fff0000u);
}

OVTEST(mv_xor, copy_and_xor_match_the_processor)
{
	if (!on_kirkwood())
		return;
	rig &r = xor_ready();
	ASSERT_TRUE(r.chan != nullptr);
	struct dma_chan *chan = take(r);
	ASSERT_TRUE(chan == &r.chan->dmachan);
	struct device *dev = &r.pdev->dev;

	// Lengths: 127 bytes refused, 128 accepted, past 16 MiB - 1 refused.
	const struct {
		size_t len;
		bool ok;
	} lengths[] = {{127, false}, {128, true}, {0xffffff, true}, {0x1000000, false}};
	for (const auto &l : lengths) {
		struct dma_async_tx_descriptor *tx =
			chan->device->device_prep_dma_memcpy(chan, 0x100000, 0x200000, l.len, DMA_CTRL_ACK);
		EXPECT_EQ(tx != nullptr, l.ok);
	}
	// Prepared, never submitted: back to free when the channel goes.
	dma_release_channel(chan);
	chan = take(r);
	ASSERT_TRUE(chan != nullptr);

	// 64 KiB copy.
	constexpr size_t BIG = 64 * 1024;
	struct page *src = alloc_pages(GFP_KERNEL, 4), *dst = alloc_pages(GFP_KERNEL, 4);
	ASSERT_TRUE(src && dst);
	auto *s = static_cast<u8 *>(page_address(src));
	auto *d = static_cast<u8 *>(page_address(dst));
	for (size_t i = 0; i < BIG; i++)
		s[i] = static_cast<u8>(i * 7 + (i >> 9));
	memset(d, 0, BIG);
	dma_addr_t sa = dma_map_page(dev, src, 0, BIG, DMA_TO_DEVICE);
	dma_addr_t da = dma_map_page(dev, dst, 0, BIG, DMA_FROM_DEVICE);
	struct dma_async_tx_descriptor *tx = chan->device->device_prep_dma_memcpy(chan, da, sa, BIG, DMA_CTRL_ACK);
	ASSERT_TRUE(tx != nullptr);
	dma_cookie_t cookie = dmaengine_submit(tx);
	EXPECT_TRUE(cookie > 0);
	EXPECT_EQ(dma_sync_wait(chan, cookie), DMA_COMPLETE);
	dma_unmap_page(dev, da, BIG, DMA_FROM_DEVICE);
	dma_unmap_page(dev, sa, BIG, DMA_TO_DEVICE);
	EXPECT_EQ(memcmp(s, d, BIG), 0);

	// Eight sources.
	constexpr size_t N = 4096;
	struct page *srcs[8];
	dma_addr_t addrs[8];
	static u8 expect[N]; // too big for the stack
	memset(expect, 0, N);
	for (int k = 0; k < 8; k++) {
		srcs[k] = alloc_page(GFP_KERNEL);
		ASSERT_TRUE(srcs[k] != nullptr);
		auto *p = static_cast<u8 *>(page_address(srcs[k]));
		for (size_t i = 0; i < N; i++) {
			p[i] = static_cast<u8>((i + 1) * (k + 3) ^ (i >> 3));
			expect[i] ^= p[i];
		}
		addrs[k] = dma_map_page(dev, srcs[k], 0, N, DMA_TO_DEVICE);
	}
	memset(d, 0xee, N);
	da = dma_map_page(dev, dst, 0, N, DMA_FROM_DEVICE);
	tx = chan->device->device_prep_dma_xor(chan, da, addrs, 8, N, DMA_CTRL_ACK | DMA_PREP_INTERRUPT);
	ASSERT_TRUE(tx != nullptr);
	cookie = dmaengine_submit(tx);
	EXPECT_EQ(dma_sync_wait(chan, cookie), DMA_COMPLETE);
	dma_unmap_page(dev, da, N, DMA_FROM_DEVICE);
	EXPECT_EQ(memcmp(expect, d, N), 0);
	for (int k = 0; k < 8; k++) {
		dma_unmap_page(dev, addrs[k], N, DMA_TO_DEVICE);
		__free_page(srcs[k]);
	}
	// The end-of-descriptor cause that asked for an interrupt: the
	// handler clears it.
	unsigned long flags;
	local_irq_save(flags);
	generic_handle_irq(static_cast<unsigned int>(r.irq));
	local_irq_restore(flags);
	EXPECT_EQ(reg<u32>(CAUSE) & 0xffff, 0u);
	__free_pages(src, 4);
	__free_pages(dst, 4);
	dma_release_channel(chan);
}

OVTEST(mv_xor, no_free_window_gives_the_slot_back)
{
	if (!on_kirkwood())
		return;
	rig &r = xor_ready();
	ASSERT_TRUE(r.chan != nullptr);
	struct dma_chan *chan = take(r);
	ASSERT_TRUE(chan != nullptr);
	struct mv_xor_chan *mv = r.chan;
	u32 enable = reg<u32>(XOR_HIGH + 0x40);
	// Every decoding window taken: a source behind an I/O window (the
	// MBus one at 0xc0000000) finds none.
	reg<u32>(XOR_HIGH + 0x40) = 0xffffffff;
	int free_before = list_length(&mv->free_slots);
	dma_addr_t src = 0xc0000000;
	EXPECT_EQ(chan->device->device_prep_dma_xor(chan, 0x100000, &src, 1, 4096, DMA_CTRL_ACK), nullptr);
	EXPECT_EQ(list_length(&mv->free_slots), free_before);
	EXPECT_EQ(list_length(&mv->allocated_slots), 0);
	reg<u32>(XOR_HIGH + 0x40) = enable;
	reg<u32>(XOR_HIGH + 0x44) = enable;
	dma_release_channel(chan);
}

OVTEST(mv_xor, undecoded_address_error_is_cleared)
{
	if (!on_kirkwood())
		return;
	rig &r = xor_ready();
	ASSERT_TRUE(r.chan != nullptr);
	struct dma_chan *chan = take(r);
	ASSERT_TRUE(chan != nullptr);
	// Outside the board's RAM and every window the engine knows.
	struct dma_async_tx_descriptor *tx =
		chan->device->device_prep_dma_memcpy(chan, 0x100000, 0x30000000, 4096, DMA_CTRL_ACK);
	ASSERT_TRUE(tx != nullptr);
	dma_cookie_t cookie = dmaengine_submit(tx);
	dma_async_issue_pending(chan);
	EXPECT_EQ(reg<u32>(CAUSE) & 0x10, 0x10u);
	unsigned long flags;
	local_irq_save(flags);
	generic_handle_irq(static_cast<unsigned int>(r.irq));
	local_irq_restore(flags);
	// Handled once: nothing is left to raise the line again.
	EXPECT_EQ(reg<u32>(CAUSE) & 0xffff, 0u);
	EXPECT_EQ(mv_xor_status(chan, cookie, nullptr), DMA_IN_PROGRESS);
	ovtest_capture_start();
	dma_release_channel(chan);
	ovtest_capture_stop();
	EXPECT_LOGGED("freeing 1 in use descriptors!");
}
