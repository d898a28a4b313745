// The transport socket (sock) every family builds on, and its protocol
// (proto): ownership by a process (the socket lock) with the backlog of
// packets that arrive meanwhile, the receive, write and error queues,
// memory accounting against the socket's buffers and the protocol's
// pool, the replaceable wake-up callbacks, timers, the cached route,
// options, and the generic answers of families that lack an operation.
// The inline helpers from memory accounting on are in
// <ovrin/sock_helpers.h>, which this header includes at its end.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/cred.h>
#include <ovrin/dst.h>
#include <ovrin/fs.h>
#include <ovrin/in6.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/list.h>
#include <ovrin/list_nulls.h>
#include <ovrin/net.h>
#include <ovrin/net_namespace.h>
#include <ovrin/refcount.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/socket.h>
#include <ovrin/sockptr.h>
#include <ovrin/spinlock.h>
#include <ovrin/tcp_states.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

struct cgroup;
struct inet_hashinfo;
struct kmem_cache;
struct page;
struct pid;
struct proto;
struct request_sock;
struct request_sock_ops;
struct request_sock_queue;
struct bpf_local_storage;
struct sk_filter;
struct sock_reuseport;
struct timewait_sock_ops;

// The control-group view of a socket: the cgroup it was made in, and the
// class id and priority index of the net_cls and netprio controllers.
struct sock_cgroup_data {
	struct cgroup *cgroup;
	u32 classid;
	u16 prioidx;
};

// Ownership: a process holds the socket (owned) or softirq code holds
// the spin lock for a moment.
typedef struct {
	spinlock_t slock;
	int owned;
	struct wait_queue_head wq;
} socket_lock_t;

// A page a socket appends small pieces of data to.
struct page_frag {
	struct page *page;
	u16 offset;
	u16 size;
};

// The part every kind of socket shares (full, request and time-wait).
struct sock_common {
	union {
		u64 skc_addrpair;
		struct {
			__be32 skc_daddr;
			__be32 skc_rcv_saddr;
		};
	};
	union {
		unsigned int skc_hash;
		u16 skc_u16hashes[2];
	};
	union {
		u32 skc_portpair;
		struct {
			__be16 skc_dport;
			u16 skc_num;
		};
	};
	unsigned short skc_family;
	volatile unsigned char skc_state;
	unsigned char skc_reuse : 4;
	unsigned char skc_reuseport : 1;
	unsigned char skc_ipv6only : 1;
	unsigned char skc_net_refcnt : 1;
	int skc_bound_dev_if;
	union {
		struct hlist_node skc_bind_node;
		struct hlist_node skc_portaddr_node;
	};
	struct proto *skc_prot;
	struct net *skc_net;
	atomic64_t skc_cookie;
	union {
		unsigned long skc_flags;
		// A request socket's listener.
		struct sock *skc_listener;
	};
	// The hash link: a nulls link in the connection tables' chains.
	union {
		struct hlist_node skc_node;
		struct hlist_nulls_node skc_nulls_node;
	};
	unsigned short skc_tx_queue_mapping;
	unsigned short skc_rx_queue_mapping;
	union {
		int skc_incoming_cpu;
		u32 skc_rcv_wnd;
		u32 skc_tw_rcv_nxt;
	};
	// A request's window clamp; a TIME-WAIT socket's next send sequence.
	union {
		u32 skc_window_clamp;
		u32 skc_tw_snd_nxt;
	};
	refcount_t skc_refcnt;
	// The peer's and the bound IPv6 address of an IPv6 socket.
	struct in6_addr skc_v6_daddr;
	struct in6_addr skc_v6_rcv_saddr;
};

struct xfrm_policy;

