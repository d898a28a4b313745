// TCP input: the established path, ACK scheduling, the state machine and
// options; ACK processing, RTT estimation, retransmission and control
// segments; and the timers.
#pragma once

#include <ovrin/tcp_output.h>

// ---- Input: established state, ACK scheduling, the state machine and options ----

struct net;
struct tcp_fastopen_cookie;

// The largest quick-ACK credit (the smallest ACK timeout, TCP_ATO_MIN, is
// the connection socket's).
#define TCP_MAX_QUICKACKS 16U
// How far a time stamp may go back before PAWS rejects it, and how long a
// remembered one is trusted (seconds).
#define TCP_PAWS_WINDOW 1
#define TCP_PAWS_24DAYS (60 * 60 * 24 * 24)
#define TCP_PAWS_MSL 60
// The ACK bit of the header-prediction word, in host order.
#define TCP_FLAG_ACK_WORD 0x00100000U
// Socket-ops events that start a connection's transfer.
#define TCP_INIT_ACTIVE_ESTABLISHED 4
#define TCP_INIT_PASSIVE_ESTABLISHED 5

__BEGIN_DECLS
// The second a received time stamp is recorded at.  0 means "none", so
// one recorded in the first second after boot counts as second 1.
int tcp_ts_stamp_now(void);
// Established input and its checks.
bool tcp_validate_incoming(struct sock *sk, struct sk_buff *skb, const struct tcphdr *th, int syn_inerr);
bool tcp_oow_rate_limited(struct net *net, const struct sk_buff *skb, int mib_idx, u32 *last_oow_ack_time);
void tcp_send_challenge_ack(struct sock *sk, const struct sk_buff *skb);
void tcp_rcv_spurious_retrans(struct sock *sk, const struct sk_buff *skb);
// ACK scheduling: quick-ACK mode, the data event, the ACK decision and the
// flush of a held (compressed) SACK ACK.
void tcp_enter_quickack_mode(struct sock *sk, unsigned int max_quickacks);
void tcp_event_data_recv(struct sock *sk, struct sk_buff *skb);
void __tcp_ack_snd_check(struct sock *sk, int ofo_possible);
void tcp_sack_compress_send_ack(struct sock *sk);
void tcp_ecn_check_ce(struct sock *sk, const struct sk_buff *skb);
void tcp_urg(struct sock *sk, struct sk_buff *skb, const struct tcphdr *th);
// Wake-ups, the fast path and buffer sizes.
void tcp_data_ready(struct sock *sk);
void tcp_data_snd_check(struct sock *sk);
void tcp_fast_path_check(struct sock *sk);
void tcp_fast_path_on(struct tcp_sock *tp);
void tcp_sndbuf_expand(struct sock *sk);
void tcp_initialize_rcv_mss(struct sock *sk);
// The state machine, FIN and RST, the start of a connection's transfer.
void tcp_fin(struct sock *sk);
void tcp_reset(struct sock *sk);
void tcp_finish_connect(struct sock *sk, struct sk_buff *skb);
void tcp_init_transfer(struct sock *sk, int bpf_op, struct sk_buff *skb);
// Options as they arrive.
void tcp_parse_options(const struct net *net, const struct sk_buff *skb, struct tcp_options_received *opt_rx, int estab,
		       struct tcp_fastopen_cookie *foc);
const u8 *tcp_parse_md5sig_option(const struct tcphdr *th);
// What input calls of the metrics cache and the Fast Open client.
void tcp_init_metrics(struct sock *sk);
void tcp_update_metrics(struct sock *sk);
void tcp_fastopen_active_disable(struct sock *sk);
void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie, bool syn_lost, u16 try_exp);
void tcp_fastopen_add_skb(struct sock *sk, struct sk_buff *skb);
__END_DECLS

// ---- ACK processing, RTT estimation, retransmission and control segments ----

