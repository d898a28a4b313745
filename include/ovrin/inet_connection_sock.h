// The connection-oriented socket between the IPv4 socket and TCP: the
// local port choice of bind and listen, the listen queue of request
// sockets and children, the SYN-ACK retransmission timer of pending
// requests, children made from a listener, the end of orphaned sockets,
// routes of requests and children, the three transmit timers and the
// path-MTU update of the cached route.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/inet_sock.h>
#include <ovrin/list.h>
#include <ovrin/request_sock.h>
#include <ovrin/sock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>

struct dst_entry;
struct flowi4;
struct inet_bind_bucket;
struct rtable;
struct sockaddr;
struct tcp_congestion_ops;
struct tcp_ulp_ops;

// What a connection needs of its address family.
struct inet_connection_sock_af_ops {
	int (*queue_xmit)(struct sock *sk, struct sk_buff *skb, struct flowi *fl);
	void (*send_check)(struct sock *sk, struct sk_buff *skb);
	int (*rebuild_header)(struct sock *sk);
	void (*sk_rx_dst_set)(struct sock *sk, const struct sk_buff *skb);
	int (*conn_request)(struct sock *sk, struct sk_buff *skb);
	struct sock *(*syn_recv_sock)(const struct sock *sk, struct sk_buff *skb, struct request_sock *req,
				      struct dst_entry *dst, struct request_sock *req_unhash, bool *own_req);
	u16 net_header_len;
	u16 net_frag_header_len;
	u16 sockaddr_len;
	int (*setsockopt)(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen);
	int (*getsockopt)(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen);
	void (*addr2sockaddr)(struct sock *sk, struct sockaddr *uaddr);
	void (*mtu_reduced)(struct sock *sk);
};

// Delayed-ACK state (icsk_ack.pending bits: inet_csk_ack_state_t).
enum inet_csk_ack_state_t {
	ICSK_ACK_SCHED = 1,
	ICSK_ACK_TIMER = 2,
	ICSK_ACK_PUSHED = 4,
	ICSK_ACK_PUSHED2 = 8,
	ICSK_ACK_NOW = 16,
};

// Events of the retransmit timer (icsk_pending); the delayed ACK has a
// timer of its own.
#define ICSK_TIME_RETRANS 1
#define ICSK_TIME_DACK 2
#define ICSK_TIME_PROBE0 3
#define ICSK_TIME_EARLY_RETRANS 4
#define ICSK_TIME_LOSS_PROBE 5
#define ICSK_TIME_REO_TIMEOUT 6

// Retransmit-timer limits (jiffies, 250 Hz): the largest timeout, and the
// first one of a connection or request.
#define TCP_RTO_MAX 30000U
#define TCP_RTO_MIN 50U
#define TCP_TIMEOUT_INIT 250U
#define TCP_DELACK_MAX 50U
#define TCP_DELACK_MIN 10U
#define TCP_ATO_MIN 10U

struct inet_connection_sock {
	struct inet_sock icsk_inet;
	// A listener's queue; sk_accept_queue points at it.
	struct request_sock_queue icsk_accept_queue;
	struct inet_bind_bucket *icsk_bind_hash;
	unsigned long icsk_timeout;
	struct timer_list icsk_retransmit_timer;
	struct timer_list icsk_delack_timer;
	u32 icsk_rto;
	u32 icsk_rto_min;
	u32 icsk_delack_max;
	u32 icsk_pmtu_cookie;
	const struct tcp_congestion_ops *icsk_ca_ops;
	const struct inet_connection_sock_af_ops *icsk_af_ops;
	const struct tcp_ulp_ops *icsk_ulp_ops;
	void *icsk_ulp_data;
	void (*icsk_clean_acked)(struct sock *sk, u32 acked_seq);
	// Link in the second listener table.
	struct hlist_node icsk_listen_portaddr_node;
	unsigned int (*icsk_sync_mss)(struct sock *sk, u32 pmtu);
	u8 icsk_ca_state : 5, icsk_ca_initialized : 1, icsk_ca_setsockopt : 1, icsk_ca_dst_locked : 1;
	u8 icsk_retransmits;
	u8 icsk_pending;
	u8 icsk_backoff;
	// 0: the namespace's setting.
	u8 icsk_syn_retries;
	u8 icsk_probes_out;
	u16 icsk_ext_hdr_len;
	struct {
		u8 pending;
		u8 quick;
		u8 pingpong;
		u8 retry;
		u32 ato;
		unsigned long timeout;
		u32 lrcvtime;
		u16 last_seg_size;
		u16 rcv_mss;
	} icsk_ack;
	struct {
		int enabled;
		int search_high;
		int search_low;
		int probe_size;
		u32 probe_timestamp;
	} icsk_mtup;
	u32 icsk_probes_tstamp;
	u32 icsk_user_timeout;
#define ICSK_CA_PRIV_SIZE (13 * sizeof(u64))
	u64 icsk_ca_priv[13];
};

