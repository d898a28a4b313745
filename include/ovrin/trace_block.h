// The block layer's trace points ("block" events): buffers touched and
// dirtied, requests requeued, completed, inserted, issued, merged and
// remapped, bios bounced, completed, merged, queued, split and remapped,
// requests got for bios, and plugs.
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct bio;
struct buffer_head;
struct request;
struct request_queue;
struct trace_event_call;

DECLARE_TRACE_EVENT(block_touch_buffer, (struct buffer_head * bh), (bh))
DECLARE_TRACE_EVENT(block_dirty_buffer, (struct buffer_head * bh), (bh))
DECLARE_TRACE_EVENT(block_rq_requeue, (struct request_queue * q, struct request *rq), (q, rq))
DECLARE_TRACE_EVENT(block_rq_complete, (struct request * rq, int error, unsigned int nr_bytes), (rq, error, nr_bytes))
DECLARE_TRACE_EVENT(block_rq_insert, (struct request_queue * q, struct request *rq), (q, rq))
DECLARE_TRACE_EVENT(block_rq_issue, (struct request_queue * q, struct request *rq), (q, rq))
DECLARE_TRACE_EVENT(block_rq_merge, (struct request_queue * q, struct request *rq), (q, rq))
DECLARE_TRACE_EVENT(block_bio_bounce, (struct request_queue * q, struct bio *bio), (q, bio))
DECLARE_TRACE_EVENT(block_bio_complete, (struct request_queue * q, struct bio *bio), (q, bio))
DECLARE_TRACE_EVENT(block_bio_backmerge, (struct request_queue * q, struct request *rq, struct bio *bio), (q, rq, bio))
DECLARE_TRACE_EVENT(block_bio_frontmerge, (struct request_queue * q, struct request *rq, struct bio *bio), (q, rq, bio))
DECLARE_TRACE_EVENT(block_bio_queue, (struct request_queue * q, struct bio *bio), (q, bio))
DECLARE_TRACE_EVENT(block_getrq, (struct request_queue * q, struct bio *bio, int rw), (q, bio, rw))
DECLARE_TRACE_EVENT(block_sleeprq, (struct request_queue * q, struct bio *bio, int rw), (q, bio, rw))
DECLARE_TRACE_EVENT(block_plug, (struct request_queue * q), (q))
DECLARE_TRACE_EVENT(block_unplug, (struct request_queue * q, unsigned int depth, bool explicit_unplug),
		    (q, depth, explicit_unplug))
DECLARE_TRACE_EVENT(block_split, (struct request_queue * q, struct bio *bio, unsigned int new_sector),
		    (q, bio, new_sector))
DECLARE_TRACE_EVENT(block_bio_remap, (struct request_queue * q, struct bio *bio, dev_t dev, u64 from),
		    (q, bio, dev, from))
DECLARE_TRACE_EVENT(block_rq_remap, (struct request_queue * q, struct request *rq, dev_t dev, u64 from),
		    (q, rq, dev, from))

__BEGIN_DECLS
// The letters of an operation word for trace records, at most 7 and a
// zero: "F" for a preflush, then the operation (R, W, F, D, DE, or N),
// then F (FUA), A (read-ahead), S (sync), M (metadata).  bytes is unused.
void blk_fill_rwbs(char *rwbs, unsigned int op, int bytes);

// The events' descriptors.
extern struct trace_event_call event_block_touch_buffer, event_block_dirty_buffer, event_block_rq_requeue,
	event_block_rq_complete, event_block_rq_insert, event_block_rq_issue, event_block_rq_merge,
	event_block_bio_bounce, event_block_bio_complete, event_block_bio_backmerge, event_block_bio_frontmerge,
	event_block_bio_queue, event_block_getrq, event_block_sleeprq, event_block_plug, event_block_unplug,
	event_block_split, event_block_bio_remap, event_block_rq_remap;
__END_DECLS
