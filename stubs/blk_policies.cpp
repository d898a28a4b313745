// Stand-ins for the queue policies not built yet: no control group holds
// per-queue state or accounts bios, the io.max throttle keeps nothing
// back.

#include "../block/blk.h"

extern "C" {

int blkcg_init_queue(struct request_queue *) { return 0; }
bool blk_throtl_bio(struct bio *) { return false; }
void blk_cgroup_bio_start(struct bio *) {}

} // extern "C"
