// TCP transmission: building and sending segments, their options, the
// MSS and the advertised window.
#pragma once

#include <ovrin/tcp_sock.h>

// ---- Transmission: segments, options, MSS and the advertised window ----

struct tcp_sock;
struct tcphdr;

// Where tcp_fragment finds the packet it splits.
enum tcp_queue {
	TCP_FRAG_IN_WRITE_QUEUE,
	TCP_FRAG_IN_RTX_QUEUE,
};

// Busy-time accounting: the highest type wins.
enum tcp_chrono {
	TCP_CHRONO_UNSPEC,
	TCP_CHRONO_BUSY,
	TCP_CHRONO_RWND_LIMITED,
	TCP_CHRONO_SNDBUF_LIMITED,
	__TCP_CHRONO_MAX,
};

// Work postponed while the user owns the socket (bits 2 to 5 of
// sk_tsq_flags).
#define TCP_DEFERRED_ALL 0x3cUL

// tcp_write_xmit's push_one.
#define TCP_PUSH_ALL 0
#define TCP_PUSH_ONE 1
#define TCP_PUSH_LOSS_PROBE 2

// Option bits of tcp_out_options.
#define OPTION_SACK_ADVERTISE 0x1
#define OPTION_TS 0x2
#define OPTION_MD5 0x4
#define OPTION_WSCALE 0x8
#define OPTION_FAST_OPEN_COOKIE 0x100
#define OPTION_SMC 0x200

// TCP option kinds and lengths on the wire.
#define TCPOPT_NOP 1
#define TCPOPT_EOL 0
#define TCPOPT_MSS 2
#define TCPOPT_WINDOW 3
#define TCPOPT_SACK_PERM 4
#define TCPOPT_SACK 5
#define TCPOPT_TIMESTAMP 8
#define TCPOPT_MD5SIG 19
#define TCPOPT_FASTOPEN 34
#define TCPOPT_EXP 254
#define TCPOPT_FASTOPEN_MAGIC 0xF989
#define TCPOLEN_MSS 4
#define TCPOLEN_WINDOW 3
#define TCPOLEN_SACK_PERM 2
#define TCPOLEN_TIMESTAMP 10
#define TCPOLEN_MD5SIG 18
#define TCPOLEN_EXP_FASTOPEN_BASE 4
#define TCPOLEN_FASTOPEN_BASE 2
#define TCPOLEN_TSTAMP_ALIGNED 12
#define TCPOLEN_WSCALE_ALIGNED 4
#define TCPOLEN_SACKPERM_ALIGNED 4
#define TCPOLEN_SACK_BASE 2
#define TCPOLEN_SACK_BASE_ALIGNED 4
#define TCPOLEN_SACK_PERBLOCK 8
#define TCPOLEN_MD5SIG_ALIGNED 20
#define TCPOLEN_MSS_ALIGNED 4
#define MAX_TCP_OPTION_SPACE 40

// Header room reserved in every TCP packet, the MSS and probing
// figures, the window limits.
#define MAX_TCP_HEADER 320
#define TCP_MIN_SND_MSS 48
#define MAX_TCP_WINDOW 32767U
#define TCP_MAX_WSCALE 14U
#define TCP_BASE_MSS 1024
#define TCP_PROBE_THRESHOLD 8
#define TCP_PROBE_INTERVAL 600

// A Fast Open cookie as an option carries it: up to 16 bytes, its length
// (negative: none), and whether the experimental encoding is used.
#define TCP_FASTOPEN_COOKIE_MAX 16
struct tcp_fastopen_cookie {
	u8 val[TCP_FASTOPEN_COOKIE_MAX];
	s8 len;
	bool exp;
};

// The options of one outgoing segment, zeroed before they are chosen.
struct tcp_out_options {
	u16 options;
	u16 mss;
	u8 ws;
	u8 num_sack_blocks;
	u8 hash_size;
	u8 bpf_opt_len;
	// Where the MD5 digest is written once the header is complete.
	u8 *hash_location;
	u32 tsval, tsecr;
	struct tcp_fastopen_cookie *fastopen_cookie;
};

