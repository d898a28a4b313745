// /proc/ioports and /proc/iomem: the port and memory resource trees, one
// line per range; only readers that opened them with CAP_SYS_ADMIN see
// the addresses.
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>

namespace {

// The entry's data is the root of the tree it shows.
int resource_open(struct inode *inode, struct file *file)
{
	int ret = seq_open(file, &resource_op);
	if (!ret)
		static_cast<struct seq_file *>(file->private_data)->private_ = PDE_DATA(inode);
	return ret;
}

constinit const struct proc_ops resource_proc_ops = {
	.proc_open = resource_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = seq_release,
};

int __init ioresources_init()
{
	proc_create_data("ioports", 0, nullptr, &resource_proc_ops, &ioport_resource);
	proc_create_data("iomem", 0, nullptr, &resource_proc_ops, &iomem_resource);
	return 0;
}
__initcall(ioresources_init);

} // namespace
