// Lightweight tunnels: encapsulation states a route carries, built from
// the route's RTA_ENCAP attributes by the operations registered for the
// encapsulation type, which may redirect the route's output, input or
// transmit.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/netlink.h>
#include <ovrin/types.h>
#include <uapi/ovrin/lwtunnel.h>

struct net;
struct sock;
struct module;

// What a state redirects (lwtunnel_state.flags).
#define LWTUNNEL_STATE_OUTPUT_REDIRECT 0x1
#define LWTUNNEL_STATE_INPUT_REDIRECT 0x2
#define LWTUNNEL_STATE_XMIT_REDIRECT 0x4

// A transmit's answers besides a negative errno.
enum {
	LWTUNNEL_XMIT_DONE,
	LWTUNNEL_XMIT_CONTINUE = 0x100,
};

struct lwtunnel_state {
	u16 type;
	u16 flags;
	u16 headroom;
	atomic_t refcnt;
	int (*orig_output)(struct net *net, struct sock *sk, struct sk_buff *skb);
	int (*orig_input)(struct sk_buff *skb);
	// The encapsulation's own state.
	u8 data[] __aligned(8);
};

struct lwtunnel_encap_ops {
	int (*build_state)(struct net *net, struct nlattr *encap, unsigned int family, const void *cfg,
			   struct lwtunnel_state **ts, struct netlink_ext_ack *extack);
	void (*destroy_state)(struct lwtunnel_state *lws);
	int (*output)(struct net *net, struct sock *sk, struct sk_buff *skb);
	int (*input)(struct sk_buff *skb);
	int (*fill_encap)(struct sk_buff *skb, struct lwtunnel_state *lwtstate);
	int (*get_encap_size)(struct lwtunnel_state *lwtstate);
	int (*cmp_encap)(struct lwtunnel_state *a, struct lwtunnel_state *b);
	int (*xmit)(struct sk_buff *skb);
	struct module *owner;
};

__BEGIN_DECLS
// Registers the operations of a type: 0, -ERANGE (no such type) or
// -EEXIST (the type has operations).
int lwtunnel_encap_add_ops(const struct lwtunnel_encap_ops *ops, unsigned int num);
// 0, -ERANGE, or -ENOENT when ops are not the type's.
int lwtunnel_encap_del_ops(const struct lwtunnel_encap_ops *ops, unsigned int num);
// A zeroed state with hdrlen bytes of the encapsulation's own, or null.
struct lwtunnel_state *lwtunnel_state_alloc(int hdrlen);
void lwtstate_free(struct lwtunnel_state *lws);
// A state of the type from the encapsulation attribute: 0, -EINVAL
// ("Unknown lwt encapsulation type"), -EOPNOTSUPP ("lwt encapsulation
// type not supported") or the operations' error.
int lwtunnel_build_state(struct net *net, u16 encap_type, struct nlattr *encap, unsigned int family, const void *cfg,
			 struct lwtunnel_state **lws, struct netlink_ext_ack *extack);
int lwtunnel_valid_encap_type(u16 encap_type, struct netlink_ext_ack *extack);
// Checks the RTA_ENCAP_TYPE of every next hop of an RTA_MULTIPATH
// payload: 0, -EINVAL ("Invalid RTA_ENCAP_TYPE") or -EOPNOTSUPP.
int lwtunnel_valid_encap_type_attr(struct nlattr *attr, int remaining, struct netlink_ext_ack *extack);
// Puts the state as a nest of encap_attr and its type as encap_type_attr:
// 0 (also without a state) or -EMSGSIZE.
int lwtunnel_fill_encap(struct sk_buff *skb, struct lwtunnel_state *lwtstate, int encap_attr, int encap_type_attr);
int lwtunnel_get_encap_size(struct lwtunnel_state *lwtstate);
// 0 when both are absent or equal.
int lwtunnel_cmp_encap(struct lwtunnel_state *a, struct lwtunnel_state *b);
// Through the route's state: the transmit's answer (LWTUNNEL_XMIT_CONTINUE
// to go on with normal output), the output's or input's; -EINVAL (packet
// freed) without a state that does it.
int lwtunnel_xmit(struct sk_buff *skb);
int lwtunnel_output(struct net *net, struct sock *sk, struct sk_buff *skb);
int lwtunnel_input(struct sk_buff *skb);
// Registers the encapsulation that runs BPF programs (start-up).
int bpf_lwt_init(void);
__END_DECLS

inline struct lwtunnel_state *lwtstate_get(struct lwtunnel_state *lws)
{
	if (lws)
		atomic_inc(&lws->refcnt);
	return lws;
}

inline void lwtstate_put(struct lwtunnel_state *lws)
{
	if (lws && atomic_dec_and_test(&lws->refcnt))
		lwtstate_free(lws);
}

inline bool lwtunnel_output_redirect(const struct lwtunnel_state *lws)
{
	return lws && (lws->flags & LWTUNNEL_STATE_OUTPUT_REDIRECT);
}

inline bool lwtunnel_input_redirect(const struct lwtunnel_state *lws)
{
	return lws && (lws->flags & LWTUNNEL_STATE_INPUT_REDIRECT);
}

inline bool lwtunnel_xmit_redirect(const struct lwtunnel_state *lws)
{
	return lws && (lws->flags & LWTUNNEL_STATE_XMIT_REDIRECT);
}

// The room the tunnel adds to a packet of the route, when it redirects
// output or transmit and that is less than the MTU.
inline unsigned int lwtunnel_headroom(const struct lwtunnel_state *lws, unsigned int mtu)
{
	if ((lwtunnel_xmit_redirect(lws) || lwtunnel_output_redirect(lws)) && lws->headroom < mtu)
		return lws->headroom;
	return 0;
}
