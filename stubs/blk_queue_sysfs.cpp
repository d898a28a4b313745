// Stand-ins for what adding and deleting a disk asks of parts of the block
// layer not built yet: the I/O scheduler's default choice, the queue's
// sysfs directory and the integrity directory.  A queue keeps running
// without a scheduler and shows nothing in sysfs.
#include "../block/blk.h"

extern "C" {

void elevator_init_mq(struct request_queue *) {}
void blk_register_queue(struct gendisk *) {}
void blk_unregister_queue(struct gendisk *) {}
void blk_integrity_add(struct gendisk *) {}
void blk_integrity_del(struct gendisk *) {}

} // extern "C"
