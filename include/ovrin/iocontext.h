// I/O contexts: the record a scheduler keeps per task and queue, which
// its own record embeds first.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>

struct io_context;
struct kmem_cache;
struct request_queue;

struct io_cq {
	struct request_queue *q;
	struct io_context *ioc;
	union {
		struct list_head q_node;
		struct kmem_cache *__rcu_icq_cache;
	};
	union {
		struct hlist_node ioc_node;
		struct rcu_head __rcu_head;
	};
	unsigned int flags;
};

__BEGIN_DECLS
// References on a context (the count must be positive already; put
// takes none as well).
void get_io_context(struct io_context *ioc);
void put_io_context(struct io_context *ioc);
// The context's record for a queue (the queue's lock held), or a new one
// for the queue's scheduler; none when there is none or no memory.
struct io_cq *ioc_lookup_icq(struct io_context *ioc, struct request_queue *q);
struct io_cq *ioc_create_icq(struct io_context *ioc, struct request_queue *q, gfp_t gfp_mask);
__END_DECLS