// tcp_skb_cb's sacked bits.
#define TCPCB_SACKED_ACKED 0x01
#define TCPCB_SACKED_RETRANS 0x02
#define TCPCB_LOST 0x04
#define TCPCB_TAGBITS 0x07
#define TCPCB_REPAIRED 0x10
#define TCPCB_EVER_RETRANS 0x80

// A packet's segments and their size.
inline int tcp_skb_pcount(const struct sk_buff *skb)
{
	return reinterpret_cast<const struct tcp_skb_cb *>(skb->cb)->tcp_gso_segs;
}

inline void tcp_skb_pcount_set(struct sk_buff *skb, int segs)
{
	TCP_SKB_CB(skb)->tcp_gso_segs = u16(segs);
}

inline unsigned int tcp_skb_mss(const struct sk_buff *skb)
{
	return reinterpret_cast<const struct tcp_skb_cb *>(skb->cb)->tcp_gso_size;
}

// The departure time of a sent packet in microseconds.
inline u64 tcp_skb_timestamp_us(const struct sk_buff *skb)
{
	return div_u64(skb->skb_mstamp_ns, 1000);
}

// The unsent packets (sk_write_queue) and the sent ones (the
// retransmission tree, by sequence).
inline struct sk_buff *tcp_send_head(const struct sock *sk)
{
	return skb_peek(&sk->sk_write_queue);
}

inline struct sk_buff *tcp_write_queue_tail(const struct sock *sk)
{
	return skb_peek_tail(&sk->sk_write_queue);
}

inline bool tcp_skb_is_last(const struct sock *sk, const struct sk_buff *skb)
{
	return skb->next == reinterpret_cast<const struct sk_buff *>(&sk->sk_write_queue);
}

inline bool tcp_write_queue_empty(const struct sock *sk)
{
	return skb_queue_empty(&sk->sk_write_queue);
}

inline struct sk_buff *tcp_rtx_queue_head(const struct sock *sk)
{
	struct rb_node *n = rb_first(&tcp_rtx_queue_root(const_cast<struct sock *>(sk)));
	return n ? rb_entry(n, struct sk_buff, rbnode) : nullptr;
}

inline struct sk_buff *tcp_rtx_queue_tail(const struct sock *sk)
{
	struct rb_node *n = rb_last(&tcp_rtx_queue_root(const_cast<struct sock *>(sk)));
	return n ? rb_entry(n, struct sk_buff, rbnode) : nullptr;
}

inline bool tcp_rtx_queue_empty(const struct sock *sk)
{
	return tcp_rtx_queue_root(const_cast<struct sock *>(sk)).rb_node == nullptr;
}

// Packets in flight: sent, less those SACKed or lost, plus those
// retransmitted.
inline unsigned int tcp_packets_in_flight(const struct tcp_sock *tp)
{
	return tp->packets_out - tp->sacked_out - tp->lost_out + tp->retrans_out;
}

// The end of the peer's window.
inline u32 tcp_wnd_end(const struct tcp_sock *tp)
{
	return tp->snd_una + tp->snd_wnd;
}

__BEGIN_DECLS
// MSS arithmetic and path-MTU probing.
int tcp_mtu_to_mss(struct sock *sk, int pmtu);
int tcp_mss_to_mtu(struct sock *sk, int mss);
void tcp_mtup_init(struct sock *sk);
unsigned int tcp_sync_mss(struct sock *sk, u32 pmtu);
unsigned int tcp_current_mss(struct sock *sk);
int tcp_mtu_probe(struct sock *sk);
// The receive window of the next segment and of a SYN or SYN-ACK.
u32 __tcp_select_window(struct sock *sk);
u16 tcp_select_window(struct sock *sk);
void tcp_select_initial_window(const struct sock *sk, int space, u32 mss, u32 *rcv_wnd, u32 *window_clamp,
			       int wscale_ok, u8 *rcv_wscale, u32 init_rcv_wnd);
