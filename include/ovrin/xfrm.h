// IPsec, as far as packet buffers carry it: the security path of a
// received packet (the states applied to it, kept in a packet extension)
// and the reference count of a state.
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
enum {
	XFRM_STATE_VOID,
	XFRM_STATE_ACQ,
	XFRM_STATE_VALID,
	XFRM_STATE_ERROR,
	XFRM_STATE_EXPIRED,
	XFRM_STATE_DEAD
};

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
	int (*migrate)(const struct xfrm_selector *sel, u8 dir, u8 type, const struct xfrm_migrate *m,
		       int num_bundles, const struct xfrm_kmaddress *k, const struct xfrm_encap_tmpl *encap);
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

__BEGIN_DECLS
// The largest bucket count a policy table may grow to.
extern unsigned int xfrm_policy_hashmax;
// The largest bucket count the state tables may grow to.
extern unsigned int xfrm_state_hashmax;

// Policies: allocation (reference 1, nothing linked or armed), references,
// and the free of a dead one after a grace period.
struct xfrm_policy *xfrm_policy_alloc(struct net *net, gfp_t gfp);
void xfrm_policy_destroy(struct xfrm_policy *policy);
// Inserting into, removing from and searching the namespace's database.
int xfrm_policy_insert(int dir, struct xfrm_policy *policy, int excl);
int xfrm_policy_delete(struct xfrm_policy *pol, int dir);
struct xfrm_policy *xfrm_policy_byid(struct net *net, const struct xfrm_mark *mark, u32 if_id, u8 type, int dir,
				     u32 id, int delete_it, int *err);
struct xfrm_policy *xfrm_policy_bysel_ctx(struct net *net, const struct xfrm_mark *mark, u32 if_id, u8 type,
					  int dir, struct xfrm_selector *sel, struct xfrm_sec_ctx *ctx, int delete_it,
					  int *err);
int xfrm_policy_flush(struct net *net, u8 type, bool task_valid);
void xfrm_policy_walk_init(struct xfrm_policy_walk *walk, u8 type);
int xfrm_policy_walk(struct net *net, struct xfrm_policy_walk *walk,
		     int (*func)(struct xfrm_policy *, int, int, void *), void *data);
void xfrm_policy_walk_done(struct xfrm_policy_walk *walk, struct net *net);
void xfrm_spd_getinfo(struct net *net, struct xfrmk_spdinfo *si);
void xfrm_audit_policy_add(struct xfrm_policy *xp, int result, bool task_valid);
void xfrm_audit_policy_delete(struct xfrm_policy *xp, int result, bool task_valid);
// Zeroed bucket arrays of size bytes.
struct hlist_head *xfrm_hash_alloc(unsigned int sz);
void xfrm_hash_free(struct hlist_head *n, unsigned int sz);
// The lifetime timer and the hold timer of a policy.
void xfrm_policy_timer(struct timer_list *t);
void xfrm_policy_queue_process(struct timer_list *t);
// Whether a flow matches a selector; whether a policy applies to a flow
// (0, -ESRCH or a security module's error).
bool xfrm_selector_match(const struct xfrm_selector *sel, const struct flowi *fl, unsigned short family);
int xfrm_policy_match(const struct xfrm_policy *pol, const struct flowi *fl, u8 type, u16 family, int dir,
		      u32 if_id);
// The best policy for a flow (held), none, or an error pointer: of one
// type, or sub policies before main ones.
struct xfrm_policy *xfrm_policy_lookup_bytype(struct net *net, u8 type, const struct flowi *fl, u16 family, u8 dir,
					      u32 if_id);
struct xfrm_policy *xfrm_policy_lookup(struct net *net, const struct flowi *fl, u16 family, u8 dir, u32 if_id);
// Output resolution: a sub policy completed by its main one (num_xfrms -1
// when one blocks), and the states one policy's templates resolve to (their
// number, or an error).
int xfrm_expand_policies(const struct flowi *fl, u16 family, struct xfrm_policy **pols, int *num_pols,
			 int *num_xfrms);
int xfrm_tmpl_resolve_one(struct xfrm_policy *policy, const struct flowi *fl, struct xfrm_state **xfrm,
			  unsigned short family);
