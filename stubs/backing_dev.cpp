// Stand-in for backing devices until they are built: only the device of
// inodes without real backing exists (no writeback, no readahead); a file
// system's own device is the one its super block names.  Nothing is ever
// congested, so a congestion wait returns at once.  No device registers
// and no flusher runs: arming or waking one (also reclaim's wake-up of
// all of them) is only counted.
#include <ovrin/backing-dev.h>
#include <ovrin/fs.h>
#include <ovrin/kref.h>
#include <ovrin/slab.h>
#include <ovrin/writeback.h>

#include "backing_dev.h"

extern "C" {

constinit struct list_head bdi_list = LIST_HEAD_INIT(bdi_list);

constinit struct stub_bdi_record stub_bdi = {};

// A queue's own device, never registered: freed with its last reference.
struct backing_dev_info *bdi_alloc(int)
{
	auto *bdi = static_cast<struct backing_dev_info *>(kzalloc(sizeof(struct backing_dev_info), GFP_KERNEL));
	if (!bdi)
		return nullptr;
	bdi_init(bdi);
	return bdi;
}

void bdi_put(struct backing_dev_info *bdi)
{
	kref_put(&bdi->refcnt, [](struct kref *ref) { kfree(container_of(ref, struct backing_dev_info, refcnt)); });
}

const char *bdi_dev_name(struct backing_dev_info *bdi)
{
	return bdi && bdi->name ? bdi->name : "(unknown)";
}

void wb_wakeup_delayed(struct bdi_writeback *wb)
{
	if (wb->state & (1UL << WB_registered))
		stub_bdi.delayed_wakeups++;
}

void wb_wakeup(struct bdi_writeback *wb)
{
	if (wb->state & (1UL << WB_registered))
		stub_bdi.wakeups++;
}

bool mapping_can_writeback(struct address_space *mapping)
{
	return inode_to_bdi(mapping->host)->capabilities & BDI_CAP_WRITEBACK;
}

void wakeup_flusher_threads(enum wb_reason)
{
	stub_bdi.flusher_wakeups++;
}

long congestion_wait(int, long timeout)
{
	stub_bdi.congestion_waits++;
	return timeout;
}

long wait_iff_congested(int, long timeout)
{
	return timeout;
}

bool inode_read_congested(struct inode *inode)
{
	return inode_to_bdi(inode)->wb.congested & (1UL << WB_sync_congested);
}

} // extern "C"
