// IPsec's calls: the policy and state databases, output resolution and
// bundles, key managers, per-family operations and transform types, the
// input and output engines, the policy checks of the receive and forward
// paths, device offload, and the reference counts of policies and
// states.  The records of the databases, bundles and control blocks are in
// <ovrin/xfrm_types.h>.
#pragma once

#include <ovrin/sock_helpers.h>
#include <ovrin/xfrm_types.h>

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
struct xfrm_policy *xfrm_policy_byid(struct net *net, const struct xfrm_mark *mark, u32 if_id, u8 type, int dir, u32 id,
				     int delete_it, int *err);
struct xfrm_policy *xfrm_policy_bysel_ctx(struct net *net, const struct xfrm_mark *mark, u32 if_id, u8 type, int dir,
					  struct xfrm_selector *sel, struct xfrm_sec_ctx *ctx, int delete_it, int *err);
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
int xfrm_policy_match(const struct xfrm_policy *pol, const struct flowi *fl, u8 type, u16 family, int dir, u32 if_id);
// The best policy for a flow (held), none, or an error pointer: of one
// type, or sub policies before main ones.
struct xfrm_policy *xfrm_policy_lookup_bytype(struct net *net, u8 type, const struct flowi *fl, u16 family, u8 dir,
					      u32 if_id);
struct xfrm_policy *xfrm_policy_lookup(struct net *net, const struct flowi *fl, u16 family, u8 dir, u32 if_id);
// Output resolution: a sub policy completed by its main one (num_xfrms -1
// when one blocks), and the states one policy's templates resolve to (their
// number, or an error).
int xfrm_expand_policies(const struct flowi *fl, u16 family, struct xfrm_policy **pols, int *num_pols, int *num_xfrms);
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
struct xfrm_state *xfrm_find_acq(struct net *net, const struct xfrm_mark *mark, u8 mode, u32 reqid, u32 if_id, u8 proto,
				 const xfrm_address_t *daddr, const xfrm_address_t *saddr, int create,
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
static __always_inline bool __xfrm_check_nopolicy(const struct net *net, const struct sk_buff *skb, int dir)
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
static __always_inline int __xfrm_policy_check2(struct sock *sk, int dir, struct sk_buff *skb, unsigned short family,
						int reverse)
{
	const struct net *net = dev_net(skb->dev);
	const int ndir = dir | (reverse ? XFRM_POLICY_REVERSE : 0);
	if (sk && READ_ONCE(sk->sk_policy[XFRM_POLICY_IN]))
		return __xfrm_policy_check(sk, ndir, skb, family);
	return __xfrm_check_nopolicy(net, skb, dir) || __xfrm_check_dev_nopolicy(skb, family) ||
	       __xfrm_policy_check(sk, ndir, skb, family);
}

static __always_inline int xfrm4_policy_check(struct sock *sk, int dir, struct sk_buff *skb)
{
	return __xfrm_policy_check2(sk, dir, skb, AF_INET, 0);
}

inline int xfrm4_policy_check_reverse(struct sock *sk, int dir, struct sk_buff *skb)
{
	return __xfrm_policy_check2(sk, dir, skb, AF_INET, 1);
}

// No output policy can apply to a route the socket (a request socket's
// listener) asks for: it has none of its own, the namespace none at all,
// and the namespace's default lets packets out.  The output look-up would
// give the route back unchanged.
inline bool xfrm_route_nopolicy(const struct net *net, const struct sock *sk)
{
	sk = sk_to_full_sk(const_cast<struct sock *>(sk));
	if (sk && READ_ONCE(sk->sk_policy[XFRM_POLICY_OUT]))
		return false;
	return !net->xfrm.policy_count[XFRM_POLICY_OUT] &&
	       net->xfrm.policy_default[XFRM_POLICY_OUT] == XFRM_USERPOLICY_ACCEPT;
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