// Lookup flags.
enum {
	XFRM_LOOKUP_ICMP = 1 << 0,
	XFRM_LOOKUP_QUEUE = 1 << 1,
	XFRM_LOOKUP_KEEP_DST_REF = 1 << 2,
};
#define DSTFLAG_XFRM_TUNNEL 0x0020
// The route for an outgoing flow: dst_orig, a bundle, or an error.
struct dst_entry *xfrm_lookup_with_ifid(struct net *net, struct dst_entry *dst_orig, const struct flowi *fl,
					const struct sock *sk, int flags, u32 if_id);
struct dst_entry *xfrm_lookup(struct net *net, struct dst_entry *dst_orig, const struct flowi *fl,
			      const struct sock *sk, int flags);
// The same for callers that want a route in every case but an error:
// missing states give a route that discards.
struct dst_entry *xfrm_lookup_route(struct net *net, struct dst_entry *dst_orig, const struct flowi *fl,
				    const struct sock *sk, int flags);
// A socket's own policy for a flow (held), none, or an error pointer.
struct xfrm_policy *xfrm_sk_policy_lookup(const struct sock *sk, int dir, const struct flowi *fl, u16 family,
					  u32 if_id);
struct dst_entry *xfrm_resolve_and_create_bundle(struct xfrm_policy **pols, int num_pols, const struct flowi *fl,
						 u16 family, struct dst_entry *dst_orig);
// Bundles: made from resolved states over dst, and the route that holds
// packets while states are acquired.
struct dst_entry *xfrm_bundle_create(struct xfrm_policy *policy, struct xfrm_state **xfrm, struct xfrm_dst **bundle,
				     int nx, const struct flowi *fl, struct dst_entry *dst);
int xdst_queue_output(struct net *net, struct sock *sk, struct sk_buff *skb);
// Rebuilds the namespace's tables after policy_hthresh changed.
void xfrm_policy_hash_rebuild(struct net *net);
// The policy side of a namespace.
int xfrm_policy_init(struct net *net);
void xfrm_policy_fini(struct net *net);

// Key managers: registration and what they are told or asked.
int xfrm_register_km(struct xfrm_mgr *km);
int xfrm_unregister_km(struct xfrm_mgr *km);
void km_state_notify(struct xfrm_state *x, const struct km_event *c);
void km_policy_notify(struct xfrm_policy *xp, int dir, const struct km_event *c);
void km_state_expired(struct xfrm_state *x, int hard, u32 portid);
void km_policy_expired(struct xfrm_policy *pol, int dir, int hard, u32 portid);
int km_query(struct xfrm_state *x, struct xfrm_tmpl *t, struct xfrm_policy *pol);
int km_new_mapping(struct xfrm_state *x, xfrm_address_t *ipaddr, __be16 sport);
int km_migrate(const struct xfrm_selector *sel, u8 dir, u8 type, const struct xfrm_migrate *m, int num_migrate,
	       const struct xfrm_kmaddress *k, const struct xfrm_encap_tmpl *encap);
int km_report(struct net *net, u8 proto, struct xfrm_selector *sel, xfrm_address_t *addr);
// Whether a key manager listens and can answer an acquire.
bool km_is_alive(const struct km_event *c);
// Per-family state operations and transform types.
int xfrm_state_register_afinfo(struct xfrm_state_afinfo *afinfo);
int xfrm_state_unregister_afinfo(struct xfrm_state_afinfo *afinfo);
struct xfrm_state_afinfo *xfrm_state_get_afinfo(unsigned int family);
struct xfrm_state_afinfo *xfrm_state_afinfo_get_rcu(unsigned int family);
int xfrm_register_type(const struct xfrm_type *type, unsigned short family);
void xfrm_unregister_type(const struct xfrm_type *type, unsigned short family);
int xfrm_register_type_offload(const struct xfrm_type_offload *type, unsigned short family);
void xfrm_unregister_type_offload(const struct xfrm_type_offload *type, unsigned short family);
const struct xfrm_mode *xfrm_get_mode(unsigned int encap, int family);
// Prepares a filled state for use (the replay window too when asked).
int __xfrm_init_state(struct xfrm_state *x, bool init_replay, bool offload);
int xfrm_init_state(struct xfrm_state *x);
u32 xfrm_state_mtu(struct xfrm_state *x, int mtu);
// Chooses a state's replay operations: 0 or -EINVAL.
int xfrm_init_replay(struct xfrm_state *x);
// The high half of an extended sequence number for a received low half.
u32 xfrm_replay_seqhi(struct xfrm_state *x, __be32 net_seq);
// The three window kinds.
extern const struct xfrm_replay xfrm_replay_legacy;
extern const struct xfrm_replay xfrm_replay_bmp;
extern const struct xfrm_replay xfrm_replay_esn;
// Audit records of a replayed packet and of an exhausted output space.
void xfrm_audit_state_replay(struct xfrm_state *x, struct sk_buff *skb, __be32 net_seq);
void xfrm_audit_state_replay_overflow(struct xfrm_state *x, struct sk_buff *skb);
// A socket's own policy for dir (none removes it).
int xfrm_sk_policy_insert(struct sock *sk, int dir, struct xfrm_policy *pol);

