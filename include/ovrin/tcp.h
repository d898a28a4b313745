// TCP as packet buffers carry it: the control block of a stream packet
// (its sequence space, flags and per-segment state) and the view stream
// programs have of a packet's control block.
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
	u16 gso_segs; // cap of segments per TSO packet, 0 = the device's
	__be32 pred_flags; // header-prediction word
	u64 bytes_received;
	u32 segs_in;
	u32 data_segs_in;
	u32 rcv_nxt; // next sequence expected
	u32 copied_seq; // head of what the user has not read
	u32 rcv_wup; // rcv_nxt at the last window update sent
	u32 snd_nxt; // next sequence to send
	u32 segs_out;
	u32 data_segs_out;
	u64 bytes_sent;
	u64 bytes_acked;
	u32 dsack_dups;
	u32 snd_una; // first unacknowledged
	u32 snd_sml; // end of the last small segment sent (Nagle)
	u32 rcv_tstamp; // jiffies of the last ACK received
	u32 lsndtime; // jiffies of the last data sent
	u32 last_oow_ack_time;
	u32 compressed_ack_rcv_nxt;
	u32 tsoffset;
	struct list_head tsq_node;
	struct list_head tsorted_sent_queue;
	u32 snd_wl1; // sequence of the segment that last moved the window
	u32 snd_wnd; // the peer's window, scaled
	u32 max_window; // the largest window the peer offered
	u32 mss_cache; // effective send MSS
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
	u64 tcp_mstamp; // us
	u32 srtt_us; // times 8
	u32 mdev_us; // times 4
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
	u32 write_seq; // tail of what the user queued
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

// The socket side: state changes, the ways a connection ends, memory and
// orphan accounting, start-up, and TCP over IPv4 (receive, connect,
// resets, ICMP errors).
__BEGIN_DECLS
extern atomic_t tcp_orphan_count;
extern int tcp_orphan_cache;
extern int sysctl_tcp_max_orphans;
extern long sysctl_tcp_mem[3];
// Kept for the settings file; nothing reads it.
extern int sysctl_tcp_low_latency;
extern atomic_long_t tcp_memory_allocated;
extern unsigned long tcp_memory_pressure;
extern atomic_t tcp_sockets_allocated;
extern const struct inet_connection_sock_af_ops ipv4_specific;
void tcp_init_sock(struct sock *sk);
void tcp_set_state(struct sock *sk, int state);
void tcp_done(struct sock *sk);
void tcp_close(struct sock *sk, long timeout);
void __tcp_close(struct sock *sk, long timeout);
int tcp_disconnect(struct sock *sk, int flags);
void tcp_shutdown(struct sock *sk, int how);
int tcp_abort(struct sock *sk, int err);
void tcp_write_queue_purge(struct sock *sk);
bool tcp_check_oom(struct sock *sk, int shift);
int tcp_orphan_count_sum(void);
void tcp_enter_memory_pressure(struct sock *sk);
void tcp_leave_memory_pressure(struct sock *sk);
int tcp_close_state(struct sock *sk);
int tcp_v4_do_rcv(struct sock *sk, struct sk_buff *skb);
bool tcp_add_backlog(struct sock *sk, struct sk_buff *skb);
int tcp_v4_pre_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len);
int tcp_v4_connect(struct sock *sk, struct sockaddr *uaddr, int addr_len);
void tcp_v4_send_reset(const struct sock *sk, struct sk_buff *skb);
void tcp_v4_send_ack(const struct sock *sk, struct sk_buff *skb, u32 seq, u32 ack, u32 win, u32 tsval, u32 tsecr,
		     int oif, void *key, int reply_flags, u8 tos);
void tcp_req_err(struct sock *sk, u32 seq, bool abort);
void tcp_ld_RTO_revert(struct sock *sk, u32 seq);
void tcp_v4_mtu_reduced(struct sock *sk);
void tcp_v4_send_check(struct sock *sk, struct sk_buff *skb);
void inet_sk_rx_dst_set(struct sock *sk, const struct sk_buff *skb);
int tcp_v4_init_sock(struct sock *sk);
void tcp_v4_destroy_sock(struct sock *sk);
bool tcp_stream_memory_free(const struct sock *sk, int wake);
int tcp_filter(struct sock *sk, struct sk_buff *skb);
void tcp_clear_xmit_timers(struct sock *sk);

