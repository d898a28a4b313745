// TCP's records: the control block of a stream packet (its sequence
// space, flags and per-segment state) and the view stream programs have
// of it, the header as it travels, the socket and the request socket, and
// the inet family's entry points.  The calls are in <ovrin/tcp.h>.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/atomic.h>
#include <ovrin/hrtimer.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/list.h>
#include <ovrin/math64.h>
#include <ovrin/rbtree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/reciprocal_div.h>
#include <ovrin/skbuff.h>
#include <ovrin/sockptr.h>
#include <ovrin/tcp_states.h>
#include <ovrin/user_ptr.h>
#include <ovrin/types.h>
#include <ovrin/win_minmax.h>

struct sock;
struct static_key_false;
struct tcp_info;
struct vm_operations_struct;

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

#define TCP_SKB_CB(skb) (reinterpret_cast<struct tcp_skb_cb *>(const_cast<char *>(&((skb)->cb[0]))))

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
// Attaches an established socket and its input route to skb when one
// matches: 0.
int tcp_v4_early_demux(struct sk_buff *skb);
void tcp_init(void);
int tcp4_proc_init(void);
void tcp4_proc_exit(void);
// The iterator target "tcp", registered with /proc/net/tcp.
struct bpf_iter_reg;
extern const struct bpf_iter_reg tcp_reg_info;
__poll_t tcp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);
int tcp_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma);
int tcp_peek_len(struct socket *sock);
int tcp_sendmsg_locked(struct sock *sk, struct msghdr *msg, size_t size);
int tcp_sendpage_locked(struct sock *sk, struct page *page, int offset, size_t size, int flags);
int tcp_set_rcvlowat(struct sock *sk, int val);
__END_DECLS

// ---- The TCP socket and its state changes ----

// Header flags as tcp_skb_cb's tcp_flags keeps them (byte 13 of the header).
#define TCPHDR_FIN 0x01
#define TCPHDR_SYN 0x02
#define TCPHDR_RST 0x04
#define TCPHDR_PSH 0x08
#define TCPHDR_ACK 0x10
#define TCPHDR_URG 0x20
#define TCPHDR_ECE 0x40
#define TCPHDR_CWR 0x80

// The states an abortive end answers with a RST, and the mini sockets.
#define TCPF_RESET_WORTHY (TCPF_ESTABLISHED | TCPF_SYN_RECV | TCPF_FIN_WAIT1 | TCPF_FIN_WAIT2 | TCPF_CLOSE_WAIT)
#define TCPF_MINI_SOCKETS (TCPF_TIME_WAIT | TCPF_NEW_SYN_RECV)
static_assert(TCPF_RESET_WORTHY == 0x13a && TCPF_MINI_SOCKETS == 0x1040);

// The TCP header as it travels (network order).
struct tcphdr {
	__be16 source;
	__be16 dest;
	__be32 seq;
	__be32 ack_seq;
	u16 res1 : 4, doff : 4, fin : 1, syn : 1, rst : 1, psh : 1, ack : 1, urg : 1, ece : 1, cwr : 1;
	__be16 window;
	__sum16 check;
	__be16 urg_ptr;
};
static_assert(sizeof(struct tcphdr) == 20);

inline struct tcphdr *tcp_hdr(const struct sk_buff *skb)
{
	return reinterpret_cast<struct tcphdr *>(skb_transport_header(skb));
}

inline u8 tcp_flag_byte(const struct tcphdr *th)
{
	return reinterpret_cast<const u8 *>(th)[13];
}

// Sequence space compares modulo 2^32.
inline bool before(u32 seq1, u32 seq2)
{
	return static_cast<s32>(seq1 - seq2) < 0;
}
#define after(seq2, seq1) before(seq1, seq2)

inline bool between(u32 seq1, u32 seq2, u32 seq3)
{
	return seq3 - seq2 >= seq1 - seq2;
}

struct tcp_sack_block {
	u32 start_seq;
	u32 end_seq;
};

struct tcp_options_received {
	int ts_recent_stamp; // seconds
	u32 ts_recent;
	u32 rcv_tsval;
	u32 rcv_tsecr;
	u16 saw_tstamp : 1, tstamp_ok : 1, dsack : 1, wscale_ok : 1, sack_ok : 3, smc_ok : 1, snd_wscale : 4,
		rcv_wscale : 4;
	u8 saw_unknown : 1, unused : 7;
	u8 num_sacks;
	u16 user_mss;
	u16 mss_clamp;
};

