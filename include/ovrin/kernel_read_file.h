// Whole-file reads for kernel callers (module, firmware, policy and
// certificate loaders): writers are kept out while the file is read, and
// the security modules see the read before and after.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct file;

// Why the kernel reads the file.
enum kernel_read_file_id {
	READING_UNKNOWN = 0,
	READING_FIRMWARE = 1,
	READING_MODULE = 2,
	READING_KEXEC_IMAGE = 3,
	READING_KEXEC_INITRAMFS = 4,
	READING_POLICY = 5,
	READING_X509_CERTIFICATE = 6,
	READING_MAX_ID = 7,
};

// What the kernel loads from memory.
enum kernel_load_data_id {
	LOADING_UNKNOWN = 0,
	LOADING_FIRMWARE = 1,
	LOADING_MODULE = 2,
	LOADING_KEXEC_IMAGE = 3,
	LOADING_KEXEC_INITRAMFS = 4,
	LOADING_POLICY = 5,
	LOADING_X509_CERTIFICATE = 6,
	LOADING_MAX_ID = 7,
};

__BEGIN_DECLS
// Reads the file from offset into *buf (allocated with vmalloc when NULL,
// the whole file; the caller frees it).  Bytes read, or a negative errno.
// A non-zero offset needs a caller buffer and file_size.
ssize_t kernel_read_file(struct file *file, loff_t offset, void **buf, size_t buf_size, size_t *file_size,
			 enum kernel_read_file_id id);
// The same for a path (relative to the caller's root and directory, or to
// the initial task's root) and for a descriptor open for reading.
ssize_t kernel_read_file_from_path(const char *path, loff_t offset, void **buf, size_t buf_size, size_t *file_size,
				   enum kernel_read_file_id id);
ssize_t kernel_read_file_from_path_initns(const char *path, loff_t offset, void **buf, size_t buf_size,
					  size_t *file_size, enum kernel_read_file_id id);
ssize_t kernel_read_file_from_fd(int fd, loff_t offset, void **buf, size_t buf_size, size_t *file_size,
				 enum kernel_read_file_id id);
__END_DECLS