struct sock {
	struct sock_common __sk_common;
#define sk_node __sk_common.skc_node
#define sk_nulls_node __sk_common.skc_nulls_node
#define sk_refcnt __sk_common.skc_refcnt
#define sk_tx_queue_mapping __sk_common.skc_tx_queue_mapping
#define sk_rx_queue_mapping __sk_common.skc_rx_queue_mapping
#define sk_dontcopy_begin __sk_common.skc_dontcopy_begin
#define sk_hash __sk_common.skc_hash
#define sk_portpair __sk_common.skc_portpair
#define sk_num __sk_common.skc_num
#define sk_dport __sk_common.skc_dport
#define sk_addrpair __sk_common.skc_addrpair
#define sk_daddr __sk_common.skc_daddr
#define sk_rcv_saddr __sk_common.skc_rcv_saddr
#define sk_family __sk_common.skc_family
#define sk_state __sk_common.skc_state
#define sk_reuse __sk_common.skc_reuse
#define sk_reuseport __sk_common.skc_reuseport
#define sk_ipv6only __sk_common.skc_ipv6only
#define sk_net_refcnt __sk_common.skc_net_refcnt
#define sk_bound_dev_if __sk_common.skc_bound_dev_if
#define sk_bind_node __sk_common.skc_bind_node
#define sk_prot __sk_common.skc_prot
#define sk_net __sk_common.skc_net
#define sk_cookie __sk_common.skc_cookie
#define sk_incoming_cpu __sk_common.skc_incoming_cpu
#define sk_flags __sk_common.skc_flags
	socket_lock_t sk_lock;
	atomic_t sk_drops;
	int sk_rcvlowat;
	struct sk_buff_head sk_error_queue;
	struct sk_buff_head sk_receive_queue;
	// Packets that came while a process owned the socket: rmem_alloc is
	// sk_rmem_alloc, len what the backlog holds (bytes of true size).
	struct {
		atomic_t rmem_alloc;
		int len;
		struct sk_buff *head;
		struct sk_buff *tail;
	} sk_backlog;
#define sk_rmem_alloc sk_backlog.rmem_alloc
	// Memory charged to the protocol's pool ahead of use (bytes).
	int sk_forward_alloc;
	unsigned int sk_napi_id;
	int sk_rcvbuf;
	struct sk_filter *sk_filter;
	struct socket_wq *sk_wq;
	struct dst_entry *sk_rx_dst;
	struct dst_entry *sk_dst_cache;
	atomic_t sk_omem_alloc;
	int sk_sndbuf;
	// Bytes of a stream's write queue (true size).
	int sk_wmem_queued;
	// Memory of packets in flight, plus one for the socket itself: the
	// last put of it frees the socket.
	refcount_t sk_wmem_alloc;
	struct sk_buff *sk_send_head;
	struct sk_buff_head sk_write_queue;
	// Where MSG_PEEK reads start (-1: peeking does not move it).
	s32 sk_peek_off;
	int sk_write_pending;
	u32 sk_dst_pending_confirm;
	long sk_sndtimeo;
	struct timer_list sk_timer;
	u32 sk_priority;
	u32 sk_mark;
	unsigned long sk_pacing_rate;
	unsigned long sk_max_pacing_rate;
	struct page_frag sk_frag;
	netdev_features_t sk_route_caps;
	netdev_features_t sk_route_nocaps;
	netdev_features_t sk_route_forced_caps;
	int sk_gso_type;
	unsigned int sk_gso_max_size;
	gfp_t sk_allocation;
	u32 sk_txhash;
	u8 sk_padding : 1, sk_kern_sock : 1, sk_no_check_tx : 1, sk_no_check_rx : 1, sk_userlocks : 4;
	u8 sk_pacing_shift;
	// Who paces the socket's packets (SK_PACING_*).
	u8 sk_pacing_status;
	u16 sk_type;
	u16 sk_protocol;
	u16 sk_gso_max_segs;
	unsigned long sk_lingertime;
	struct proto *sk_prot_creator;
	spinlock_t sk_callback_lock;
	int sk_err;
	int sk_err_soft;
	u32 sk_ack_backlog;
	u32 sk_max_ack_backlog;
	kuid_t sk_uid;
	struct pid *sk_peer_pid;
	const struct cred *sk_peer_cred;
	long sk_rcvtimeo;
	ktime_t sk_stamp;
	u16 sk_tsflags;
	u8 sk_shutdown;
	u32 sk_tskey;
	atomic_t sk_zckey;
	u8 sk_clockid;
	u8 sk_txtime_deadline_mode : 1, sk_txtime_report_errors : 1, sk_txtime_unused : 6;
	struct socket *sk_socket;
	void *sk_user_data;
	void *sk_security;
	// The socket's own IPsec policies (input, output), published under
	// RCU, changed under the namespace's policy lock.
	struct xfrm_policy *sk_policy[2];
	struct sock_cgroup_data sk_cgrp_data;
	// The connection pieces of a listener (its request queue) and of a
	// child made by Fast Open (its request), for the families that have
	// them.
	struct request_sock_queue *sk_accept_queue;
	struct request_sock *sk_fastopen_rsk;
	// Work a stream protocol deferred to the owner's release (bit numbers
	// are the protocol's).
	unsigned long sk_tsq_flags;
	void (*sk_state_change)(struct sock *sk);
	void (*sk_data_ready)(struct sock *sk);
	void (*sk_write_space)(struct sock *sk);
	void (*sk_error_report)(struct sock *sk);
	int (*sk_backlog_rcv)(struct sock *sk, struct sk_buff *skb);
	void (*sk_destruct)(struct sock *sk);
	struct sock_reuseport *sk_reuseport_cb;
	// Values of socket-storage maps (null until the first).
	struct bpf_local_storage *sk_bpf_storage;
	struct rcu_head sk_rcu;
};

