// The disk layer: disks and their partitions, looked up by name, by
// partition UUID or by volume name.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct class_;

__BEGIN_DECLS
// The class of disks and partitions (absent from an image without them).
extern struct class_ block_class;
// The device number of partition partno of the disk named name (0: the
// whole disk), or 0 when there is none.
dev_t blk_lookup_devt(const char *name, int partno);
// The partition whose UUID starts with uuid (case ignored) shifted by
// offset partitions on its disk, or 0.
dev_t devt_from_partuuid_offset(const char *uuid, int offset);
// The partition whose volume name is label, or 0.
dev_t devt_from_partlabel(const char *label);
// Logs every partition of every disk.
void printk_all_partitions(void);
__END_DECLS
