// Stand-ins for the queue policies not built yet: no request statistics
// are collected (a queue's record and a statistics callback are empty
// allocations that never see a sample, so the polling statistics stay
// empty and hybrid polling does not sleep unless told how long), no control
// group holds per-queue state or accounts bios, the io.max throttle keeps
// nothing back, and the bounce pool is never needed (every page of the
// boards is reachable by their DMA engines).
#include <ovrin/slab.h>

#include "../block/blk.h"

struct blk_queue_stats {
	int unused;
};

struct blk_stat_callback {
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

struct blk_stat_callback *blk_stat_alloc_callback(void (*)(struct blk_stat_callback *),
						  int (*)(const struct request *), unsigned int, void *)
{
	return static_cast<struct blk_stat_callback *>(kzalloc(sizeof(struct blk_stat_callback), GFP_KERNEL));
}

void blk_stat_free_callback(struct blk_stat_callback *cb)
{
	kfree(cb);
}

void blk_stat_add_callback(struct request_queue *, struct blk_stat_callback *) {}
bool blk_stat_is_active(struct blk_stat_callback *) { return false; }
void blk_stat_activate_msecs(struct blk_stat_callback *, unsigned int) {}
void blk_stat_add(struct request *, u64) {}

int blkcg_init_queue(struct request_queue *) { return 0; }
bool blk_throtl_bio(struct bio *) { return false; }
void blk_cgroup_bio_start(struct bio *) {}
int init_emergency_isa_pool(void) { return 0; }

} // extern "C"
