// Stand-in for the file and page-cache operations of block-device inodes
// until that layer is built: opening such a node finds no device
// (-ENXIO), and a device's page cache has no operations of its own.
#include <ovrin/errno.h>
#include <ovrin/blkdev.h>
#include <ovrin/fs.h>

namespace {

int no_device_open(struct inode *, struct file *)
{
	return -ENXIO;
}

} // namespace

extern "C" {
constinit const struct file_operations def_blk_fops = {.open = no_device_open};
constinit const struct address_space_operations def_blk_aops = {};
}
