// Connection requests on a TCP listener and passive open, TIME-WAIT
// sockets, the per-namespace set-up and /proc/net/tcp.
#pragma once

#include <ovrin/tcp_cong.h>

// ---- Connection requests on a listener and passive open ----

struct flowi;
struct iphdr;

// The TCP request operations of an address family: the MSS assumed when
// the SYN names none, signatures, the request's addresses and options,
// the SYN cookie, the route of the reply, the initial sequence number and
// time stamp offset, and the SYN-ACK.
struct tcp_request_sock_ops {
	u16 mss_clamp;
	struct tcp_md5sig_key *(*req_md5_lookup)(const struct sock *sk, const struct sock *addr_sk);
	int (*calc_md5_hash)(char *location, const struct tcp_md5sig_key *md5, const struct sock *sk,
			     const struct sk_buff *skb);
	void (*init_req)(struct request_sock *req, const struct sock *sk_listener, struct sk_buff *skb);
	u32 (*cookie_init_seq)(const struct sk_buff *skb, u16 *mss);
	struct dst_entry *(*route_req)(const struct sock *sk, struct sk_buff *skb, struct flowi *fl,
				       const struct request_sock *req);
	u32 (*init_seq)(const struct sk_buff *skb);
	u32 (*init_ts_off)(const struct net *net, const struct sk_buff *skb);
	int (*send_synack)(const struct sock *sk, struct dst_entry *dst, struct flowi *fl, struct request_sock *req,
			   struct tcp_fastopen_cookie *foc, enum tcp_synack_type synack_type, struct sk_buff *syn_skb);
};

// A SYN the listener saved for the save-SYN option: the header lengths,
// then the headers (link layer only when asked for).
struct saved_syn {
	u32 mac_hdrlen;
	u32 network_hdrlen;
	u32 tcp_hdrlen;
	u8 data[];
};

__BEGIN_DECLS
// TCP's request sockets and their IPv4 operations.
extern struct request_sock_ops tcp_request_sock_ops;
extern const struct tcp_request_sock_ops tcp_request_sock_ipv4_ops;
// A SYN on a listener: always 0 (answered or dropped and counted).
int tcp_conn_request(struct request_sock_ops *rsk_ops, const struct tcp_request_sock_ops *af_ops, struct sock *sk,
		     struct sk_buff *skb);
// The MSS a SYN cookie should encode for th on sk, or 0 for no cookie.
u16 tcp_get_syncookie_mss(struct request_sock_ops *rsk_ops, const struct tcp_request_sock_ops *af_ops, struct sock *sk,
			  struct tcphdr *th);
// A new request of ops' kind for sk_listener (a reference on it when
// attach_listener), in state NEW_SYN_RECV, or null.
struct request_sock *inet_reqsk_alloc(const struct request_sock_ops *ops, struct sock *sk_listener,
				      bool attach_listener);
// The receive window and scale of a new request.
void tcp_openreq_init_rwin(struct request_sock *req, const struct sock *sk_listener, const struct dst_entry *dst);
// The child of a request, cloned from the listener, locked, or null.
struct sock *tcp_create_openreq_child(const struct sock *sk, struct request_sock *req, struct sk_buff *skb);
// The congestion control a child starts with.
void tcp_ca_openreq_child(struct sock *sk, const struct dst_entry *dst);
// The SYN-cookie service for programs: the MSS encoded (0: no cookie)
// and the cookie in *cookie.
u16 tcp_v4_get_syncookie(struct sock *sk, struct iphdr *iph, struct tcphdr *th, u32 *cookie);

// What a listener asks of the metrics cache, SYN cookies and Fast Open:
// whether a peer is known, the cookie sequence numbers of a SYN, and a
// Fast Open child made at once.
bool tcp_peer_is_proven(struct request_sock *req, struct dst_entry *dst);
u32 cookie_v4_init_sequence(const struct sk_buff *skb, u16 *mssp);
u32 __cookie_v4_init_sequence(const struct iphdr *iph, const struct tcphdr *th, u16 *mssp);
struct sock *tcp_try_fastopen(struct sock *sk, struct sk_buff *skb, struct request_sock *req,
			      struct tcp_fastopen_cookie *foc, const struct dst_entry *dst);

