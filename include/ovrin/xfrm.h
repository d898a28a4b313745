// IPsec, as far as packet buffers carry it: the security path of a
// received packet (the states applied to it, kept in a packet extension)
// and the reference count of a state.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/refcount.h>
#include <ovrin/sockptr.h>
#include <ovrin/types.h>

// The deepest nesting of transforms on one packet, and of offloaded ones.
#define XFRM_MAX_DEPTH 6
#define XFRM_MAX_OFFLOAD_DEPTH 1

// One transform state; the engine defines the rest of it.
struct xfrm_state {
	refcount_t refcnt;
};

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
// A socket's own IPsec policy (the IP-level policy options).
int xfrm_user_policy(struct sock *sk, int optname, sockptr_t optval, int optlen);
__END_DECLS

static inline void xfrm_state_hold(struct xfrm_state *x)
{
	refcount_inc(&x->refcnt);
}

static inline void xfrm_state_put(struct xfrm_state *x)
{
	if (refcount_dec_and_test(&x->refcnt))
		__xfrm_state_destroy(x, false);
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
__END_DECLS
