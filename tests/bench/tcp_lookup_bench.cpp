// Connection-table benchmark: the established look-up a TCP segment's
// receive does, among 1000 connections of one local address and port to
// one peer address on as many peer ports, in a table of 1024 chains (the
// size the boot sizing gives a table of that many connections), each
// found socket's reference dropped again.
#include "bench.h"

#include <ovrin/bug.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/inet_hashtables.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/tcp_states.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/socket.h>

namespace {

constexpr unsigned int CONNS = 1000;
constexpr unsigned int EHASH = 1024;
constexpr __be32 LOCAL = __builtin_bswap32(0x0a020001); // 10.2.0.1
constexpr __be32 PEER = __builtin_bswap32(0x0a020002);	// 10.2.0.2
constexpr u16 LOCAL_PORT = 80;
constexpr u16 FIRST_PEER_PORT = 20000;

struct inet_ehash_bucket ehash[EHASH];
struct inet_hashinfo tables;
struct proto lookup_proto;
atomic_t orphans;

void tables_setup()
{
	inet_hashinfo_init(&tables);
	BUG_ON(inet_ehash_locks_alloc(&tables));
	for (unsigned int i = 0; i < EHASH; i++)
		INIT_HLIST_NULLS_HEAD(&ehash[i].chain, i);
	tables.ehash = ehash;
	tables.ehash_mask = EHASH - 1;
	lookup_proto.obj_size = sizeof(struct inet_connection_sock);
	lookup_proto.hashinfo = &tables;
	lookup_proto.orphan_count = &orphans;
	strscpy(lookup_proto.name, "TCPLOOKUP", sizeof lookup_proto.name);
	BUG_ON(proto_register(&lookup_proto, 0));
}

} // namespace

OVTEST(bench, tcp_established_lookup_1000)
{
	tables_setup();
	struct sock *socks[CONNS];
	for (unsigned int i = 0; i < CONNS; i++) {
		struct sock *sk = sk_alloc(&init_net, PF_INET, GFP_KERNEL, &lookup_proto, 1);
		BUG_ON(!sk);
		sock_init_data(nullptr, sk);
		sk->sk_protocol = IPPROTO_TCP;
		sk->sk_type = SOCK_STREAM;
		struct inet_sock *inet = inet_sk(sk);
		inet->inet_saddr = inet->inet_rcv_saddr = LOCAL;
		inet->inet_daddr = PEER;
		inet->inet_num = LOCAL_PORT;
		inet->inet_sport = htons(LOCAL_PORT);
		inet->inet_dport = htons(u16(FIRST_PEER_PORT + i));
		sk->sk_state = TCP_ESTABLISHED;
		BUG_ON(!inet_ehash_insert(sk, nullptr, nullptr));
		socks[i] = sk;
	}

	constexpr unsigned int rounds = 4000;
	unsigned int found = 0;
	for (unsigned int i = 0; i <= rounds; i++) {
		if (i == 1)
			ovbench_start();
		// A segment from the peer's port to the local one.
		u16 sport = u16(FIRST_PEER_PORT + (i * 7) % CONNS);
		rcu_read_lock();
		struct sock *sk =
			__inet_lookup_established(&init_net, &tables, PEER, htons(sport), LOCAL, LOCAL_PORT, 0, 0);
		rcu_read_unlock();
		if (sk) {
			found++;
			sock_gen_put(sk);
		}
		ovbench_keep(sk);
	}
	ovbench_stop("tcp.established_lookup_1000", rounds, "lookup");
	BUG_ON(found != rounds + 1);

	for (struct sock *sk : socks) {
		inet_unhash(sk);
		sock_put(sk);
	}
	proto_unregister(&lookup_proto);
}
