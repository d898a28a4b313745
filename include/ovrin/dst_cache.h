// A per-CPU cache of one route (and the IPv4 source it was resolved
// with) for a tunnel or other sender that keeps sending to one place.  An
// entry found invalid, or older than the last reset, is dropped.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/percpu.h>
#include <ovrin/types.h>

struct dst_entry;
struct dst_cache_pcpu;

struct dst_cache {
	struct dst_cache_pcpu __percpu *cache;
	unsigned long reset_ts;
};

__BEGIN_DECLS
// 0 or -ENOMEM.
int dst_cache_init(struct dst_cache *dst_cache, gfp_t gfp);
void dst_cache_destroy(struct dst_cache *dst_cache);
// Invalidates every CPU's entry.
void dst_cache_reset(struct dst_cache *dst_cache);
// The cached route with a reference, or null.
struct dst_entry *dst_cache_get(struct dst_cache *dst_cache);
// The same, with the source address it was resolved with.
struct dst_entry *dst_cache_get_ip4(struct dst_cache *dst_cache, __be32 *saddr);
// Caches dst (with a reference of its own) and its source.
void dst_cache_set_ip4(struct dst_cache *dst_cache, struct dst_entry *dst, __be32 saddr);
__END_DECLS
