// Stand-in for the file operations of block-device inodes until that
// layer is built: opening such a node finds no device (-ENXIO).
#include <ovrin/errno.h>
#include <ovrin/fs.h>

namespace {

int no_device_open(struct inode *, struct file *)
{
	return -ENXIO;
}

} // namespace

extern "C" {
constinit const struct file_operations def_blk_fops = {.open = no_device_open};
}
