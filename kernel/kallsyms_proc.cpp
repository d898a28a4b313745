// /proc/kallsyms: the symbol listing, with addresses only for readers
// whose opening credentials may see them.
#include "kallsyms_internal.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kallsyms.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>

namespace {

constinit const struct seq_operations kallsyms_op = {
	.start = s_start,
	.stop = s_stop,
	.next = s_next,
	.show = s_show,
};

int kallsyms_open(struct inode *, struct file *file)
{
	auto *iter =
		static_cast<struct kallsym_iter *>(__seq_open_private(file, &kallsyms_op, sizeof(struct kallsym_iter)));
	if (!iter)
		return -ENOMEM;
	kallsyms_reset_iter(iter, 0);
	// Decided once, by who opened the file.
	iter->show_value = kallsyms_show_value(file->f_cred);
	return 0;
}

constinit const struct proc_ops kallsyms_proc_ops = {
	.proc_open = kallsyms_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = seq_release_private,
};

int __init kallsyms_init()
{
	proc_create("kallsyms", 0444, nullptr, &kallsyms_proc_ops);
	return 0;
}
device_initcall(kallsyms_init);

} // namespace
