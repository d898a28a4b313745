// Stand-in for io_uring's files until io_uring lands: no file is an
// instance, unless a test names file operations that count as one.
#include <ovrin/fs.h>
#include <ovrin/io_uring.h>

#include "io_uring_files.h"

extern "C" {

constinit const struct file_operations *stub_io_uring_fops = nullptr;

bool io_is_uring_fops(struct file *file)
{
	return stub_io_uring_fops && file->f_op == stub_io_uring_fops;
}

} // extern "C"
