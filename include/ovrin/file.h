// Open files as a system call finds them: a descriptor looked up in the
// calling task's table, possibly without taking a reference.
//
// Descriptor tables are not built yet (stubs/README.md).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/fs.h>
#include <ovrin/types.h>

struct files_struct;

// A looked-up descriptor; FDPUT_FPUT says fdput owes a reference.
struct fd {
	struct file *file;
	unsigned int flags;
};
#define FDPUT_FPUT 1

// The calling task's descriptor table: its size and the bitmap of open
// descriptors.
struct fdtable {
	unsigned int max_fds;
	struct file **fd;
	unsigned long *open_fds;
};

__BEGIN_DECLS
// The file and flags of descriptor fd packed in one word (the flags in
// the low bits); 0 when it is not open.
unsigned long __fdget(unsigned int fd);
// The file with a reference, or NULL.
struct file *fget(unsigned int fd);
// The calling task's descriptor table (NULL: none).
struct fdtable *current_fdtable(void);
// Closes a descriptor of the current task: 0 or -EBADF.
int close_fd(unsigned int fd);
// Exec: whether fd closes on exec, a private table for the caller, and
// the closing of the descriptors so marked.
bool get_close_on_exec(unsigned int fd);
int unshare_files(void);
void do_close_on_exec(struct files_struct *files);
// The lowest free descriptor (or -EMFILE), and a file put there.
int get_unused_fd_flags(unsigned int flags);
void fd_install(unsigned int fd, struct file *file);
__END_DECLS

static inline struct fd fdget(unsigned int fd)
{
	unsigned long v = __fdget(fd);
	return {reinterpret_cast<struct file *>(v & ~3UL), unsigned(v & 3)};
}

static inline void fdput(struct fd fd)
{
	if (fd.flags & FDPUT_FPUT)
		fput(fd.file);
}
