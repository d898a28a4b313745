// Asynchronous function calls: slow, independent steps run on worker
// threads, numbered in the order scheduled so that a caller can wait for
// every call scheduled before a given one, among all calls or in a domain.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

typedef u64 async_cookie_t;
typedef void (*async_func_t)(void *data, async_cookie_t cookie);

struct async_domain {
	struct list_head pending;
	unsigned registered : 1;
};

// A domain whose calls async_synchronize_full also waits for, and one it
// does not.
#define ASYNC_DOMAIN(name) struct async_domain name = {.pending = LIST_HEAD_INIT(name.pending), .registered = 1}
#define ASYNC_DOMAIN_EXCLUSIVE(name) \
	struct async_domain name = {.pending = LIST_HEAD_INIT(name.pending), .registered = 0}

// More outstanding calls than this run at once in the caller.
#define MAX_WORK 32768

struct device;

__BEGIN_DECLS
// Calls queued or running.
extern atomic_t async_entry_count;
async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, struct async_domain *domain);
async_cookie_t async_schedule_node(async_func_t func, void *data, int node);
bool async_schedule_dev_nocall(async_func_t func, struct device *dev);
void async_synchronize_full(void);
void async_synchronize_full_domain(struct async_domain *domain);
void async_synchronize_cookie(async_cookie_t cookie);
void async_synchronize_cookie_domain(async_cookie_t cookie, struct async_domain *domain);
void async_unregister_domain(struct async_domain *domain);
bool current_is_async(void);
__END_DECLS

inline async_cookie_t async_schedule(async_func_t func, void *data)
{
	return async_schedule_node(func, data, -1);
}

inline async_cookie_t async_schedule_domain(async_func_t func, void *data, struct async_domain *domain)
{
	return async_schedule_node_domain(func, data, -1, domain);
}

inline async_cookie_t async_schedule_dev(async_func_t func, struct device *dev)
{
	return async_schedule_node(func, dev, -1);
}
