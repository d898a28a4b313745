// What the connection-table and connection-socket tests share: a
// connection protocol of their own with small tables of its own (so the
// system's tables stay out of it), its sockets in a case's namespace with
// an owner of the case's choosing, and short ways to bind, listen,
// connect and look up.
#pragma once

#include "ipv4_fixture.h"

#include <ovrin/inet_common.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/inet_timewait_sock.h>
#include <ovrin/request_sock.h>
#include <ovrin/slab.h>

namespace tcphash {

using ipv4test::addr;
using netdevtest::own_net;

inline constexpr unsigned int EHASH_SIZE = 64;
inline constexpr unsigned int BHASH_SIZE = 64;

// What the protocol saw.
struct record {
	int disconnects, destroys;
};
inline record rec;
inline atomic_t orphans;

inline struct inet_ehash_bucket ehash[EHASH_SIZE];
inline struct inet_bind_hashbucket bhash[BHASH_SIZE];
inline struct inet_hashinfo tables;
inline struct proto prot;

inline int disconnect(struct sock *sk, int)
{
	rec.disconnects++;
	inet_sk_set_state(sk, TCP_CLOSE);
	return 0;
}

inline void destroy(struct sock *)
{
	rec.destroys++;
}

inline void setup()
{
	static bool done;
	rec = {};
	if (done)
		return;
	done = true;
	inet_hashinfo_init(&tables);
	BUG_ON(inet_hashinfo2_init_mod(&tables));
	BUG_ON(inet_ehash_locks_alloc(&tables));
	for (unsigned int i = 0; i < EHASH_SIZE; i++)
		INIT_HLIST_NULLS_HEAD(&ehash[i].chain, i);
	for (auto &b : bhash) {
		spin_lock_init(&b.lock);
		INIT_HLIST_HEAD(&b.chain);
	}
	tables.ehash = ehash;
	tables.ehash_mask = EHASH_SIZE - 1;
	tables.bhash = bhash;
	tables.bhash_size = BHASH_SIZE;
	tables.bind_bucket_cachep = kmem_cache_create("tcptest_bind_bucket", sizeof(struct inet_bind_bucket), 0,
						      SLAB_HWCACHE_ALIGN, nullptr);
	BUG_ON(!tables.bind_bucket_cachep);
	prot.disconnect = disconnect;
	prot.destroy = destroy;
	prot.hash = inet_hash;
	prot.unhash = inet_unhash;
	prot.get_port = inet_csk_get_port;
	prot.obj_size = sizeof(struct inet_connection_sock);
	prot.hashinfo = &tables;
	prot.orphan_count = &orphans;
	strscpy(prot.name, "TCPTEST", sizeof prot.name);
	BUG_ON(proto_register(&prot, 0));
}

// The namespace's ephemeral range.
inline void port_range(struct net *net, int low, int high)
{
	net->ipv4.ip_local_ports.range[0] = low;
	net->ipv4.ip_local_ports.range[1] = high;
}

// A socket of the protocol, owned by uid (its sockfs inode's owner).
struct csock {
	struct sock *sk = nullptr;
	struct socket_alloc *sa = nullptr;
	csock() = default;
	explicit csock(struct net *net, u32 uid = 0) { open(net, uid); }
	void open(struct net *net, u32 uid = 0)
	{
		setup_once();
		sk = sk_alloc(net, PF_INET, GFP_KERNEL, &prot, 1);
		BUG_ON(!sk);
		sock_init_data(nullptr, sk);
		sk->sk_protocol = IPPROTO_TCP;
		sk->sk_type = SOCK_STREAM;
		sa = static_cast<struct socket_alloc *>(kzalloc(sizeof(*sa), GFP_KERNEL));
		sa->vfs_inode.i_uid = kuid_t{uid};
		sk->sk_socket = &sa->socket;
	}
	static void setup_once()
	{
		static bool done;
		if (!done)
			setup(), done = true;
	}
	~csock() { release(); }
	csock(const csock &) = delete;
	void release()
	{
		if (!sk)
			return;
		if (sk->sk_state == TCP_LISTEN)
			inet_csk_listen_stop(sk);
		inet_unhash(sk);
		if (inet_csk(sk)->icsk_bind_hash)
			inet_put_port(sk);
		sk->sk_socket = nullptr;
		sock_put(sk);
		kfree(sa);
		sk = nullptr;
	}
	struct inet_sock *inet() const { return inet_sk(sk); }
	u16 port() const { return inet()->inet_num; }
	// bind's port step: 0, or 1 when the port cannot be had.
	int bind(__be32 a, u16 port)
	{
		inet()->inet_rcv_saddr = inet()->inet_saddr = a;
		int r = inet_csk_get_port(sk, port);
		if (r)
			inet()->inet_rcv_saddr = inet()->inet_saddr = 0;
		return r;
	}
	int listen(int backlog = 16)
	{
		sk->sk_max_ack_backlog = u32(backlog);
		return inet_csk_listen_start(sk, backlog);
	}
	// connect's port step towards daddr:dport, from saddr.
	int connect(__be32 saddr, __be32 daddr, u16 dport, u64 port_offset = 0, bool random = true)
	{
		static struct inet_timewait_death_row dr;
		dr.hashinfo = &tables;
		inet()->inet_saddr = inet()->inet_rcv_saddr = saddr;
		inet()->inet_daddr = daddr;
		inet()->inet_dport = htons(dport);
		int r = random ? inet_hash_connect(&dr, sk)
			       : __inet_hash_connect(&dr, sk, port_offset, __inet_check_established);
		if (!r)
			inet_sk_set_state(sk, TCP_ESTABLISHED);
		return r;
	}
};

// The socket the established table holds for a packet from saddr:sport
// to daddr:dport (a reference dropped at once), or null.
inline struct sock *established(struct net *net, __be32 saddr, u16 sport, __be32 daddr, u16 dport, int dif = 0)
{
	rcu_read_lock();
	struct sock *sk = __inet_lookup_established(net, &tables, saddr, htons(sport), daddr, dport, dif, 0);
	rcu_read_unlock();
	if (sk)
		sock_gen_put(sk);
	return sk;
}

inline struct sock *listener(struct net *net, __be32 saddr, u16 sport, __be32 daddr, u16 dport, int dif = 0)
{
	rcu_read_lock();
	struct sock *sk = __inet_lookup_listener(net, &tables, nullptr, 0, saddr, htons(sport), daddr, dport, dif, 0);
	rcu_read_unlock();
	return sk;
}

} // namespace tcphash