// What tcp_ack learns from one ACK (callers pass the first bits in).
#define ACKF_DATA 0x1
#define ACKF_WIN_UPDATE 0x2
#define ACKF_DATA_ACKED 0x4
#define ACKF_RETRANS_DATA_ACKED 0x8
#define ACKF_SYN_ACKED 0x10
#define ACKF_DATA_SACKED 0x20
#define ACKF_ECE 0x40
#define ACKF_LOST_RETRANS 0x80
#define ACKF_SLOWPATH 0x100
#define ACKF_ORIG_SACK_ACKED 0x200
#define ACKF_SND_UNA_ADVANCED 0x400
#define ACKF_DSACKING_ACK 0x800
#define ACKF_SET_XMIT_TIMER 0x1000
#define ACKF_SACK_RENEGING 0x2000
#define ACKF_UPDATE_TS_RECENT 0x4000
#define ACKF_NO_CHALLENGE_ACK 0x8000
#define ACKF_ACK_MAYBE 0x10000
#define ACKF_ACKED (ACKF_DATA_ACKED | ACKF_SYN_ACKED)
#define ACKF_NOT_DUP (ACKF_DATA | ACKF_WIN_UPDATE | ACKF_ACKED)
#define ACKF_CA_ALERT (ACKF_DATA_SACKED | ACKF_ECE | ACKF_DSACKING_ACK)
#define ACKF_FORWARD_PROGRESS (ACKF_ACKED | ACKF_DATA_SACKED)
static_assert(ACKF_ACKED == 0x14 && ACKF_NOT_DUP == 0x17 && ACKF_CA_ALERT == 0x860 && ACKF_FORWARD_PROGRESS == 0x34);

// tcp_sacked bits: retransmitted in any form.
#define TCPCB_RETRANS (TCPCB_SACKED_RETRANS | TCPCB_EVER_RETRANS | TCPCB_REPAIRED)

// What the loss recovery asks to be sent after an ACK.
#define REXMIT_NONE 0
#define REXMIT_LOST 1
#define REXMIT_NEW 2

// The SYN-ACK kinds tcp_make_synack builds.
enum tcp_synack_type {
	TCP_SYNACK_NORMAL,
	TCP_SYNACK_FASTOPEN,
	TCP_SYNACK_COOKIE,
};

// A zero-window probe's spacing after a refusal for local congestion
// (jiffies), and the least extra time of a loss probe (microseconds).
#define TCP_RESOURCE_PROBE_INTERVAL 125U
#define TCP_TIMEOUT_MIN_US 2000U

struct rate_sample;
struct tasklet_struct;

// The base of the zero-window probe's backed-off timeout: the RTO, at
// least the minimal RTO.
inline unsigned long tcp_probe0_base(const struct sock *sk)
{
	const u32 rto = inet_csk(sk)->icsk_rto;
	return rto > TCP_RTO_MIN ? rto : TCP_RTO_MIN;
}

// base << backoff, saturating at max_when however large the backoff
// (it may count up to 255).
inline unsigned long tcp_backoff_when(unsigned long base, unsigned int backoff, unsigned long max_when)
{
	if (base == 0)
		return 0;
	if (backoff >= 32 || base > (max_when >> backoff))
		return max_when;
	const unsigned long when = base << backoff;
	return when < max_when ? when : max_when;
}

inline unsigned long tcp_probe0_when(const struct sock *sk, unsigned long max_when)
{
	return tcp_backoff_when(tcp_probe0_base(sk), inet_csk(sk)->icsk_backoff, max_when);
}

__BEGIN_DECLS
// ACK processing: 1 processed, 0 an old ACK only mined for SACK blocks,
// -1 invalid (beyond what was sent, or too old): the caller drops it.
int tcp_ack(struct sock *sk, const struct sk_buff *skb, int flag);
bool tcp_ack_update_rtt(struct sock *sk, const int flag, long seq_rtt_us, long sack_rtt_us, long ca_rtt_us,
			struct rate_sample *rs);