struct tcp_rack {
	u64 mstamp; // us
	u32 rtt_us;
	u32 end_seq;
	u32 last_delivered;
	u8 reo_wnd_steps;
	u8 reo_wnd_persist : 5, dsack_seen : 1, advanced : 1;
};

struct tcp_sock_af_ops;
struct tcp_md5sig_info;
struct tcp_fastopen_request;
struct request_sock;
struct saved_syn;

// nonagle bits.
#define TCP_NAGLE_OFF 1
#define TCP_NAGLE_CORK 2
#define TCP_NAGLE_PUSH 4

// urg_data bits.
#define TCP_URG_VALID 0x0100
#define TCP_URG_NOTYET 0x0200
#define TCP_URG_READ 0x0400

#define TCP_INFINITE_SSTHRESH 0x7fffffff
#define TCP_INIT_CWND 10
#define TCP_MSS_DEFAULT 536U
#define TCP_MIN_MSS 88U
#define TCP_TIMEWAIT_LEN 15000 // jiffies: 60 s
#define TCP_FIN_TIMEOUT TCP_TIMEWAIT_LEN
#define SOCK_MIN_SNDBUF_TCP 4480 // 2 * (2048 + the skb's size)

// Every field a later part of the stack works on is here so that one
// layout serves them all; each field says what it holds.
struct tcp_sock {
	struct inet_connection_sock inet_conn;
	u16 tcp_header_len; // outgoing data segments' header bytes
	u16 gso_segs;	    // cap of segments per TSO packet, 0 = the device's
	__be32 pred_flags;  // header-prediction word
	u64 bytes_received;
	u32 segs_in;
	u32 data_segs_in;
	u32 rcv_nxt;	// next sequence expected
	u32 copied_seq; // head of what the user has not read
	u32 rcv_wup;	// rcv_nxt at the last window update sent
	u32 snd_nxt;	// next sequence to send
	u32 segs_out;
	u32 data_segs_out;
	u64 bytes_sent;
	u64 bytes_acked;
	u32 dsack_dups;
	u32 snd_una;	// first unacknowledged
	u32 snd_sml;	// end of the last small segment sent (Nagle)
	u32 rcv_tstamp; // jiffies of the last ACK received
	u32 lsndtime;	// jiffies of the last data sent
	u32 last_oow_ack_time;
	u32 compressed_ack_rcv_nxt;
	u32 tsoffset;
	struct list_head tsq_node;
	struct list_head tsorted_sent_queue;
	u32 snd_wl1;	// sequence of the segment that last moved the window
	u32 snd_wnd;	// the peer's window, scaled
	u32 max_window; // the largest window the peer offered
	u32 mss_cache;	// effective send MSS
	u32 window_clamp;
	u32 rcv_ssthresh;
	struct tcp_rack rack;
	u16 advmss;
	u8 compressed_ack;
	u8 dup_ack_counter : 2, tlp_retrans : 1, unused : 5;
	u32 chrono_start;
	u32 chrono_stat[3];
	u8 chrono_type : 2, rate_app_limited : 1, fastopen_connect : 1, fastopen_no_cookie : 1, is_sack_reneg : 1,
		fastopen_client_fail : 2;
	u8 nonagle : 4, thin_lto : 1, recvmsg_inq : 1, repair : 1, frto : 1;
	u8 repair_queue;
	u8 save_syn : 2, syn_data : 1, syn_fastopen : 1, syn_fastopen_exp : 1, syn_fastopen_ch : 1, syn_data_acked : 1,
		is_cwnd_limited : 1;
	u32 tlp_high_seq;
	u32 tcp_tx_delay; // us
	u64 tcp_wstamp_ns;
	u64 tcp_clock_cache; // ns
	u64 tcp_mstamp;	     // us
	u32 srtt_us;	     // times 8
	u32 mdev_us;	     // times 4
	u32 mdev_max_us;
	u32 rttvar_us;
	u32 rtt_seq;
	// The pacing rate divides by srtt_us on every ACK; it changes less often.
	struct reciprocal_value64 srtt_recip;
	struct minmax rtt_min;
	u32 packets_out;
	u32 retrans_out;
	u32 max_packets_out;
	u32 cwnd_usage_seq;
	u16 urg_data;
	u8 ecn_flags;
	u8 keepalive_probes; // 0 = the namespace's
	u32 reordering;
	u32 reord_seen;
	u32 snd_up;
	struct tcp_options_received rx_opt;
	u32 snd_ssthresh;
	u32 snd_cwnd;
	u32 snd_cwnd_cnt;
	u32 snd_cwnd_clamp;
	u32 snd_cwnd_used;
	u32 snd_cwnd_stamp;
	u32 prior_cwnd;
	u32 prr_delivered;
	u32 prr_out;
	u32 delivered;
	u32 delivered_ce;
	u32 lost;
	u32 app_limited;
	u64 first_tx_mstamp;
	u64 delivered_mstamp;
	u32 rate_delivered;
	u32 rate_interval_us;
	u32 rcv_wnd;
	u32 write_seq;	   // tail of what the user queued
	u32 notsent_lowat; // 0 = the namespace's
	u32 pushed_seq;
	u32 lost_out;
	u32 sacked_out;
	struct hrtimer pacing_timer;
	struct hrtimer compressed_ack_timer;
	struct sk_buff *lost_skb_hint;
	struct sk_buff *retransmit_skb_hint;
	struct rb_root out_of_order_queue;
	struct sk_buff *ooo_last_skb;
	struct tcp_sack_block duplicate_sack[1];
	struct tcp_sack_block selective_acks[4];
	struct tcp_sack_block recv_sack_cache[4];
	struct sk_buff *highest_sack;
	int lost_cnt_hint;
	u32 prior_ssthresh;
	u32 high_seq;
	u32 retrans_stamp; // ms clock of the first retransmission, 0 = none
	u32 undo_marker;
	int undo_retrans;
	u64 bytes_retrans;
	u32 total_retrans;
	u32 urg_seq;
	unsigned int keepalive_time; // jiffies, 0 = the namespace's
	unsigned int keepalive_intvl;
	int linger2; // FIN_WAIT2 lifetime: < 0 reset at once, 0 the namespace's
	u8 bpf_sock_ops_cb_flags;
	u16 timeout_rehash;
	u32 rcv_ooopack;
	u32 rcv_rtt_last_tsecr;
	struct {
		u32 rtt_us;
		u32 seq;
		u64 time;
	} rcv_rtt_est;
	struct {
		u32 space;
		u32 seq;
		u64 time;
	} rcvq_space;
	struct {
		u32 probe_seq_start;
		u32 probe_seq_end;
	} mtu_probe;
	u32 mtu_info; // last MTU an ICMP error reported while the socket was owned
	bool syn_smc;
	const struct tcp_sock_af_ops *af_specific;
	struct tcp_md5sig_info *md5sig_info;
	struct tcp_fastopen_request *fastopen_req;
	struct request_sock *fastopen_rsk;
	struct saved_syn *saved_syn;
};

