// /proc/vmallocinfo: the busy vmalloc ranges, readable by root only.
#include <ovrin/init.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>
#include <ovrin/vmalloc.h>

namespace {

int vmalloc_info_show(struct seq_file *m, void *)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	size_t needed = vmallocinfo_show(buf, size);
	// A text longer than the buffer asks for a larger one.
	seq_commit(m, needed >= size ? -1 : int(needed));
	return 0;
}

int __init proc_vmalloc_init()
{
	proc_create_single("vmallocinfo", 0400, nullptr, vmalloc_info_show);
	return 0;
}
device_initcall(proc_vmalloc_init);

} // namespace
