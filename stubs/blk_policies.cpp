// Stand-ins for the queue policies not built yet: no request statistics
// are collected (a queue's record is an empty allocation), no control
// group holds per-queue state or accounts bios, the io.max throttle keeps
// nothing back, and the bounce pool is never needed (every page of the
// boards is reachable by their DMA engines).
#include <ovrin/slab.h>

#include "../block/blk.h"

struct blk_queue_stats {
	int unused;
};

extern "C" {

struct blk_queue_stats *blk_alloc_queue_stats(void)
{
	return static_cast<struct blk_queue_stats *>(kzalloc(sizeof(struct blk_queue_stats), GFP_KERNEL));
}

void blk_free_queue_stats(struct blk_queue_stats *stats)
{
	kfree(stats);
}

int blkcg_init_queue(struct request_queue *) { return 0; }
bool blk_throtl_bio(struct bio *) { return false; }
void blk_cgroup_bio_start(struct bio *) {}
int init_emergency_isa_pool(void) { return 0; }

} // extern "C"