// What the socket side calls of the rest of TCP: input, control segments
// and timers, passive open, TIME-WAIT, congestion control, the socket
// calls, the metrics cache and the per-namespace set-up.
void tcp_init_xmit_timers(struct sock *sk);
void tcp_retransmit_timer(struct sock *sk);
void tcp_set_keepalive(struct sock *sk, int val);
void tcp_send_fin(struct sock *sk);
void tcp_send_active_reset(struct sock *sk, gfp_t priority);
int tcp_connect(struct sock *sk);
void tcp_release_cb(struct sock *sk);
void tcp_tasklet_init(void);
void tcp_simple_retransmit(struct sock *sk);
void tcp_time_wait(struct sock *sk, int state, int timeo);
void tcp_rcv_established(struct sock *sk, struct sk_buff *skb);
int tcp_rcv_state_process(struct sock *sk, struct sk_buff *skb);
struct sock *tcp_check_req(struct sock *sk, struct sk_buff *skb, struct request_sock *req, bool fastopen,
			   bool *lost_race);
int tcp_child_process(struct sock *parent, struct sock *child, struct sk_buff *skb);
int tcp_v4_conn_request(struct sock *sk, struct sk_buff *skb);
struct sock *tcp_v4_syn_recv_sock(const struct sock *sk, struct sk_buff *skb, struct request_sock *req,
				  struct dst_entry *dst, struct request_sock *req_unhash, bool *own_req);
struct sock *cookie_v4_check(struct sock *sk, struct sk_buff *skb);
void tcp_assign_congestion_control(struct sock *sk);
void tcp_metrics_init(void);
void tcp_v4_init(void);
int tcp_sendmsg(struct sock *sk, struct msghdr *msg, size_t size);
int tcp_sendpage(struct sock *sk, struct page *page, int offset, size_t size, int flags);
int tcp_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int nonblock, int flags, int *addr_len);
int tcp_ioctl(struct sock *sk, int cmd, unsigned long arg);
int tcp_setsockopt(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen);
int tcp_getsockopt(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen);
// What other kernel code sets without user memory: the same effects as
// the options, under the socket lock (the __ forms expect it held).
void tcp_sock_set_nodelay(struct sock *sk);
void tcp_sock_set_cork(struct sock *sk, bool on);
void __tcp_sock_set_cork(struct sock *sk, bool on);
void tcp_sock_set_quickack(struct sock *sk, int val);
void __tcp_sock_set_quickack(struct sock *sk, int val);
int tcp_sock_set_syncnt(struct sock *sk, int val);
void tcp_sock_set_user_timeout(struct sock *sk, u32 val);
int tcp_sock_set_keepidle(struct sock *sk, int val);
int tcp_sock_set_keepidle_locked(struct sock *sk, int val);
int tcp_sock_set_keepintvl(struct sock *sk, int val);
int tcp_sock_set_keepcnt(struct sock *sk, int val);
// Whether the BPF getsockopt hook leaves the option alone (zero-copy
// receive).
bool tcp_bpf_bypass_getsockopt(int level, int optname);
// The time-stamp clock, in milliseconds.
u32 tcp_time_stamp_raw(void);
// Switches the transmit-delay branch on for good (the first time, with a
// message).
void tcp_enable_tx_delay(void);
extern struct static_key_false tcp_tx_delay_enabled;
// The area operations of TCP mappings (zero-copy receive).
extern const struct vm_operations_struct tcp_vm_ops;
// An upper-layer protocol by name on the socket (owned by the caller):
// 0, -ENOENT, -EEXIST, -ENOTCONN or the protocol's error.
int tcp_set_ulp(struct sock *sk, const char *name);
// ---- MD5 signatures ----
// One configured key, for the peers whose first prefixlen address bits
// match addr (and, with l3index, only through that L3 master device).
struct tcp_md5sig_key {
	struct hlist_node node;
	u8 keylen;
	u8 family; // AF_INET or AF_INET6
	u8 prefixlen;
	union {
		__be32 a4;
		u8 a6[16];
	} addr;
	int l3index; // 0: any
	u8 key[80];
	struct rcu_head rcu;
};

