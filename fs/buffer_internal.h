// Buffer heads' internals shared by the record and I/O halves.
#pragma once

#include <ovrin/buffer_head.h>

// Takes a buffer off its inode's list of associated buffers; under the
// block device mapping's private_lock.
void buffer_remove_assoc_queue(struct buffer_head *bh);
