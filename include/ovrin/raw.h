// Raw IPv4 sockets: the socket object, the table of raw sockets by
// protocol number, and what the receive path, ICMP and the inet family
// call.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/inet_sock.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <uapi/ovrin/icmp.h>

struct sk_buff;
struct sock;
struct msghdr;
struct seq_file;
struct proto;
struct net;

struct raw_sock {
	struct inet_sock inet;
	// ICMP types dropped (protocol ICMP only).
	struct icmp_filter filter;
	u32 ipmr_table;
};

inline struct raw_sock *raw_sk(const struct sock *sk)
{
	return reinterpret_cast<struct raw_sock *>(const_cast<struct sock *>(sk));
}

#define RAW_HTABLE_SIZE 256

// Raw sockets of every namespace, by protocol number AND 255, newest
// first; each holds a reference on its socket.  Changed under lock with
// bottom halves off; the receive softirq reads it without the lock (one
// processor: no change can be half done while it runs).
struct raw_hashinfo {
	spinlock_t lock;
	struct hlist_head ht[RAW_HTABLE_SIZE];
};

__BEGIN_DECLS
extern struct proto raw_prot;
extern struct raw_hashinfo raw_v4_hashinfo;
void raw_init(void);
int raw_proc_init(void);
void raw_proc_exit(void);
int raw_hash_sk(struct sock *sk);
void raw_unhash_sk(struct sock *sk);
// The first socket at or after sk in its bucket that takes a packet of
// num from raddr to laddr (network order) arriving on dif / sdif.
struct sock *__raw_v4_lookup(struct net *net, struct sock *sk, unsigned short num, __be32 raddr, __be32 laddr, int dif,
			     int sdif);
// Gives clones of skb to the raw sockets of protocol: whether any
// matched (skb itself stays the caller's).
int raw_local_deliver(struct sk_buff *skb, int protocol);
// Queues skb (now the socket's) on a raw socket, header included.
int raw_rcv(struct sock *sk, struct sk_buff *skb);
int raw_rcv_skb(struct sock *sk, struct sk_buff *skb);
// An ICMP error (data at the quoted header) for the raw sockets of the
// quoted protocol.
void raw_icmp_error(struct sk_buff *skb, int protocol, u32 info);
int raw_abort(struct sock *sk, int err);
void *raw_seq_start(struct seq_file *seq, loff_t *pos);
void *raw_seq_next(struct seq_file *seq, void *v, loff_t *pos);
void raw_seq_stop(struct seq_file *seq, void *v);
__END_DECLS
