// Stand-in for I/O contexts until they are built: no task has one, so a
// queue whose scheduler goes has no links to them to drop.
#include "../block/blk.h"

extern "C" {

void ioc_clear_queue(struct request_queue *) {}

} // extern "C"
