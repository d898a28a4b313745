// Stand-in for the disk layer until block devices exist: there is no disk,
// so no name, partition UUID or label ever resolves and the partition list
// is empty.
#include <ovrin/genhd.h>

extern "C" {
dev_t blk_lookup_devt(const char *, int) { return 0; }
dev_t devt_from_partuuid_offset(const char *, int) { return 0; }
dev_t devt_from_partlabel(const char *) { return 0; }
void printk_all_partitions(void) {}
}
