// What the files of the UNIX family share: the table of sockets by
// name, the state lock, peers and their credentials, the operations of
// each socket type, the packet record's descriptors and credentials, and
// the collector's lock and counts.
#pragma once

#include <ovrin/af_unix.h>
#include <ovrin/compiler.h>
#include <ovrin/poll.h>
#include <ovrin/scm.h>

struct seq_file;

// Buckets of the table, three runs of UNIX_HASH_SIZE: abstract names by
// name, path names by inode, and sockets not bound themselves (unbound
// ones, and the server ends of connections, which carry their listener's
// name but must never answer for it).
#define UNIX_HASH_SIZE 256
#define UNIX_TABLE_SIZE (3 * UNIX_HASH_SIZE)

// How many datagrams (or pending connections) a receiver queues by
// default before senders wait.
#define UNIX_MAX_DGRAM_QLEN 10

// gc_flags bits.
#define UNIX_GC_CANDIDATE 0
#define UNIX_GC_MAYBE_CYCLE 1

__BEGIN_DECLS
// The table of every socket of the family, and its lock.
extern struct hlist_head unix_socket_table[UNIX_TABLE_SIZE];
extern spinlock_t unix_table_lock;
// The collector's lock: in-flight counts and lists.
extern spinlock_t unix_gc_lock;

extern const struct proto_ops unix_stream_ops;
extern const struct proto_ops unix_dgram_ops;
extern const struct proto_ops unix_seqpacket_ops;

// A socket of the family with no file yet (an accepted connection's
// embryo when sock is null), or null.
struct sock *unix_create1(struct net *net, struct socket *sock, int kern, int type);
// Closes a socket: its peer learns (a stream peer sees the end, and a
// reset when data was left unread), its queue is freed; embrion: an
// embryo never accepted.
void unix_release_sock(struct sock *sk, int embrion);
// The table: a new socket joins it unbound, a closed one leaves it.
void unix_table_insert(struct sock *sk);
void unix_table_remove(struct sock *sk);
// bind: a path, an abstract name, or (only the family) a fresh name: 0,
// -EINVAL (a bad address, or bound already), -EADDRINUSE, or the file
// system's error.
int unix_bind_name(struct sock *sk, struct sockaddr *uaddr, int addr_len);
void unix_release_addr(struct unix_address *addr);
// Checks an address and makes its length the name's own (a path cut at
// its end): the length, or -EINVAL.
int unix_mkname(struct sockaddr_un *sunaddr, int len);
// Binds an unbound socket to a fresh abstract name: 0, -ENOSPC, -ENOMEM.
int unix_autobind(struct sock *sk);
// The socket a name names, with a reference: null with *err
// -ECONNREFUSED (nobody there, or no socket), -EACCES (the path not
// writable), -EPROTOTYPE (another type) or the look-up's error.
struct sock *unix_find_other(struct net *net, struct sockaddr_un *sunname, int len, int type, int *err);
struct sock *unix_peer_get(struct sock *sk);
// The caller's pid and credentials as the socket's peer credentials, or
// another socket's.
void unix_init_peercred(struct sock *sk);
void unix_copy_peercred(struct sock *sk, struct sock *peersk);
// Waits (the state lock of other held on entry, dropped) until other's
// queue has room: the time left.
long unix_wait_for_peer(struct sock *other, long timeo);
// Connected datagram sockets: stop relaying the peer's wake-ups, or
// start when its queue is full (true: still full, the caller waits).
void unix_dgram_peer_wake_disconnect(struct sock *sk, struct sock *other);
void unix_dgram_peer_wake_disconnect_wakeup(struct sock *sk, struct sock *other);
bool unix_dgram_peer_wake_me(struct sock *sk, struct sock *other);
// The sender's address of a received packet into msg's name.
void unix_copy_addr(struct msghdr *msg, struct sock *sk);
bool unix_writable(const struct sock *sk);
// Bytes a read would see: a stream's whole queue, a datagram socket's
// next message (-EINVAL for a listener).
long unix_inq_len(struct sock *sk);
__poll_t unix_poll(struct file *file, struct socket *sock, poll_table *wait);
__poll_t unix_dgram_poll(struct file *file, struct socket *sock, poll_table *wait);

