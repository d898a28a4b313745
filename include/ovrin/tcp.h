// TCP's interface: this header and the ones it builds on (tcp_types.h for
// the records, then tcp_sock.h, tcp_output.h, tcp_input.h, tcp_cong.h and
// tcp_request.h, each on the one before).  Here: the receive queues and
// the SACK scoreboard, loss recovery, RACK and delivery-rate sampling, the
// send and receive calls, segmentation offload and Fast Open keys.
#pragma once

#include <ovrin/tcp_request.h>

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
	u64 prior_mstamp;    // starting time of the interval
	u32 prior_delivered; // delivered at the interval's start
	s32 delivered;	     // packets delivered over the interval, -1 = no sample
	long interval_us;    // -1 = invalid
	u32 snd_interval_us;
	u32 rcv_interval_us;
	long rtt_us;	  // RTT of the last (S)ACKed packet, -1 = none
	int losses;	  // packets newly marked lost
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
	u64 last_sackt;	 // SACKed never-retransmitted packets, 0 = none
	u32 reord;	 // lowest such packet below the highest SACK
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
// SYN carries the data (*copied bytes of it, under the call's zero-copy
// notification uarg if any); 0 to go on with the rest, -EINPROGRESS once
// the connect is under way, or the error.
int tcp_sendmsg_fastopen(struct sock *sk, struct msghdr *msg, int *copied, size_t size, struct ubuf_info *uarg);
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
	struct ubuf_info *uarg;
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
