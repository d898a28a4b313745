// IPsec's records: selectors, templates and policies, states with their
// lifetimes, replay windows, algorithms and offload binding, transform
// types, key managers and key-manager events, the per-family operations,
// bundle elements, and the views of a packet's control block on its way
// through the transforms.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/dst.h>
#include <ovrin/flow.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ip.h>
#include <ovrin/irqflags.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdev_features.h>
#include <ovrin/rcupdate.h>
#include <ovrin/refcount.h>
#include <ovrin/route.h>
#include <ovrin/netdevice.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/sock.h>
#include <ovrin/snmp.h>
#include <ovrin/sockptr.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
// The deepest nesting of transforms on one packet, and of offloaded ones.
#define XFRM_MAX_DEPTH 6
#define XFRM_MAX_OFFLOAD_DEPTH 1

struct net;
struct net_device;
struct seq_file;
struct sock;

// An address of either family (IPv4 uses the first word).
typedef union {
	__be32 a4;
	__be32 a6[4];
	u32 all[4];
} xfrm_address_t;

// The traffic a policy or state applies to.
struct xfrm_selector {
	xfrm_address_t daddr;
	xfrm_address_t saddr;
	__be16 dport;
	__be16 dport_mask;
	__be16 sport;
	__be16 sport_mask;
	u16 family;
	u8 prefixlen_d;
	u8 prefixlen_s;
	u8 proto;
	int ifindex;
	kuid_t user;
};

struct xfrm_id {
	xfrm_address_t daddr;
	__be32 spi;
	u8 proto;
};

struct xfrm_mark {
	u32 v;
	u32 m;
};

// Limits, 0 meaning none.
struct xfrm_lifetime_cfg {
	u64 soft_byte_limit;
	u64 hard_byte_limit;
	u64 soft_packet_limit;
	u64 hard_packet_limit;
	u64 soft_add_expires_seconds;
	u64 hard_add_expires_seconds;
	u64 soft_use_expires_seconds;
	u64 hard_use_expires_seconds;
};

struct xfrm_lifetime_cur {
	u64 bytes;
	u64 packets;
	u64 add_time;
	u64 use_time;
};

// A security label of a policy or state.
struct xfrm_sec_ctx {
	u8 ctx_doi;
	u8 ctx_alg;
	u16 ctx_len;
	u32 ctx_sid;
	char ctx_str[];
};

// What a policy asks of one security association.
struct xfrm_tmpl {
	struct xfrm_id id;
	xfrm_address_t saddr;
	u16 encap_family;
	u32 reqid;
	u8 mode;
	u8 share;
	u8 optional;
	u8 allalgs;
	u32 aalgos;
	u32 ealgos;
	u32 calgos;
};

#define XFRM_POLICY_IN 0
#define XFRM_POLICY_OUT 1
#define XFRM_POLICY_FWD 2
#define XFRM_POLICY_MAX 3

#define XFRM_POLICY_TYPE_MAIN 0
#define XFRM_POLICY_TYPE_SUB 1
#define XFRM_POLICY_TYPE_MAX 2
#define XFRM_POLICY_TYPE_ANY 255

#define XFRM_POLICY_ALLOW 0
#define XFRM_POLICY_BLOCK 1
#define XFRM_USERPOLICY_BLOCK 1
#define XFRM_USERPOLICY_ACCEPT 2

#define XFRM_POLICY_LOCALOK 1
#define XFRM_POLICY_ICMP 2

#define XFRM_MODE_TRANSPORT 0
#define XFRM_MODE_TUNNEL 1
#define XFRM_MODE_BEET 4

struct xfrm_policy_walk_entry {
	struct list_head all;
	u8 dead;
};

struct xfrm_policy_walk {
	struct xfrm_policy_walk_entry walk;
	u8 type;
	u32 seq;
};

struct xfrm_policy_queue {
	struct sk_buff_head hold_queue;
	struct timer_list hold_timer;
	unsigned long timeout;
};

