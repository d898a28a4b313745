// Destination cache entries: the generic part of a routing decision that
// packets and sockets carry (device, handlers, metrics, validity), its
// reference counting with release after a grace period, the shared
// default metrics, and the blackhole operations of entries that lead
// nowhere.  Each family embeds an entry in its own route record and
// drives it through its dst_ops.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/jiffies.h>
#include <ovrin/netdevice.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/types.h>
#include <uapi/ovrin/rtnetlink.h>

struct xfrm_state;

struct dst_entry;
struct kmem_cache;
struct lwtunnel_state;
struct neighbour;
struct net;
struct sk_buff;
struct sock;

// Metrics: an array of RTAX_MAX words, shared read-only or owned, with
// its kind in the low bits of the entry's _metrics.
#define DST_METRICS_READ_ONLY 0x1UL
#define DST_METRICS_REFCOUNTED 0x2UL
#define DST_METRICS_FLAGS 0x3UL
#define __DST_METRICS_PTR(y) ((u32 *)((y) & ~DST_METRICS_FLAGS))
#define DST_METRICS_PTR(x) __DST_METRICS_PTR((x)->_metrics)

struct dst_metrics {
	u32 metrics[RTAX_MAX];
	refcount_t refcnt;
} __aligned(4);

// Values of obsolete: while it is not 0 every user asks the check
// operation whether the entry still holds.
#define OBSOLETE_NONE 0
#define OBSOLETE_DEAD 2
#define OBSOLETE_FORCE_CHECK -1
#define OBSOLETE_KILL -2

// Entry flags.
#define DSTFLAG_NOXFRM 0x0002	  // skip IPsec transforms
#define DSTFLAG_NOPOLICY 0x0004	  // skip IPsec policy checks
#define DSTFLAG_NOCOUNT 0x0008	  // not counted in its ops' entries
#define DSTFLAG_XFRM_QUEUE 0x0040 // holds packets while IPsec states are acquired
#define DSTFLAG_METADATA 0x0080	  // a metadata entry (dst_metadata.h)

struct dst_ops {
	unsigned short family;
	// Above this many live entries an allocation runs gc first.
	unsigned int gc_thresh;
	// Frees what it can; non-zero when the allocation must fail.
	int (*gc)(struct dst_ops *ops);
	// The entry when still valid, else null.
	struct dst_entry *(*check)(struct dst_entry *dst, u32 cookie);
	unsigned int (*default_advmss)(const struct dst_entry *dst);
	unsigned int (*mtu)(const struct dst_entry *dst);
	// Writable metrics for the entry whose _metrics was old, or null.
	u32 *(*cow_metrics)(struct dst_entry *dst, unsigned long old);
	void (*destroy)(struct dst_entry *dst);
	// The entry's device is going away.
	void (*ifdown)(struct dst_entry *dst, struct net_device *dev, int how);
	struct dst_entry *(*negative_advice)(struct dst_entry *dst);
	void (*link_failure)(struct sk_buff *skb);
	void (*update_pmtu)(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb, u32 mtu, bool confirm_neigh);
	void (*redirect)(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb);
	int (*local_out)(struct net *net, struct sock *sk, struct sk_buff *skb);
	struct neighbour *(*neigh_lookup)(const struct dst_entry *dst, struct sk_buff *skb, const void *daddr);
	void (*confirm_neigh)(const struct dst_entry *dst, const void *daddr);
	// Where the family's entries come from.
	struct kmem_cache *kmem_cachep;
	// Live counted entries.
	atomic_t entries;
};

struct dst_entry {
	struct net_device *dev;
	struct dst_ops *ops;
	unsigned long _metrics;
	unsigned long expires;
	int (*input)(struct sk_buff *skb);
	int (*output)(struct net *net, struct sock *sk, struct sk_buff *skb);
	unsigned short flags;
	short obsolete;
	unsigned short header_len;
	unsigned short trailer_len;
	// References; the last release frees the entry after a grace period.
	atomic_t __refcnt;
	int __use;
	unsigned long lastuse;
	struct lwtunnel_state *lwtstate;
	// The IPsec state a bundle element applies (none for plain routes).
	struct xfrm_state *xfrm;
	struct rcu_head rcu_head;
	short error;
	u32 tclassid;
};

__BEGIN_DECLS
// The metrics every entry starts with: all zero, never written.
extern const struct dst_metrics dst_default_metrics;

