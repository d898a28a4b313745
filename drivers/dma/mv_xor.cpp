// The Marvell XOR engines of Orion and Kirkwood: each engine offers its
// first channel to the DMA engine as a copy, XOR (up to eight sources) and
// interrupt provider.  Work goes to the hardware as chains of 64-byte
// descriptors from one coherent pool per channel; submitted descriptors
// are linked into the running chain, the engine is restarted when it
// stopped before seeing them, and finished ones are reclaimed in a tasklet.
// The channels' self-tests live in mv_xor_selftest.cpp.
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

struct mv_xor_chan *to_mv_xor_chan(struct dma_chan *chan)
{
	return container_of(chan, struct mv_xor_chan, dmachan);
}

struct mv_xor_desc_slot *to_mv_xor_slot(struct dma_async_tx_descriptor *tx)
{
	return container_of(tx, struct mv_xor_desc_slot, async_tx);
}

void __iomem *XOR_REG(void __iomem *base, u32 off)
{
	return static_cast<char __iomem *>(base) + off;
}

void mv_desc_init(struct mv_xor_desc_slot *desc, dma_addr_t addr, u32 byte_count, unsigned long flags)
{
	auto *hw_desc = static_cast<struct mv_xor_desc *>(desc->hw_desc);
	hw_desc->status = XOR_DESC_DMA_OWNED;
	hw_desc->phy_next_desc = 0;
	hw_desc->desc_command = (flags & DMA_PREP_INTERRUPT) ? XOR_DESC_EOD_INT_EN : 0;
	hw_desc->phy_dest_addr = static_cast<u32>(addr);
	hw_desc->byte_count = byte_count;
}

void mv_desc_set_mode(struct mv_xor_desc_slot *desc)
{
	auto *hw_desc = static_cast<struct mv_xor_desc *>(desc->hw_desc);
	switch (desc->type) {
	case DMA_XOR:
	case DMA_INTERRUPT:
		hw_desc->desc_command |= XOR_DESC_OPERATION_XOR;
		break;
	case DMA_MEMCPY:
		hw_desc->desc_command |= XOR_DESC_OPERATION_MEMCPY;
		break;
	default:
		BUG();
	}
}

void mv_desc_set_next_desc(struct mv_xor_desc_slot *desc, u32 next_desc_addr)
{
	auto *hw_desc = static_cast<struct mv_xor_desc *>(desc->hw_desc);
	BUG_ON(hw_desc->phy_next_desc);
	hw_desc->phy_next_desc = next_desc_addr;
}

void mv_desc_set_src_addr(struct mv_xor_desc_slot *desc, int index, dma_addr_t addr)
{
	auto *hw_desc = static_cast<struct mv_xor_desc *>(desc->hw_desc);
	hw_desc->phy_src_addr[index] = static_cast<u32>(addr);
	if (desc->type == DMA_XOR)
		hw_desc->desc_command |= 1u << index;
}

u32 mv_chan_get_current_desc(struct mv_xor_chan *chan)
{
	return readl_relaxed(XOR_REG(chan->mmr_high_base, XOR_CURR_DESC(chan)));
}

void mv_chan_set_next_descriptor(struct mv_xor_chan *chan, u32 next_desc_addr)
{
	writel_relaxed(next_desc_addr, XOR_REG(chan->mmr_high_base, XOR_NEXT_DESC(chan)));
}

void mv_chan_unmask_interrupts(struct mv_xor_chan *chan)
{
	u32 val = readl_relaxed(XOR_REG(chan->mmr_base, XOR_INTR_MASK(chan)));
	val |= XOR_INTR_MASK_VALUE << (chan->idx * 16);
	writel_relaxed(val, XOR_REG(chan->mmr_base, XOR_INTR_MASK(chan)));
}

u32 mv_chan_get_intr_cause(struct mv_xor_chan *chan)
{
	u32 intr_cause = readl_relaxed(XOR_REG(chan->mmr_base, XOR_INTR_CAUSE(chan)));
	return (intr_cause >> (chan->idx * 16)) & 0xFFFF;
}

void mv_chan_clear_eoc_cause(struct mv_xor_chan *chan)
{
	u32 val = XOR_INT_END_OF_DESC | XOR_INT_END_OF_CHAIN | XOR_INT_STOPPED;
	val = ~(val << (chan->idx * 16));
	dev_dbg(mv_chan_to_devp(chan), "%s, val 0x%08x\n", __func__, val);
	writel_relaxed(val, XOR_REG(chan->mmr_base, XOR_INTR_CAUSE(chan)));
}

// The error causes just reported: the cause register's bits stay set
// otherwise, and the level interrupt comes back at once.
void mv_chan_clear_err_status(struct mv_xor_chan *chan, u32 intr_cause)
{
	u32 val = ~((intr_cause & XOR_INTR_ERRORS) << (chan->idx * 16));
	writel_relaxed(val, XOR_REG(chan->mmr_base, XOR_INTR_CAUSE(chan)));
}

void mv_chan_set_mode(struct mv_xor_chan *chan, u32 op_mode)
{
	u32 config = readl_relaxed(XOR_REG(chan->mmr_base, XOR_CONFIG(chan)));
	config &= ~0x7u;
	config |= op_mode;
	config &= ~XOR_DESCRIPTOR_SWAP;
	writel_relaxed(config, XOR_REG(chan->mmr_base, XOR_CONFIG(chan)));
}