struct xfrm_policy {
	struct net *xp_net;
	struct hlist_node bydst;
	struct hlist_node byidx;
	refcount_t refcnt;
	u32 pos;
	struct timer_list timer;
	atomic_t genid;
	u32 priority;
	u32 index;
	u32 if_id;
	struct xfrm_mark mark;
	struct xfrm_selector selector;
	struct xfrm_lifetime_cfg lft;
	struct xfrm_lifetime_cur curlft;
	struct xfrm_policy_walk_entry walk;
	struct xfrm_policy_queue polq;
	bool bydst_reinsert;
	u8 type;
	u8 action;
	u8 flags;
	u8 xfrm_nr;
	u16 family;
	struct xfrm_sec_ctx *security;
	struct xfrm_tmpl xfrm_vec[XFRM_MAX_DEPTH];
	struct hlist_node bydst_inexact_list;
	struct rcu_head rcu;
};

// Lifecycle of a state.
enum { XFRM_STATE_VOID, XFRM_STATE_ACQ, XFRM_STATE_VALID, XFRM_STATE_ERROR, XFRM_STATE_EXPIRED, XFRM_STATE_DEAD };

// props.flags and props.extra_flags bits.
#define XFRM_STATE_NOECN 0x01
#define XFRM_STATE_DECAP_DSCP 0x02
#define XFRM_STATE_NOPMTUDISC 0x04
#define XFRM_STATE_WILDRECV 0x08
#define XFRM_STATE_ICMP 0x10
#define XFRM_STATE_ESN 0x80
#define XFRM_SA_XFLAG_DONT_ENCAP_DSCP 0x1
#define XFRM_SA_XFLAG_OSEQ_MAY_WRAP 0x2

// xflags bits.
#define XFRM_TIME_DEFER 0x1
#define XFRM_SOFT_EXPIRE 0x2

#define XFRM_INF (~(u64)0)

struct xfrm_address_filter {
	xfrm_address_t saddr;
	xfrm_address_t daddr;
	u16 family;
	u8 splen;
	u8 dplen;
};

// A state's place in the database's list, also a walker's marker.
struct xfrm_state_walk {
	struct list_head all;
	u8 state;
	u8 dying;
	u8 proto;
	u32 seq;
	struct xfrm_address_filter *filter;
};

struct xfrm_replay_state {
	u32 oseq;
	u32 seq;
	u32 bitmap;
};

struct xfrm_replay_state_esn {
	unsigned int bmp_len;
	u32 oseq;
	u32 seq;
	u32 oseq_hi;
	u32 seq_hi;
	u32 replay_window;
	u32 bmp[];
};

struct xfrm_stats {
	u32 replay_window;
	u32 replay;
	u32 integrity_failed;
};

struct xfrm_encap_tmpl {
	u16 encap_type;
	__be16 encap_sport;
	__be16 encap_dport;
	xfrm_address_t encap_oa;
};

// The offload binding of a state: the device that does its transform.
#define XFRM_DEV_OFFLOAD_IN 1
#define XFRM_DEV_OFFLOAD_OUT 2
struct xfrm_dev_offload {
	struct net_device *dev;
	struct net_device *real_dev;
	unsigned long offload_handle;
	u8 num_exthdrs;
	u8 flags;
	u8 dir;
};

struct xfrm_mode {
	u8 encap;
	u8 family;
	u8 flags;
};

struct xfrm_algo {
	char alg_name[64];
	unsigned int alg_key_len;
	char alg_key[];
};

struct xfrm_algo_auth {
	char alg_name[64];
	unsigned int alg_key_len;
	unsigned int alg_trunc_len;
	char alg_key[];
};

struct xfrm_algo_aead {
	char alg_name[64];
	unsigned int alg_key_len;
	unsigned int alg_icv_len;
	char alg_key[];
};

struct module;
struct flowi;
struct xfrm_state;

// A transform type (ESP, AH, IPComp ...), provided by a module.
struct xfrm_type {
	const char *description;
	struct module *owner;
	u8 proto;
	u8 flags;
	int (*init_state)(struct xfrm_state *x);
	void (*destructor)(struct xfrm_state *x);
	int (*input)(struct xfrm_state *x, struct sk_buff *skb);
	int (*output)(struct xfrm_state *x, struct sk_buff *skb);
	int (*reject)(struct xfrm_state *x, struct sk_buff *skb, const struct flowi *fl);
	int (*hdr_offset)(struct xfrm_state *x, struct sk_buff *skb, u8 **prevhdr);
};
#define XFRM_TYPE_REPLAY_PROT 0x2

