// What the block I/O traces (blktrace.cpp) and the disk's sysfs "trace"
// attributes (blktrace_sysfs.cpp) share: the probes' reference, the sector
// range of a new trace and the removal of a queue's trace.
#pragma once

#include <ovrin/blktrace.h>

// Attaches the block layer's probes on the first reference.
void get_probe_ref();
// Removes the queue's trace (-EINVAL: none), stopping it first when it
// runs; under the queue's debugfs_mutex.
int __blk_trace_remove(struct request_queue *q);
// The sector range of the device traced: its partition, or everything.
void blk_trace_setup_lba(struct blk_trace *bt, struct block_device *bdev);