// States: allocation (reference 1, VOID), the free of one never linked,
// destruction of a dead one (deferred unless sync) and the wait for the
// deferred ones.
struct xfrm_state *xfrm_state_alloc(struct net *net);
void xfrm_state_free(struct xfrm_state *x);
void xfrm_flush_gc(void);
// Installing, deleting and finding states.
void xfrm_state_insert(struct xfrm_state *x);
int xfrm_state_add(struct xfrm_state *x);
int xfrm_state_update(struct xfrm_state *x);
int __xfrm_state_delete(struct xfrm_state *x);
int xfrm_state_delete(struct xfrm_state *x);
void xfrm_state_delete_tunnel(struct xfrm_state *x);
struct xfrm_state *xfrm_state_lookup(struct net *net, u32 mark, const xfrm_address_t *daddr, __be32 spi, u8 proto,
				     unsigned short family);
struct xfrm_state *xfrm_state_lookup_byaddr(struct net *net, u32 mark, const xfrm_address_t *daddr,
					    const xfrm_address_t *saddr, u8 proto, unsigned short family);
struct xfrm_state *xfrm_state_lookup_byspi(struct net *net, __be32 spi, unsigned short family);
// Larval states waiting for a key manager.
struct xfrm_state *xfrm_find_acq(struct net *net, const struct xfrm_mark *mark, u8 mode, u32 reqid, u32 if_id,
				 u8 proto, const xfrm_address_t *daddr, const xfrm_address_t *saddr, int create,
				 unsigned short family);
struct xfrm_state *xfrm_find_acq_byseq(struct net *net, u32 mark, u32 seq);
u32 xfrm_get_acqseq(void);
void xfrm_sad_getinfo(struct net *net, struct xfrmk_sadinfo *si);
// The state for one template of a policy (held), or null with *err set;
// a valid state found without a policy.
struct xfrm_state *xfrm_state_find(const xfrm_address_t *daddr, const xfrm_address_t *saddr, const struct flowi *fl,
				   struct xfrm_tmpl *tmpl, struct xfrm_policy *pol, int *err, unsigned short family,
				   u32 if_id);
struct xfrm_state *xfrm_stateonly_find(struct net *net, u32 mark, u32 if_id, xfrm_address_t *daddr,
				       xfrm_address_t *saddr, unsigned short family, u8 mode, u8 proto, u32 reqid);
// Order templates and states as IPv6 headers must follow each other.
void xfrm_tmpl_sort(struct xfrm_tmpl **dst, struct xfrm_tmpl **src, int n, unsigned short family);
void xfrm_state_sort(struct xfrm_state **dst, struct xfrm_state **src, int n, unsigned short family);
// The state a migration request names (held), and its move to the new
// endpoints (the installed copy, or null).
struct xfrm_state *xfrm_migrate_state_find(struct xfrm_migrate *m, struct net *net, u32 if_id);
struct xfrm_state *xfrm_state_migrate(struct xfrm_state *x, struct xfrm_migrate *m, struct xfrm_encap_tmpl *encap);
// Moves one policy's tunnel templates and their states to new endpoints
// (0, -EINVAL, -ENOENT or -ENODATA) and tells the key managers.
int xfrm_migrate(const struct xfrm_selector *sel, u8 dir, u8 type, struct xfrm_migrate *m, int num_migrate,
		 struct xfrm_kmaddress *k, struct net *net, struct xfrm_encap_tmpl *encap, u32 if_id);