// The device side of a transform type.
struct xfrm_type_offload {
	const char *description;
	struct module *owner;
	u8 proto;
	void (*encap)(struct xfrm_state *x, struct sk_buff *skb);
	int (*input_tail)(struct xfrm_state *x, struct sk_buff *skb);
	int (*xmit)(struct xfrm_state *x, struct sk_buff *skb, netdev_features_t features);
};

struct xfrm_replay;

// One security association.
struct xfrm_state {
	struct net *xs_net;
	union {
		struct hlist_node gclist;
		struct hlist_node bydst;
	};
	struct hlist_node bysrc;
	struct hlist_node byspi;
	refcount_t refcnt;
	spinlock_t lock;
	struct xfrm_id id;
	struct xfrm_selector sel;
	struct xfrm_mark mark;
	u32 if_id;
	u32 tfcpad;
	u32 genid;
	struct xfrm_state_walk km;
	struct {
		u32 reqid;
		u8 mode;
		u8 replay_window;
		u8 aalgo;
		u8 ealgo;
		u8 calgo;
		u8 flags;
		u16 family;
		xfrm_address_t saddr;
		int header_len;
		int trailer_len;
		u32 extra_flags;
		struct xfrm_mark smark;
	} props;
	struct xfrm_lifetime_cfg lft;
	struct xfrm_algo_auth *aalg;
	struct xfrm_algo *ealg;
	struct xfrm_algo *calg;
	struct xfrm_algo_aead *aead;
	const char *geniv;
	__be16 new_mapping_sport;
	u32 new_mapping;
	u32 mapping_maxage;
	struct xfrm_encap_tmpl *encap;
	struct sock *encap_sk;
	xfrm_address_t *coaddr;
	struct xfrm_state *tunnel;
	atomic_t tunnel_users;
	struct xfrm_replay_state replay;
	struct xfrm_replay_state_esn *replay_esn;
	struct xfrm_replay_state preplay;
	struct xfrm_replay_state_esn *preplay_esn;
	const struct xfrm_replay *repl;
	u32 xflags;
	u32 replay_maxage;
	u32 replay_maxdiff;
	struct timer_list rtimer;
	struct xfrm_stats stats;
	struct xfrm_lifetime_cur curlft;
	struct hrtimer mtimer;
	struct xfrm_dev_offload xso;
	long saved_tmo;
	time64_t lastused;
	struct page_frag xfrag;
	const struct xfrm_type *type;
	struct xfrm_mode inner_mode;
	struct xfrm_mode inner_mode_iaf;
	struct xfrm_mode outer_mode;
	const struct xfrm_type_offload *type_offload;
	struct xfrm_sec_ctx *security;
	void *data;
};

inline struct net *xs_net(const struct xfrm_state *x)
{
	return x->xs_net;
}

// ESP, AH and IPComp together, as a flush or walk filter.
#define IPSEC_PROTO_ANY 255

// Whether a state of protocol proto is found by its SPI.
inline bool xfrm_id_proto_uses_spi(u8 proto)
{
	return proto == 50 || proto == 51 || proto == 108;
}

// Key-manager events.
#define XFRM_MSG_EXPIRE 24
#define XFRM_MSG_POLEXPIRE 27
#define XFRM_MSG_NEWAE 30
#define XFRM_AE_CR 16
#define XFRM_AE_CE 32
// The key manager's netlink group that takes the asynchronous events.
#define XFRMNLGRP_AEVENTS 5

struct km_event {
	union {
		u32 hard;
		u32 proto;
		u32 byid;
		u32 aevent;
		u32 type;
	} data;
	u32 seq;
	u32 portid;
	u32 event;
	struct net *net;
};

struct xfrm_policy;
struct xfrm_migrate;
struct xfrm_kmaddress;