void tcp_synack_rtt_meas(struct sock *sk, struct request_sock *req);
void tcp_update_pacing_rate(struct sock *sk);
u32 tcp_rto_min(struct sock *sk);
u32 tcp_rto_min_us(struct sock *sk);
u32 tcp_newly_delivered(struct sock *sk, u32 prior_delivered, int flag);
void tcp_xmit_recovery(struct sock *sk, int rexmit);
// Arms a transmit-timer event when jiffies from now (plus the pacing
// delay), at most max_when.
void tcp_reset_xmit_timer(struct sock *sk, const int what, unsigned long when, const unsigned long max_when);

// Retransmission and control segments.
int tcp_retransmit_skb(struct sock *sk, struct sk_buff *skb, int segs);
int __tcp_retransmit_skb(struct sock *sk, struct sk_buff *skb, int segs);
void tcp_xmit_retransmit_queue(struct sock *sk);
void tcp_send_loss_probe(struct sock *sk);
struct sk_buff *tcp_make_synack(const struct sock *sk, struct dst_entry *dst, struct request_sock *req,
				struct tcp_fastopen_cookie *foc, enum tcp_synack_type synack_type,
				struct sk_buff *syn_skb);
int tcp_rtx_synack(const struct sock *sk, struct request_sock *req);
int tcp_send_synack(struct sock *sk);
void tcp_send_ack(struct sock *sk);
void __tcp_send_ack(struct sock *sk, u32 rcv_nxt);
void tcp_send_delayed_ack(struct sock *sk);
void tcp_send_probe0(struct sock *sk);
int tcp_write_wakeup(struct sock *sk, int mib);
void tcp_send_window_probe(struct sock *sk);
// Small-queue resumption: the throttled sockets' tasklet and its handler.
void tcp_tsq_handler(struct sock *sk);
void tcp_tasklet_func(struct tasklet_struct *t);
__END_DECLS

// ---- Timers: retransmission, zero-window probes, delayed ACK, keepalive ----

struct timer_list;

__BEGIN_DECLS
// A connection's keepalive figures (jiffies, probes): its own, else the
// namespace's.
unsigned int keepalive_time_when(const struct tcp_sock *tp);
unsigned int keepalive_intvl_when(const struct tcp_sock *tp);
int keepalive_probes(const struct tcp_sock *tp);
// The socket's timers' callbacks, and the bodies the release of an owned
// socket runs when a timer found it busy.
void tcp_write_timer(struct timer_list *t);
void tcp_delack_timer(struct timer_list *t);
void tcp_keepalive_timer(struct timer_list *t);
enum hrtimer_restart tcp_compressed_ack_kick(struct hrtimer *timer);
void tcp_write_timer_handler(struct sock *sk);
void tcp_delack_timer_handler(struct sock *sk);
// A request's SYN-ACK timed out (counted).
void tcp_syn_ack_timeout(const struct request_sock *req);
// The next zero-window probe time, shortened so that probing ends with
// the user timeout.
u32 tcp_clamp_probe0_to_user_timeout(const struct sock *sk, u32 when);
// Giving up: the error reported, the queues purged, the socket closed.
void tcp_write_err(struct sock *sk);
// An orphan killed for memory (or its dying namespace): true.
bool tcp_out_of_resources(struct sock *sk, bool do_reset);
// How many timeouts an orphan may have; alive: its RTO is below the
// maximum.
int tcp_orphan_retries(struct sock *sk, bool alive);
// Whether the timeouts of this episode have lasted past boundary
// backoffs (timeout 0) or timeout ms.
bool tcp_retransmits_timed_out(struct sock *sk, unsigned int boundary, unsigned int timeout);
// Fast Open told of a SYN timeout (expired: the connection gives up):
// true when it paused active Fast Open as a black hole.
bool tcp_fastopen_active_detect_blackhole(struct sock *sk, bool expired);
__END_DECLS
