// The TCP socket's calls as the rest of the kernel makes them: state
// changes, the ways a connection ends, memory and orphan accounting,
// start-up, TCP over IPv4, the options set from kernel code, and MD5
// signatures.
#pragma once

#include <ovrin/tcp_types.h>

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
// Whether val lies in the range the integer option must keep (an option
// without one takes any value): the same rows for every setter.
bool tcp_int_option_in_range(int optname, int val);
// Whether the BPF getsockopt hook leaves the option alone (zero-copy
// receive).
bool tcp_bpf_bypass_getsockopt(int level, int optname);
// The time-stamp clock, in milliseconds.
u32 tcp_time_stamp_raw(void);
// Switches the transmit-delay branch on for good (the first time, with a
// message).
void tcp_enable_tx_delay(void);
extern struct static_key_false tcp_tx_delay_enabled;
// TCP_ZEROCOPY_RECEIVE's getsockopt: maps what it can of the receive
// queue into the caller's TCP mapping, copies the rest, and writes the
// record back; the option's length is checked and written back here.
int tcp_zerocopy_getsockopt(struct sock *sk, user_ptr<char> optval, user_ptr<int> optlen);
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