// sk_pacing_status: nobody, the protocol with its own timer, or the
// queueing discipline.
enum sk_pacing {
	SK_PACING_NONE = 0,
	SK_PACING_NEEDED = 1,
	SK_PACING_FQ = 2,
};

// sk_flags bits.
enum sock_flags {
	SOCK_DEAD,
	SOCK_DONE,
	SOCK_URGINLINE,
	SOCK_KEEPOPEN,
	SOCK_LINGER,
	SOCK_DESTROY,
	SOCK_BROADCAST,
	SOCK_TIMESTAMP,
	SOCK_ZAPPED,
	SOCK_USE_WRITE_QUEUE,
	SOCK_DBG,
	SOCK_RCVTSTAMP,
	SOCK_RCVTSTAMPNS,
	SOCK_LOCALROUTE,
	SOCK_MEMALLOC,
	SOCK_TIMESTAMPING_RX_SOFTWARE,
	SOCK_FASYNC,
	SOCK_RXQ_OVFL,
	SOCK_ZEROCOPY,
	SOCK_WIFI_STATUS,
	SOCK_NOFCS,
	SOCK_FILTER_LOCKED,
	SOCK_SELECT_ERR_QUEUE,
	SOCK_RCU_FREE,
	SOCK_TXTIME,
	SOCK_XDP,
	SOCK_TSTAMP_NEW,
};
static_assert(SOCK_MEMALLOC == 14 && SOCK_FILTER_LOCKED == 21, "flag numbers others rely on");

// sk_userlocks: what a program fixed, which the system then leaves alone.
#define SOCK_SNDBUF_LOCK 1
#define SOCK_RCVBUF_LOCK 2
#define SOCK_BINDADDR_LOCK 4
#define SOCK_BINDPORT_LOCK 8

// sk_reuse: whether a bound address may be shared.
#define SK_NO_REUSE 0
#define SK_CAN_REUSE 1
#define SK_FORCE_REUSE 2

// Ports below this need the right to bind privileged ports (the
// namespace default).
#define PROT_SOCK 1024

// The kinds of memory __sk_mem_schedule charges.
#define SK_MEM_SEND 0
#define SK_MEM_RECV 1

// Accounting is in whole pages of the protocol's pool.
#define SK_MEM_QUANTUM 4096
#define SK_MEM_QUANTUM_SHIFT 12

// The smallest send buffer a stream is cut to under memory pressure.
#define SOCK_MIN_STREAM_SNDBUF 4480

// In-use counts of each registered protocol, per namespace.
#define PROTO_INUSE_NR 64

// The receive stamp before any packet came (sock_gettstamp: -ENOENT).
#define SK_DEFAULT_STAMP (-1L * NSEC_PER_SEC)

