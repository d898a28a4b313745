// IPv4 route entries: the decision resolution attaches to a packet or a
// socket (device, gateway, handlers, MTU), their caching in FIB next
// hops, their validity by the namespace's generation numbers, and input
// and output route resolution.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/dst.h>
#include <ovrin/err.h>
#include <ovrin/flow.h>
#include <ovrin/list.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rcupdate.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <uapi/ovrin/rtnetlink.h>

struct fib_nh_common;
struct fib_info;
struct fib_result;
struct netlink_callback;
struct netlink_ext_ack;
struct nlmsghdr;
struct in_device;
struct ip_tunnel_info;
struct net_device;
struct sk_buff;
struct sock;

// Route flags (rt_flags); only the high 16 bits are ever set.
#define RTFLAG_NOTIFY 0x00010000
#define RTFLAG_REDIRECTED 0x00040000
#define RTFLAG_BROADCAST 0x10000000
#define RTFLAG_MULTICAST 0x20000000
#define RTFLAG_LOCAL 0x80000000

// Entries no cache slot holds, one list per processor, so that a device
// going away finds them.
struct uncached_list {
	spinlock_t lock;
	struct list_head head;
};

struct rtable {
	struct dst_entry dst;
	// The namespace's rt_genid when the entry was made.
	int rt_genid;
	unsigned int rt_flags;
	u16 rt_type;
	u8 rt_is_input;
	u8 rt_uses_gateway;
	// Input interface recorded by output resolution (0 when none).
	int rt_iif;
	// 0, AF_INET or AF_INET6.
	u8 rt_gw_family;
	union {
		__be32 rt_gw4;
		u8 rt_gw6[16];
	};
	u32 rt_mtu_locked : 1, rt_pmtu : 31;
	struct list_head rt_uncached;
	struct uncached_list *rt_uncached_list;
};

// What the host learned about one destination behind a next hop: a path
// MTU from a fragmentation-needed report, a gateway from a redirect.
// Written under fnhe_lock; read under RCU.
struct fib_nh_exception {
	struct fib_nh_exception *fnhe_next;
	int fnhe_genid;
	// 0 once the exception is being removed: nothing binds to it then.
	__be32 fnhe_daddr;
	u32 fnhe_pmtu;
	bool fnhe_mtu_locked;
	__be32 fnhe_gw;
	// 0 only after a generation reset cleared it: no expiry.
	unsigned long fnhe_expires;
	struct rtable *fnhe_rth_input;
	struct rtable *fnhe_rth_output;
	// Last creation, update or binding: the age eviction goes by.
	unsigned long fnhe_stamp;
	struct rcu_head rcu;
};

struct fnhe_hash_bucket {
	struct fib_nh_exception *chain;
};

#define FNHE_HASH_SHIFT 11
#define FNHE_HASH_SIZE (1 << FNHE_HASH_SHIFT)
// A chain longer than this plus a random 0..4 loses its oldest entry.
#define FNHE_RECLAIM_DEPTH 5

// Route-cache statistics, per processor.
struct rt_cache_stat {
	unsigned int in_slow_tot;
	unsigned int in_slow_mc;
	unsigned int in_no_route;
	unsigned int in_brd;
	unsigned int in_martian_dst;
	unsigned int in_martian_src;
	unsigned int out_slow_tot;
	unsigned int out_slow_mc;
};

// Per class id: what left and what came in.
struct ip_rt_acct {
	u32 o_bytes;
	u32 o_packets;
	u32 i_bytes;
	u32 i_packets;
};

// TOS bit that asks for link scope in an output lookup.
#define RTO_ONLINK 0x01
#define IPTOS_RT_MASK_ROUTE 0x1C
#define IP_RT_MIN_ADVMSS 256

__BEGIN_DECLS
extern struct dst_ops ipv4_dst_ops;
extern struct dst_ops ipv4_dst_blackhole_ops;
extern struct uncached_list rt_uncached_list;
extern struct rt_cache_stat rt_cache_stat;