// What a request needs of the listener and the SYN: the mark, the bound
// device, and the SYN's IP options turned round for the replies.
u32 inet_request_mark(const struct sock *sk, const struct sk_buff *skb);
int inet_request_bound_dev_if(const struct sock *sk, const struct sk_buff *skb);
struct ip_options_rcu *tcp_v4_save_options(struct net *net, struct sk_buff *skb);
// Notes that the listener's SYN queue overflowed now (once a second).
void tcp_synq_overflow(const struct sock *sk);

// SYN cookies: the minute clock, the MSS a cookie carries (0: forged or
// stale), the SYN-ACK's time stamp with the options in its low bits, the
// options an ACK's echoed time stamp gives back (false: refused), and
// the child an ACK's good cookie makes (the listener: no cookie; null:
// dropped).
u32 tcp_cookie_time(void);
int __cookie_v4_check(const struct iphdr *iph, const struct tcphdr *th, u32 cookie);
u64 cookie_init_timestamp(struct request_sock *req, u64 now);
bool cookie_timestamp_decode(const struct net *net, struct tcp_options_received *tcp_opt);
bool cookie_ecn_ok(const struct tcp_options_received *tcp_opt, const struct net *net, const struct dst_entry *dst);
struct request_sock *cookie_tcp_reqsk_alloc(const struct request_sock_ops *ops,
					    const struct tcp_request_sock_ops *af_ops, struct sock *sk,
					    struct sk_buff *skb);
struct sock *tcp_get_cookie_sock(struct sock *sk, struct sk_buff *skb, struct request_sock *req, struct dst_entry *dst,
				 u32 tsoff);
__END_DECLS

// ---- TIME-WAIT sockets, per-namespace set-up and /proc/net/tcp ----

#include <ovrin/inet_timewait_sock.h>

// A closed connection's TIME-WAIT socket: what it keeps of the sequence
// and time-stamp state to answer the peer's last segments.
struct tcp_timewait_sock {
	struct inet_timewait_sock tw_sk;
#define tw_rcv_nxt tw_sk.__tw_common.skc_tw_rcv_nxt
	u32 tw_snd_nxt; // snd_nxt at close
	u32 tw_rcv_wnd; // receive window at close
	u32 tw_ts_offset;
	u32 tw_ts_recent;		   // last time stamp value received
	u32 tw_last_oow_ack_time;	   // jiffies of the last out-of-window ACK
	int tw_ts_recent_stamp;		   // seconds when tw_ts_recent was recorded, 0: no time stamps
	u32 tw_tx_delay;		   // us
	struct tcp_md5sig_key *tw_md5_key; // a private copy of the connection's key, or null
};

inline struct tcp_timewait_sock *tcp_twsk(const struct sock *sk)
{
	return reinterpret_cast<struct tcp_timewait_sock *>(const_cast<struct sock *>(sk));
}

// What the receive path does with a segment a TIME-WAIT socket saw: on
// SUCCESS the socket has been released already, on the others the caller
// releases it.
enum tcp_tw_status {
	TCP_TW_SUCCESS = 0,
	TCP_TW_RST = 1,
	TCP_TW_ACK = 2,
	TCP_TW_SYN = 3,
};

struct list_head;
struct net;
struct seq_file;

__BEGIN_DECLS
extern struct timewait_sock_ops tcp_timewait_sock_ops;
enum tcp_tw_status tcp_timewait_state_process(struct inet_timewait_sock *tw, struct sk_buff *skb,
					      const struct tcphdr *th);
int tcp_twsk_unique(struct sock *sk, struct sock *sktw, void *twp);
void tcp_twsk_destructor(struct sock *sk);
// The control socket resets and stateless ACKs leave from (shared by all
// namespaces; each reply sets its namespace for the time it is sent).
extern struct sock *ipv4_tcp_sk;
// Each namespace's TCP settings and death row: set up, torn down.
int tcp_sk_init(struct net *net);
void tcp_sk_exit(struct net *net);
void tcp_sk_exit_batch(struct list_head *net_exit_list);
// /proc/net/tcp.
int tcp4_proc_init_net(struct net *net);
void tcp4_proc_exit_net(struct net *net);
void *tcp_seq_start(struct seq_file *seq, loff_t *pos);
void *tcp_seq_next(struct seq_file *seq, void *v, loff_t *pos);
void tcp_seq_stop(struct seq_file *seq, void *v);
int tcp4_seq_show(struct seq_file *seq, void *v);
__END_DECLS