struct proto {
	void (*close)(struct sock *sk, long timeout);
	int (*connect)(struct sock *sk, struct sockaddr *uaddr, int addr_len);
	int (*disconnect)(struct sock *sk, int flags);
	struct sock *(*accept)(struct sock *sk, int flags, int *err, bool kern);
	int (*ioctl)(struct sock *sk, int cmd, unsigned long arg);
	int (*init)(struct sock *sk);
	void (*destroy)(struct sock *sk);
	void (*shutdown)(struct sock *sk, int how);
	int (*setsockopt)(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen);
	int (*getsockopt)(struct sock *sk, int level, int optname, user_ptr<char> optval, user_ptr<int> option);
	void (*keepalive)(struct sock *sk, int valbool);
	int (*sendmsg)(struct sock *sk, struct msghdr *msg, size_t len);
	int (*recvmsg)(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags, int *addr_len);
	int (*sendpage)(struct sock *sk, struct page *page, int offset, size_t size, int flags);
	int (*bind)(struct sock *sk, struct sockaddr *addr, int addr_len);
	// A packet from the backlog, processed at release.
	int (*backlog_rcv)(struct sock *sk, struct sk_buff *skb);
	// What the owner deferred, run when it lets go.
	void (*release_cb)(struct sock *sk);
	int (*hash)(struct sock *sk);
	void (*unhash)(struct sock *sk);
	void (*rehash)(struct sock *sk);
	int (*get_port)(struct sock *sk, unsigned short snum);
	// Kills the socket with err on an administrator's request (socket
	// diagnostics' SOCK_DESTROY); none: such sockets cannot be.
	int (*diag_destroy)(struct sock *sk, int err);
	unsigned int inuse_idx;
	// Memory of the protocol's sockets: room for more in a stream's
	// write queue, pressure, the pool and its three limits (pages), the
	// per-socket buffer triples (minimum, default, maximum) or their
	// place in the namespace.
	bool (*stream_memory_free)(const struct sock *sk, int wake);
	bool (*stream_memory_read)(const struct sock *sk);
	void (*enter_memory_pressure)(struct sock *sk);
	void (*leave_memory_pressure)(struct sock *sk);
	atomic_long_t *memory_allocated;
	atomic_t *sockets_allocated;
	unsigned long *memory_pressure;
	long *sysctl_mem;
	int *sysctl_wmem;
	int *sysctl_rmem;
	u32 sysctl_wmem_offset;
	u32 sysctl_rmem_offset;
	int max_header;
	bool no_autobind;
	struct kmem_cache *slab;
	unsigned int obj_size;
	slab_flags_t slab_flags;
	unsigned int useroffset;
	unsigned int usersize;
	struct request_sock_ops *rsk_prot;
	struct timewait_sock_ops *twsk_prot;
	// Connection protocols: the tables their sockets live in, and the
	// count of their sockets no process holds any more.
	struct inet_hashinfo *hashinfo;
	atomic_t *orphan_count;
	char name[32];
	struct list_head node;
};

__BEGIN_DECLS
// Protocols: 0, or -ENOBUFS (no slab, or no in-use slot left).
int proto_register(struct proto *prot, int alloc_slab);
void proto_unregister(struct proto *prot);

// A socket of the protocol, or null: zeroed, its namespace referenced
// unless kern, one write reference (its own), the security and cgroup
// hooks run.
struct sock *sk_alloc(struct net *net, int family, gfp_t priority, struct proto *prot, int kern);
// Drops the socket's own write reference: it goes with the last.
void sk_free(struct sock *sk);
void __sk_free(struct sock *sk);
void sk_destruct(struct sock *sk);
void __sk_destruct(struct rcu_head *head);
// Queues, default buffers, callbacks, time-outs and owner; links sock
// (may be null) and sk; one reference.
void sock_init_data(struct socket *sock, struct sock *sk);
// A copy of a listener, locked (bh_lock_sock) and holding two references,
// sharing the listener's filter; null on failure.
struct sock *sk_clone_lock(const struct sock *sk, gfp_t priority);
// The common close of datagram protocols: destroy, unhash, orphan, drop.
void sk_common_release(struct sock *sk);
void sk_free_unlock_clone(struct sock *sk);

// Process ownership.
void lock_sock_nested(struct sock *sk, int subclass);
void release_sock(struct sock *sk);
// Runs the backlog with the spin lock held on entry and exit (and
// dropped around each packet); ownership stays.
void __release_sock(struct sock *sk);
// The backlog in the middle of a long operation, ownership kept.
void __sk_flush_backlog(struct sock *sk);
// false: the spin lock is held with bottom halves off (nobody owned
// the socket); true: the caller owns it.
bool lock_sock_fast(struct sock *sk);
// The packet goes to the protocol, or to the backlog while a process
// owns the socket; the filter first (never trimming below trim_cap).
int __sk_receive_skb(struct sock *sk, struct sk_buff *skb, const int nested, unsigned int trim_cap, bool refcounted);
int sk_backlog_rcv_slow(struct sock *sk, struct sk_buff *skb);

