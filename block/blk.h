// The block layer's internals shared between its files and the
// stand-ins of its parts not built yet.
#pragma once

#include <ovrin/blkdev.h>

struct blk_queue_stats;

__BEGIN_DECLS
// The message name of a status ("<null>" past the table).
const char *blk_status_name(blk_status_t status);
// Request statistics of a queue (none are collected yet).
struct blk_queue_stats *blk_alloc_queue_stats(void);
void blk_free_queue_stats(struct blk_queue_stats *stats);
// Control-group state of a new queue; 0 or an errno.
int blkcg_init_queue(struct request_queue *q);
// The io.max throttle: true when it keeps the bio to submit it later.
bool blk_throtl_bio(struct bio *bio);
// The control groups' accounting of a bio that passed the checks.
void blk_cgroup_bio_start(struct bio *bio);
// Runs the plug's held requests (the multi-queue layer's).
void blk_mq_flush_plug_list(struct blk_plug *plug, bool from_schedule);
// The DMA-zone pool of bounce pages (made once).
int init_emergency_isa_pool(void);
__END_DECLS
