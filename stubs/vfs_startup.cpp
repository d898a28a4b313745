// Stand-in for the file-system side of start-up and the first program's
// execution until the file systems and exec are built.  Weak, so the real
// ones replace these without an edit.
//
// Looking up the initramfs program and executing any program fail with
// -ENOENT, and preparing the root does nothing: process 1 ends in the
// missing-init panic.
#include <ovrin/compiler.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/start_kernel.h>

extern "C" {
__weak void buffer_init(void) {}
__weak void seq_file_init(void) {}
__weak void nsfs_init(void) {}
__weak void prepare_namespace(void) {}
__weak void do_sysctl_args(void) {}


__weak int kernel_execve(const char *, const char *const *, const char *const *)
{
	return -ENOENT;
}
}