// Streams and sequenced packets: connections.
int unix_stream_connect(struct socket *sock, struct sockaddr *uaddr, int addr_len, int flags);
int unix_listen(struct socket *sock, int backlog);
int unix_accept(struct socket *sock, struct socket *newsock, int flags, bool kern);
int unix_stream_sendmsg(struct socket *sock, struct msghdr *msg, size_t len);
int unix_stream_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
// Datagrams and sequenced packets: messages.
int unix_dgram_connect(struct socket *sock, struct sockaddr *addr, int alen, int flags);
int unix_dgram_sendmsg(struct socket *sock, struct msghdr *msg, size_t len);
int unix_dgram_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
int unix_seqpacket_sendmsg(struct socket *sock, struct msghdr *msg, size_t len);
int unix_seqpacket_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
// A packet of len bytes charged to sk's send space (paged when large),
// or null with *err.
struct sk_buff *unix_alloc_skb(struct sock *sk, size_t len, bool noblock, int *err);
// A sender's SIGPIPE and -EPIPE, unless MSG_NOSIGNAL.
int unix_pipe_error(int flags);

// Control messages: the send's credentials and descriptors into a
// packet (-ETOOMANYREFS past the sender's limit), the credentials of
// the sending process when either end asked for them, the packet's
// destructor, and a received packet's descriptors and credentials into
// a cookie (taken, or copied when peeking).
int unix_scm_to_skb(struct scm_cookie *scm, struct sk_buff *skb, bool send_fds);
void unix_maybe_add_creds(struct sk_buff *skb, const struct socket *sock, const struct sock *other);
bool unix_skb_scm_eq(struct sk_buff *skb, struct scm_cookie *scm);
void unix_destruct_scm(struct sk_buff *skb);
void unix_detach_fds(struct scm_cookie *scm, struct sk_buff *skb);
int unix_peek_fds(struct scm_cookie *scm, struct sk_buff *skb);
void unix_inflight(struct user_struct *user, struct file *fp);
void unix_notinflight(struct user_struct *user, struct file *fp);
// Runs the collector when very many descriptors are in flight.
void unix_gc_if_crowded(void);

// /proc/net/unix of every namespace.
int unix_proc_init(void);
__END_DECLS

inline void unix_state_lock(struct sock *sk)
{
	spin_lock(&unix_sk(sk)->lock);
}

inline void unix_state_unlock(struct sock *sk)
{
	spin_unlock(&unix_sk(sk)->lock);
}

// Two sockets' state locks, the lower address first.
inline void unix_state_double_lock(struct sock *a, struct sock *b)
{
	if (!b || a == b) {
		unix_state_lock(a);
	} else if (a < b) {
		unix_state_lock(a);
		unix_state_lock(b);
	} else {
		unix_state_lock(b);
		unix_state_lock(a);
	}
}

inline void unix_state_double_unlock(struct sock *a, struct sock *b)
{
	unix_state_unlock(a);
	if (b && a != b)
		unix_state_unlock(b);
}

inline bool unix_recvq_full(const struct sock *sk)
{
	return skb_queue_len(&sk->sk_receive_queue) > READ_ONCE(sk->sk_max_ack_backlog);
}

// A connected datagram socket takes packets only from its peer.
inline bool unix_may_send(struct sock *sk, struct sock *osk)
{
	struct sock *peer = unix_sk(osk)->peer;
	return !peer || peer == sk;
}

inline u32 unix_skb_len(const struct sk_buff *skb)
{
	return skb->len - UNIXCB(skb).consumed;
}
