// Pipe ring buffers: the fields the library's pipe iterators use.  A pipe
// is a ring of buffers indexed by free-running head and tail counters;
// buffer k is bufs[k & (ring_size - 1)].
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct page;
struct pipe_inode_info;
struct pipe_buffer;

struct pipe_buf_operations {
	int (*confirm)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	void (*release)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	bool (*try_steal)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
	bool (*get)(struct pipe_inode_info *pipe, struct pipe_buffer *buf);
};

struct pipe_buffer {
	struct page *page;
	unsigned int offset, len;
	const struct pipe_buf_operations *ops;
	unsigned int flags;
	unsigned long private_;
};

struct pipe_inode_info {
	unsigned int head;
	unsigned int tail;
	unsigned int max_usage;
	unsigned int ring_size;
	struct pipe_buffer *bufs;
};

__BEGIN_DECLS
// Buffers holding pages the pipe owns, and buffers referencing page-cache
// pages.
extern const struct pipe_buf_operations default_pipe_buf_ops;
extern const struct pipe_buf_operations page_cache_pipe_buf_ops;
__END_DECLS

static inline unsigned int pipe_occupancy(unsigned int head, unsigned int tail)
{
	return head - tail;
}

static inline bool pipe_empty(unsigned int head, unsigned int tail)
{
	return head == tail;
}

static inline bool pipe_full(unsigned int head, unsigned int tail, unsigned int limit)
{
	return pipe_occupancy(head, tail) >= limit;
}

// Drops the buffer's reference on its page.
static inline void pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	const struct pipe_buf_operations *ops = buf->ops;
	buf->ops = nullptr;
	ops->release(pipe, buf);
}
