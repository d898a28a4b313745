// TCP congestion control (the algorithms' interface, the registry, Reno)
// and the upper-layer protocols.
#pragma once

#include <ovrin/tcp_input.h>

// ---- Congestion control: the algorithms' interface, the registry, Reno ----

struct module;
struct net;
struct rate_sample;
union tcp_cc_info;

#define TCP_CA_NAME_MAX 16
// tcp_congestion_ops flags: any user may choose it; its sockets send ECT.
#define TCP_CONG_NON_RESTRICTED 0x1
#define TCP_CONG_NEEDS_ECN 0x2
#define TCP_CONG_MASK (TCP_CONG_NON_RESTRICTED | TCP_CONG_NEEDS_ECN)

// What in_ack_event is told about an ACK.
enum tcp_ca_ack_event_flags {
	CA_ACK_SLOWPATH = 1 << 0,
	CA_ACK_WIN_UPDATE = 1 << 1,
	CA_ACK_ECE = 1 << 2,
};

// One ACK as pkts_acked sees it: segments it acknowledged, the RTT it
// measured (negative: none) and what was in flight before it.
struct ack_sample {
	u32 pkts_acked;
	s32 rtt_us;
	u32 in_flight;
};

// A congestion-control algorithm.  ssthresh, undo_cwnd and one of
// cong_avoid or cong_control are required; the rest are optional.
struct tcp_congestion_ops {
	struct list_head list;
	u32 key;   // hash of name; 0 is never valid
	u32 flags; // TCP_CONG_*
	void (*init)(struct sock *sk);
	void (*release)(struct sock *sk);
	u32 (*ssthresh)(struct sock *sk);
	void (*cong_avoid)(struct sock *sk, u32 ack, u32 acked);
	// Told before icsk_ca_state takes new_state.
	void (*set_state)(struct sock *sk, u8 new_state);
	void (*cwnd_event)(struct sock *sk, enum tcp_ca_event ev);
	void (*in_ack_event)(struct sock *sk, u32 flags);
	u32 (*undo_cwnd)(struct sock *sk);
	void (*pkts_acked)(struct sock *sk, const struct ack_sample *sample);
	u32 (*min_tso_segs)(struct sock *sk);
	u32 (*sndbuf_expand)(struct sock *sk);
	// Replaces the whole per-ACK window logic when present.
	void (*cong_control)(struct sock *sk, const struct rate_sample *rs);
	size_t (*get_info)(struct sock *sk, u32 ext, int *attr, union tcp_cc_info *info);
	char name[TCP_CA_NAME_MAX];
	struct module *owner;
};

// Slow start while the window is below the threshold.
inline bool tcp_in_slow_start(const struct tcp_sock *tp)
{
	return tp->snd_cwnd < tp->snd_ssthresh;
}

// The window may grow only when the sender used it: the last send was
// limited by it, or, in slow start, it is below twice the most packets
// out in the last window.
inline bool tcp_is_cwnd_limited(const struct sock *sk)
{
	const struct tcp_sock *tp = tcp_sk(sk);
	if (tcp_in_slow_start(tp))
		return tp->snd_cwnd < 2 * tp->max_packets_out;
	return tp->is_cwnd_limited;
}

inline bool tcp_ca_needs_ecn(const struct sock *sk)
{
	return inet_csk(sk)->icsk_ca_ops->flags & TCP_CONG_NEEDS_ECN;
}

// The algorithm hears of a congestion-state change before it is stored.
inline void tcp_set_ca_state(struct sock *sk, const u8 ca_state)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	if (icsk->icsk_ca_ops->set_state)
		icsk->icsk_ca_ops->set_state(sk, ca_state);
	icsk->icsk_ca_state = ca_state & 0x1f;
}

__BEGIN_DECLS
extern struct tcp_congestion_ops tcp_reno;
// The registry.
int tcp_register_congestion_control(struct tcp_congestion_ops *ca);
void tcp_unregister_congestion_control(struct tcp_congestion_ops *ca);
struct tcp_congestion_ops *tcp_ca_find(const char *name);
struct tcp_congestion_ops *tcp_ca_find_key(u32 key);
// As tcp_ca_find, but a missing algorithm is asked for as module
// "tcp_<name>" when the caller administers the network.
struct tcp_congestion_ops *tcp_ca_find_autoload(struct net *net, const char *name);
// The route metric's key of name (0: none), and whether it needs ECN.
u32 tcp_ca_get_key_by_name(struct net *net, const char *name, bool *ecn_ca);
// Copies the name of key's algorithm (at most TCP_CA_NAME_MAX bytes) into
// buffer; null when none has that key.
char *tcp_ca_get_name_by_key(u32 key, char *buffer);
// A socket's algorithm: attach, start, tear down, switch.
void tcp_init_congestion_control(struct sock *sk);
void tcp_cleanup_congestion_control(struct sock *sk);
int tcp_set_congestion_control(struct sock *sk, const char *name, bool load, bool cap_net_admin);
// Each namespace's default, the lists of available and allowed names.
int tcp_set_default_congestion_control(struct net *net, const char *name);
void tcp_get_default_congestion_control(struct net *net, char *name);
void tcp_get_available_congestion_control(char *buf, size_t maxlen);
void tcp_get_allowed_congestion_control(char *buf, size_t maxlen);
int tcp_set_allowed_congestion_control(char *val);
// The names of the registered upper-layer protocols, space-separated.
void tcp_get_available_ulp(char *buf, size_t maxlen);
__END_DECLS

// ---- Upper-layer protocols ----
struct proto;
struct module;
#define TCP_ULP_NAME_MAX 16

// A protocol that takes over part of a TCP socket's operations once the
// user attaches it by name (option 31).
struct tcp_ulp_ops {
	struct list_head list;
	int (*init)(struct sock *sk);
	// Optional: the socket's protocol operations changed.
	void (*update)(struct sock *sk, struct proto *p, void (*write_space)(struct sock *sk));
	void (*release)(struct sock *sk);
	int (*get_info)(const struct sock *sk, struct sk_buff *skb);
	size_t (*get_info_size)(const struct sock *sk);
	// Copies the state to a listener's child; without it the protocol
	// cannot be attached to a listener.
	void (*clone)(const struct request_sock *req, struct sock *newsk, const gfp_t priority);
	char name[TCP_ULP_NAME_MAX];
	struct module *owner;
};

__BEGIN_DECLS
// 0, or -EEXIST for a name registered already.
int tcp_register_ulp(struct tcp_ulp_ops *type);
// Gone once this returns (after a grace period).
void tcp_unregister_ulp(struct tcp_ulp_ops *type);
void tcp_update_ulp(struct sock *sk, struct proto *p, void (*write_space)(struct sock *sk));
// The socket's protocol detached (its destruction).
void tcp_cleanup_ulp(struct sock *sk);
// Start-up's last step: the initial namespace's default becomes "cubic".
int tcp_congestion_default(void);
// Window growth shared by the algorithms.
u32 tcp_slow_start(struct tcp_sock *tp, u32 acked);
void tcp_cong_avoid_ai(struct tcp_sock *tp, u32 w, u32 acked);
void tcp_reno_cong_avoid(struct sock *sk, u32 ack, u32 acked);
u32 tcp_reno_ssthresh(struct sock *sk);
u32 tcp_reno_undo_cwnd(struct sock *sk);
// CUBIC's registration (a device initcall) and removal.
int cubictcp_register(void);
void cubictcp_unregister(void);
__END_DECLS
