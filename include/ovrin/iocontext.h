// I/O contexts: the record a scheduler keeps per task and queue, which
// its own record embeds first.
#pragma once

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
