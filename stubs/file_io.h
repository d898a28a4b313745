// The file-layer stand-in's test hooks (see file_io.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct file;
struct inode;

__BEGIN_DECLS
struct stub_vfs_record {
	unsigned inodes_dirtied; // __mark_inode_dirty
	int last_dirty_flags;
	struct inode *under_writeback; // the last inode marked by sb_mark_inode_writeback
	unsigned writeback_marks, writeback_clears;
	unsigned fsyncs;
	unsigned metadata_syncs; // sync_inode_metadata
	// What file_open_name finds under a name (null: nothing, -ENOENT).
	struct file *(*open)(const char *name, int flags);
};
extern struct stub_vfs_record stub_vfs;
__END_DECLS
