// Backing devices as the page cache uses them: where a file's dirty pages
// go, how far it reads ahead, and the writeback counters of its one
// writeback context.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct address_space;
struct inode;

// Capabilities.
#define BDI_CAP_WRITEBACK 0x1
#define BDI_CAP_WRITEBACK_ACCT 0x2
#define BDI_CAP_STRICTLIMIT 0x4

enum wb_stat_item {
	WB_RECLAIMABLE,
	WB_WRITEBACK,
	WB_DIRTIED,
	WB_WRITTEN,
	NR_WB_STAT_ITEMS
};

// Bits of bdi_writeback.congested.
enum wb_congested_state {
	WB_async_congested,
	WB_sync_congested,
};

struct backing_dev_info;

struct bdi_writeback {
	struct backing_dev_info *bdi;
	unsigned long state;
	atomic_long_t stat[NR_WB_STAT_ITEMS];
	unsigned long congested;
};

struct backing_dev_info {
	unsigned long ra_pages;
	unsigned long io_pages;
	unsigned int capabilities;
	struct bdi_writeback wb;
};

__BEGIN_DECLS
// The device of inodes without real backing: no capabilities, no readahead.
extern struct backing_dev_info noop_backing_dev_info;
struct backing_dev_info *inode_to_bdi(struct inode *inode);
// Whether reads of the device are congested.
bool inode_read_congested(struct inode *inode);
// Waits up to timeout jiffies for a congested device; the time left.
long congestion_wait(int sync, long timeout);
__END_DECLS

static inline struct bdi_writeback *inode_to_wb(struct inode *inode)
{
	return &inode_to_bdi(inode)->wb;
}

static inline void inc_wb_stat(struct bdi_writeback *wb, enum wb_stat_item item)
{
	atomic_long_inc(&wb->stat[item]);
}

static inline void dec_wb_stat(struct bdi_writeback *wb, enum wb_stat_item item)
{
	atomic_long_dec(&wb->stat[item]);
}

static inline long wb_stat(struct bdi_writeback *wb, enum wb_stat_item item)
{
	return atomic_long_read(&wb->stat[item]);
}
