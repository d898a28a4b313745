// Netfilter hooks: functions registered per namespace, protocol family and
// hook point, run in priority order over a packet at that point of the
// protocol stack.  A hook point with nothing registered costs one
// no-operation (its enable key).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/in6.h>
#include <ovrin/jump_label.h>
#include <ovrin/list.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/rcupdate.h>
#include <ovrin/skbuff.h>
#include <ovrin/sockptr.h>
#include <ovrin/types.h>

struct sock;

// Protocol families.
#define NFPROTO_UNSPEC 0
#define NFPROTO_INET 1
#define NFPROTO_IPV4 2
#define NFPROTO_ARP 3
#define NFPROTO_NETDEV 5
#define NFPROTO_BRIDGE 7
#define NFPROTO_IPV6 10
#define NFPROTO_DECNET 12

// Hook points of the inet families (and the device ingress point).
#define NF_INET_PRE_ROUTING 0
#define NF_INET_LOCAL_IN 1
#define NF_INET_FORWARD 2
#define NF_INET_LOCAL_OUT 3
#define NF_INET_POST_ROUTING 4
#define NF_INET_INGRESS 5
#define NF_NETDEV_INGRESS 0
#define NF_ARP_IN 0
#define NF_ARP_OUT 1
#define NF_ARP_FORWARD 2
#define NF_BR_NUMHOOKS 5

// Verdicts: the low 8 bits of what a hook returns.  A drop may carry a
// positive errno in the upper 16 bits; a queue verdict the queue number,
// with NFV_QUEUE_BYPASS asking to accept when nobody listens.
#define NFV_DROP 0
#define NFV_ACCEPT 1
#define NFV_STOLEN 2
#define NFV_QUEUE 3
#define NFV_REPEAT 4
#define NFV_STOP 5
#define NFV_VERDICT_MASK 0x000000ff
#define NFV_QUEUE_BYPASS 0x00008000
#define NFV_DROP_ERR(err) (unsigned(err) << 16 | NFV_DROP)
#define NFV_QUEUE_NR(nr) ((unsigned(nr) << 16) | NFV_QUEUE)

// The point of the stack and the packet's surroundings, given to every
// hook; okfn continues once every hook accepted.
struct nf_hook_state {
	u32 hook;
	u8 pf;
	struct net_device *in;
	struct net_device *out;
	struct sock *sk;
	struct net *net;
	int (*okfn)(struct net *net, struct sock *sk, struct sk_buff *skb);
};

typedef unsigned int nf_hookfn(void *priv, struct sk_buff *skb, const struct nf_hook_state *state);

// A registration: not copied, it stays valid while registered.  Lower
// priorities run first.
struct nf_hook_ops {
	nf_hookfn *hook;
	struct net_device *dev;
	void *priv;
	u8 pf;
	unsigned int hooknum;
	int priority;
};

struct nf_hook_entry {
	nf_hookfn *hook;
	void *priv;
};

// The hooks of one point in running order, one allocation replaced as a
// whole on every change: the entries, then the registration of each,
// then the record that frees it after a grace period.
struct nf_hook_entries {
	u16 num_hook_entries;
	struct nf_hook_entry hooks[];
};

struct nf_hook_entries_rcu_head {
	struct callback_head head;
	void *allocation;
};

#define NF_MAX_HOOK_ENTRIES 1024

inline const struct nf_hook_ops **nf_hook_entries_get_hook_ops(const struct nf_hook_entries *e)
{
	return reinterpret_cast<const struct nf_hook_ops **>(
		const_cast<struct nf_hook_entry *>(&e->hooks[e->num_hook_entries]));
}

// A packet held by the queue handler: what it needs to go on where it
// stopped, and the route key of a packet sent locally (after size).
struct nf_queue_entry {
	struct list_head list;
	struct sk_buff *skb;
	unsigned int id;
	unsigned int hook_index;
	struct net_device *physin;
	struct net_device *physout;
	struct nf_hook_state state;
	u16 size;
};

// The route key saved at the local output point.
struct ip_rt_info {
	__be32 daddr;
	__be32 saddr;
	u8 tos;
	u32 mark;
};

struct ip6_rt_info {
	struct in6_addr daddr;
	struct in6_addr saddr;
	u32 mark;
};

inline void *nf_queue_entry_reroute(struct nf_queue_entry *entry)
{
	return entry + 1;
}

// A namespace's queue handler (a module): outfn takes the entry or
// answers an errno (-ESRCH: nobody listens on that queue).
struct nf_queue_handler {
	int (*outfn)(struct nf_queue_entry *entry, unsigned int queuenum);
	void (*nf_hook_drop)(struct net *net);
};