// A socket's keys, newest first.
struct tcp_md5sig_info {
	struct hlist_head head;
	struct rcu_head rcu;
};

// Set with the first key anywhere: until then no lookup is tried.
extern bool tcp_md5_needed;
int tcp_v4_parse_md5_keys(struct sock *sk, int optname, sockptr_t optval, int optlen);
int tcp_md5_do_add(struct sock *sk, const void *addr, int family, u8 prefixlen, int l3index, const u8 *newkey,
		   u8 newkeylen, gfp_t gfp);
int tcp_md5_do_del(struct sock *sk, const void *addr, int family, u8 prefixlen, int l3index);
struct tcp_md5sig_key *__tcp_md5_do_lookup(const struct sock *sk, int l3index, const void *addr, int family);
struct tcp_md5sig_key *tcp_md5_do_lookup(const struct sock *sk, int l3index, const void *addr, int family);
// The digest of a header alone (replies built without a buffer).
int tcp_v4_md5_hash_hdr(char *md5_hash, const struct tcp_md5sig_key *key, __be32 daddr, __be32 saddr,
			const struct tcphdr *th);
// Whether a segment for sk must be dropped for its signature.
bool tcp_v4_inbound_md5_hash(const struct sock *sk, const struct sk_buff *skb, int dif, int sdif);
// Every key of the socket goes (its destruction).
void tcp_clear_md5_list(struct sock *sk);
// The hashing pool: whether it exists (made if not; may sleep).
bool tcp_alloc_md5sig_pool(void);

// The connection information record (option 11); never fails.
void tcp_get_info(struct sock *sk, struct tcp_info *info);
// The busy, receive-window-limited and send-buffer-limited times of info,
// in microseconds, the period running now included.
void tcp_get_info_chrono_stats(const struct tcp_sock *tp, struct tcp_info *info);
// Bytes per second of the latest delivery-rate sample, 0 without one.
u64 tcp_compute_delivery_rate(const struct tcp_sock *tp);
// The statistics attributes a transmit time-stamp report of skb carries,
// in a new packet; none when the atomic allocation fails.
struct sk_buff *tcp_get_timestamping_opt_stats(const struct sock *sk, const struct sk_buff *orig_skb);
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
void tcp_parse_options(const struct net *net, const struct sk_buff *skb, struct tcp_options_received *opt_rx,
		       int estab, struct tcp_fastopen_cookie *foc);
const u8 *tcp_parse_md5sig_option(const struct tcphdr *th);
// What input calls of the metrics cache and the Fast Open client.
void tcp_init_metrics(struct sock *sk);
void tcp_update_metrics(struct sock *sk);
void tcp_fastopen_active_disable(struct sock *sk);
void tcp_fastopen_cache_set(struct sock *sk, u16 mss, struct tcp_fastopen_cookie *cookie, bool syn_lost,
			    u16 try_exp);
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
	u32 key; // hash of name; 0 is never valid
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
u16 tcp_get_syncookie_mss(struct request_sock_ops *rsk_ops, const struct tcp_request_sock_ops *af_ops,
			  struct sock *sk, struct tcphdr *th);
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
struct sock *tcp_get_cookie_sock(struct sock *sk, struct sk_buff *skb, struct request_sock *req,
				 struct dst_entry *dst, u32 tsoff);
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
	u32 tw_ts_recent; // last time stamp value received
	u32 tw_last_oow_ack_time; // jiffies of the last out-of-window ACK
	int tw_ts_recent_stamp; // seconds when tw_ts_recent was recorded, 0: no time stamps
	u32 tw_tx_delay; // us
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

// ---- Receive queues, SACK scoreboard; loss recovery, RACK and delivery-rate sampling ----

struct msghdr;

// The share of a buffer of space bytes the window may offer, the rest
// going to packet overhead (tcp_adv_win_scale).
inline int tcp_win_from_space(const struct sock *sk, int space)
{
	int scale = sock_net(sk)->ipv4.sysctl_tcp_adv_win_scale;
	return scale <= 0 ? space >> -scale : space - (space >> scale);
}

// Receive room still free, and the room of the whole receive buffer.
inline int tcp_space(const struct sock *sk)
{
	return tcp_win_from_space(sk, READ_ONCE(sk->sk_rcvbuf) - READ_ONCE(sk->sk_backlog.len) -
					      atomic_read(&sk->sk_rmem_alloc));
}