void mv_chan_activate(struct mv_xor_chan *chan)
{
	// The descriptors are in memory before the engine starts.
	__asm__ __volatile__("mcr p15, 0, %0, c7, c10, 4" : : "r"(0) : "memory");
	writel_relaxed(1, XOR_REG(chan->mmr_base, XOR_ACTIVATION(chan)));
}

bool mv_chan_is_busy(struct mv_xor_chan *chan)
{
	u32 state = readl_relaxed(XOR_REG(chan->mmr_base, XOR_ACTIVATION(chan)));
	return ((state >> 4) & 0x3) == 1;
}

void mv_xor_issue_pending_locked(struct mv_xor_chan *chan)
{
	if (chan->pending >= MV_XOR_THRESHOLD) {
		chan->pending = 0;
		dev_dbg(mv_chan_to_devp(chan), " activate chan.\n");
		mv_chan_activate(chan);
	}
}

void mv_chan_start_new_chain(struct mv_xor_chan *chan, struct mv_xor_desc_slot *sw_desc)
{
	dev_dbg(mv_chan_to_devp(chan), "%s %d: sw_desc %p\n", __func__, __LINE__, sw_desc);
	mv_chan_set_next_descriptor(chan, static_cast<u32>(sw_desc->async_tx.phys));
	chan->pending++;
	mv_xor_issue_pending_locked(chan);
}

dma_cookie_t mv_desc_run_tx_complete_actions(struct mv_xor_desc_slot *desc, struct mv_xor_chan *chan,
					     dma_cookie_t cookie)
{
	BUG_ON(desc->async_tx.cookie < 0);
	if (desc->async_tx.cookie > 0) {
		cookie = desc->async_tx.cookie;
		dma_descriptor_unmap(&desc->async_tx);
		struct dma_async_tx_descriptor *tx = &desc->async_tx;
		if (tx->callback_result) {
			struct dmaengine_result res = {.result = DMA_TRANS_NOERROR, .residue = 0};
			tx->callback_result(tx->callback_param, &res);
		} else if (tx->callback) {
			tx->callback(tx->callback_param);
		}
	}
	dma_run_dependencies(&desc->async_tx);
	return cookie;
}

void mv_chan_clean_completed_slots(struct mv_xor_chan *chan)
{
	struct mv_xor_desc_slot *iter, *_iter;
	list_for_each_entry_safe(iter, _iter, &chan->completed_slots, node) {
		if (async_tx_test_ack(&iter->async_tx)) {
			list_move_tail(&iter->node, &chan->free_slots);
			if (!list_empty(&iter->sg_tx_list))
				list_splice_tail_init(&iter->sg_tx_list, &chan->free_slots);
		}
	}
}

void mv_desc_clean_slot(struct mv_xor_desc_slot *desc, struct mv_xor_chan *chan)
{
	if (!async_tx_test_ack(&desc->async_tx)) {
		list_move_tail(&desc->node, &chan->completed_slots);
		if (!list_empty(&desc->sg_tx_list))
			list_splice_tail_init(&desc->sg_tx_list, &chan->completed_slots);
	} else {
		dev_dbg(mv_chan_to_devp(chan), "%s %d: desc %p flags %d\n", __func__, __LINE__, desc,
			int(desc->async_tx.flags));
		list_move_tail(&desc->node, &chan->free_slots);
		if (!list_empty(&desc->sg_tx_list))
			list_splice_tail_init(&desc->sg_tx_list, &chan->free_slots);
	}
}

// Under the channel lock.
void mv_chan_slot_cleanup(struct mv_xor_chan *chan)
{
	struct mv_xor_desc_slot *iter, *_iter, *stopped = nullptr;
	dma_cookie_t cookie = 0;
	bool busy = mv_chan_is_busy(chan);
	u32 current_desc = mv_chan_get_current_desc(chan);
	bool current_cleaned = false;
	dev_dbg(mv_chan_to_devp(chan), "%s %d\n", __func__, __LINE__);
	dev_dbg(mv_chan_to_devp(chan), "current_desc %x\n", current_desc);

	mv_chan_clean_completed_slots(chan);

	list_for_each_entry_safe(iter, _iter, &chan->chain, node) {
		auto *hw_desc = static_cast<struct mv_xor_desc *>(iter->hw_desc);
		bool is_current = iter->async_tx.phys == current_desc;
		if (hw_desc->status & XOR_DESC_SUCCESS) {
			cookie = mv_desc_run_tx_complete_actions(iter, chan, cookie);
			mv_desc_clean_slot(iter, chan);
			if (is_current) {
				current_cleaned = true;
				break;
			}
		} else if (is_current) {
			stopped = iter;
			break;
		}
	}

	if (!busy && !list_empty(&chan->chain)) {
		if (current_cleaned) {
			mv_chan_start_new_chain(chan, list_first_entry(&chan->chain, struct mv_xor_desc_slot, node));
		} else if (!stopped) {
			mv_chan_start_new_chain(chan, list_first_entry(&chan->chain, struct mv_xor_desc_slot, node));
		} else if (!list_is_last(&stopped->node, &chan->chain)) {
			mv_chan_start_new_chain(chan, list_next_entry(stopped, node));
		} else {
			tasklet_schedule(&chan->irq_tasklet);
		}
	}
	if (cookie > 0)
		chan->dmachan.completed_cookie = cookie;
}