// A module's socket options of a family (not copied).
struct nf_sockopt_ops {
	struct list_head list;
	u8 pf;
	int set_optmin;
	int set_optmax;
	int (*set)(struct sock *sk, int optval, sockptr_t arg, unsigned int len);
	int get_optmin;
	int get_optmax;
	int (*get)(struct sock *sk, int optval, user_ptr<char> user, int *len);
	struct module *owner;
};

struct flowi;
struct dst_entry;
// IPv6 support's routing for netfilter (none in this system).
struct nf_ipv6_ops {
	int (*route)(struct net *net, struct dst_entry **dst, struct flowi *fl, bool strict);
	int (*reroute)(struct sk_buff *skb, const struct nf_queue_entry *entry);
};

// The connection-tracking indirection (no tracker in this system).
struct nf_conntrack_tuple;
struct nf_conntrack;
struct nf_ct_hook {
	int (*update)(struct net *net, struct sk_buff *skb);
	void (*destroy)(struct nf_conntrack *ct);
	bool (*get_tuple_skb)(struct nf_conntrack_tuple *tuple, const struct sk_buff *skb);
};

__BEGIN_DECLS

// How many hooks each (family, point) has, as a key the hook points test.
extern struct static_key_false nf_hooks_needed[NFPROTO_NUMPROTO][NF_INET_NUMHOOKS];

// 0; -EINVAL (bad family, point or device), -E2BIG (a point holds 1024
// hooks), -ENOMEM.
int nf_register_net_hook(struct net *net, const struct nf_hook_ops *ops);
void nf_unregister_net_hook(struct net *net, const struct nf_hook_ops *ops);
// 0, or the first error after the ones registered were taken back.
int nf_register_net_hooks(struct net *net, const struct nf_hook_ops *reg, unsigned int n);
void nf_unregister_net_hooks(struct net *net, const struct nf_hook_ops *reg, unsigned int n);
// The same on an array the caller keeps: no keys, no namespace tables.
int nf_hook_entries_insert_raw(struct nf_hook_entries **pp, const struct nf_hook_ops *reg);
void nf_hook_entries_delete_raw(struct nf_hook_entries **pp, const struct nf_hook_ops *reg);

// Runs the hooks from index s: 1 when all accepted (the caller goes on),
// 0 when one took the packet, else the packet was dropped: a negative
// errno.
int nf_hook_slow(struct sk_buff *skb, struct nf_hook_state *state, const struct nf_hook_entries *e, unsigned int s);
// Keeps on the list only the packets every hook accepted.
void nf_hook_slow_list(struct list_head *head, struct nf_hook_state *state, const struct nf_hook_entries *e);

// Queueing to the namespace's queue handler: 1 when the packet should go
// on (no handler, or none listening on the queue, and bypass asked for),
// else 0 (queued, or freed).
int nf_queue(struct sk_buff *skb, struct nf_hook_state *state, unsigned int index, unsigned int verdict);
// Drops what is queued of hooks that went away.
void nf_queue_nf_hook_drop(struct net *net);
void nf_register_queue_handler(struct net *net, const struct nf_queue_handler *qh);
void nf_unregister_queue_handler(struct net *net);
// The handler's verdict on a queued packet: it goes on after the hook
// that queued it, is queued again or dropped; the entry is freed.
void nf_reinject(struct nf_queue_entry *entry, unsigned int verdict);
bool nf_queue_entry_get_refs(struct nf_queue_entry *entry);
void nf_queue_entry_free(struct nf_queue_entry *entry);

// Option ranges [min, max) of a family: 0, -EBUSY when one overlaps a
// range of the same family.
int nf_register_sockopt(struct nf_sockopt_ops *reg);
void nf_unregister_sockopt(struct nf_sockopt_ops *reg);

// A route by family: 0 or an errno (IPv6: -EHOSTUNREACH while no IPv6
// operations are set; other families: 0 and no route).
extern const struct nf_ipv6_ops *nf_ipv6_ops;
int nf_route(struct net *net, struct dst_entry **dst, struct flowi *fl, bool strict, unsigned short family);
// A re-routed queued packet whose addresses, TOS or mark changed.
int nf_reroute(struct sk_buff *skb, struct nf_queue_entry *entry);

// The transport checksum from dataoff on (or len bytes of it) with the
// family's pseudo-header: 0 when correct or not checked (a device's sum
// is trusted only before routing and at local input; other families: 0).
__sum16 nf_ip_checksum(struct sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol);
__sum16 nf_ip6_checksum(struct sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol);
__sum16 nf_checksum(struct sk_buff *skb, unsigned int hook, unsigned int dataoff, u8 protocol, unsigned short family);
__sum16 nf_checksum_partial(struct sk_buff *skb, unsigned int hook, unsigned int dataoff, unsigned int len, u8 protocol,
			    unsigned short family);