// The default callbacks sock_init_data installs.
void sock_def_wakeup(struct sock *sk);
void sock_def_readable(struct sock *sk);
void sock_def_write_space(struct sock *sk);
void sock_def_error_report(struct sock *sk);
void sock_def_destruct(struct sock *sk);

// Timers: a pending timer holds a reference on the socket.
void sk_reset_timer(struct sock *sk, struct timer_list *timer, unsigned long expires);
void sk_stop_timer(struct sock *sk, struct timer_list *timer);
void sk_stop_timer_sync(struct sock *sk, struct timer_list *timer);

// The cached route.
void sk_setup_caps(struct sock *sk, struct dst_entry *dst);
struct dst_entry *__sk_dst_check(struct sock *sk, u32 cookie);
struct dst_entry *sk_dst_check(struct sock *sk, u32 cookie);

// Memory accounting.
int __sk_mem_raise_allocated(struct sock *sk, int size, int amt, int kind);
int __sk_mem_schedule(struct sock *sk, int size, int kind);
void __sk_mem_reduce_allocated(struct sock *sk, int amount);
void __sk_mem_reclaim(struct sock *sk, int amount);
// A packet charged to the socket's send space: within twice sk_sndbuf
// unless force; null otherwise or when memory is short.
struct sk_buff *sock_wmalloc(struct sock *sk, unsigned long size, int force, gfp_t priority);
// Option memory charged to sk_omem_alloc within optmem_max; null when
// refused.
void *sock_kmalloc(struct sock *sk, int size, gfp_t priority);
void sock_kfree_s(struct sock *sk, void *mem, int size);
void sock_kzfree_s(struct sock *sk, void *mem, int size);
// A packet of send space, waiting for room unless noblock: null with
// *errcode -EAGAIN, -EPIPE, the socket's error or the interrupted wait's.
struct sk_buff *sock_alloc_send_pskb(struct sock *sk, unsigned long header_len, unsigned long data_len, int noblock,
				     int *errcode, int max_page_order);
struct sk_buff *sock_alloc_send_skb(struct sock *sk, unsigned long size, int noblock, int *errcode);
// Owners of packets: write space released (and the socket freed with its
// last write reference), receive space released, a plain reference.
void skb_set_owner_w(struct sk_buff *skb, struct sock *sk);
void sock_wfree(struct sk_buff *skb);
void __sock_wfree(struct sk_buff *skb);
void sock_rfree(struct sk_buff *skb);
void sock_efree(struct sk_buff *skb);
void sock_edemux(struct sk_buff *skb);
void sock_pfree(struct sk_buff *skb);
// Room in the socket's page fragment (a fresh page when needed); false
// after entering memory pressure.
bool sk_page_frag_refill(struct sock *sk, struct page_frag *pfrag);
bool skb_page_frag_refill(unsigned int sz, struct page_frag *pfrag, gfp_t gfp);

// Queues.
int __sock_queue_rcv_skb(struct sock *sk, struct sk_buff *skb);
// Through the filter onto the receive queue, charged: 0, or the filter's
// error or -ENOMEM / -ENOBUFS with the packet left to the caller.
int sock_queue_rcv_skb(struct sock *sk, struct sk_buff *skb);
int sock_queue_err_skb(struct sock *sk, struct sk_buff *skb);
struct sk_buff *sock_dequeue_err_skb(struct sock *sk);
// Waits (lock released) until the receive queue's tail is no longer
// skb, shutdown, an error, the time-out or a signal: non-zero on data.
int sk_wait_data(struct sock *sk, long *timeo, const struct sk_buff *skb);
// Error-queue reads of the families: the packet's extended error as a
// control message of level and type.
int sock_recv_errqueue(struct sock *sk, struct msghdr *msg, int len, int level, int type);

// Time stamps.
void __sock_recv_timestamp(struct msghdr *msg, struct sock *sk, struct sk_buff *skb);
void __sock_recv_wifi_status(struct msghdr *msg, struct sock *sk, struct sk_buff *skb);
void __sock_recv_ts_and_drops(struct msghdr *msg, struct sock *sk, struct sk_buff *skb);
void __sock_tx_timestamp(u16 tsflags, u8 *tx_flags);
int sock_gettstamp(struct socket *sock, user_ptr<void> userstamp, bool timeval, bool time32);
void sock_enable_timestamp(struct sock *sk, enum sock_flags flag);