inline int tcp_full_space(const struct sock *sk)
{
	return tcp_win_from_space(sk, READ_ONCE(sk->sk_rcvbuf));
}

// The retransmit-queue packet after the highest SACKed one, and the
// highest SACKed sequence (snd_una when nothing is SACKed, snd_nxt past
// the end).
inline struct sk_buff *tcp_highest_sack(struct sock *sk)
{
	return tcp_sk(sk)->highest_sack;
}

inline u32 tcp_highest_sack_seq(struct tcp_sock *tp)
{
	if (!tp->sacked_out)
		return tp->snd_una;
	if (tp->highest_sack == nullptr)
		return tp->snd_nxt;
	return TCP_SKB_CB(tp->highest_sack)->seq;
}

// One delivery-rate sample, built per ACK.
struct rate_sample {
	u64 prior_mstamp; // starting time of the interval
	u32 prior_delivered; // delivered at the interval's start
	s32 delivered; // packets delivered over the interval, -1 = no sample
	long interval_us; // -1 = invalid
	u32 snd_interval_us;
	u32 rcv_interval_us;
	long rtt_us; // RTT of the last (S)ACKed packet, -1 = none
	int losses; // packets newly marked lost
	u32 acked_sacked; // packets newly (S)ACKed
	u32 prior_in_flight;
	u32 last_end_seq; // end_seq of the most recently delivered packet
	bool is_app_limited;
	bool is_retrans;
	bool is_ack_delayed;
};

// What one ACK's SACK blocks did, for ACK processing.
struct tcp_sacktag_state {
	u64 first_sackt; // send times (us) of the first and last newly
	u64 last_sackt; // SACKed never-retransmitted packets, 0 = none
	u32 reord; // lowest such packet below the highest SACK
	u32 sack_delivered;
	int flag; // ACKF_* bits
	unsigned int mss_now;
	struct rate_sample *rate;
};

// tcp_recovery bits.
#define TCP_RACK_LOSS_DETECTION 0x1
#define TCP_RACK_STATIC_REO_WND 0x2
#define TCP_RACK_NO_DUPTHRESH 0x4

__BEGIN_DECLS
// Receive queues: placing a segment's data, the in-order append, memory
// for a segment, window growth, buffer auto-tuning, the first sizes of an
// established connection, repair-mode injection, the D-SACK block.
void tcp_data_queue(struct sock *sk, struct sk_buff *skb);
int tcp_queue_rcv(struct sock *sk, struct sk_buff *skb, bool *fragstolen);
int tcp_try_rmem_schedule(struct sock *sk, struct sk_buff *skb, unsigned int size);
void tcp_grow_window(struct sock *sk, const struct sk_buff *skb, bool adjust);
void tcp_rcv_space_adjust(struct sock *sk);
void tcp_init_buffer_space(struct sock *sk);
int tcp_send_rcvq(struct sock *sk, struct msghdr *msg, size_t size);
void tcp_dsack_set(struct sock *sk, u32 seq, u32 end_seq);
void tcp_dsack_extend(struct sock *sk, u32 seq, u32 end_seq);
bool tcp_prune_ofo_queue(struct sock *sk);
// SACK scoreboard: an ACK's SACK blocks (ACKF_* result), moving bytes
// into the previous packet.
int tcp_sacktag_write_queue(struct sock *sk, const struct sk_buff *ack_skb, u32 prior_snd_una,
			    struct tcp_sacktag_state *state);