extern const struct nf_ct_hook *nf_ct_hook;
extern void (*ip_ct_attach)(struct sk_buff *, const struct sk_buff *);
void nf_ct_attach(struct sk_buff *new_skb, const struct sk_buff *skb);
void nf_conntrack_destroy(struct nf_conntrack *nfct);
bool nf_ct_get_tuple_skb(struct nf_conntrack_tuple *dst_tuple, const struct sk_buff *skb);

// Start-up, from the socket layer's.
int netfilter_init(void);

// Socket options the IP layer does not know, offered to the module that
// registered the option's range for the family (-ENOPROTOOPT: none).
int nf_setsockopt(struct sock *sk, u8 pf, int optval, sockptr_t opt, unsigned int len);
int nf_getsockopt(struct sock *sk, u8 pf, int optval, user_ptr<char> opt, int *len);
__END_DECLS

// The hooks of a point, or null.
inline const struct nf_hook_entries *nf_hook_entries_of(struct net *net, u8 pf, unsigned int hook)
{
	switch (pf) {
	case NFPROTO_IPV4:
		return READ_ONCE(net->nf.hooks_ipv4[hook]);
	case NFPROTO_IPV6:
		return READ_ONCE(net->nf.hooks_ipv6[hook]);
	case NFPROTO_ARP:
		return READ_ONCE(net->nf.hooks_arp[hook]);
	case NFPROTO_BRIDGE:
		return READ_ONCE(net->nf.hooks_bridge[hook]);
	default:
		return nullptr;
	}
}

// Runs the point's hooks: 1 when the caller goes on with okfn itself,
// else what nf_hook_slow said.  pf and hook are constants at every point.
static __always_inline int nf_hook(u8 pf, unsigned int hook, struct net *net, struct sock *sk, struct sk_buff *skb,
				   struct net_device *indev, struct net_device *outdev,
				   int (*okfn)(struct net *, struct sock *, struct sk_buff *))
{
	if (!static_branch_unlikely(&nf_hooks_needed[pf][hook]))
		return 1;
	int ret = 1;
	rcu_read_lock();
	const struct nf_hook_entries *e = nf_hook_entries_of(net, pf, hook);
	if (e) {
		struct nf_hook_state state = {
			.hook = hook, .pf = pf, .in = indev, .out = outdev, .sk = sk, .net = net, .okfn = okfn};
		ret = nf_hook_slow(skb, &state, e, 0);
	}
	rcu_read_unlock();
	return ret;
}

// The point's hooks, then okfn when they all accepted.
static __always_inline int NF_HOOK(u8 pf, unsigned int hook, struct net *net, struct sock *sk, struct sk_buff *skb,
				   struct net_device *in, struct net_device *out,
				   int (*okfn)(struct net *, struct sock *, struct sk_buff *))
{
	int ret = nf_hook(pf, hook, net, sk, skb, in, out, okfn);
	if (ret == 1)
		ret = okfn(net, sk, skb);
	return ret;
}

// As NF_HOOK, the hooks only when cond holds.
static __always_inline int NF_HOOK_COND(u8 pf, unsigned int hook, struct net *net, struct sock *sk, struct sk_buff *skb,
					struct net_device *in, struct net_device *out,
					int (*okfn)(struct net *, struct sock *, struct sk_buff *), bool cond)
{
	int ret = 1;
	if (cond)
		ret = nf_hook(pf, hook, net, sk, skb, in, out, okfn);
	if (ret == 1)
		ret = okfn(net, sk, skb);
	return ret;
}

// The point's hooks over a list of packets: those that pass stay on it.
static __always_inline void NF_HOOK_LIST(u8 pf, unsigned int hook, struct net *net, struct sock *sk,
					 struct list_head *head, struct net_device *in, struct net_device *out,
					 int (*okfn)(struct net *, struct sock *, struct sk_buff *))
{
	if (!static_branch_unlikely(&nf_hooks_needed[pf][hook]))
		return;
	rcu_read_lock();
	const struct nf_hook_entries *e = nf_hook_entries_of(net, pf, hook);
	if (e) {
		struct nf_hook_state state = {
			.hook = hook, .pf = pf, .in = in, .out = out, .sk = sk, .net = net, .okfn = okfn};
		nf_hook_slow_list(head, &state, e);
	}
	rcu_read_unlock();
}
