// DMA engine operation types and the capability masks a provider's
// channels announce; the engine core itself is not built yet.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

enum dma_transaction_type {
	DMA_MEMCPY,
	DMA_XOR,
	DMA_PQ,
	DMA_XOR_VAL,
	DMA_PQ_VAL,
	DMA_MEMSET,
	DMA_MEMSET_SG,
	DMA_INTERRUPT,
	DMA_PRIVATE,
	DMA_ASYNC_TX,
	DMA_SLAVE,
	DMA_CYCLIC,
	DMA_INTERLEAVE,
	DMA_COMPLETION_NO_ORDER,
	DMA_REPEAT,
	DMA_LOAD_EOT,
	DMA_TX_TYPE_END,
};

// One bit per transaction type.
typedef struct {
	unsigned long bits[(DMA_TX_TYPE_END + 31) / 32];
} dma_cap_mask_t;

static inline void dma_cap_set(enum dma_transaction_type tx_type, dma_cap_mask_t *mask)
{
	mask->bits[tx_type / 32] |= 1UL << (tx_type % 32);
}

static inline void dma_cap_clear(enum dma_transaction_type tx_type, dma_cap_mask_t *mask)
{
	mask->bits[tx_type / 32] &= ~(1UL << (tx_type % 32));
}

static inline void dma_cap_zero(dma_cap_mask_t *mask)
{
	for (unsigned long &word : mask->bits)
		word = 0;
}

static inline bool dma_has_cap(enum dma_transaction_type tx_type, const dma_cap_mask_t *mask)
{
	return (mask->bits[tx_type / 32] >> (tx_type % 32)) & 1;
}
