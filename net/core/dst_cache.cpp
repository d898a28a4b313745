// Per-CPU route caches: each CPU keeps one route with a reference and the
// source it was resolved with; a reset makes every older entry stale.
#include <ovrin/dst.h>
#include <ovrin/dst_cache.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/percpu.h>

struct dst_cache_pcpu {
	unsigned long refresh_ts;
	struct dst_entry *dst;
	u32 cookie;
	__be32 in_saddr;
};

namespace {

void dst_cache_per_cpu_dst_set(struct dst_cache_pcpu *dst_cache, struct dst_entry *dst, u32 cookie)
{
	dst_release(dst_cache->dst);
	if (dst)
		dst_hold(dst);
	dst_cache->cookie = cookie;
	dst_cache->dst = dst;
}

struct dst_entry *dst_cache_per_cpu_get(struct dst_cache *dst_cache, struct dst_cache_pcpu *idst)
{
	struct dst_entry *dst = idst->dst;
	if (!dst)
		return nullptr;
	dst_hold(dst);
	// Stale: cached before the last reset, or no longer valid.
	if (unlikely(!time_after(idst->refresh_ts, dst_cache->reset_ts) ||
		     (dst->obsolete && !dst->ops->check(dst, idst->cookie)))) {
		dst_cache_per_cpu_dst_set(idst, nullptr, 0);
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

} // namespace

extern "C" {

int dst_cache_init(struct dst_cache *dst_cache, gfp_t gfp)
{
	dst_cache->cache = alloc_percpu_gfp(struct dst_cache_pcpu, gfp | __GFP_ZERO);
	if (!dst_cache->cache)
		return -ENOMEM;
	// Nothing is stale yet: entries cached in this very tick count.
	dst_cache->reset_ts = jiffies - 1;
	return 0;
}

void dst_cache_destroy(struct dst_cache *dst_cache)
{
	if (!dst_cache->cache)
		return;
	int cpu;
	for_each_possible_cpu(cpu)
		dst_release(per_cpu_ptr(dst_cache->cache, cpu)->dst);
	free_percpu(dst_cache->cache);
	dst_cache->cache = nullptr;
}

void dst_cache_reset(struct dst_cache *dst_cache)
{
	dst_cache->reset_ts = jiffies;
}

struct dst_entry *dst_cache_get(struct dst_cache *dst_cache)
{
	if (!dst_cache->cache)
		return nullptr;
	return dst_cache_per_cpu_get(dst_cache, this_cpu_ptr(dst_cache->cache));
}

struct dst_entry *dst_cache_get_ip4(struct dst_cache *dst_cache, __be32 *saddr)
{
	if (!dst_cache->cache)
		return nullptr;
	struct dst_cache_pcpu *idst = this_cpu_ptr(dst_cache->cache);
	struct dst_entry *dst = dst_cache_per_cpu_get(dst_cache, idst);
	if (dst)
		*saddr = idst->in_saddr;
	return dst;
}

void dst_cache_set_ip4(struct dst_cache *dst_cache, struct dst_entry *dst, __be32 saddr)
{
	if (!dst_cache->cache)
		return;
	struct dst_cache_pcpu *idst = this_cpu_ptr(dst_cache->cache);
	dst_cache_per_cpu_dst_set(idst, dst, 0);
	idst->in_saddr = saddr;
	idst->refresh_ts = jiffies;
}

} // extern "C"