// An entry of ops' kind from its cache, set up by dst_init; null when the
// cache has none or gc refused.
void *dst_alloc(struct dst_ops *ops, struct net_device *dev, int initial_ref, int initial_obsolete,
		unsigned short flags);
// Sets up an entry: a reference on dev (may be null), the default
// metrics, handlers that discard, counted unless DSTFLAG_NOCOUNT.
void dst_init(struct dst_entry *dst, struct dst_ops *ops, struct net_device *dev, int initial_ref, int initial_obsolete,
	      unsigned short flags);
// Frees the entry now, whatever its count; returns null.
struct dst_entry *dst_destroy(struct dst_entry *dst);
// Drops a reference; the last one frees the entry after a grace period.
void dst_release(struct dst_entry *dst);
// The same, the last one freeing at once (no reader can still see it).
void dst_release_immediate(struct dst_entry *dst);
// The device is going: the entry dies, discards, and points at
// blackhole_netdev.
void dst_dev_put(struct dst_entry *dst);

// Handlers that free the packet (0).
int dst_discard_out(struct net *net, struct sock *sk, struct sk_buff *skb);

// Generic metrics copy-on-write and release for the families.
u32 *dst_cow_metrics_generic(struct dst_entry *dst, unsigned long old);
void __dst_destroy_metrics_generic(struct dst_entry *dst, unsigned long old);

// Operations of entries that lead nowhere.
struct dst_entry *dst_blackhole_check(struct dst_entry *dst, u32 cookie);
u32 *dst_blackhole_cow_metrics(struct dst_entry *dst, unsigned long old);
unsigned int dst_blackhole_mtu(const struct dst_entry *dst);
void dst_blackhole_update_pmtu(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb, u32 mtu,
			       bool confirm_neigh);
void dst_blackhole_redirect(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb);
__END_DECLS

inline void dst_hold(struct dst_entry *dst)
{
	atomic_inc(&dst->__refcnt);
}

// A reference unless the count already reached zero.
inline bool dst_hold_safe(struct dst_entry *dst)
{
	return atomic_inc_not_zero(&dst->__refcnt);
}

inline struct dst_entry *dst_clone(struct dst_entry *dst)
{
	if (dst)
		dst_hold(dst);
	return dst;
}

inline void dst_use_noref(struct dst_entry *dst, unsigned long time)
{
	if (dst->lastuse != time)
		dst->lastuse = time;
	dst->__use++;
}

inline u32 *dst_metrics_ptr(const struct dst_entry *dst)
{
	return DST_METRICS_PTR(dst);
}

inline u32 dst_metric_raw(const struct dst_entry *dst, int metric)
{
	return dst_metrics_ptr(dst)[metric - 1];
}

inline u32 dst_metric(const struct dst_entry *dst, int metric)
{
	return dst_metric_raw(dst, metric);
}

inline bool dst_metric_locked(const struct dst_entry *dst, int metric)
{
	return dst_metric(dst, RTAX_LOCK) & (1U << metric);
}

inline u32 dst_metric_advmss(const struct dst_entry *dst)
{
	u32 advmss = dst_metric_raw(dst, RTAX_ADVMSS);
	return advmss ? advmss : dst->ops->default_advmss(dst);
}

inline u32 dst_mtu(const struct dst_entry *dst)
{
	return dst->ops->mtu(dst);
}

inline bool dst_metrics_read_only(const struct dst_entry *dst)
{
	return dst->_metrics & DST_METRICS_READ_ONLY;
}

// Writable metrics, copied from the shared ones first; null when the
// family keeps them read-only or memory is short.
inline u32 *dst_metrics_write_ptr(struct dst_entry *dst)
{
	unsigned long p = dst->_metrics;
	if (p & DST_METRICS_READ_ONLY)
		return dst->ops->cow_metrics(dst, p);
	return __DST_METRICS_PTR(p);
}

inline void dst_metric_set(struct dst_entry *dst, int metric, u32 val)
{
	u32 *p = dst_metrics_write_ptr(dst);
	if (p)
		p[metric - 1] = val;
}

inline void dst_init_metrics(struct dst_entry *dst, const u32 *src_metrics, bool read_only)
{
	dst->_metrics = reinterpret_cast<unsigned long>(src_metrics) | (read_only ? DST_METRICS_READ_ONLY : 0);
}

// Whether the entry still holds (asking the family while obsolete).
inline struct dst_entry *dst_check(struct dst_entry *dst, u32 cookie)
{
	if (dst->obsolete)
		dst = dst->ops->check(dst, cookie);
	return dst;
}
