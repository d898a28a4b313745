// Stand-ins for the queue policies not built yet: no control group holds
// per-queue state or accounts bios, the io.max throttle keeps nothing
// back, and the bounce pool is never needed (every page of the boards is
// reachable by their DMA engines).

#include "../block/blk.h"

extern "C" {

int blkcg_init_queue(struct request_queue *) { return 0; }
bool blk_throtl_bio(struct bio *) { return false; }
void blk_cgroup_bio_start(struct bio *) {}
int init_emergency_isa_pool(void) { return 0; }

} // extern "C"
