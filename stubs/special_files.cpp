// Stand-in for the file operations of device and FIFO inodes (character
// devices, block devices, pipes) until those layers are built: opening
// such a node finds no device (-ENXIO).
#include <ovrin/errno.h>
#include <ovrin/fs.h>

namespace {

int no_device_open(struct inode *, struct file *)
{
	return -ENXIO;
}

} // namespace

extern "C" {
constinit const struct file_operations def_chr_fops = {.open = no_device_open};
constinit const struct file_operations def_blk_fops = {.open = no_device_open};
constinit const struct file_operations pipefifo_fops = {.open = no_device_open};
}