int xfrm_state_init(struct net *net);
void xfrm_state_fini(struct net *net);
// Flushing states of a protocol (0 all, 255 ESP, AH and IPComp).
int xfrm_state_flush(struct net *net, u8 proto, bool task_valid, bool sync);
// Deleting every state bound to an offloading device (0 or -ESRCH).
int xfrm_dev_state_flush(struct net *net, struct net_device *dev, bool task_valid);
// Resumable walks over every state of a protocol (0 all, 255 ESP, AH and
// IPComp) that passes an optional address filter, freed when done: func
// returns non-zero to stop, and the walk resumes at that state.
void xfrm_state_walk_init(struct xfrm_state_walk *walk, u8 proto, struct xfrm_address_filter *filter);
int xfrm_state_walk(struct net *net, struct xfrm_state_walk *walk, int (*func)(struct xfrm_state *, int, void *),
		    void *data);
void xfrm_state_walk_done(struct xfrm_state_walk *walk, struct net *net);
// Whether [min, max] is a usable SPI range for proto (0 or -EINVAL), and
// the choice of a free SPI in [low, high] for x (0 or -ENOENT).
int verify_spi_info(u8 proto, u32 min, u32 max);
int xfrm_alloc_spi(struct xfrm_state *x, u32 low, u32 high);
void xfrm_audit_state_add(struct xfrm_state *x, int result, bool task_valid);
void xfrm_audit_state_delete(struct xfrm_state *x, int result, bool task_valid);
// The timers of a state: lifetime and replay events.
enum hrtimer_restart xfrm_timer_handler(struct hrtimer *me);
void xfrm_replay_timer_handler(struct timer_list *t);
// The limit check of a state in use: 0, or -EINVAL once expired.
int xfrm_state_check_expire(struct xfrm_state *x);
// Lets a device that offloads the state forget it, and lets it go.
void xfrm_dev_state_delete(struct xfrm_state *x);
void xfrm_dev_state_free(struct xfrm_state *x);

// Settings and counters.
int xfrm_sysctl_init(struct net *net);
void xfrm_sysctl_fini(struct net *net);
int xfrm_proc_init(struct net *net);
void xfrm_proc_fini(struct net *net);
int xfrm_statistics_seq_show(struct seq_file *seq, void *v);
// The policy operations of the families.
int xfrm_policy_register_afinfo(const struct xfrm_policy_afinfo *afinfo, int family);
void xfrm_policy_unregister_afinfo(const struct xfrm_policy_afinfo *afinfo);
const struct xfrm_policy_afinfo *xfrm_policy_get_afinfo(unsigned short family);
struct dst_entry *__xfrm_dst_lookup(int family, const struct xfrm_dst_lookup_params *params);
int xfrm_fill_dst(struct xfrm_dst *xdst, struct net_device *dev, const struct flowi *fl);
void xfrm_if_register_cb(const struct xfrm_if_cb *ifcb);
void xfrm_if_unregister_cb(void);
// The interface callback of a virtual IPsec interface module, or none.
const struct xfrm_if_cb *xfrm_if_get_cb(void);
// Bundle elements: allocation and their generic route operations.
struct xfrm_dst *xfrm_alloc_dst(struct net *net, int family);
struct dst_entry *xfrm_dst_check(struct dst_entry *dst, u32 cookie);
unsigned int xfrm_default_advmss(const struct dst_entry *dst);
unsigned int xfrm_mtu(const struct dst_entry *dst);
struct dst_entry *xfrm_negative_advice(struct dst_entry *dst);
void xfrm_link_failure(struct sk_buff *skb);
struct neighbour *xfrm_neigh_lookup(const struct dst_entry *dst, struct sk_buff *skb, const void *daddr);
void xfrm_confirm_neigh(const struct dst_entry *dst, const void *daddr);
void xfrm_dst_ifdown(struct dst_entry *dst, struct net_device *dev);
// Lets go of what a bundle element holds (its policies, route and state).
void xfrm_dst_destroy(struct xfrm_dst *xdst);
// The object cache of bundle elements.
extern struct kmem_cache *xfrm_dst_cache;
// IPv4: the family's operations, start-up and namespace hooks.
struct dst_entry *xfrm4_dst_lookup(const struct xfrm_dst_lookup_params *params);
int xfrm4_get_saddr(xfrm_address_t *saddr, const struct xfrm_dst_lookup_params *params);
int xfrm4_fill_dst(struct xfrm_dst *xdst, struct net_device *dev, const struct flowi *fl);
void xfrm4_dst_destroy(struct dst_entry *dst);
void xfrm4_dst_ifdown(struct dst_entry *dst, struct net_device *dev, int unregister);
void xfrm4_update_pmtu(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb, u32 mtu, bool confirm_neigh);
void xfrm4_redirect(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb);
void xfrm4_init(void);
int xfrm4_net_init(struct net *net);
void xfrm4_net_exit(struct net *net);
// IPv4 receive side: the transform modules' handler chains behind ESP,
// AH and IPComp, and the entry points into the input engine.
int xfrm4_protocol_register(struct xfrm4_protocol *handler, unsigned char protocol);
int xfrm4_protocol_deregister(struct xfrm4_protocol *handler, unsigned char protocol);
int xfrm4_rcv(struct sk_buff *skb);
int xfrm4_rcv_encap(struct sk_buff *skb, int nexthdr, __be32 spi, int encap_type);
int xfrm4_esp_rcv(struct sk_buff *skb);
int xfrm4_ah_rcv(struct sk_buff *skb);
int xfrm4_ipcomp_rcv(struct sk_buff *skb);
int xfrm4_esp_err(struct sk_buff *skb, u32 info);
int xfrm4_ah_err(struct sk_buff *skb, u32 info);
int xfrm4_ipcomp_err(struct sk_buff *skb, u32 info);
void xfrm4_protocol_init(void);
// IPv4 state operations: the end of transport-mode input, the output
// entry and the message-too-long report.
int xfrm4_transport_finish(struct sk_buff *skb, int async);
int xfrm4_output(struct net *net, struct sock *sk, struct sk_buff *skb);
void xfrm4_local_error(struct sk_buff *skb, u32 mtu);
void xfrm4_state_init(void);
// Start-up and the namespace set-up of the framework.
void xfrm_init(void);
int xfrm_net_init(struct net *net);
void xfrm_net_exit(struct net *net);
__END_DECLS


