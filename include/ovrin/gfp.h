// Allocation flags (gfp_t): how an allocation may behave, where its memory
// may come from, and what is done to it.
#pragma once

#include <ovrin/types.h>

#define GFP_DMA 0x1U
#define __GFP_HIGHMEM 0x2U
#define GFP_DMA32 0x4U
#define __GFP_MOVABLE 0x8U
#define __GFP_RECLAIMABLE 0x10U
#define __GFP_HIGH 0x20U
#define __GFP_IO 0x40U
#define __GFP_FS 0x80U
#define __GFP_ZERO 0x100U
#define __GFP_ATOMIC 0x200U
#define __GFP_DIRECT_RECLAIM 0x400U
#define __GFP_KSWAPD_RECLAIM 0x800U
#define __GFP_WRITE 0x1000U
#define __GFP_NOWARN 0x2000U
#define __GFP_RETRY_MAYFAIL 0x4000U
#define __GFP_NOFAIL 0x8000U
#define __GFP_NORETRY 0x10000U
#define __GFP_MEMALLOC 0x20000U
#define __GFP_COMP 0x40000U
#define __GFP_NOMEMALLOC 0x80000U
#define __GFP_HARDWALL 0x100000U
#define __GFP_THISNODE 0x200000U
#define __GFP_ACCOUNT 0x400000U

#define __GFP_RECLAIM (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)
#define GFP_ATOMIC (__GFP_HIGH | __GFP_ATOMIC | __GFP_KSWAPD_RECLAIM)
#define GFP_KERNEL (__GFP_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_KERNEL_ACCOUNT (GFP_KERNEL | __GFP_ACCOUNT)
#define GFP_NOWAIT (__GFP_KSWAPD_RECLAIM)
#define GFP_NOIO (__GFP_RECLAIM)
#define GFP_NOFS (__GFP_RECLAIM | __GFP_IO)
#define GFP_USER (__GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HARDWALL)
#define GFP_HIGHUSER (GFP_USER | __GFP_HIGHMEM)
#define GFP_HIGHUSER_MOVABLE (GFP_HIGHUSER | __GFP_MOVABLE)

static_assert(GFP_KERNEL == 0xcc0 && GFP_ATOMIC == 0xa20 && GFP_NOFS == 0xc40, "GFP combinations");
static_assert(GFP_USER == 0x100cc0 && GFP_HIGHUSER_MOVABLE == 0x100cca, "GFP user combinations");