struct mv_xor_desc_slot *mv_chan_alloc_slot(struct mv_xor_chan *chan)
{
	struct mv_xor_desc_slot *iter = nullptr;
	spin_lock_bh(&chan->lock);
	if (!list_empty(&chan->free_slots)) {
		iter = list_first_entry(&chan->free_slots, struct mv_xor_desc_slot, node);
		list_move_tail(&iter->node, &chan->allocated_slots);
	}
	spin_unlock_bh(&chan->lock);
	if (!iter) {
		tasklet_schedule(&chan->irq_tasklet);
		return nullptr;
	}
	async_tx_ack(&iter->async_tx);
	iter->async_tx.cookie = -EBUSY;
	return iter;
}

// Gives a prepared slot back when its preparation fails half-way.
void mv_chan_free_slot(struct mv_xor_chan *chan, struct mv_xor_desc_slot *slot)
{
	spin_lock_bh(&chan->lock);
	list_move_tail(&slot->node, &chan->free_slots);
	spin_unlock_bh(&chan->lock);
}

int mv_xor_add_io_win(struct mv_xor_chan *mv_chan, u32 addr)
{
	struct mv_xor_device *xordev = mv_chan->xordev;
	void __iomem *base = mv_chan->mmr_high_base;
	if (xordev->xor_type == XOR_ARMADA_37XX)
		return 0;
	for (int i = 0; i < WINDOW_COUNT; i++)
		if (addr >= xordev->win_start[i] && addr <= xordev->win_end[i])
			return 0;
	u32 size;
	u8 target, attr;
	if (mvebu_mbus_get_io_win_info(addr, &size, &target, &attr) < 0)
		return 0; // DRAM, decoded by the chip-select windows
	addr &= ~(size - 1);
	u32 win_enable = readl_relaxed(XOR_REG(base, WINDOW_BAR_ENABLE(0)));
	int i = 0;
	while (i < WINDOW_COUNT && (win_enable & (1u << i)))
		i++;
	if (i == WINDOW_COUNT)
		return -ENOMEM;
	writel_relaxed((addr & 0xffff0000) | (u32(attr) << 8) | target, XOR_REG(base, WINDOW_BASE(i)));
	writel_relaxed((size - 1) & 0xffff0000, XOR_REG(base, WINDOW_SIZE(i)));
	xordev->win_start[i] = addr;
	xordev->win_end[i] = addr + size - 1;
	win_enable |= (1u << i) | (3u << (16 + 2 * i));
	writel_relaxed(win_enable, XOR_REG(base, WINDOW_BAR_ENABLE(0)));
	writel_relaxed(win_enable, XOR_REG(base, WINDOW_BAR_ENABLE(1)));
	return 0;
}

void mv_chan_dump_regs(struct mv_xor_chan *chan)
{
	struct device *dev = mv_chan_to_devp(chan);
	dev_err(dev, "config       0x%08x\n", readl_relaxed(XOR_REG(chan->mmr_base, XOR_CONFIG(chan))));
	dev_err(dev, "activation   0x%08x\n", readl_relaxed(XOR_REG(chan->mmr_base, XOR_ACTIVATION(chan))));
	dev_err(dev, "intr cause   0x%08x\n", readl_relaxed(XOR_REG(chan->mmr_base, XOR_INTR_CAUSE(chan))));
	dev_err(dev, "intr mask    0x%08x\n", readl_relaxed(XOR_REG(chan->mmr_base, XOR_INTR_MASK(chan))));
	dev_err(dev, "error cause  0x%08x\n", readl_relaxed(XOR_REG(chan->mmr_base, XOR_ERROR_CAUSE(chan))));
	dev_err(dev, "error addr   0x%08x\n", readl_relaxed(XOR_REG(chan->mmr_base, XOR_ERROR_ADDR(chan))));
}

void mv_chan_err_interrupt_handler(struct mv_xor_chan *chan, u32 intr_cause)
{
	if (intr_cause & XOR_INT_ERR_DECODE) {
		dev_dbg(mv_chan_to_devp(chan), "ignoring address decode error\n");
		return;
	}
	dev_err(mv_chan_to_devp(chan), "error on chan %d. intr cause 0x%08x\n", chan->idx, intr_cause);
	mv_chan_dump_regs(chan);
	WARN_ON(1);
}

} // namespace

