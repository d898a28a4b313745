// Stand-in for the block devices swap areas use until block-device files
// exist: no device can be opened, so the queries about one find nothing
// special.
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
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

struct block_device *blkdev_get_by_dev(dev_t, unsigned, void *)
{
	return static_cast<struct block_device *>(ERR_PTR(-ENODEV));
}

void blkdev_put(struct block_device *, unsigned) {}

unsigned block_size(struct block_device *)
{
	return 4096;
}

int set_blocksize(struct block_device *, int)
{
	return 0;
}

// No device exists, so there is no write cache to flush.
int blkdev_issue_flush(struct block_device *)
{
	return 0;
}

} // extern "C"
