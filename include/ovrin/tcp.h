// TCP as packet buffers carry it: the control block of a stream packet
// (its sequence space, flags and per-segment state) and the view stream
// programs have of a packet's control block.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/hrtimer.h>
#include <ovrin/skbuff.h>
#include <ovrin/types.h>

struct sock;

struct tcp_skb_cb {
	u32 seq;
	// seq + SYN + FIN + data length.
	u32 end_seq;
	union {
		// Input: the ISN chosen for a TIME-WAIT reuse.
		u32 tcp_tw_isn;
		// Output: the segments of a TSO packet and their size.
		struct {
			u16 tcp_gso_segs;
			u16 tcp_gso_size;
		};
	};
	u8 tcp_flags;
	u8 sacked;
	u8 ip_dsfield;
	u8 txstamp_ack : 1, eor : 1, has_rxtstamp : 1, unused : 5;
	u32 ack_seq;
	union {
		// Output: the rate-sample snapshot.
		struct {
			u32 in_flight : 30, is_app_limited : 1, unused : 1;
			u32 delivered;
			u64 first_tx_mstamp;
			u64 delivered_mstamp;
		} tx;
		// Input: the network layer's control block, moved here.
		unsigned char header[24];
		// Stream programs.
		struct {
			u32 flags;
			struct sock *sk_redir;
			void *data_end;
		} bpf;
	};
};

static_assert(sizeof(struct tcp_skb_cb) <= sizeof(static_cast<struct sk_buff *>(nullptr)->cb));

#define TCP_SKB_CB(skb) (reinterpret_cast<struct tcp_skb_cb *>(&((skb)->cb[0])))

// A stream program's view of a packet's control block: the scratch room
// it reads and writes.
struct sk_skb_cb {
	unsigned char data[20];
	unsigned char pad[4];
};

static_assert(sizeof(struct sk_skb_cb) <= sizeof(static_cast<struct sk_buff *>(nullptr)->cb));

#define SK_SKB_CB(skb) (reinterpret_cast<struct sk_skb_cb *>(&((skb)->cb[0])))

struct file;
struct msghdr;
struct page;
struct poll_table_struct;
struct proto;
struct socket;
struct vm_area_struct;

// TCP as the inet family reaches it: the transport, its receive handler,
// start-up and /proc files, and the stream socket calls that are TCP's.
__BEGIN_DECLS
extern struct proto tcp_prot;
int tcp_v4_rcv(struct sk_buff *skb);
int tcp_v4_err(struct sk_buff *skb, u32 info);
void tcp_init(void);
int tcp4_proc_init(void);
void tcp4_proc_exit(void);
__poll_t tcp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);
int tcp_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma);
int tcp_peek_len(struct socket *sock);
int tcp_sendmsg_locked(struct sock *sk, struct msghdr *msg, size_t size);
int tcp_sendpage_locked(struct sock *sk, struct page *page, int offset, size_t size, int flags);
int tcp_set_rcvlowat(struct sock *sk, int val);
__END_DECLS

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

// A Fast Open cookie as an option carries it.
struct tcp_fastopen_cookie;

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
// Clocks, busy time, idle restart, the device-side queue limit, pacing.
void tcp_mstamp_refresh(struct tcp_sock *tp);
void tcp_chrono_start(struct sock *sk, enum tcp_chrono type);
void tcp_chrono_stop(struct sock *sk, enum tcp_chrono type);
void tcp_cwnd_restart(struct sock *sk, s32 delta);
void tcp_wfree(struct sk_buff *skb);
enum hrtimer_restart tcp_pace_kick(struct hrtimer *timer);
bool tcp_small_queue_check(struct sock *sk, const struct sk_buff *skb, unsigned int factor);
__END_DECLS