// Options: the set of an established segment (its size), and writing a
// set after a header.
unsigned int tcp_established_options(struct sock *sk, struct sk_buff *skb, struct tcp_out_options *opts);
void tcp_options_write(struct tcphdr *th, struct tcp_sock *tp, struct tcp_out_options *opts);
// Sending.
bool tcp_write_xmit(struct sock *sk, unsigned int mss_now, int nonagle, int push_one, gfp_t gfp);
void __tcp_push_pending_frames(struct sock *sk, unsigned int cur_mss, int nonagle);
void tcp_push_one(struct sock *sk, unsigned int mss_now);
int __tcp_transmit_skb(struct sock *sk, struct sk_buff *skb, int clone_it, gfp_t gfp_mask, u32 rcv_nxt);
int tcp_transmit_skb(struct sock *sk, struct sk_buff *skb, int clone_it, gfp_t gfp_mask);
void tcp_event_new_data_sent(struct sock *sk, struct sk_buff *skb);
// Splitting and trimming queued packets, their segment counts.
int tcp_fragment(struct sock *sk, enum tcp_queue tcp_queue, struct sk_buff *skb, u32 len, unsigned int mss_now,
		 gfp_t gfp);
int tcp_trim_head(struct sock *sk, struct sk_buff *skb, u32 len);
void tcp_set_skb_tso_segs(struct sk_buff *skb, unsigned int mss_now);
int tcp_init_tso_segs(struct sk_buff *skb, unsigned int mss_now);
u32 tcp_tso_segs(struct sock *sk, unsigned int mss_now);
void tcp_adjust_pcount(struct sock *sk, const struct sk_buff *skb, int decr);
void tcp_rbtree_insert(struct rb_root *root, struct sk_buff *skb);
__END_DECLS

// Congestion states (icsk_ca_state).
enum tcp_ca_state {
	TCP_CA_Open = 0,
	TCP_CA_Disorder = 1,
	TCP_CA_CWR = 2,
	TCP_CA_Recovery = 3,
	TCP_CA_Loss = 4,
};

// Congestion-control events transmission reports.
enum tcp_ca_event {
	CA_EVENT_TX_START,
	CA_EVENT_CWND_RESTART,
	CA_EVENT_COMPLETE_CWR,
	CA_EVENT_LOSS,
	CA_EVENT_ECN_NO_CE,
	CA_EVENT_ECN_IS_CE,
};

struct dst_entry;
struct tcp_md5sig_key;

// What transmission calls of ACK processing, loss recovery, control
// segments, congestion control, delivery-rate sampling and signatures.
__BEGIN_DECLS
void tcp_rearm_rto(struct sock *sk);
void tcp_check_space(struct sock *sk);
void tcp_enter_cwr(struct sock *sk);
bool tcp_schedule_loss_probe(struct sock *sk, bool advancing_rto);
void tcp_rate_skb_sent(struct sock *sk, struct sk_buff *skb);
void tcp_ca_event(struct sock *sk, enum tcp_ca_event event);
u32 tcp_init_cwnd(const struct tcp_sock *tp, const struct dst_entry *dst);
void tcp_tsq_queue(struct sock *sk);
// The key of sk for the peer of addr_sk (with addr_sk's L3 master).
struct tcp_md5sig_key *tcp_v4_md5_lookup(const struct sock *sk, const struct sock *addr_sk);
// The digest of a whole segment into md5_hash: 0, or 1 (digest zeroed).
int tcp_v4_md5_hash_skb(char *md5_hash, const struct tcp_md5sig_key *key, const struct sock *sk,
			const struct sk_buff *skb);
// Clocks, busy time, idle restart, the device-side queue limit, pacing.
void tcp_mstamp_refresh(struct tcp_sock *tp);
void tcp_chrono_start(struct sock *sk, enum tcp_chrono type);
void tcp_chrono_stop(struct sock *sk, enum tcp_chrono type);
void tcp_cwnd_restart(struct sock *sk, s32 delta);
void tcp_wfree(struct sk_buff *skb);
enum hrtimer_restart tcp_pace_kick(struct hrtimer *timer);
bool tcp_small_queue_check(struct sock *sk, const struct sk_buff *skb, unsigned int factor);
__END_DECLS
