// A test module whose files user space keeps open: the misc device
// /dev/mt_file, whose ioctl hands out an anonymous file with the module's
// operations, and the debug files mt_file (fully proxied) and
// mt_file_unsafe (only its open proxied).  Each open file holds the
// module, so it cannot be removed until the last one is closed.
#include <ovrin/anon_inodes.h>
#include <ovrin/debugfs.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/miscdevice.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>

#include "mt_file.h"

namespace {

ssize_t nothing_to_read(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return 0;
}

constinit const struct file_operations anon_fops = {.owner = THIS_MODULE, .read = nothing_to_read};

long mt_file_ioctl(struct file *, unsigned int cmd, unsigned long)
{
	if (cmd != MT_FILE_ANON)
		return -ENOTTY;
	return anon_inode_getfd("[mt_file]", &anon_fops, nullptr, O_RDWR | O_CLOEXEC);
}

constinit const struct file_operations dev_fops = {
	.owner = THIS_MODULE,
	.read = nothing_to_read,
	.unlocked_ioctl = mt_file_ioctl,
};

struct miscdevice dev = {.minor = MISC_DYNAMIC_MINOR, .name = "mt_file", .fops = &dev_fops};

constinit const struct file_operations debug_fops = {.owner = THIS_MODULE, .read = nothing_to_read};

struct dentry *debug_file;
struct dentry *debug_file_unsafe;

__init int mt_file_init(void)
{
	int err = misc_register(&dev);
	if (err)
		return err;
	debug_file = debugfs_create_file("mt_file", 0444, nullptr, nullptr, &debug_fops);
	debug_file_unsafe = debugfs_create_file_unsafe("mt_file_unsafe", 0444, nullptr, nullptr, &debug_fops);
	return 0;
}

void mt_file_exit(void)
{
	debugfs_remove(debug_file_unsafe);
	debugfs_remove(debug_file);
	misc_deregister(&dev);
}

} // namespace

module_init(mt_file_init);
module_exit(mt_file_exit);
MODULE_LICENSE("GPL");
