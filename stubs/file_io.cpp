// Stand-in for what the page cache asks of the file layers: files open
// by name only through a test's hook.
#include <ovrin/blkdev.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/page-flags.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <ovrin/writeback.h>

#include "file_io.h"

extern "C" {

constinit struct stub_vfs_record stub_vfs = {};

struct file *file_open_name(const char *name, int flags, umode_t)
{
	struct file *file = stub_vfs.open ? stub_vfs.open(name, flags) : nullptr;
	if (!file)
		return static_cast<struct file *>(ERR_PTR(-ENOENT));
	if (!IS_ERR(file))
		get_file(file);
	return file;
}

} // extern "C"
