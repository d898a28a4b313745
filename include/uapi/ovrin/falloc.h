/* fallocate: what the mode asks of the file's allocation. */
#pragma once

#define ALLOC_KEEP_SIZE 0x01
#define ALLOC_PUNCH_HOLE 0x02
#define ALLOC_NO_HIDE_STALE 0x04
#define ALLOC_COLLAPSE_RANGE 0x08
#define ALLOC_ZERO_RANGE 0x10
#define ALLOC_INSERT_RANGE 0x20
#define ALLOC_UNSHARE_RANGE 0x40

/* Every mode bit a caller may pass; the others are refused unseen. */
#define ALLOC_SUPPORTED_MASK                                                                                 \
	(ALLOC_KEEP_SIZE | ALLOC_PUNCH_HOLE | ALLOC_COLLAPSE_RANGE | ALLOC_ZERO_RANGE | ALLOC_INSERT_RANGE | \
	 ALLOC_UNSHARE_RANGE)