// Control messages of a send: the socket level's.
struct sockcm_cookie {
	u64 transmit_time;
	u32 mark;
	u16 tsflags;
};
int __sock_cmsg_send(struct sock *sk, struct msghdr *msg, struct cmsghdr *cmsg, struct sockcm_cookie *sockc);
// Every socket-level message of the send (-EINVAL for a malformed one).
int sock_cmsg_send(struct sock *sk, struct msghdr *msg, struct sockcm_cookie *sockc);

// Options.
int sock_setsockopt(struct socket *sock, int level, int op, sockptr_t optval, unsigned int optlen);
int sock_getsockopt(struct socket *sock, int level, int op, user_ptr<char> optval, user_ptr<int> optlen);
int sk_setsockopt(struct sock *sk, int level, int optname, sockptr_t optval, unsigned int optlen);
int sk_getsockopt(struct sock *sk, int level, int optname, sockptr_t optval, sockptr_t optlen);
int sock_common_setsockopt(struct socket *sock, int level, int optname, sockptr_t optval, unsigned int optlen);
int sock_common_getsockopt(struct socket *sock, int level, int optname, user_ptr<char> optval, user_ptr<int> optlen);
int sock_common_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
int sk_set_peek_off(struct sock *sk, int val);
int sock_bindtoindex(struct sock *sk, int ifindex, bool lock_sk);
void sock_set_reuseaddr(struct sock *sk);
void sock_set_reuseport(struct sock *sk);
void sock_no_linger(struct sock *sk);
void sock_set_priority(struct sock *sk, u32 priority);
void sock_set_sndtimeo(struct sock *sk, s64 secs);
void sock_set_keepalive(struct sock *sk);
void sock_set_rcvbuf(struct sock *sk, int val);
void sock_set_mark(struct sock *sk, u32 val);

// What a family without the operation answers: -EOPNOTSUPP (sendpage
// falls back to a copy through sendmsg).
int sock_no_bind(struct socket *sock, struct sockaddr *saddr, int len);
int sock_no_connect(struct socket *sock, struct sockaddr *saddr, int len, int flags);
int sock_no_socketpair(struct socket *sock1, struct socket *sock2);
int sock_no_accept(struct socket *sock, struct socket *newsock, int flags, bool kern);
int sock_no_getname(struct socket *sock, struct sockaddr *saddr, int peer);
int sock_no_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg);
int sock_no_listen(struct socket *sock, int backlog);
int sock_no_shutdown(struct socket *sock, int how);
int sock_no_sendmsg(struct socket *sock, struct msghdr *m, size_t len);
int sock_no_sendmsg_locked(struct sock *sk, struct msghdr *msg, size_t len);
int sock_no_recvmsg(struct socket *sock, struct msghdr *m, size_t len, int flags);
int sock_no_mmap(struct file *file, struct socket *sock, struct vm_area_struct *vma);
ssize_t sock_no_sendpage(struct socket *sock, struct page *page, int offset, size_t size, int flags);
ssize_t sock_no_sendpage_locked(struct sock *sk, struct page *page, int offset, size_t size, int flags);

// Signals of a socket's owner and the caller.
void sk_send_sigurg(struct sock *sk);
// -EPIPE (with SIGPIPE unless MSG_NOSIGNAL) or the socket's error.
int sk_stream_error(struct sock *sk, int flags, int err);

// Identity.
kuid_t sock_i_uid(struct sock *sk);
unsigned long sock_i_ino(struct sock *sk);
u64 __sock_gen_cookie(struct sock *sk);
void sock_gen_put(struct sock *sk);

// In-use counts.
void sock_prot_inuse_add(struct net *net, struct proto *prot, int val);
int sock_prot_inuse_get(struct net *net, struct proto *proto);
int sock_inuse_get(struct net *net);
// The "sockets: used %d" line of the namespace.
void socket_seq_show(struct seq_file *seq);

// Datagrams: the next packet of a queue (left queued with MSG_PEEK,
// *off bytes in when peeking at an offset), waiting for one, dropping
// one, copying packet data to and from an iterator, and poll.
struct sk_buff *__skb_try_recv_from_queue(struct sock *sk, struct sk_buff_head *queue, unsigned int flags, int *off,
					  int *err, struct sk_buff **last);
