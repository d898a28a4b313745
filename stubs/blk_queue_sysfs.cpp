// Stand-ins for what adding and deleting a disk asks of the block layer's
// integrity part, not built yet: the disk has no "integrity" directory.
#include "../block/blk.h"

extern "C" {

void blk_integrity_add(struct gendisk *) {}
void blk_integrity_del(struct gendisk *) {}

} // extern "C"