// A key manager, provided by a module; acquire and compile_policy are
// required, the rest optional.
struct xfrm_mgr {
	struct list_head list;
	int (*notify)(struct xfrm_state *x, const struct km_event *c);
	int (*acquire)(struct xfrm_state *x, struct xfrm_tmpl *t, struct xfrm_policy *xp);
	struct xfrm_policy *(*compile_policy)(struct sock *sk, int opt, u8 *data, int len, int *dir);
	int (*new_mapping)(struct xfrm_state *x, xfrm_address_t *ipaddr, __be16 sport);
	int (*notify_policy)(struct xfrm_policy *x, int dir, const struct km_event *c);
	int (*report)(struct net *net, u8 proto, struct xfrm_selector *sel, xfrm_address_t *addr);
	int (*migrate)(const struct xfrm_selector *sel, u8 dir, u8 type, const struct xfrm_migrate *m, int num_bundles,
		       const struct xfrm_kmaddress *k, const struct xfrm_encap_tmpl *encap);
	bool (*is_alive)(const struct km_event *c);
};

// One transform module's handlers of an IPv4 IPsec protocol; -EINVAL
// from handler or input_handler passes the packet to the next one.
struct xfrm4_protocol {
	int (*handler)(struct sk_buff *skb);
	int (*input_handler)(struct sk_buff *skb, int nexthdr, __be32 spi, int encap_type);
	int (*cb_handler)(struct sk_buff *skb, int err);
	int (*err_handler)(struct sk_buff *skb, u32 info);
	struct xfrm4_protocol *next;
	int priority;
};

// The state operations of one address family.
struct xfrm_state_afinfo {
	u8 family;
	u8 proto;
	const struct xfrm_type_offload *type_offload_esp;
	const struct xfrm_type *type_esp;
	const struct xfrm_type *type_ipip;
	const struct xfrm_type *type_ipip6;
	const struct xfrm_type *type_comp;
	const struct xfrm_type *type_ah;
	const struct xfrm_type *type_routing;
	const struct xfrm_type *type_dstopts;
	int (*output)(struct net *net, struct sock *sk, struct sk_buff *skb);
	int (*transport_finish)(struct sk_buff *skb, int async);
	void (*local_error)(struct sk_buff *skb, u32 mtu);
};

#define XFRM_MODE_FLAG_TUNNEL 1
#define XFRM_MODE_MAX 5

// One endpoint migration request.
struct xfrm_migrate {
	xfrm_address_t old_daddr;
	xfrm_address_t old_saddr;
	xfrm_address_t new_daddr;
	xfrm_address_t new_saddr;
	u8 proto;
	u8 mode;
	u16 reserved;
	u32 reqid;
	u16 old_family;
	u16 new_family;
};

// A key manager's own addresses, passed through to its migration report.
struct xfrm_kmaddress {
	xfrm_address_t local;
	xfrm_address_t remote;
	u32 reserved;
	u16 family;
};

// A security label as user space hands it over.
struct xfrm_user_sec_ctx {
	u16 len;
	u16 exttype;
	u8 ctx_alg;
	u8 ctx_doi;
	u16 ctx_len;
};

// One element of a bundle: a route that applies one state, leading to
// its child (the next element, or the plain route at the end).
struct xfrm_dst {
	union {
		struct dst_entry dst;
		struct rtable rt;
	} u;
	struct dst_entry *route;
	struct dst_entry *child;
	struct dst_entry *path;
	struct xfrm_policy *pols[XFRM_POLICY_TYPE_MAX];
	int num_pols;
	int num_xfrms;
	u32 xfrm_genid;
	u32 policy_genid;
	u32 route_mtu_cached;
	u32 child_mtu_cached;
	u32 route_cookie;
	u32 path_cookie;
};

inline struct dst_entry *xfrm_dst_path(const struct dst_entry *dst)
{
	if (dst->xfrm || (dst->flags & DSTFLAG_XFRM_QUEUE))
		return reinterpret_cast<const struct xfrm_dst *>(dst)->path;
	return const_cast<struct dst_entry *>(dst);
}

inline struct dst_entry *xfrm_dst_child(const struct dst_entry *dst)
{
	if (dst->xfrm || (dst->flags & DSTFLAG_XFRM_QUEUE))
		return reinterpret_cast<const struct xfrm_dst *>(dst)->child;
	return nullptr;
}

// What a family's route query for a bundle needs.
struct xfrm_dst_lookup_params {
	struct net *net;
	int tos;
	int oif;
	const xfrm_address_t *saddr;
	const xfrm_address_t *daddr;
	u32 mark;
	u8 ipproto;
	union flowi_uli uli;
};

