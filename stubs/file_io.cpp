// Stand-in for what the page cache asks of the file layers until buffer
// heads are built: pages have no buffers; files open by name only
// through a test's hook.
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

// No page has buffers: dirtying is the plain form.
int __set_page_dirty_buffers(struct page *page)
{
	return __set_page_dirty_nobuffers(page);
}

// No buffer is cached or associated with a mapping.
void invalidate_bh_lrus(void) {}
void invalidate_inode_buffers(struct inode *) {}

int try_to_free_buffers(struct page *page)
{
	ClearPagePrivate(page);
	return 1;
}

void block_invalidatepage(struct page *, unsigned int, unsigned int) {}

int sync_mapping_buffers(struct address_space *)
{
	return 0;
}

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