extern "C" {

void mv_xor_tasklet(struct tasklet_struct *t)
{
	struct mv_xor_chan *chan = container_of(t, struct mv_xor_chan, irq_tasklet);
	spin_lock(&chan->lock);
	mv_chan_slot_cleanup(chan);
	spin_unlock(&chan->lock);
}

irqreturn_t mv_xor_interrupt_handler(int, void *data)
{
	auto *chan = static_cast<struct mv_xor_chan *>(data);
	u32 intr_cause = mv_chan_get_intr_cause(chan);
	dev_dbg(mv_chan_to_devp(chan), "intr cause %x\n", intr_cause);
	if (intr_cause & XOR_INTR_ERRORS) {
		mv_chan_err_interrupt_handler(chan, intr_cause);
		mv_chan_clear_err_status(chan, intr_cause);
	}
	tasklet_schedule(&chan->irq_tasklet);
	mv_chan_clear_eoc_cause(chan);
	return IRQ_HANDLED;
}

dma_cookie_t mv_xor_tx_submit(struct dma_async_tx_descriptor *tx)
{
	struct mv_xor_desc_slot *sw_desc = to_mv_xor_slot(tx);
	struct mv_xor_chan *mv_chan = to_mv_xor_chan(tx->chan);

	dev_dbg(mv_chan_to_devp(mv_chan), "%s sw_desc %p: async_tx %p\n", __func__, sw_desc, &sw_desc->async_tx);
	spin_lock_bh(&mv_chan->lock);
	dma_cookie_t cookie = tx->chan->cookie + 1;
	if (cookie < DMA_MIN_COOKIE)
		cookie = DMA_MIN_COOKIE;
	tx->chan->cookie = tx->cookie = cookie;

	if (list_empty(&mv_chan->chain)) {
		list_move_tail(&sw_desc->node, &mv_chan->chain);
		mv_chan_start_new_chain(mv_chan, sw_desc);
	} else {
		struct mv_xor_desc_slot *old_chain_tail =
			list_last_entry(&mv_chan->chain, struct mv_xor_desc_slot, node);
		list_move_tail(&sw_desc->node, &mv_chan->chain);
		dev_dbg(mv_chan_to_devp(mv_chan), "Append to last desc %pa\n", &old_chain_tail->async_tx.phys);
		mv_desc_set_next_desc(old_chain_tail, static_cast<u32>(sw_desc->async_tx.phys));
		// The engine stopped at the old tail before the link was there.
		if (!mv_chan_is_busy(mv_chan) && mv_chan_get_current_desc(mv_chan) == old_chain_tail->async_tx.phys)
			mv_chan_start_new_chain(mv_chan, sw_desc);
	}
	spin_unlock_bh(&mv_chan->lock);
	return cookie;
}

int mv_xor_alloc_chan_resources(struct dma_chan *chan)
{
	struct mv_xor_chan *mv_chan = to_mv_xor_chan(chan);
	constexpr int total = MV_XOR_POOL_SIZE / MV_XOR_SLOT_SIZE;
	int idx = mv_chan->slots_allocated;
	// The records of the slots still missing come in one block when they
	// can (every self-test and client would otherwise make thousands of
	// allocations); one at a time otherwise.
	struct mv_xor_desc_slot *block = nullptr;
	if (!mv_chan->slot_block && idx < total) {
		block = static_cast<struct mv_xor_desc_slot *>(
			kcalloc(static_cast<size_t>(total - idx), sizeof(struct mv_xor_desc_slot), GFP_KERNEL));
		if (block) {
			mv_chan->slot_block = block;
			mv_chan->slot_block_count = total - idx;
		}
	}
	LIST_HEAD(made);
	while (idx < total) {
		struct mv_xor_desc_slot *slot;
		if (block)
			slot = block++;
		else
			slot = static_cast<struct mv_xor_desc_slot *>(
				kzalloc(sizeof(struct mv_xor_desc_slot), GFP_KERNEL));
		if (!slot) {
			dev_info(mv_chan_to_devp(mv_chan), "channel only initialized %d descriptor slots", idx);
			break;
		}
		slot->hw_desc = static_cast<char *>(mv_chan->dma_desc_pool_virt) + idx * MV_XOR_SLOT_SIZE;
		dma_async_tx_descriptor_init(&slot->async_tx, chan);
		slot->async_tx.tx_submit = mv_xor_tx_submit;
		INIT_LIST_HEAD(&slot->sg_tx_list);
		slot->async_tx.phys = mv_chan->dma_desc_pool + idx * MV_XOR_SLOT_SIZE;
		slot->idx = static_cast<u16>(idx++);
		list_add_tail(&slot->node, &made);
	}
	// The new slots join the free ones together.
	spin_lock_bh(&mv_chan->lock);
	mv_chan->slots_allocated = idx;
	list_splice_tail(&made, &mv_chan->free_slots);
	spin_unlock_bh(&mv_chan->lock);
	dev_dbg(mv_chan_to_devp(mv_chan), "allocated %d descriptor slots\n", mv_chan->slots_allocated);
	return mv_chan->slots_allocated ? mv_chan->slots_allocated : -ENOMEM;
}

struct dma_async_tx_descriptor *mv_xor_prep_dma_xor(struct dma_chan *chan, dma_addr_t dest, dma_addr_t *src,
						    unsigned int src_cnt, size_t len, unsigned long flags)
{
	struct mv_xor_chan *mv_chan = to_mv_xor_chan(chan);
	// Below the engine's minimum, and above what a descriptor's 24-bit
	// count holds: refused.
	if (len < MV_XOR_MIN_BYTE_COUNT || len > MV_XOR_MAX_BYTE_COUNT)
		return nullptr;
	dev_dbg(mv_chan_to_devp(mv_chan), "%s src_cnt: %d len: %zu dest %pad flags: %ld\n", __func__, int(src_cnt), len,
		&dest, long(flags));
	if (mv_xor_add_io_win(mv_chan, static_cast<u32>(dest)))
		return nullptr;
	struct mv_xor_desc_slot *sw_desc = mv_chan_alloc_slot(mv_chan);
	if (!sw_desc)
		return nullptr;
	sw_desc->type = DMA_XOR;
	sw_desc->async_tx.flags = static_cast<enum dma_ctrl_flags>(flags);
	mv_desc_init(sw_desc, dest, static_cast<u32>(len), flags);
	if (mv_chan->op_in_desc == XOR_MODE_IN_DESC)
		mv_desc_set_mode(sw_desc);
	while (src_cnt--) {
		if (mv_xor_add_io_win(mv_chan, static_cast<u32>(src[src_cnt]))) {
			mv_chan_free_slot(mv_chan, sw_desc);
			return nullptr;
		}
		mv_desc_set_src_addr(sw_desc, static_cast<int>(src_cnt), src[src_cnt]);
	}
	dev_dbg(mv_chan_to_devp(mv_chan), "%s sw_desc %p async_tx %p \n", __func__, sw_desc, &sw_desc->async_tx);
	return &sw_desc->async_tx;
}

struct dma_async_tx_descriptor *mv_xor_prep_dma_memcpy(struct dma_chan *chan, dma_addr_t dest, dma_addr_t src,
						       size_t len, unsigned long flags)
{
	return mv_xor_prep_dma_xor(chan, dest, &src, 1, len, flags);
}

struct dma_async_tx_descriptor *mv_xor_prep_dma_interrupt(struct dma_chan *chan, unsigned long flags)
{
	struct mv_xor_chan *mv_chan = to_mv_xor_chan(chan);
	dma_addr_t src = mv_chan->dummy_src_addr;
	return mv_xor_prep_dma_xor(chan, mv_chan->dummy_dst_addr, &src, 1, MV_XOR_MIN_BYTE_COUNT, flags);
}

void mv_xor_free_chan_resources(struct dma_chan *chan)
{
	struct mv_xor_chan *mv_chan = to_mv_xor_chan(chan);
	struct mv_xor_desc_slot *iter, *_iter;
	int in_use = 0;
	spin_lock_bh(&mv_chan->lock);
	mv_chan_slot_cleanup(mv_chan);
	list_for_each_entry_safe(iter, _iter, &mv_chan->chain, node) {
		in_use++;
		list_move_tail(&iter->node, &mv_chan->free_slots);
	}
	list_for_each_entry_safe(iter, _iter, &mv_chan->completed_slots, node) {
		in_use++;
		list_move_tail(&iter->node, &mv_chan->free_slots);
	}
	list_for_each_entry_safe(iter, _iter, &mv_chan->allocated_slots, node) {
		in_use++;
		list_move_tail(&iter->node, &mv_chan->free_slots);
	}
	struct mv_xor_desc_slot *block = mv_chan->slot_block;
	list_for_each_entry_safe_reverse(iter, _iter, &mv_chan->free_slots, node) {
		list_del(&iter->node);
		if (!block || iter < block || iter >= block + mv_chan->slot_block_count)
			kfree(iter);
		mv_chan->slots_allocated--;
	}
	// Every slot is gone: the block goes with them.
	kfree(block);
	mv_chan->slot_block = nullptr;
	mv_chan->slot_block_count = 0;
	dev_dbg(mv_chan_to_devp(mv_chan), "%s slots_allocated %d\n", __func__, mv_chan->slots_allocated);
	spin_unlock_bh(&mv_chan->lock);
	if (in_use)
		dev_err(mv_chan_to_devp(mv_chan), "freeing %d in use descriptors!\n", in_use);
}

enum dma_status mv_xor_status(struct dma_chan *chan, dma_cookie_t cookie, struct dma_tx_state *txstate)
{
	struct mv_xor_chan *mv_chan = to_mv_xor_chan(chan);
	auto status_of = [&]() {
		if (txstate) {
			txstate->last = chan->completed_cookie;
			txstate->used = chan->cookie;
			txstate->residue = 0;
		}
		return dma_async_is_complete(cookie, chan->completed_cookie, chan->cookie);
	};
	enum dma_status ret = status_of();
	if (ret == DMA_COMPLETE)
		return ret;
	spin_lock_bh(&mv_chan->lock);
	mv_chan_slot_cleanup(mv_chan);
	spin_unlock_bh(&mv_chan->lock);
	return status_of();
}

void mv_xor_issue_pending(struct dma_chan *chan)
{
	struct mv_xor_chan *mv_chan = to_mv_xor_chan(chan);
	if (mv_chan->pending >= MV_XOR_THRESHOLD) {
		mv_chan->pending = 0;
		dev_dbg(mv_chan_to_devp(mv_chan), " activate chan.\n");
		mv_chan_activate(mv_chan);
	}
}

} // extern "C"