// The policy operations of one address family.
struct xfrm_policy_afinfo {
	struct dst_ops *dst_ops;
	struct dst_entry *(*dst_lookup)(const struct xfrm_dst_lookup_params *params);
	int (*get_saddr)(xfrm_address_t *saddr, const struct xfrm_dst_lookup_params *params);
	int (*fill_dst)(struct xfrm_dst *xdst, struct net_device *dev, const struct flowi *fl);
	struct dst_entry *(*blackhole_route)(struct net *net, struct dst_entry *orig);
};

// A virtual IPsec interface, as far as the policy check reads it.
struct xfrm_if_parms {
	int link;
	u32 if_id;
};

struct xfrm_if {
	struct net_device *dev;
	struct net *net;
	struct xfrm_if_parms p;
};

struct xfrm_if_cb {
	struct xfrm_if *(*decode_session)(struct sk_buff *skb, unsigned short family);
};

// The views of the control block on the receive side: where the
// tunnel a packet came through is kept, what the family's entry point
// found, and the outer header's fields once a tunnel mode removed it.
struct xfrm_tunnel_skb_cb {
	union {
		struct inet_skb_parm h4;
	} header;
	void *tunnel;
};

struct xfrm_spi_skb_cb {
	struct xfrm_tunnel_skb_cb header;
	unsigned int daddroff;
	unsigned int family;
	__be32 seq;
};

struct xfrm_mode_skb_cb {
	struct xfrm_tunnel_skb_cb header;
	__be16 id;
	__be16 frag_off;
	u8 ihl;
	u8 tos;
	u8 ttl;
	u8 protocol;
	u8 optlen;
	u8 flow_lbl[3];
};
static_assert(sizeof(struct xfrm_spi_skb_cb) <= 48 && sizeof(struct xfrm_mode_skb_cb) <= 48, "control block");

// What a packet carries through the transforms in its control block:
// the IP layer's own part, then the sequence numbers of the transform.
struct xfrm_skb_cb {
	struct xfrm_tunnel_skb_cb header;
	union {
		struct {
			u32 low;
			u32 hi;
		} output;
		struct {
			__be32 low;
			__be32 hi;
		} input;
	} seq;
};
static_assert(sizeof(struct xfrm_skb_cb) <= 48, "control block");

inline struct xfrm_skb_cb *XFRM_SKB_CB(struct sk_buff *skb)
{
	return reinterpret_cast<struct xfrm_skb_cb *>(skb->cb);
}

inline struct xfrm_tunnel_skb_cb *XFRM_TUNNEL_SKB_CB(struct sk_buff *skb)
{
	return reinterpret_cast<struct xfrm_tunnel_skb_cb *>(skb->cb);
}

inline struct xfrm_spi_skb_cb *XFRM_SPI_SKB_CB(struct sk_buff *skb)
{
	return reinterpret_cast<struct xfrm_spi_skb_cb *>(skb->cb);
}

inline struct xfrm_mode_skb_cb *XFRM_MODE_SKB_CB(struct sk_buff *skb)
{
	return reinterpret_cast<struct xfrm_mode_skb_cb *>(skb->cb);
}

// What a family does with a packet the transforms are done with (err 0)
// or that they dropped (err -1).
struct xfrm_input_afinfo {
	u8 family;
	bool is_ipip;
	int (*callback)(struct sk_buff *skb, u8 protocol, int err);
};

// A replay window kind's operations (sequence numbers big-endian).
struct xfrm_replay {
	void (*advance)(struct xfrm_state *x, __be32 net_seq);
	int (*check)(struct xfrm_state *x, struct sk_buff *skb, __be32 net_seq);
	int (*recheck)(struct xfrm_state *x, struct sk_buff *skb, __be32 net_seq);
	void (*notify)(struct xfrm_state *x, int event);
	int (*overflow)(struct xfrm_state *x, struct sk_buff *skb);
};

struct xfrmk_sadinfo {
	u32 sadhcnt;
	u32 sadhmcnt;
	u32 sadcnt;
};

inline struct net *xp_net(const struct xfrm_policy *xp)
{
	return xp->xp_net;
}

struct xfrmk_spdinfo {
	u32 incnt;
	u32 outcnt;
	u32 fwdcnt;
	u32 inscnt;
	u32 outscnt;
	u32 fwdscnt;
	u32 spdhcnt;
	u32 spdhmcnt;
};
