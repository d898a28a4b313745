// zbud: a pool for compressed pages in which each page holds at most two
// objects, one packed after the header from the start and one from the
// end.  A handle is the object's address.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>

struct zbud_pool;

struct zbud_ops {
	// 0 once the object was written back and freed with zbud_free.
	int (*evict)(struct zbud_pool *pool, unsigned long handle);
};

__BEGIN_DECLS
struct zbud_pool *zbud_create_pool(gfp_t gfp, const struct zbud_ops *ops);
void zbud_destroy_pool(struct zbud_pool *pool);
// 0 and *handle set; -EINVAL (size 0, highmem), -ENOSPC (above 3968
// bytes) or -ENOMEM.
int zbud_alloc(struct zbud_pool *pool, size_t size, gfp_t gfp, unsigned long *handle);
void zbud_free(struct zbud_pool *pool, unsigned long handle);
// 0 when a page was freed; -EINVAL (nothing to evict with), -EAGAIN.
int zbud_reclaim_page(struct zbud_pool *pool, unsigned int retries);
void *zbud_map(struct zbud_pool *pool, unsigned long handle);
void zbud_unmap(struct zbud_pool *pool, unsigned long handle);
u64 zbud_get_pool_size(struct zbud_pool *pool);
__END_DECLS
