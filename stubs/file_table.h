// The open-file stand-in's test hooks (see file_table.cpp).
#pragma once

#include <ovrin/compiler.h>

struct file;

// The stand-in descriptor table's size.
#define STUB_FDS 512

__BEGIN_DECLS
// Puts file at descriptor fd (NULL closes it); no reference is taken.
void stub_fd_install(unsigned int fd, struct file *file);
void stub_fd_clear(void);
// Drops a file reference as fput does (the last one calls release), for
// fakes that replace fput for files of their own.
void stub_file_put(struct file *file);
// A zeroed file record that the last fput frees (with its path's dentry
// reference); NULL without memory.
struct file *stub_file_alloc(void);
__END_DECLS
