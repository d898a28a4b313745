/* The record of name_to_handle_at and open_by_handle_at: an 8-byte header
 * and the opaque bytes the file system's encoding chose. */
#pragma once

#ifndef __ASSEMBLY__
#include "types.h"

/* The most opaque bytes a handle may hold. */
#define MAX_HANDLE_SZ 128

struct file_handle {
	__u32 handle_bytes; /* in: room for f_handle; out: its length */
	int handle_type;
	unsigned char f_handle[];
};
#endif
