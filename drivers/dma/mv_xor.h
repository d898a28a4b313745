// The Marvell XOR engine: its registers, hardware descriptors and the
// driver's records of an engine, a channel and a descriptor slot.
#pragma once

#include <ovrin/dmaengine.h>
#include <ovrin/interrupt.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>

struct clk;
struct platform_device;

#define MV_XOR_POOL_SIZE 0x30000 // 3072 slots of 64 bytes
#define MV_XOR_SLOT_SIZE 64
#define MV_XOR_THRESHOLD 1
#define MV_XOR_MAX_CHANNELS 2
#define MV_XOR_MIN_BYTE_COUNT 128
#define MV_XOR_MAX_BYTE_COUNT 0xffffff
#define MV_XOR_MAX_SOURCES 8
#define WINDOW_COUNT 8

#define XOR_ORION 0
#define XOR_ARMADA_38X 1
#define XOR_ARMADA_37XX 2

#define XOR_MODE_IN_REG 0
#define XOR_MODE_IN_DESC 1

#define XOR_OPERATION_MODE_XOR 0
#define XOR_OPERATION_MODE_IN_DESC 7
#define XOR_DESCRIPTOR_SWAP (1u << 14)
#define XOR_DESC_SUCCESS 0x40000000u
#define XOR_DESC_DMA_OWNED 0x80000000u
#define XOR_DESC_EOD_INT_EN 0x80000000u
#define XOR_DESC_OPERATION_XOR (0u << 24)
#define XOR_DESC_OPERATION_CRC32C (1u << 24)
#define XOR_DESC_OPERATION_MEMCPY (2u << 24)

// Registers of the low block.
#define XOR_CONFIG(chan) (0x10 + ((chan)->idx * 4))
#define XOR_ACTIVATION(chan) (0x20 + ((chan)->idx * 4))
#define XOR_INTR_CAUSE(chan) 0x30
#define XOR_INTR_MASK(chan) 0x40
#define XOR_ERROR_CAUSE(chan) 0x50
#define XOR_ERROR_ADDR(chan) 0x60
// Registers of the high block.
#define XOR_NEXT_DESC(chan) (0x00 + ((chan)->idx * 4))
#define XOR_CURR_DESC(chan) (0x10 + ((chan)->idx * 4))
#define WINDOW_BAR_ENABLE(chan) (0x40 + ((chan) << 2))
#define WINDOW_BASE(w) (0x50 + ((w) << 2))
#define WINDOW_SIZE(w) (0x70 + ((w) << 2))
#define WINDOW_REMAP_HIGH(w) (0x90 + ((w) << 2))
#define WINDOW_OVERRIDE_CTRL(chan) (0xA0 + ((chan) << 2))

#define XOR_INT_END_OF_DESC (1u << 0)
#define XOR_INT_END_OF_CHAIN (1u << 1)
#define XOR_INT_STOPPED (1u << 2)
#define XOR_INT_PAUSED (1u << 3)
#define XOR_INT_ERR_DECODE (1u << 4)
#define XOR_INT_ERR_RDPROT (1u << 5)
#define XOR_INT_ERR_WRPROT (1u << 6)
#define XOR_INT_ERR_OWN (1u << 7)
#define XOR_INT_ERR_PAR (1u << 8)
#define XOR_INT_ERR_MBUS (1u << 9)
#define XOR_INTR_ERRORS 0x3f0u
#define XOR_INTR_MASK_VALUE (XOR_INT_END_OF_DESC | XOR_INT_END_OF_CHAIN | XOR_INT_STOPPED | XOR_INTR_ERRORS)

struct mv_xor_desc {
	u32 status;
	u32 crc32_result;
	u32 desc_command;
	u32 phy_next_desc;
	u32 byte_count;
	u32 phy_dest_addr;
	u32 phy_src_addr[8];
	u32 reserved0;
	u32 reserved1;
};
static_assert(sizeof(struct mv_xor_desc) == MV_XOR_SLOT_SIZE);

struct mv_xor_chan;

struct mv_xor_device {
	void __iomem *xor_base;
	void __iomem *xor_high_base;
	struct clk *clk;
	struct mv_xor_chan *channels[MV_XOR_MAX_CHANNELS];
	int xor_type;
	u32 win_start[WINDOW_COUNT];
	u32 win_end[WINDOW_COUNT];
};

struct mv_xor_chan {
	int pending;
	spinlock_t lock;
	void __iomem *mmr_base;
	void __iomem *mmr_high_base;
	unsigned int idx;
	int irq;
	struct list_head chain;
	struct list_head free_slots;
	struct list_head allocated_slots;
	struct list_head completed_slots;
	dma_addr_t dma_desc_pool;
	void *dma_desc_pool_virt;
	size_t pool_size;
	struct dma_device dmadev;
	struct dma_chan dmachan;
	int slots_allocated;
	struct mv_xor_desc_slot *slot_block; // slots allocated together, freed together
	int slot_block_count;
	struct tasklet_struct irq_tasklet;
	int op_in_desc;
	char dummy_src[MV_XOR_MIN_BYTE_COUNT];
	char dummy_dst[MV_XOR_MIN_BYTE_COUNT];
	dma_addr_t dummy_src_addr, dummy_dst_addr;
	u32 saved_config_reg, saved_int_mask_reg;
	struct mv_xor_device *xordev;
};

struct mv_xor_desc_slot {
	struct list_head node;
	struct list_head sg_tx_list;
	enum dma_transaction_type type;
	void *hw_desc;
	u16 idx;
	struct dma_async_tx_descriptor async_tx;
};

inline struct device *mv_chan_to_devp(struct mv_xor_chan *chan)
{
	return chan->dmadev.dev;
}

__BEGIN_DECLS
int mv_xor_alloc_chan_resources(struct dma_chan *chan);
void mv_xor_free_chan_resources(struct dma_chan *chan);
enum dma_status mv_xor_status(struct dma_chan *chan, dma_cookie_t cookie, struct dma_tx_state *txstate);
void mv_xor_issue_pending(struct dma_chan *chan);
struct dma_async_tx_descriptor *mv_xor_prep_dma_xor(struct dma_chan *chan, dma_addr_t dest, dma_addr_t *src,
						    unsigned int src_cnt, size_t len, unsigned long flags);
struct dma_async_tx_descriptor *mv_xor_prep_dma_memcpy(struct dma_chan *chan, dma_addr_t dest, dma_addr_t src,
						       size_t len, unsigned long flags);
struct dma_async_tx_descriptor *mv_xor_prep_dma_interrupt(struct dma_chan *chan, unsigned long flags);
dma_cookie_t mv_xor_tx_submit(struct dma_async_tx_descriptor *tx);
irqreturn_t mv_xor_interrupt_handler(int irq, void *data);
void mv_xor_tasklet(struct tasklet_struct *t);
int mv_xor_probe(struct platform_device *pdev);
int mv_xor_driver_init(void);
// The channel's self-tests (mv_xor_selftest.cpp).
int mv_chan_memcpy_self_test(struct mv_xor_chan *mv_chan);
int mv_chan_xor_self_test(struct mv_xor_chan *mv_chan);
__END_DECLS
