// Ping sockets: ICMP echo for users without the right to raw sockets.
// The echo identifier is the socket's number, chosen by the kernel; a
// user may open one when its effective or a supplementary group lies in
// the namespace's "ping_group_range".
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>

struct proto;
struct sk_buff;
struct sock;
struct sockaddr;
struct msghdr;
struct seq_file;
struct net;

// Buckets of the ping table (identifier plus the namespace's hash mix).
#define PING_HTABLE_SIZE 64

// Every namespace's ping sockets, by identifier, linked by sk_node.
struct ping_table {
	struct hlist_head hash[PING_HTABLE_SIZE];
	spinlock_t lock;
};

__BEGIN_DECLS
extern struct ping_table ping_table;
extern struct proto ping_prot;
// The identifier chosen last by automatic binding.
extern u16 ping_port_rover;
void ping_init(void);
int ping_proc_init(void);
void ping_proc_exit(void);
// Whether the current task's groups admit it to ping sockets: 0 or
// -EACCES.
int ping_init_sock(struct sock *sk);
// Gives sk identifier ident (or the next free one when 0) and enters it
// in the table: 0, or 1 when the identifier is taken or none is free.
int ping_get_port(struct sock *sk, unsigned short ident);
int ping_bind(struct sock *sk, struct sockaddr *uaddr, int addr_len);
int ping_hash(struct sock *sk);
void ping_unhash(struct sock *sk);
void ping_close(struct sock *sk, long timeout);
// The checks every send makes; the user's ICMP header (icmph_len bytes)
// is taken out of the message into icmph.
int ping_common_sendmsg(int family, struct msghdr *msg, size_t len, void *icmph, size_t icmph_len);
int ping_getfrag(void *from, char *to, int offset, int fraglen, int odd, struct sk_buff *skb);
int ping_recvmsg(struct sock *sk, struct msghdr *msg, size_t len, int noblock, int flags, int *addr_len);
int ping_queue_rcv_skb(struct sock *sk, struct sk_buff *skb);
// An echo reply for a ping socket (data after the ICMP header): whether
// one took a copy.
bool ping_rcv(struct sk_buff *skb);
// An ICMP error quoting an echo request a ping socket sent (skb->data at
// the quoted IP header, offset: its length).
void ping_err(struct sk_buff *skb, int offset, u32 info);
void *ping_seq_start(struct seq_file *seq, loff_t *pos, unsigned short family);
void *ping_seq_next(struct seq_file *seq, void *v, loff_t *pos);
void ping_seq_stop(struct seq_file *seq, void *v);
// The bucket of identifier num in net.
unsigned int ping_hashfn(const struct net *net, unsigned int num);
__END_DECLS