int tcp_skb_shift(struct sk_buff *to, struct sk_buff *from, int pcount, int shiftlen);
// Loss recovery: the per-ACK state machine (rexmit gets REXMIT_*),
// timeouts, recovery and window reduction, marking losses, undo.
void tcp_fastretrans_alert(struct sock *sk, u32 prior_snd_una, int num_dupack, int *ack_flag, int *rexmit);
void tcp_enter_loss(struct sock *sk);
void tcp_enter_recovery(struct sock *sk, bool ece_ack);
void tcp_init_cwnd_reduction(struct sock *sk);
void tcp_cwnd_reduction(struct sock *sk, int newly_acked_sacked, int flag);
void tcp_end_cwnd_reduction(struct sock *sk);
void tcp_try_to_open(struct sock *sk, int flag);
void tcp_mark_skb_lost(struct sock *sk, struct sk_buff *skb);
void tcp_clear_retrans(struct tcp_sock *tp);
void tcp_try_undo_spurious_syn(struct sock *sk);
void tcp_check_sack_reordering(struct sock *sk, u32 low_seq, int ts);
void tcp_add_reno_sack(struct sock *sk, int num_dupack, bool ece_ack);
void tcp_remove_reno_sacks(struct sock *sk, int acked, bool ece_ack);
// RACK and delivery-rate sampling.
void tcp_rack_advance(struct tcp_sock *tp, u8 sacked, u32 end_seq, u64 xmit_time);
bool tcp_rack_mark_lost(struct sock *sk);
s32 tcp_rack_skb_timeout(struct tcp_sock *tp, struct sk_buff *skb, u32 reo_wnd);
void tcp_rack_reo_timeout(struct sock *sk);
void tcp_rack_update_reo_wnd(struct sock *sk, struct rate_sample *rs);
void tcp_rate_skb_delivered(struct sock *sk, struct sk_buff *skb, struct rate_sample *rs);
void tcp_rate_gen(struct sock *sk, u32 delivered, u32 lost, bool is_sack_reneg, struct rate_sample *rs);
void tcp_rate_check_app_limited(struct sock *sk);
__END_DECLS

// ---- The send and receive calls ----

struct pipe_inode_info;

// An in-kernel reader of a stream (tcp_read_sock): the bytes it took so
// far, the bytes it still wants, its own cursor and its error.
typedef struct read_descriptor {
	size_t written;
	size_t count;
	union {
		char *buf;
		void *data;
	} arg;
	int error;
} read_descriptor_t;

// Takes up to len bytes of skb from offset: the bytes consumed, or <= 0
// to stop.
typedef int (*sk_read_actor_t)(read_descriptor_t *desc, struct sk_buff *skb, unsigned int offset, size_t len);

// Sending: queueing user data and pages, the size goal, pushing, the
// write queue's packets; receiving: in-kernel readers, splice, the bytes
// readable, the ACK after a read.
__BEGIN_DECLS
ssize_t do_tcp_sendpages(struct sock *sk, struct page *page, int offset, size_t size, int flags);
void tcp_push(struct sock *sk, int flags, int mss_now, int nonagle, int size_goal);
void tcp_push_pending_frames(struct sock *sk);
int tcp_send_mss(struct sock *sk, int *size_goal, int flags);
struct sk_buff *sk_stream_alloc_skb(struct sock *sk, int size, gfp_t gfp, bool force_schedule);
void skb_entail(struct sock *sk, struct sk_buff *skb);
void tcp_remove_empty_skb(struct sock *sk, struct sk_buff *skb);
void tcp_tx_timestamp(struct sock *sk, u16 tsflags);
int tcp_read_sock(struct sock *sk, read_descriptor_t *desc, sk_read_actor_t recv_actor);
int tcp_splice_data_recv(read_descriptor_t *rd_desc, struct sk_buff *skb, unsigned int offset, size_t len);
ssize_t tcp_splice_read(struct socket *sock, loff_t *ppos, struct pipe_inode_info *pipe, size_t len,
			unsigned int flags);
int tcp_inq(struct sock *sk);
int tcp_inq_hint(struct sock *sk);
void tcp_cleanup_rbuf(struct sock *sk, int copied);
struct sk_buff *tcp_recv_skb(struct sock *sk, u32 seq, u32 *off);
// A send with MSG_FASTOPEN, or the first after a deferred connect: the
// SYN carries the data (*copied bytes of it); 0 to go on with the rest,
// -EINPROGRESS once the connect is under way, or the error.
int tcp_sendmsg_fastopen(struct sock *sk, struct msghdr *msg, int *copied, size_t size);
__END_DECLS

// ---- Segmentation offload ----