struct sk_buff *__skb_try_recv_datagram(struct sock *sk, struct sk_buff_head *queue, unsigned int flags, int *off,
					int *err, struct sk_buff **last);
// 0 to look again, non-zero to stop (with *err: 0 at shutdown, the
// socket's error, -ENOTCONN, or the interrupted wait's).
int __skb_wait_for_more_packets(struct sock *sk, struct sk_buff_head *queue, int *err, long *timeo_p,
				const struct sk_buff *skb);
struct sk_buff *__skb_recv_datagram(struct sock *sk, struct sk_buff_head *sk_queue, unsigned int flags, int *off,
				    int *err);
// The next packet, or null with *err -EAGAIN (not waiting), the socket's
// error, or 0 at shutdown.
struct sk_buff *skb_recv_datagram(struct sock *sk, unsigned int flags, int noblock, int *err);
void skb_free_datagram(struct sock *sk, struct sk_buff *skb);
int __sk_queue_drop_skb(struct sock *sk, struct sk_buff_head *sk_queue, struct sk_buff *skb, unsigned int flags,
			void (*destructor)(struct sock *sk, struct sk_buff *skb));
int skb_kill_datagram(struct sock *sk, struct sk_buff *skb, unsigned int flags);
// 0 or -EFAULT (a range outside the packet, or a faulting buffer).
int skb_copy_datagram_iter(const struct sk_buff *from, int offset, struct iov_iter *to, int size);
int skb_copy_datagram_from_iter(struct sk_buff *skb, int offset, struct iov_iter *from, int len);
// Copies after hlen bytes of header with the checksum checked: 0,
// -EINVAL on a mismatch, -EFAULT.
int skb_copy_and_csum_datagram_msg(struct sk_buff *skb, int hlen, struct msghdr *msg);
__poll_t datagram_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);

// Streams: the write-space callback, and the waits of a connection, its
// close and its send memory (each ends on its condition, the time-out,
// an error or a signal).
void sk_stream_write_space(struct sock *sk);
int sk_stream_wait_connect(struct sock *sk, long *timeo_p);
void sk_stream_wait_close(struct sock *sk, long timeout);
int sk_stream_wait_memory(struct sock *sk, long *timeo_p);
void sk_stream_kill_queues(struct sock *sk);

// Set when the kernel socket of a namespace is made; the lock class
// split of kernel sockets has no meaning on this build.
void sk_set_memalloc(struct sock *sk);
void sk_clear_memalloc(struct sock *sk);
__END_DECLS

// ---------------------------------------------------------------------
// Inline helpers.

inline struct net *sock_net(const struct sock *sk)
{
	return sk->sk_net;
}

inline void sock_net_set(struct sock *sk, struct net *net)
{
	sk->sk_net = net;
}

inline bool sock_flag(const struct sock *sk, enum sock_flags flag)
{
	return sk->sk_flags & (1UL << flag);
}

inline void sock_set_flag(struct sock *sk, enum sock_flags flag)
{
	sk->sk_flags |= 1UL << flag;
}

inline void sock_reset_flag(struct sock *sk, enum sock_flags flag)
{
	sk->sk_flags &= ~(1UL << flag);
}

inline void sock_valbool_flag(struct sock *sk, enum sock_flags bit, int valbool)
{
	if (valbool)
		sock_set_flag(sk, bit);
	else
		sock_reset_flag(sk, bit);
}

inline void sock_hold(struct sock *sk)
{
	refcount_inc(&sk->sk_refcnt);
}

// Drops a reference known not to be the last.
inline void __sock_put(struct sock *sk)
{
	refcount_dec(&sk->sk_refcnt);
}

inline void sock_put(struct sock *sk)
{
	if (refcount_dec_and_test(&sk->sk_refcnt))
		sk_free(sk);
}

inline bool sk_unhashed(const struct sock *sk)
{
	return hlist_unhashed(&sk->sk_node);
}

inline bool sk_hashed(const struct sock *sk)
{
	return !sk_unhashed(sk);
}

// The socket after sk on its hash chain, or nullptr at its end.
inline struct sock *sk_next(const struct sock *sk)
{
	struct hlist_node *next = sk->sk_node.next;
	return next ? hlist_entry(next, struct sock, sk_node) : nullptr;
}

