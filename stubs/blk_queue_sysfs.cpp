// Stand-ins for what adding and deleting a disk asks of parts of the block
// layer not built yet: the queue's sysfs directory and the integrity
// directory.  Neither shows anything in sysfs.
#include "../block/blk.h"

extern "C" {

void blk_register_queue(struct gendisk *) {}
void blk_unregister_queue(struct gendisk *) {}
void blk_integrity_add(struct gendisk *) {}
void blk_integrity_del(struct gendisk *) {}

} // extern "C"
