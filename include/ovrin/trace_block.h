// Tracing: the "block" events of bios (queued, remapped, completed) and
// of plugs, and of buffers touched and dirtied.
#pragma once

#include <ovrin/types.h>

struct bio;
struct buffer_head;
struct request_queue;

static inline void trace_block_bio_queue(struct bio *) {}
static inline void trace_block_bio_remap(struct bio *, u32, u64) {}
static inline void trace_block_bio_complete(struct request_queue *, struct bio *) {}
static inline void trace_block_bio_bounce(struct request_queue *, struct bio *) {}
static inline void trace_block_plug(struct request_queue *) {}
static inline void trace_block_unplug(struct request_queue *, unsigned int, bool) {}
static inline void trace_block_touch_buffer(struct buffer_head *) {}
static inline void trace_block_dirty_buffer(struct buffer_head *) {}
