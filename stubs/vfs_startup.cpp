// Stand-in for the file-system side of start-up and the first program's
// execution until the file systems and exec are built.  Weak, so the real
// ones replace these without an edit.
//
// The caches' set-up does nothing; there is no file at all, so opening
// "/dev/console", looking up the initramfs program and executing any
// program fail with -ENOENT, no descriptor names an open file, and
// preparing the root does nothing: process 1 ends in the missing-init panic.
#include <ovrin/compiler.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/start_kernel.h>

extern "C" {
__weak void vfs_caches_init_early(void) {}
__weak void vfs_caches_init(void) {}
__weak void buffer_init(void) {}
__weak void seq_file_init(void) {}
__weak void proc_root_init(void) {}
__weak void nsfs_init(void) {}
__weak void prepare_namespace(void) {}
__weak void do_sysctl_args(void) {}

__weak struct file *filp_open(const char *, int, unsigned short)
{
	return static_cast<struct file *>(ERR_PTR(-ENOENT));
}

__weak int init_dup(struct file *) { return -EBADF; }
// Nothing is released at the last reference: no file is ever opened here.
__weak void fput(struct file *file)
{
	atomic_long_dec(&file->f_count);
}
__weak struct file *fget(unsigned int) { return nullptr; }
__weak int init_eaccess(const char *) { return -ENOENT; }

__weak int kernel_execve(const char *, const char *const *, const char *const *)
{
	return -ENOENT;
}
}
