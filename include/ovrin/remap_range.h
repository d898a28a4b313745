// Range cloning and deduplication: sharing one file's data with another.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct file;
struct file_dedupe_range;

// Remap flags: the file system may share fewer bytes than asked.
#define REMAP_FILE_DEDUP 0x1U
#define REMAP_FILE_CAN_SHORTEN 0x2U

__BEGIN_DECLS
// Shares len bytes (0: to the end of the source) of file_in at pos_in into
// file_out at pos_out: the bytes shared, or a negative errno.
loff_t vfs_clone_file_range(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out, loff_t len,
			    unsigned int remap_flags);
// The clone without the destination's write-freeze protection.
loff_t do_clone_file_range(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out, loff_t len,
			   unsigned int remap_flags);
// A deduplication request held in kernel memory: 0 or an error for the
// whole request, each destination's result in its entry.
int vfs_dedupe_file_range(struct file *file, struct file_dedupe_range *same);
// One destination of a deduplication: the bytes shared or a negative
// errno (-EBADE: the contents differ).
loff_t vfs_dedupe_file_range_one(struct file *src_file, loff_t src_pos, struct file *dst_file, loff_t dst_pos,
				 loff_t len, unsigned int remap_flags);
// What a file system's remap_file_range calls first: the ranges checked,
// clipped to whole blocks (with REMAP_FILE_CAN_SHORTEN), flushed and, for
// a deduplication, compared (-EBADE when they differ); *len may shrink.
int generic_remap_file_range_prep(struct file *file_in, loff_t pos_in, struct file *file_out, loff_t pos_out,
				  loff_t *len, unsigned int remap_flags);
__END_DECLS