namespace {

void mv_xor_channel_remove(struct mv_xor_chan *mv_chan)
{
	struct device *dev = mv_chan->dmadev.dev;
	dma_async_device_unregister(&mv_chan->dmadev);
	dma_free_attrs(dev, MV_XOR_POOL_SIZE, mv_chan->dma_desc_pool_virt, mv_chan->dma_desc_pool,
		       DMA_ATTR_WRITE_COMBINE);
	dma_unmap_single(dev, mv_chan->dummy_src_addr, MV_XOR_MIN_BYTE_COUNT, DMA_FROM_DEVICE);
	dma_unmap_single(dev, mv_chan->dummy_dst_addr, MV_XOR_MIN_BYTE_COUNT, DMA_TO_DEVICE);
	struct dma_chan *chan, *_chan;
	list_for_each_entry_safe(chan, _chan, &mv_chan->dmadev.channels, device_node)
		list_del(&chan->device_node);
	free_irq(static_cast<unsigned int>(mv_chan->irq), mv_chan);
}

struct mv_xor_chan *mv_xor_channel_add(struct mv_xor_device *xordev, struct platform_device *pdev, int idx,
				       dma_cap_mask_t cap_mask, int irq)
{
	auto *mv_chan =
		static_cast<struct mv_xor_chan *>(devm_kzalloc(&pdev->dev, sizeof(struct mv_xor_chan), GFP_KERNEL));
	if (!mv_chan)
		return static_cast<struct mv_xor_chan *>(ERR_PTR(-ENOMEM));
	int ret;
	mv_chan->idx = static_cast<unsigned int>(idx);
	mv_chan->irq = irq;
	mv_chan->op_in_desc = xordev->xor_type == XOR_ORION ? XOR_MODE_IN_REG : XOR_MODE_IN_DESC;
	struct dma_device *dma_dev = &mv_chan->dmadev;
	dma_dev->dev = &pdev->dev;
	mv_chan->xordev = xordev;

	mv_chan->dummy_src_addr =
		dma_map_single(dma_dev->dev, mv_chan->dummy_src, MV_XOR_MIN_BYTE_COUNT, DMA_FROM_DEVICE);
	mv_chan->dummy_dst_addr =
		dma_map_single(dma_dev->dev, mv_chan->dummy_dst, MV_XOR_MIN_BYTE_COUNT, DMA_TO_DEVICE);

	mv_chan->dma_desc_pool_virt = dma_alloc_attrs(&pdev->dev, MV_XOR_POOL_SIZE, &mv_chan->dma_desc_pool, GFP_KERNEL,
						      DMA_ATTR_WRITE_COMBINE);
	if (!mv_chan->dma_desc_pool_virt)
		return static_cast<struct mv_xor_chan *>(ERR_PTR(-ENOMEM));

	dma_dev->cap_mask = cap_mask;
	INIT_LIST_HEAD(&dma_dev->channels);
	dma_dev->device_alloc_chan_resources = mv_xor_alloc_chan_resources;
	dma_dev->device_free_chan_resources = mv_xor_free_chan_resources;
	dma_dev->device_tx_status = mv_xor_status;
	dma_dev->device_issue_pending = mv_xor_issue_pending;
	if (dma_has_cap(DMA_INTERRUPT, &dma_dev->cap_mask))
		dma_dev->device_prep_dma_interrupt = mv_xor_prep_dma_interrupt;
	if (dma_has_cap(DMA_MEMCPY, &dma_dev->cap_mask))
		dma_dev->device_prep_dma_memcpy = mv_xor_prep_dma_memcpy;
	if (dma_has_cap(DMA_XOR, &dma_dev->cap_mask)) {
		dma_dev->max_xor = MV_XOR_MAX_SOURCES;
		dma_dev->device_prep_dma_xor = mv_xor_prep_dma_xor;
	}
	mv_chan->mmr_base = xordev->xor_base;
	mv_chan->mmr_high_base = xordev->xor_high_base;
	tasklet_setup(&mv_chan->irq_tasklet, mv_xor_tasklet);

	// Causes left from before: cleared.
	writel_relaxed(0xFFFF0000u >> (16 * idx), XOR_REG(mv_chan->mmr_base, XOR_INTR_CAUSE(mv_chan)));

	ret = request_irq(static_cast<unsigned int>(mv_chan->irq), mv_xor_interrupt_handler, 0, dev_name(&pdev->dev),
			  mv_chan);
	if (ret)
		goto err_free_dma;

	mv_chan_unmask_interrupts(mv_chan);
	mv_chan_set_mode(mv_chan,
			 mv_chan->op_in_desc == XOR_MODE_IN_DESC ? XOR_OPERATION_MODE_IN_DESC : XOR_OPERATION_MODE_XOR);
	spin_lock_init(&mv_chan->lock);
	INIT_LIST_HEAD(&mv_chan->chain);
	INIT_LIST_HEAD(&mv_chan->completed_slots);
	INIT_LIST_HEAD(&mv_chan->free_slots);
	INIT_LIST_HEAD(&mv_chan->allocated_slots);
	mv_chan->dmachan.device = dma_dev;
	mv_chan->dmachan.cookie = DMA_MIN_COOKIE;
	mv_chan->dmachan.completed_cookie = DMA_MIN_COOKIE;
	list_add_tail(&mv_chan->dmachan.device_node, &dma_dev->channels);

	if (dma_has_cap(DMA_MEMCPY, &dma_dev->cap_mask)) {
		ret = mv_chan_memcpy_self_test(mv_chan);
		dev_dbg(&pdev->dev, "memcpy self test returned %d\n", ret);
		if (ret)
			goto err_free_irq;
	}
	if (dma_has_cap(DMA_XOR, &dma_dev->cap_mask)) {
		ret = mv_chan_xor_self_test(mv_chan);
		dev_dbg(&pdev->dev, "xor self test returned %d\n", ret);
		if (ret)
			goto err_free_irq;
	}

	dev_info(&pdev->dev, "Marvell XOR (%s): ( %s%s%s)\n",
		 mv_chan->op_in_desc ? "Descriptor Mode" : "Registers Mode",
		 dma_has_cap(DMA_XOR, &dma_dev->cap_mask) ? "xor " : "",
		 dma_has_cap(DMA_MEMCPY, &dma_dev->cap_mask) ? "cpy " : "",
		 dma_has_cap(DMA_INTERRUPT, &dma_dev->cap_mask) ? "intr " : "");

	ret = dma_async_device_register(dma_dev);
	if (ret)
		goto err_free_irq;
	return mv_chan;

err_free_irq:
	list_del(&mv_chan->dmachan.device_node);
	free_irq(static_cast<unsigned int>(mv_chan->irq), mv_chan);
err_free_dma:
	dma_free_attrs(&pdev->dev, MV_XOR_POOL_SIZE, mv_chan->dma_desc_pool_virt, mv_chan->dma_desc_pool,
		       DMA_ATTR_WRITE_COMBINE);
	return static_cast<struct mv_xor_chan *>(ERR_PTR(ret));
}

void mv_xor_conf_mbus_windows(struct mv_xor_device *xordev, const struct mbus_dram_target_info *dram)
{
	void __iomem *base = xordev->xor_high_base;
	u32 win_enable = 0;
	for (int i = 0; i < 8; i++) {
		writel_relaxed(0, XOR_REG(base, WINDOW_BASE(i)));
		writel_relaxed(0, XOR_REG(base, WINDOW_SIZE(i)));
		if (i < 4)
			writel_relaxed(0, XOR_REG(base, WINDOW_REMAP_HIGH(i)));
	}
	for (int i = 0; i < dram->num_cs && i < 4; i++) {
		const struct mbus_dram_window *cs = dram->cs + i;
		u32 cs_base = static_cast<u32>(cs->base), cs_size = static_cast<u32>(cs->size);
		writel_relaxed((cs_base & 0xffff0000) | (u32(cs->mbus_attr) << 8) | dram->mbus_dram_target_id,
			       XOR_REG(base, WINDOW_BASE(i)));
		writel_relaxed((cs_size - 1) & 0xffff0000, XOR_REG(base, WINDOW_SIZE(i)));
		xordev->win_start[i] = cs_base;
		xordev->win_end[i] = cs_base + cs_size - 1;
		win_enable |= (1u << i);
		win_enable |= 3u << (16 + (2 * i));
	}
	writel_relaxed(win_enable, XOR_REG(base, WINDOW_BAR_ENABLE(0)));
	writel_relaxed(win_enable, XOR_REG(base, WINDOW_BAR_ENABLE(1)));
	writel_relaxed(0, XOR_REG(base, WINDOW_OVERRIDE_CTRL(0)));
	writel_relaxed(0, XOR_REG(base, WINDOW_OVERRIDE_CTRL(1)));
}

void mv_xor_conf_mbus_windows_a3700(struct mv_xor_device *xordev)
{
	void __iomem *base = xordev->xor_high_base;
	for (int i = 0; i < 8; i++) {
		writel_relaxed(0, XOR_REG(base, WINDOW_BASE(i)));
		writel_relaxed(0, XOR_REG(base, WINDOW_SIZE(i)));
		if (i < 4)
			writel_relaxed(0, XOR_REG(base, WINDOW_REMAP_HIGH(i)));
	}
	writel_relaxed(0xffff0000, XOR_REG(base, WINDOW_SIZE(0)));
	writel_relaxed(0x30001, XOR_REG(base, WINDOW_BAR_ENABLE(0)));
	writel_relaxed(0x30001, XOR_REG(base, WINDOW_BAR_ENABLE(1)));
	writel_relaxed(0, XOR_REG(base, WINDOW_OVERRIDE_CTRL(0)));
	writel_relaxed(0, XOR_REG(base, WINDOW_OVERRIDE_CTRL(1)));
}

int mv_xor_suspend(struct platform_device *pdev, int)
{
	auto *xordev = static_cast<struct mv_xor_device *>(platform_get_drvdata(pdev));
	for (struct mv_xor_chan *mv_chan : xordev->channels) {
		if (!mv_chan)
			continue;
		mv_chan->saved_config_reg = readl_relaxed(XOR_REG(mv_chan->mmr_base, XOR_CONFIG(mv_chan)));
		mv_chan->saved_int_mask_reg = readl_relaxed(XOR_REG(mv_chan->mmr_base, XOR_INTR_MASK(mv_chan)));
	}
	return 0;
}

int mv_xor_resume(struct platform_device *dev)
{
	auto *xordev = static_cast<struct mv_xor_device *>(platform_get_drvdata(dev));
	for (struct mv_xor_chan *mv_chan : xordev->channels) {
		if (!mv_chan)
			continue;
		writel_relaxed(mv_chan->saved_config_reg, XOR_REG(mv_chan->mmr_base, XOR_CONFIG(mv_chan)));
		writel_relaxed(mv_chan->saved_int_mask_reg, XOR_REG(mv_chan->mmr_base, XOR_INTR_MASK(mv_chan)));
	}
	if (xordev->xor_type == XOR_ARMADA_37XX) {
		mv_xor_conf_mbus_windows_a3700(xordev);
		return 0;
	}
	const struct mbus_dram_target_info *dram = mv_mbus_dram_info();
	if (dram)
		mv_xor_conf_mbus_windows(xordev, dram);
	return 0;
}

constexpr int xor_types[] = {XOR_ORION, XOR_ARMADA_38X, XOR_ARMADA_37XX};

constexpr struct of_device_id mv_xor_dt_ids[] = {
	{.compatible = "marvell,orion-xor", .data = &xor_types[XOR_ORION]},
	{.compatible = "marvell,armada-380-xor", .data = &xor_types[XOR_ARMADA_38X]},
	{.compatible = "marvell,armada-3700-xor", .data = &xor_types[XOR_ARMADA_37XX]},
	{},
};

} // namespace