inline void xfrm_pol_hold(struct xfrm_policy *policy)
{
	if (likely(policy))
		refcount_inc(&policy->refcnt);
}

inline void xfrm_pol_put(struct xfrm_policy *policy)
{
	if (refcount_dec_and_test(&policy->refcnt))
		xfrm_policy_destroy(policy);
}

inline void xfrm_pols_put(struct xfrm_policy **pols, int npols)
{
	for (int i = npols - 1; i >= 0; --i)
		xfrm_pol_put(pols[i]);
}

// Counting an IPsec error of a namespace.
inline void XFRM_INC_STATS(struct net *net, int field)
{
	auto *mib = static_cast<struct ovrin_xfrm_mib *>(net->mib.xfrm_statistics);
	unsigned long flags;
	local_irq_save(flags);
	if (mib)
		mib->mibs[field]++;
	local_irq_restore(flags);
}

// What a device that did the cryptography reports.
struct xfrm_offload {
	struct {
		u32 low;
		u32 hi;
	} seq;
	u32 flags;
	u32 status;
	u32 orig_mac_len;
	u8 proto;
};

struct sec_path {
	// States in xvec, outermost first; offload records in ovec.
	int len;
	int olen;
	// Leading states a policy check already verified.
	int verified_cnt;
	struct xfrm_state *xvec[XFRM_MAX_DEPTH];
	struct xfrm_offload ovec[XFRM_MAX_OFFLOAD_DEPTH];
};

struct sk_buff;
struct sock;

__BEGIN_DECLS
// Frees a state whose last reference went.
void __xfrm_state_destroy(struct xfrm_state *x, bool sync);
// The receive hook of ESP-in-UDP sockets: 0 when it took the datagram,
// > 0 to deliver it as plain UDP, < 0 to resubmit it as IP protocol
// -result.
int xfrm4_udp_encap_rcv(struct sock *sk, struct sk_buff *skb);
// The input engine: a packet of an IPsec protocol through its transforms
// (0 when consumed, else the family's transport step's result), and its
// resumption once an asynchronous transform is done.
int xfrm_input(struct sk_buff *skb, int nexthdr, __be32 spi, int encap_type);
int xfrm_input_resume(struct sk_buff *skb, int nexthdr);
// The SPI and sequence number of an IPsec header: 0, 1 (not one) or -EINVAL.
int xfrm_parse_spi(struct sk_buff *skb, u8 nexthdr, __be32 *spi, __be32 *seq);
// The packet's security path, created or unshared, or null.
struct sec_path *secpath_set(struct sk_buff *skb);
int xfrm_rcv_cb(struct sk_buff *skb, unsigned int family, u8 protocol, int err);
int xfrm_input_register_afinfo(const struct xfrm_input_afinfo *afinfo);
int xfrm_input_unregister_afinfo(const struct xfrm_input_afinfo *afinfo);
// Continues finish(net, NULL, skb) later from a tasklet: 0 or -ENOBUFS.
int xfrm_trans_queue_net(struct net *net, struct sk_buff *skb,
			 int (*finish)(struct net *, struct sock *, struct sk_buff *));
