// The file-layer stand-in's test hooks (see file_io.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct file;

__BEGIN_DECLS
struct stub_vfs_record {
	// What file_open_name finds under a name (null: nothing, -ENOENT).
	struct file *(*open)(const char *name, int flags);
};
extern struct stub_vfs_record stub_vfs;
__END_DECLS