inline struct tcp_sock *tcp_sk(const struct sock *sk)
{
	return reinterpret_cast<struct tcp_sock *>(const_cast<struct sock *>(sk));
}

// The retransmission queue shares the word of the unsent-queue head.
#define tcp_rtx_queue tcp_rtx_queue_root
#define tcp_rtx_queue_root(sk) (*reinterpret_cast<struct rb_root *>(&(sk)->sk_send_head))

struct inet_timewait_death_row;
struct tcp_congestion_ops;

struct tcp_request_sock_ops;

// The TCP part of a request socket: the family's request operations, when
// the first SYN-ACK left (us), the child's transmit hash, the initial
// sequence numbers of both sides, the time stamp offset, the last
// out-of-window ACK sent (jiffies), the next sequence expected and the
// SYN's TOS.
struct tcp_request_sock {
	struct inet_request_sock req;
	const struct tcp_request_sock_ops *af_specific;
	u64 snt_synack;
	bool is_mptcp;
	u32 txhash;
	u32 rcv_isn;
	u32 snt_isn;
	u32 ts_off;
	u32 last_oow_ack_time;
	u32 rcv_nxt;
	u8 syn_tos;
};

inline struct tcp_request_sock *tcp_rsk(const struct request_sock *req)
{
	return reinterpret_cast<struct tcp_request_sock *>(const_cast<struct request_sock *>(req));
}

// Work deferred to the owner's release (bits of sk_tsq_flags).
enum tsq_enum {
	TSQ_THROTTLED,
	TSQ_QUEUED,
	TCP_TSQ_DEFERRED,
	TCP_WRITE_TIMER_DEFERRED,
	TCP_DELACK_TIMER_DEFERRED,
	TCP_MTU_REDUCED_DEFERRED,
};
struct sockaddr;