int xfrm_trans_queue(struct sk_buff *skb, int (*finish)(struct net *, struct sock *, struct sk_buff *));
void xfrm_input_init(void);
// The output engine: a packet on a bundle through its states (0 or an
// error), its continuation after a transform (err 1 to start), a
// message-too-long report to the sender, and the outer mode step alone.
int xfrm_output(struct sock *sk, struct sk_buff *skb);
int xfrm_output_resume(struct sock *sk, struct sk_buff *skb, int err);
void xfrm_local_error(struct sk_buff *skb, u32 mtu);
int pktgen_xfrm_outer_mode_output(struct xfrm_state *x, struct sk_buff *skb);
// Audit records of a packet without a state and of a failed integrity check.
void xfrm_audit_state_notfound(struct sk_buff *skb, u16 family, __be32 net_spi, __be32 net_seq);
void xfrm_audit_state_icvfail(struct xfrm_state *x, struct sk_buff *skb, u8 proto);
// A socket's own IPsec policy (the IP-level policy options).
int xfrm_user_policy(struct sock *sk, int optname, sockptr_t optval, int optlen);
// The flow key of a received packet (reverse: as the answer's), the
// check of its transforms against its inbound or forward policy (1
// accept, 0 drop; dir may carry XFRM_POLICY_REVERSE), and a forwarded
// packet's route replaced by its bundle (1) or dropped (0).
int __xfrm_decode_session(struct sk_buff *skb, struct flowi *fl, unsigned int family, int reverse);
int __xfrm_policy_check(struct sock *sk, int dir, struct sk_buff *skb, unsigned short family);
int __xfrm_route_forward(struct sk_buff *skb, unsigned short family);
// A child socket's copies of its parent's policies: 0 or -ENOMEM.
int __xfrm_sk_clone_policy(struct sock *sk, const struct sock *osk);
// Lets go of a socket's policies as it is freed.
void xfrm_sk_free_policy(struct sock *sk);
__END_DECLS

#define XFRM_POLICY_MASK 3
#define XFRM_POLICY_REVERSE 4

// Nothing to check: no policy for the direction, no transform applied
// and the default lets packets in.
inline bool __xfrm_check_nopolicy(const struct net *net, const struct sk_buff *skb, int dir)
{
	return !net->xfrm.policy_count[dir] && !skb_sec_path(skb) &&
	       net->xfrm.policy_default[dir] == XFRM_USERPOLICY_ACCEPT;
}

// The receiving device's configuration turned policy checks off.
inline bool __xfrm_check_dev_nopolicy(const struct sk_buff *skb, unsigned short family)
{
	if (family == AF_INET)
		return IPCB(skb)->flags & IPCB_NOPOLICY;
	const struct dst_entry *dst = skb_dst(skb);
	return dst && (dst->flags & DSTFLAG_NOPOLICY);
}

// The receive paths' gate to the policy check: 1 accept, 0 drop.
inline int __xfrm_policy_check2(struct sock *sk, int dir, struct sk_buff *skb, unsigned short family,
				       int reverse)
{
	const struct net *net = dev_net(skb->dev);
	const int ndir = dir | (reverse ? XFRM_POLICY_REVERSE : 0);
	if (sk && READ_ONCE(sk->sk_policy[XFRM_POLICY_IN]))
		return __xfrm_policy_check(sk, ndir, skb, family);
	return __xfrm_check_nopolicy(net, skb, dir) || __xfrm_check_dev_nopolicy(skb, family) ||
	       __xfrm_policy_check(sk, ndir, skb, family);
}