inline struct inet_connection_sock *inet_csk(const struct sock *sk)
{
	return reinterpret_cast<struct inet_connection_sock *>(const_cast<struct sock *>(sk));
}

inline void *inet_csk_ca(const struct sock *sk)
{
	return static_cast<void *>(inet_csk(sk)->icsk_ca_priv);
}

// The IPv4 part of a request socket: both addresses and ports (in the
// common part), the options negotiated by the SYN, and the mark and IP
// options its replies carry.
struct inet_request_sock {
	struct request_sock req;
#define ir_loc_addr req.__req_common.skc_rcv_saddr
#define ir_rmt_addr req.__req_common.skc_daddr
#define ir_num req.__req_common.skc_num
#define ir_rmt_port req.__req_common.skc_dport
#define ir_iif req.__req_common.skc_bound_dev_if
#define ir_cookie req.__req_common.skc_cookie
#define ireq_net req.__req_common.skc_net
#define ireq_state req.__req_common.skc_state
#define ireq_family req.__req_common.skc_family
	u16 snd_wscale : 4, rcv_wscale : 4, tstamp_ok : 1, sack_ok : 1, wscale_ok : 1, ecn_ok : 1, acked : 1,
		no_srccheck : 1, smc_ok : 1;
	u32 ir_mark;
	struct ip_options_rcu *ireq_opt;
};

inline struct inet_request_sock *inet_rsk(const struct request_sock *sk)
{
	return reinterpret_cast<struct inet_request_sock *>(const_cast<struct request_sock *>(sk));
}

// The accept queue's counters.
inline int reqsk_queue_len(const struct request_sock_queue *queue)
{
	return atomic_read(&queue->qlen);
}

inline int reqsk_queue_len_young(const struct request_sock_queue *queue)
{
	return atomic_read(&queue->young);
}

inline bool reqsk_queue_empty(const struct request_sock_queue *queue)
{
	return READ_ONCE(queue->rskq_accept_head) == nullptr;
}

inline int inet_csk_reqsk_queue_len(const struct sock *sk)
{
	return reqsk_queue_len(&inet_csk(sk)->icsk_accept_queue);
}

inline bool inet_csk_reqsk_queue_is_full(const struct sock *sk)
{
	return inet_csk_reqsk_queue_len(sk) > int(READ_ONCE(sk->sk_max_ack_backlog));
}

inline bool inet_csk_acceptq_is_full(const struct sock *sk)
{
	return READ_ONCE(sk->sk_ack_backlog) > READ_ONCE(sk->sk_max_ack_backlog);
}

inline void inet_csk_schedule_ack(struct sock *sk)
{
	inet_csk(sk)->icsk_ack.pending |= ICSK_ACK_SCHED;
}

inline bool inet_csk_ack_scheduled(const struct sock *sk)
{
	return inet_csk(sk)->icsk_ack.pending & ICSK_ACK_SCHED;
}

inline void inet_csk_delack_init(struct sock *sk)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_ack = {};
}

inline void inet_csk_enter_pingpong_mode(struct sock *sk)
{
	inet_csk(sk)->icsk_ack.pingpong = 1;
}

inline void inet_csk_exit_pingpong_mode(struct sock *sk)
{
	inet_csk(sk)->icsk_ack.pingpong = 0;
}

inline bool inet_csk_in_pingpong_mode(const struct sock *sk)
{
	return inet_csk(sk)->icsk_ack.pingpong >= 1;
}

// Stops one transmit-timer event (the delayed ACK, or whichever the
// retransmit timer carries), dropping the reference the timer held.
inline void inet_csk_clear_xmit_timer(struct sock *sk, const int what)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	if (what == ICSK_TIME_RETRANS || what == ICSK_TIME_PROBE0) {
		icsk->icsk_pending = 0;
	} else if (what == ICSK_TIME_DACK) {
		icsk->icsk_ack.pending = 0;
		icsk->icsk_ack.retry = 0;
	}
}