// A new entry with one reference, or null.
struct rtable *rt_dst_alloc(struct net_device *dev, unsigned int flags, u16 type, bool nopolicy, bool noxfrm);
// A copy of rt bound to dev, one reference, or null.
struct rtable *rt_dst_clone(struct net_device *dev, struct rtable *rt);
// Invalidates every entry of the namespace.
void rt_cache_flush(struct net *net);
// The same for the device's namespace (group membership changed).
void ip_rt_multicast_event(struct in_device *in_dev);
// Moves every uncached entry on dev to the blackhole device.
void rt_flush_dev(struct net_device *dev);
void rt_add_uncached_list(struct rtable *rt);
void rt_del_uncached_list(struct rtable *rt);
// A blackhole copy of dst_orig (whose reference is always dropped), or
// ERR_PTR(-ENOMEM).
struct dst_entry *ipv4_blackhole_route(struct net *net, struct dst_entry *dst_orig);
// The source address IP options must record.
void ip_rt_get_source(u8 *src, struct sk_buff *skb, struct rtable *rt);
// The output handler of input-only entries.
int ip_rt_bug(struct net *net, struct sock *sk, struct sk_buff *skb);
// Starts the route layer (start-up).
int ip_rt_init(void);
// Sets the namespace's generation numbers (per-namespace start-up).
void rt_genid_init(struct net *net);
// Tells the sender of a packet being forwarded of a better first hop
// (rate limited per host).
void ip_rt_send_redirect(struct sk_buff *skb);
// Packet priority by TOS bits, index (tos & 0x1e) / 2.
extern const u8 ip_tos2prio[16];

// Input resolution.
int ip_route_input_noref(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev);
int ip_route_input_rcu(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev,
		       struct fib_result *res);
int ip_route_use_hint(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev,
		      const struct sk_buff *hint);
int ip_mc_validate_source(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev,
			  struct in_device *in_dev, u32 *itag);
// A 31-bit hash for choosing among next hops.
int fib_multipath_hash(const struct net *net, const struct flowi4 *fl4, const struct sk_buff *skb,
		       struct flow_keys *flkeys);