inline int xfrm4_policy_check(struct sock *sk, int dir, struct sk_buff *skb)
{
	return __xfrm_policy_check2(sk, dir, skb, AF_INET, 0);
}

inline int xfrm4_policy_check_reverse(struct sock *sk, int dir, struct sk_buff *skb)
{
	return __xfrm_policy_check2(sk, dir, skb, AF_INET, 1);
}

// The forwarding path's gate to the bundle of a forwarded packet.
inline int xfrm4_route_forward(struct sk_buff *skb)
{
	const struct net *net = dev_net(skb_dst(skb)->dev);
	if (!net->xfrm.policy_count[XFRM_POLICY_OUT] &&
	    net->xfrm.policy_default[XFRM_POLICY_OUT] == XFRM_USERPOLICY_ACCEPT)
		return 1;
	return (skb_dst(skb)->flags & DSTFLAG_NOXFRM) || __xfrm_route_forward(skb, AF_INET);
}

inline int xfrm_sk_clone_policy(struct sock *sk, const struct sock *osk)
{
	sk->sk_policy[0] = sk->sk_policy[1] = nullptr;
	if (unlikely(osk->sk_policy[0] || osk->sk_policy[1]))
		return __xfrm_sk_clone_policy(sk, osk);
	return 0;
}

inline void xfrm_state_hold(struct xfrm_state *x)
{
	refcount_inc(&x->refcnt);
}

inline void xfrm_state_put(struct xfrm_state *x)
{
	if (refcount_dec_and_test(&x->refcnt))
		__xfrm_state_destroy(x, false);
}

inline void xfrm_state_put_sync(struct xfrm_state *x)
{
	if (refcount_dec_and_test(&x->refcnt))
		__xfrm_state_destroy(x, true);
}

// A hold for lock-free readers: fails on a state already going.
inline bool xfrm_state_hold_rcu(struct xfrm_state *x)
{
	return refcount_inc_not_zero(&x->refcnt);
}

// What a key manager asks of offload for a new state: the device, and
// flags (IPv6, inbound).
#define XFRM_OFFLOAD_IPV6 1
#define XFRM_OFFLOAD_INBOUND 2
struct xfrm_user_offload {
	int ifindex;
	u8 flags;
};

// A device's IPsec operations (a driver module's).
struct xfrmdev_ops {
	int (*xdo_dev_state_add)(struct xfrm_state *x);
	void (*xdo_dev_state_delete)(struct xfrm_state *x);
	void (*xdo_dev_state_free)(struct xfrm_state *x);
	bool (*xdo_dev_offload_ok)(struct sk_buff *skb, struct xfrm_state *x);
	void (*xdo_dev_state_advance_esn)(struct xfrm_state *x);
};

// Offload record flags of a packet.
#define XFRM_GSO_SEGMENT 0x10
#define XFRM_GRO 0x20
#define XFRM_DEV_RESUME 0x80
#define XFRM_XMIT 0x100

// The packet's offload record: the last entry of a security path whose
// every state is offloaded, else none.
inline struct xfrm_offload *xfrm_offload(struct sk_buff *skb)
{
	struct sec_path *sp = skb_sec_path(skb);
	if (!sp || !sp->olen || sp->len != sp->olen)
		return nullptr;
	return &sp->ovec[sp->olen - 1];
}

// IPsec offload on the transmit path: what a packet needs before the
// device takes it (the packet, or null when it was dropped; again set
// when it must be retried later), and the CPU's re-injection queue.
#include <ovrin/netdev_features.h>
struct sk_buff;
struct softnet_data;
__BEGIN_DECLS
struct sk_buff *validate_xmit_xfrm(struct sk_buff *skb, netdev_features_t features, bool *again);
void xfrm_dev_backlog(struct softnet_data *sd);
// Binds a new state to the device a key manager asked for (0 without a
// suitable device, or an error); whether a packet may leave untransformed
// for the device to do it; the transmit of a packet whose device transform
// finished later; start-up (the device notifier).
int xfrm_dev_state_add(struct net *net, struct xfrm_state *x, struct xfrm_user_offload *xuo);
bool xfrm_dev_offload_ok(struct sk_buff *skb, struct xfrm_state *x);
void xfrm_dev_resume(struct sk_buff *skb);
void xfrm_dev_init(void);
__END_DECLS
