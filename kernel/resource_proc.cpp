// /proc/iomem: the memory resource tree, one line per range; only readers
// that opened it with CAP_SYS_ADMIN see the addresses.
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>

namespace {

int iomem_open(struct inode *, struct file *file)
{
	int ret = seq_open(file, &resource_op);
	if (!ret)
		static_cast<struct seq_file *>(file->private_data)->private_ = &iomem_resource;
	return ret;
}

constinit const struct proc_ops iomem_proc_ops = {
	.proc_open = iomem_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = seq_release,
};

int __init ioresources_init()
{
	proc_create("iomem", 0, nullptr, &iomem_proc_ops);
	return 0;
}
__initcall(ioresources_init);

} // namespace