// Next-hop exceptions.  The settings, in jiffies and bytes.
extern int ip_rt_mtu_expires;
extern int ip_rt_min_pmtu;
extern int ip_rt_gc_timeout;
// The advertised-MSS floor ("min_adv_mss").
extern int ip_rt_min_advmss;
// Settings nothing but their files reads (no collection of entries).
extern int ip_rt_max_size;
extern int ip_rt_gc_min_interval;
extern int ip_rt_gc_interval;
extern int ip_rt_gc_elasticity;
// Redirect back-off and the destination-unreachable token bucket
// (jiffies, but the count of redirects).
extern int ip_rt_redirect_number;
extern int ip_rt_redirect_load;
extern int ip_rt_redirect_silence;
extern int ip_rt_error_cost;
extern int ip_rt_error_burst;
// Byte and packet counts by class id (256 records per processor).
extern struct ip_rt_acct __percpu *ip_rt_acct;
// The input handler of unreachable entries: the ICMP error (rate limited
// per source host) or, with forwarding off, only a count; always consumes
// the packet.
int ip_error(struct sk_buff *skb);
// The identification table: counters, their time stamps, the index mask.
extern atomic_t *ip_idents;
extern u32 *ip_tstamps;
extern u32 ip_idents_mask;
// Reserves segs consecutive identifiers in hash's counter: the first.
u32 ip_idents_reserve(u32 hash, int segs);
// Allocates and seeds the identification table (start-up).
void ip_idents_init(void);
// Route queries (RTM_GETROUTE).
int inet_rtm_getroute(struct sk_buff *in_skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
// Appends a route message for rt: 0, or -EMSGSIZE with nothing left of it.
int rt_fill_info(struct net *net, __be32 dst, __be32 src, struct rtable *rt, u32 table_id, struct flowi4 *fl4,
		 struct sk_buff *skb, u32 portid, u32 seq, unsigned int flags);
// Reports the entries bound to the exceptions of fi's paths (a FIB dump
// asking for cloned routes).
int fib_dump_info_fnhe(struct sk_buff *skb, struct netlink_callback *cb, u32 table_id, struct fib_info *fi,
		       int *fa_index, int fa_start, unsigned int flags);
// The exception for daddr behind nhc, or null; an expired one is removed
// on the way (under RCU).
struct fib_nh_exception *find_exception(struct fib_nh_common *nhc, __be32 daddr);
// Records a gateway (non-zero gw) and/or a path MTU (non-zero pmtu) for
// daddr behind nhc, expiring at expires; nothing is recorded without
// memory.
void update_or_create_fnhe(struct fib_nh_common *nhc, __be32 daddr, __be32 gw, u32 pmtu, bool lock,
			   unsigned long expires);
// Frees the exceptions of a next hop being freed, with their cached
// entries.
void fnhe_free_nh_exceptions(struct fib_nh_common *nhc);
// Path MTU reports and redirects, from ICMP errors (the packet's data at
// the quoted IPv4 header): not tied to a socket, and for a socket's own.
void ipv4_update_pmtu(struct sk_buff *skb, struct net *net, u32 mtu, int oif, u8 protocol);
void ipv4_sk_update_pmtu(struct sk_buff *skb, struct sock *sk, u32 mtu);
void ipv4_redirect(struct sk_buff *skb, struct net *net, int oif, u8 protocol);
void ipv4_sk_redirect(struct sk_buff *skb, struct sock *sk);
// The MTU towards daddr by a FIB result (route metric, exception, device).
u32 ip_mtu_from_fib_result(struct fib_result *res, __be32 daddr);

// Output resolution: an entry with one reference, or an error pointer.
struct rtable *ip_route_output_key_hash(struct net *net, struct flowi4 *flp, const struct sk_buff *skb);
struct rtable *ip_route_output_key_hash_rcu(struct net *net, struct flowi4 *flp, struct fib_result *res,
					    const struct sk_buff *skb);
struct rtable *ip_route_output_flow(struct net *net, struct flowi4 *flp, const struct sock *sk);
// The route of a tunnel packet's outer header towards the tunnel key's
// destination (from its source, TOS and the packet's mark), kept in the
// tunnel's destination cache with use_cache; *saddr gets the source.
// -ENETUNREACH without a route, -ELOOP for one through dev itself.
struct rtable *ip_route_output_tunnel(struct sk_buff *skb, struct net_device *dev, struct net *net, __be32 *saddr,
				      const struct ip_tunnel_info *info, u8 protocol, bool use_cache);
__END_DECLS

inline struct rtable *skb_rtable(const struct sk_buff *skb)
{
	return reinterpret_cast<struct rtable *>(skb_dst(skb));
}

inline struct rtable *ip_route_output_key(struct net *net, struct flowi4 *flp)
{
	return ip_route_output_flow(net, flp, nullptr);
}

inline void ip_rt_put(struct rtable *rt)
{
	dst_release(&rt->dst);
}

inline bool rt_is_input_route(const struct rtable *rt)
{
	return rt->rt_is_input != 0;
}

inline bool rt_is_output_route(const struct rtable *rt)
{
	return rt->rt_is_input == 0;
}

inline __be32 rt_nexthop(const struct rtable *rt, __be32 daddr)
{
	if (rt->rt_gw_family == 2)
		return rt->rt_gw4;
	return daddr;
}

// ---- Generation numbers ----

inline int rt_genid_ipv4(const struct net *net)
{
	return atomic_read(&net->ipv4.rt_genid);
}

inline void rt_genid_bump_ipv4(struct net *net)
{
	atomic_inc(&net->ipv4.rt_genid);
}

inline int fnhe_genid(const struct net *net)
{
	return atomic_read(&net->fnhe_genid);
}

inline void fnhe_genid_bump(struct net *net)
{
	atomic_inc(&net->fnhe_genid);
}

inline void rt_genid_bump_all(struct net *net)
{
	rt_genid_bump_ipv4(net);
	fnhe_genid_bump(net);
}

// Sends the packet through its route's output handler.
inline int dst_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	return skb_dst(skb)->output(net, sk, skb);
}

// The packet priority a TOS byte maps to.
inline char rt_tos2priority(u8 tos)
{
	return char(ip_tos2prio[(tos & 0x1E) >> 1]);
}