extern "C" {

int mv_xor_probe(struct platform_device *pdev)
{
	dev_notice(&pdev->dev, "Marvell shared XOR driver\n");
	auto *xordev =
		static_cast<struct mv_xor_device *>(devm_kzalloc(&pdev->dev, sizeof(struct mv_xor_device), GFP_KERNEL));
	if (!xordev)
		return -ENOMEM;
	struct resource *res = platform_get_resource(pdev, IORES_TYPE_MEM, 0);
	if (!res)
		return -ENODEV;
	xordev->xor_base = devm_ioremap(&pdev->dev, res->start, resource_size(res));
	if (!xordev->xor_base)
		return -EBUSY;
	res = platform_get_resource(pdev, IORES_TYPE_MEM, 1);
	if (!res)
		return -ENODEV;
	xordev->xor_high_base = devm_ioremap(&pdev->dev, res->start, resource_size(res));
	if (!xordev->xor_high_base)
		return -EBUSY;
	platform_set_drvdata(pdev, xordev);

	xordev->xor_type = XOR_ORION;
	if (pdev->dev.of_node)
		xordev->xor_type = *static_cast<const int *>(of_device_get_match_data(&pdev->dev));

	if (xordev->xor_type == XOR_ARMADA_37XX) {
		mv_xor_conf_mbus_windows_a3700(xordev);
	} else {
		const struct mbus_dram_target_info *dram = mv_mbus_dram_info();
		if (dram)
			mv_xor_conf_mbus_windows(xordev, dram);
	}

	xordev->clk = clk_get(&pdev->dev, nullptr);
	if (PTR_ERR(xordev->clk) == -EPROBE_DEFER)
		return -EPROBE_DEFER;
	if (!IS_ERR(xordev->clk))
		clk_prepare_enable(xordev->clk);

	int ret = 0;
	if (pdev->dev.of_node) {
		// One CPU: the first channel of the engine is all it uses.
		struct device_node *np = of_get_next_available_child(pdev->dev.of_node, nullptr);
		if (np) {
			dma_cap_mask_t cap_mask = {};
			dma_cap_set(DMA_MEMCPY, &cap_mask);
			dma_cap_set(DMA_XOR, &cap_mask);
			dma_cap_set(DMA_INTERRUPT, &cap_mask);
			unsigned int irq = irq_of_parse_and_map(np, 0);
			of_node_put(np);
			if (!irq) {
				ret = -ENODEV;
				goto err_channel_add;
			}
			struct mv_xor_chan *chan = mv_xor_channel_add(xordev, pdev, 0, cap_mask, static_cast<int>(irq));
			if (IS_ERR(chan)) {
				ret = static_cast<int>(PTR_ERR(chan));
				irq_dispose_mapping(irq);
				goto err_channel_add;
			}
			xordev->channels[0] = chan;
		}
	} else {
		auto *pdata = static_cast<struct mv_xor_platform_data *>(dev_get_platdata(&pdev->dev));
		if (pdata && pdata->channels) {
			int irq = platform_get_irq(pdev, 0);
			if (irq < 0) {
				ret = irq;
				goto err_channel_add;
			}
			struct mv_xor_chan *chan =
				mv_xor_channel_add(xordev, pdev, 0, pdata->channels[0].cap_mask, irq);
			if (IS_ERR(chan)) {
				ret = static_cast<int>(PTR_ERR(chan));
				goto err_channel_add;
			}
			xordev->channels[0] = chan;
		}
	}
	return 0;

err_channel_add:
	for (struct mv_xor_chan *chan : xordev->channels) {
		if (!chan)
			continue;
		mv_xor_channel_remove(chan);
		if (pdev->dev.of_node)
			irq_dispose_mapping(static_cast<unsigned int>(chan->irq));
	}
	if (!IS_ERR(xordev->clk)) {
		clk_disable_unprepare(xordev->clk);
		clk_put(xordev->clk);
	}
	return ret;
}

} // extern "C"

namespace {

constexpr struct platform_driver mv_xor_template = {
	.probe = mv_xor_probe,
	.suspend = mv_xor_suspend,
	.resume = mv_xor_resume,
	.driver =
		{
			.name = MV_XOR_NAME,
			.of_match_table = mv_xor_dt_ids,
		},
};

// Copied from the template when the driver registers.
constinit struct platform_driver mv_xor_driver;

} // namespace

extern "C" int __init mv_xor_driver_init(void)
{
	mv_xor_driver = mv_xor_template;
	return platform_driver_register(&mv_xor_driver);
}

device_initcall(mv_xor_driver_init);
