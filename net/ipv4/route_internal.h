// What input and output resolution share of the route entries: binding a
// new entry to its FIB result and caching it in the next hop.
#pragma once

#include <ovrin/ip_fib.h>
#include <ovrin/route.h>

__BEGIN_DECLS
// Whether a cached entry may still be used.
bool rt_cache_valid(const struct rtable *rt);
// Fills gateway, metrics, class id and tunnel state from the result and
// caches the entry in the next hop when do_cache (else lists it as
// uncached).
void rt_set_nexthop(struct rtable *rt, __be32 daddr, const struct fib_result *res, struct fib_nh_exception *fnhe,
		    struct fib_info *fi, u16 type, u32 itag, bool do_cache);
// Puts rt into the next hop's input or this processor's output slot:
// whether it is now cached.
bool rt_cache_route(struct fib_nh_common *nhc, struct rtable *rt);
// Fills rt from the exception and, when do_cache, puts it in the
// exception's slot: whether it is now cached.
bool rt_bind_exception(struct rtable *rt, struct fib_nh_exception *fnhe, __be32 daddr, bool do_cache);
// The exception bucket of daddr (11 bits of a keyed hash).
u32 fnhe_hashfun(__be32 daddr);
// The destination operations that learn from reports and redirects.
void ip_rt_update_pmtu(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb, u32 mtu, bool confirm_neigh);
void ip_do_redirect(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb);
// Hands a redirecting tunnel the entry's handlers.
void rt_lwtunnel_set_redirect(struct dst_entry *dst);
__END_DECLS