inline void sk_node_init(struct hlist_node *node)
{
	node->pprev = nullptr;
}

inline struct wait_queue_head *sk_sleep(struct sock *sk)
{
	return &sk->sk_wq->wait;
}

inline bool skwq_has_sleeper(struct socket_wq *wq)
{
	return wq && waitqueue_active(&wq->wait);
}

inline void sk_set_socket(struct sock *sk, struct socket *sock)
{
	sk->sk_socket = sock;
}

inline bool sock_owned_by_user(const struct sock *sk)
{
	return sk->sk_lock.owned;
}

// Taking a socket nobody owns: on one processor, with interrupts off no
// softirq can hold the spin lock meanwhile, so an uncontended owner needs
// neither the lock nor bottom halves off.
inline void lock_sock(struct sock *sk)
{
	unsigned long flags = arch_local_irq_save();
	if (likely(!sk->sk_lock.owned && !spin_is_locked(&sk->sk_lock.slock))) {
		sk->sk_lock.owned = 1;
		arch_local_irq_restore(flags);
		return;
	}
	arch_local_irq_restore(flags);
	lock_sock_nested(sk, 0);
}

inline void unlock_sock_fast(struct sock *sk, bool slow)
{
	if (slow)
		release_sock(sk);
	else
		spin_unlock_bh(&sk->sk_lock.slock);
}

namespace ovrin {

// Owns the socket as a process does (lock_sock) until the guard goes out
// of scope, when release_sock runs the backlog that gathered meanwhile.
class [[nodiscard]] sock_lock_guard {
public:
	explicit sock_lock_guard(struct sock *sk) : sk_(sk) { lock_sock(sk); }
	~sock_lock_guard() { release_sock(sk_); }
	sock_lock_guard(const sock_lock_guard &) = delete;
	sock_lock_guard &operator=(const sock_lock_guard &) = delete;

private:
	struct sock *sk_;
};

} // namespace ovrin

// Softirq ownership: the spin lock alone.
inline void bh_lock_sock(struct sock *sk)
{
	spin_lock(&sk->sk_lock.slock);
}

inline void bh_lock_sock_nested(struct sock *sk)
{
	spin_lock(&sk->sk_lock.slock);
}

inline void bh_unlock_sock(struct sock *sk)
{
	spin_unlock(&sk->sk_lock.slock);
}

inline void sock_orphan(struct sock *sk)
{
	spin_lock_bh(&sk->sk_callback_lock);
	sock_set_flag(sk, SOCK_DEAD);
	sk_set_socket(sk, nullptr);
	sk->sk_wq = nullptr;
	spin_unlock_bh(&sk->sk_callback_lock);
}

__BEGIN_DECLS
void sock_graft(struct sock *sk, struct socket *parent);
__END_DECLS

// The backlog.
inline void __sk_add_backlog(struct sock *sk, struct sk_buff *skb)
{
	skb_dst_force(skb);
	if (!sk->sk_backlog.tail)
		sk->sk_backlog.head = skb;
	else
		sk->sk_backlog.tail->next = skb;
	sk->sk_backlog.tail = skb;
	skb->next = nullptr;
}

inline bool sk_rcvqueues_full(const struct sock *sk, unsigned int limit)
{
	unsigned int qsize = unsigned(sk->sk_backlog.len) + unsigned(atomic_read(&sk->sk_rmem_alloc));
	return qsize > limit;
}

// The packet joins the backlog unless the queues hold more than limit:
// 0 or -ENOBUFS (the caller frees it).
inline __must_check int sk_add_backlog(struct sock *sk, struct sk_buff *skb, unsigned int limit)
{
	if (sk_rcvqueues_full(sk, limit))
		return -ENOBUFS;
	__sk_add_backlog(sk, skb);
	sk->sk_backlog.len += int(skb->truesize);
	return 0;
}

inline int sk_backlog_rcv(struct sock *sk, struct sk_buff *skb)
{
	return sk->sk_backlog_rcv(sk, skb);
}

inline void sk_flush_backlog(struct sock *sk)
{
	if (unlikely(READ_ONCE(sk->sk_backlog.tail)))
		__sk_flush_backlog(sk);
}

// Memory, owners, errors, the cached route, stamps and waits.
#include <ovrin/sock_helpers.h>
