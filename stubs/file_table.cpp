// Stand-in for open files and descriptor tables until the open-file layer
// builds them.  A file's last reference calls its release; the file record
// itself belongs to whoever made it (a stand-in's own files are freed
// then).  There is one descriptor table, which
// tests fill (stub_fd_install); a look-up takes no reference.
#include "file_table.h"

#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/slab.h>

namespace {
constinit struct file *fds[STUB_FDS] = {};
// Files the stand-ins made themselves, freed at their last reference.
constinit struct file *owned[16] = {};
constinit unsigned long open_fds[BITS_TO_LONGS(STUB_FDS)] = {};
constinit struct fdtable table = {STUB_FDS, fds, open_fds};
} // namespace

extern "C" struct file *stub_file_alloc(void)
{
	for (struct file *&slot : owned) {
		if (!slot) {
			slot = static_cast<struct file *>(kzalloc(sizeof(struct file), GFP_KERNEL));
			return slot;
		}
	}
	return nullptr;
}

extern "C" void stub_file_put(struct file *file)
{
	if (!atomic_long_dec_and_test(&file->f_count))
		return;
	if (file->f_op && file->f_op->release)
		file->f_op->release(file_inode(file), file);
	for (struct file *&slot : owned) {
		if (slot == file) {
			dput(file->f_path.dentry);
			kfree(file);
			slot = nullptr;
		}
	}
}

extern "C" __weak void fput(struct file *file)
{
	stub_file_put(file);
}

extern "C" unsigned long __fdget(unsigned int fd)
{
	if (fd >= STUB_FDS || !fds[fd])
		return 0;
	return reinterpret_cast<unsigned long>(fds[fd]);
}

extern "C" struct file *fget(unsigned int fd)
{
	struct file *file = reinterpret_cast<struct file *>(__fdget(fd));
	return file ? get_file(file) : nullptr;
}

extern "C" struct fdtable *current_fdtable(void)
{
	return &table;
}

extern "C" void stub_fd_install(unsigned int fd, struct file *file)
{
	fds[fd] = file;
	if (file)
		__set_bit(fd, open_fds);
	else
		__clear_bit(fd, open_fds);
}

extern "C" void stub_fd_clear(void)
{
	for (unsigned int fd = 0; fd < STUB_FDS; fd++)
		stub_fd_install(fd, nullptr);
}

// Exec's view of the table: nothing is marked close-on-exec, the one table
// is every task's own already, and a descriptor for a loader's file is
// the lowest free slot.
extern "C" __weak bool get_close_on_exec(unsigned int)
{
	return false;
}

extern "C" __weak int unshare_files(void)
{
	return 0;
}

extern "C" __weak void do_close_on_exec(struct files_struct *) {}

extern "C" __weak int get_unused_fd_flags(unsigned int)
{
	unsigned long fd = find_first_zero_bit(open_fds, STUB_FDS);
	return fd < STUB_FDS ? int(fd) : -EMFILE;
}

extern "C" __weak void fd_install(unsigned int fd, struct file *file)
{
	stub_fd_install(fd, file);
}
