// Stand-in for the block device services swap areas use until they are
// built: the queries about a device find nothing special.
#include <ovrin/blkdev.h>
#include <ovrin/errno.h>

extern "C" {

bool bdev_nonrot(struct block_device *) { return false; }
bool bdev_stable_writes(struct block_device *) { return false; }
bool bdev_synchronous(struct block_device *) { return false; }
bool bdev_discard_supported(struct block_device *) { return false; }
int bdev_node_id(struct block_device *) { return -1; }

int blkdev_issue_discard(struct block_device *, u64, u64, gfp_t, unsigned long)
{
	return -EOPNOTSUPP;
}

void bdev_swap_slot_free_notify(struct block_device *, unsigned long) {}

// No device exists, so there is no write cache to flush.
int blkdev_issue_flush(struct block_device *)
{
	return 0;
}

} // extern "C"