// Software segmentation of a TCP packet of several MSS into segments of
// one (sequence numbers, flags and checksums of each made right): the
// list, null when the device takes the packet whole (its segment count
// set), or an error pointer.  The IPv4 entry checks the packet's type
// and sets up the partial checksum first.
__BEGIN_DECLS
struct sk_buff *tcp4_gso_segment(struct sk_buff *skb, netdev_features_t features);
struct sk_buff *tcp_gso_segment(struct sk_buff *skb, netdev_features_t features);
// Registers TCP's IPv4 offload (start-up): 0 or -1 when the slot is taken.
int tcpv4_offload_init(void);
// Receive merging of a TCP segment into a held one of its connection
// (the network layer has checked its header and the checksum), and the
// completion of a merged packet.
struct sk_buff *tcp_gro_receive(struct sk_buff *head, struct sk_buff *skb);
int tcp_gro_complete(struct sk_buff *skb);
// The IPv4 entries: the checksum checked first; the pseudo-header sum
// and the segment kind set on completion.
struct sk_buff *tcp4_gro_receive(struct sk_buff *head, struct sk_buff *skb);
int tcp4_gro_complete(struct sk_buff *skb, int thoff);
__END_DECLS

// ---- Fast Open keys ----
#include <ovrin/jump_label.h>
#include <ovrin/siphash.h>
#ifndef TCP_FASTOPEN_KEY_LENGTH
#define TCP_FASTOPEN_KEY_LENGTH 16
#define TCP_FASTOPEN_KEY_MAX 2
#endif
// The cookies this system makes are 8 bytes.
#define TCP_FASTOPEN_COOKIE_SIZE 8

// A client's pending Fast Open: the cookie its SYN carries (length 0: a
// request) and the data to send with it.
struct tcp_fastopen_request {
	struct tcp_fastopen_cookie cookie;
	struct msghdr *data;
	size_t size;
	int copied;
};

// A set of Fast Open keys: the primary, and the backup when num is 2.
struct tcp_fastopen_context {
	siphash_key_t key[TCP_FASTOPEN_KEY_MAX];
	int num;
	struct rcu_head rcu;
};

// The bits of "tcp_fastopen".
#define TFO_CLIENT_ENABLE 0x1
#define TFO_SERVER_ENABLE 0x2
#define TFO_CLIENT_NO_COOKIE 0x4
#define TFO_SERVER_COOKIE_NOT_REQD 0x200
#define TFO_SERVER_WO_SOCKOPT1 0x400

__BEGIN_DECLS
// Fast Open: a random namespace key on first use, the keys dropped with
// the namespace or listener, whether a cookie is not needed (flag of
// "tcp_fastopen", the socket's option or the route's metric), the
// client's cookie check and deferred connect, and its black-hole pause.
void tcp_fastopen_init_key_once(struct net *net);
void tcp_fastopen_ctx_destroy(struct net *net);
void tcp_fastopen_destroy_cipher(struct sock *sk);
bool tcp_fastopen_no_cookie(const struct sock *sk, const struct dst_entry *dst, int flag);
bool tcp_fastopen_cookie_check(struct sock *sk, u16 *mss, struct tcp_fastopen_cookie *cookie);
bool tcp_fastopen_defer_connect(struct sock *sk, int *err);
bool tcp_fastopen_active_should_disable(struct sock *sk);
void tcp_fastopen_active_disable_ofo_check(struct sock *sk);
// Frees a client's pending Fast Open request (none: nothing).
void tcp_free_fastopen_req(struct tcp_sock *tp);
// Sets a listener's Fast Open queue limit (the option's value, or the
// backlog on listen with the server bits): the hook the option code calls.
void fastopen_queue_tune(struct sock *sk, int backlog);
// The metrics cache's Fast Open record of the connection's peer.
void tcp_fastopen_cache_get(struct sock *sk, u16 *mss, struct tcp_fastopen_cookie *cookie);
// The namespace's (icsk null) or a listener's keys copied to key as
// 16-byte blocks, primary first; the number of keys (0 to 2).
int tcp_fastopen_get_cipher(struct net *net, struct inet_connection_sock *icsk, u64 *key);
// Makes the 16-byte primary key (and backup, when given) the listener's
// (sk) or the namespace's (sk null); 0 or -ENOMEM.
int tcp_fastopen_reset_cipher(struct net *net, struct sock *sk, void *primary_key, void *backup_key);
// Switches of the per-socket packet caches ("tcp_rx_skb_cache",
// "tcp_tx_skb_cache").
extern struct static_key_false tcp_rx_skb_cache_key;
extern struct static_key_false tcp_tx_skb_cache_key;
__END_DECLS
