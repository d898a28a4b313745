// Stand-ins for the connection-socket tables and core (the established
// and listener tables, port ownership, the listen queue, the transmit
// timers and the end of sockets) as TCP's socket object and receive path
// call them, until those are built.  Weak, so the real ones replace these
// without an edit.  The tables are two small arrays shared by every
// namespace (full sockets and listeners, 64 each, matched by namespace,
// addresses and ports); connect takes ports from 40000 up; nothing ever
// listens or accepts.
#include <ovrin/errno.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_sock.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/in.h>

namespace {

constexpr int SLOTS = 64;
struct sock *established[SLOTS];
struct sock *listeners[SLOTS];
u16 next_port = 40000;
// Marks a socket as owning its port (no bind bucket exists).
char port_owned;

void own_port(struct sock *sk, u16 port)
{
	inet_sk(sk)->inet_num = port;
	inet_sk(sk)->inet_sport = htons(port);
	inet_csk(sk)->icsk_bind_hash = reinterpret_cast<struct inet_bind_bucket *>(&port_owned);
}

void timer_nothing(struct timer_list *) {}

} // namespace

extern "C" {

__weak struct inet_hashinfo tcp_hashinfo;

__weak void inet_hashinfo_init(struct inet_hashinfo *h) {}
__weak void inet_hashinfo2_init(struct inet_hashinfo *h, const char *name, unsigned long numentries, int scale,
				unsigned long low_limit, unsigned long high_limit)
{
}
__weak int inet_ehash_locks_alloc(struct inet_hashinfo *hashinfo)
{
	return 0;
}

__weak struct sock *__inet_lookup_established(struct net *net, struct inet_hashinfo *hashinfo, __be32 saddr,
					      __be16 sport, __be32 daddr, u16 hnum, int dif, int sdif)
{
	for (struct sock *sk : established)
		if (sk && sock_net(sk) == net && sk->sk_daddr == saddr && sk->sk_dport == sport &&
		    sk->sk_rcv_saddr == daddr && sk->sk_num == hnum) {
			sock_hold(sk);
			return sk;
		}
	return nullptr;
}

__weak struct sock *__inet_lookup_listener(struct net *net, struct inet_hashinfo *hashinfo, struct sk_buff *skb,
					   int doff, __be32 saddr, __be16 sport, __be32 daddr, unsigned short hnum,
					   int dif, int sdif)
{
	for (struct sock *sk : listeners)
		if (sk && sock_net(sk) == net && sk->sk_num == hnum && (!sk->sk_rcv_saddr || sk->sk_rcv_saddr == daddr))
			return sk;
	return nullptr;
}

__weak int inet_hash(struct sock *sk)
{
	struct sock **table = sk->sk_state == TCP_LISTEN ? listeners : established;
	for (int i = 0; i < SLOTS; i++)
		if (!table[i]) {
			table[i] = sk;
			return 0;
		}
	return -ENOMEM;
}

__weak void inet_unhash(struct sock *sk)
{
	for (struct sock *&p : established)
		if (p == sk)
			p = nullptr;
	for (struct sock *&p : listeners)
		if (p == sk)
			p = nullptr;
}

__weak int inet_hash_connect(struct inet_timewait_death_row *death_row, struct sock *sk)
{
	if (!inet_sk(sk)->inet_num)
		own_port(sk, next_port++);
	return inet_hash(sk);
}

__weak int inet_csk_get_port(struct sock *sk, unsigned short snum)
{
	own_port(sk, snum ? snum : next_port++);
	return 0;
}

__weak void inet_put_port(struct sock *sk)
{
	inet_csk(sk)->icsk_bind_hash = nullptr;
	inet_sk(sk)->inet_num = 0;
	inet_sk(sk)->inet_sport = 0;
}

__weak void inet_csk_listen_stop(struct sock *sk) {}
__weak struct sock *inet_csk_accept(struct sock *sk, int flags, int *err, bool kern)
{
	*err = -EINVAL;
	return nullptr;
}
__weak bool inet_csk_reqsk_queue_drop(struct sock *sk, struct request_sock *req)
{
	return false;
}
__weak void inet_csk_reqsk_queue_drop_and_put(struct sock *sk, struct request_sock *req) {}

__weak void inet_csk_destroy_sock(struct sock *sk)
{
	sk->sk_prot->destroy(sk);
	if (sk->sk_prot->orphan_count)
		atomic_dec(sk->sk_prot->orphan_count);
	sock_put(sk);
}

__weak struct dst_entry *inet_csk_update_pmtu(struct sock *sk, u32 mtu)
{
	struct dst_entry *dst = __sk_dst_get(sk);
	if (!dst)
		return nullptr;
	dst->ops->update_pmtu(dst, sk, nullptr, mtu, true);
	return __sk_dst_check(sk, 0);
}

__weak void inet_csk_addr2sockaddr(struct sock *sk, struct sockaddr *uaddr) {}

__weak void inet_csk_init_xmit_timers(struct sock *sk, void (*retransmit_handler)(struct timer_list *t),
				      void (*delack_handler)(struct timer_list *t),
				      void (*keepalive_handler)(struct timer_list *t))
{
	timer_setup(&inet_csk(sk)->icsk_retransmit_timer, retransmit_handler ?: timer_nothing, 0);
	timer_setup(&inet_csk(sk)->icsk_delack_timer, delack_handler ?: timer_nothing, 0);
	timer_setup(&sk->sk_timer, keepalive_handler ?: timer_nothing, 0);
}

__weak void inet_csk_clear_xmit_timers(struct sock *sk)
{
	inet_csk(sk)->icsk_pending = 0;
	inet_csk(sk)->icsk_ack.pending = 0;
	sk_stop_timer(sk, &inet_csk(sk)->icsk_retransmit_timer);
	sk_stop_timer(sk, &inet_csk(sk)->icsk_delack_timer);
	sk_stop_timer(sk, &sk->sk_timer);
}

__weak void inet_csk_reset_keepalive_timer(struct sock *sk, unsigned long timeout)
{
	sk_reset_timer(sk, &sk->sk_timer, jiffies + timeout);
}
}
