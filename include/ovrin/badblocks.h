// A device's list of known bad blocks: sorted extents in one page, each
// with an acknowledged bit; readers retry instead of blocking writers.
#pragma once

#include <ovrin/bio.h>
#include <ovrin/compiler.h>
#include <ovrin/seqlock.h>
#include <ovrin/types.h>

struct device;

// An entry: bits 0-8 length - 1, 9-62 first block, 63 acknowledged.
#define BB_LEN_MASK 0x00000000000001FFULL
#define BB_OFFSET_MASK 0x7FFFFFFFFFFFFE00ULL
#define BB_ACK_MASK 0x8000000000000000ULL
#define BB_MAX_LEN 512
#define BB_OFFSET(x) (((x)&BB_OFFSET_MASK) >> 9)
#define BB_LEN(x) (((x)&BB_LEN_MASK) + 1)
#define BB_ACK(x) (!!((x)&BB_ACK_MASK))
#define BB_MAKE(a, l, ack) (((u64)(a) << 9) | ((u64)(l)-1) | ((u64)(!!(ack)) << 63))
#define MAX_BADBLOCKS (4096 / 8)

struct badblocks {
	struct device *dev; // the owner of a device-managed table, or null
	int count;
	int unacked_exist;
	int shift; // blocks of 2^shift sectors; -1: disabled
	u64 *page;
	int changed;
	seqcount_t seq; // writers hold it with interrupts off
	sector_t sector;
	sector_t size;
};

__BEGIN_DECLS
int badblocks_init(struct badblocks *bb, int enable);
int devm_init_badblocks(struct device *dev, struct badblocks *bb);
void badblocks_exit(struct badblocks *bb);
// 0, or 1 when the list is disabled or full (what fitted stays).
int badblocks_set(struct badblocks *bb, sector_t s, int sectors, int acknowledged);
// 0, or -ENOSPC when an extent would need splitting in a full table.
int badblocks_clear(struct badblocks *bb, sector_t s, int sectors);
// 0 none bad, 1 only acknowledged, -1 some unacknowledged; the lowest
// overlapping extent in first_bad and bad_sectors (in blocks).
int badblocks_check(struct badblocks *bb, sector_t s, int sectors, sector_t *first_bad, int *bad_sectors);
void ack_all_badblocks(struct badblocks *bb);
ssize_t badblocks_show(struct badblocks *bb, char *page, int unack);
ssize_t badblocks_store(struct badblocks *bb, const char *page, size_t len, int unack);
__END_DECLS