// Arms a transmit-timer event for when jiffies from now, at most max_when.
inline void inet_csk_reset_xmit_timer(struct sock *sk, const int what, unsigned long when, const unsigned long max_when)
{
	struct inet_connection_sock *icsk = inet_csk(sk);
	if (when > max_when)
		when = max_when;
	if (what == ICSK_TIME_RETRANS || what == ICSK_TIME_PROBE0 || what == ICSK_TIME_EARLY_RETRANS ||
	    what == ICSK_TIME_LOSS_PROBE || what == ICSK_TIME_REO_TIMEOUT) {
		icsk->icsk_pending = u8(what);
		icsk->icsk_timeout = jiffies + when;
		sk_reset_timer(sk, &icsk->icsk_retransmit_timer, icsk->icsk_timeout);
	} else if (what == ICSK_TIME_DACK) {
		icsk->icsk_ack.pending |= ICSK_ACK_TIMER;
		icsk->icsk_ack.timeout = jiffies + when;
		sk_reset_timer(sk, &icsk->icsk_delack_timer, icsk->icsk_ack.timeout);
	}
}

// The backed-off retransmit timeout, capped.
inline unsigned long inet_csk_rto_backoff(const struct inet_connection_sock *icsk, unsigned long max_when)
{
	// A 32-bit timeout shifted by 32 or more is past any cap; the count
	// itself may reach 255, so the shift must not be taken as it is.
	if (icsk->icsk_backoff >= 32)
		return max_when;
	u64 when = u64(icsk->icsk_rto) << icsk->icsk_backoff;
	return static_cast<unsigned long>(when < max_when ? when : max_when);
}

// The most expiries a request's timer counts (num_timeout has seven bits).
#define REQSK_TIMEOUTS_MAX 127

// A request's SYN-ACK timeout after n expiries: TCP_TIMEOUT_INIT doubled
// n times, saturating at max_when (n counts up to 127).
inline unsigned long reqsk_timeout(unsigned int n, unsigned long max_when)
{
	if (n >= 32 || static_cast<unsigned long>(TCP_TIMEOUT_INIT) > (max_when >> n))
		return max_when;
	return static_cast<unsigned long>(TCP_TIMEOUT_INIT) << n;
}

__BEGIN_DECLS
// bind's port: 0, or 1 when the port cannot be had (the caller answers
// -EADDRINUSE).
int inet_csk_get_port(struct sock *sk, unsigned short snum);
void inet_csk_update_fastreuse(struct inet_bind_bucket *tb, struct sock *sk);
bool inet_csk_bind_conflict(const struct sock *sk, const struct inet_bind_bucket *tb, bool relax, bool reuseport_ok);
bool inet_rcv_saddr_equal(const struct sock *sk, const struct sock *sk2, bool match_wildcard);
bool inet_rcv_saddr_any(const struct sock *sk);
// Whether port is in the namespace's reserved set (never chosen for an
// unbound socket).
bool inet_is_local_reserved_port(const struct net *net, unsigned short port);

// Listening and accepting.
int inet_csk_listen_start(struct sock *sk, int backlog);
void inet_csk_listen_stop(struct sock *sk);
struct sock *inet_csk_accept(struct sock *sk, int flags, int *err, bool kern);

// The request queue.
void inet_csk_reqsk_queue_hash_add(struct sock *sk, struct request_sock *req, unsigned long timeout);
struct sock *inet_csk_reqsk_queue_add(struct sock *sk, struct request_sock *req, struct sock *child);
bool inet_csk_reqsk_queue_drop(struct sock *sk, struct request_sock *req);
void inet_csk_reqsk_queue_drop_and_put(struct sock *sk, struct request_sock *req);
struct sock *inet_csk_complete_hashdance(struct sock *sk, struct sock *child, struct request_sock *req, bool own_req);
int inet_rtx_syn_ack(const struct sock *parent, struct request_sock *req);

// Children and the end of sockets.
struct sock *inet_csk_clone_lock(const struct sock *sk, const struct request_sock *req, const gfp_t priority);
void inet_csk_prepare_forced_close(struct sock *sk);
void inet_csk_destroy_sock(struct sock *sk);

// Routes.
struct dst_entry *inet_csk_route_req(const struct sock *sk, struct flowi4 *fl4, const struct request_sock *req);
struct dst_entry *inet_csk_route_child_sock(const struct sock *sk, struct sock *newsk, const struct request_sock *req);
struct dst_entry *inet_csk_update_pmtu(struct sock *sk, u32 mtu);
void inet_csk_addr2sockaddr(struct sock *sk, struct sockaddr *uaddr);

// Timers.
void inet_csk_init_xmit_timers(struct sock *sk, void (*retransmit_handler)(struct timer_list *t),
			       void (*delack_handler)(struct timer_list *t),
			       void (*keepalive_handler)(struct timer_list *t));
void inet_csk_clear_xmit_timers(struct sock *sk);
void inet_csk_clear_xmit_timers_sync(struct sock *sk);
void inet_csk_reset_keepalive_timer(struct sock *sk, unsigned long timeout);
void inet_csk_delete_keepalive_timer(struct sock *sk);
__END_DECLS
