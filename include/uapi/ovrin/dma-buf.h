/* Shared DMA buffer files: the CPU-access bracket and the buffer's name. */
#pragma once

#include "ioctl.h"
#include "types.h"

struct dma_buf_sync {
	__u64 flags;
};

#define DMA_BUF_SYNC_READ (1 << 0)
#define DMA_BUF_SYNC_WRITE (2 << 0)
#define DMA_BUF_SYNC_RW (DMA_BUF_SYNC_READ | DMA_BUF_SYNC_WRITE)
#define DMA_BUF_SYNC_START (0 << 2)
#define DMA_BUF_SYNC_END (1 << 2)
#define DMA_BUF_SYNC_VALID_FLAGS_MASK (DMA_BUF_SYNC_RW | DMA_BUF_SYNC_END)

#define DMA_BUF_NAME_LEN 32

#define DMA_BUF_BASE 'b'
#define DMA_BUF_IOCTL_SYNC _IOW(DMA_BUF_BASE, 0, struct dma_buf_sync)
/* The name's pointer, as 32-bit and 64-bit callers size it. */
#define DMA_BUF_SET_NAME_A _IOW(DMA_BUF_BASE, 1, __u32)
#define DMA_BUF_SET_NAME_B _IOW(DMA_BUF_BASE, 1, __u64)

__uapi_check(sizeof(struct dma_buf_sync) == 8, "dma_buf_sync");
__uapi_check(DMA_BUF_IOCTL_SYNC == 0x40086200, "sync command");
__uapi_check(DMA_BUF_SET_NAME_A == 0x40046201 && DMA_BUF_SET_NAME_B == 0x40086201, "name commands");
