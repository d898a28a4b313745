// The socket helpers as socket-address and socket-creation programs call
// them, on real sockets of a case's namespace: lookups from the hook's
// socket, cookies of the socket and its namespace, options, binding, and
// the socket forms of the control-group ids.
#include "ovtest.h"
#include "../ipv4/tcp_passive_fixture.h"
#include "../ipv4/udp_fixture.h"
#include "../../kernel/bpf/bpf_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/inet_sock.h>
#include <ovrin/net_namespace.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/socket.h>
#include <uapi/ovrin/tcp.h>

using namespace passivetest;
using udptest::usock;

namespace {

u64 u(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

struct bpf_sock_tuple tuple4(__be32 saddr, u16 sport, __be32 daddr, u16 dport)
{
	struct bpf_sock_tuple t = {};
	t.ipv4.saddr = saddr;
	t.ipv4.sport = htons(sport);
	t.ipv4.daddr = daddr;
	t.ipv4.dport = htons(dport);
	return t;
}

} // namespace

OVTEST(bpf_sock_addr, lookups_start_in_the_hooks_socket_namespace)
{
	tcp_fixture f;
	tsock listener(f.net()), conn(f.net()), hook(f.net());
	ASSERT_EQ(listener.bind(LOCAL, 8080), 0);
	ASSERT_EQ(kernel_listen(listener.sock, 4), 0);
	ASSERT_EQ(conn.establish(), 0);
	usock udp(f.net());
	ASSERT_EQ(udp.bind(LOCAL, 5353), 0);
	struct bpf_sock_addr_kern ctx = {};
	ctx.sk = hook.sk();

	const auto to_listener = tuple4(PEER, 4000, LOCAL, 8080);
	const auto to_conn = tuple4(PEER, PEER_PORT, LOCAL, conn.port());
	const auto to_udp = tuple4(PEER, 4000, LOCAL, 5353);
	const struct {
		const char *what;
		u64 (*helper)(u64, u64, u64, u64, u64);
		const struct bpf_sock_tuple *t;
		u32 len;
		u64 flags;
		struct sock *found;
	} cases[] = {
		{"listener", bpf_sock_addr_sk_lookup_tcp, &to_listener, 12, 0, listener.sk()},
		{"connection", bpf_sock_addr_sk_lookup_tcp, &to_conn, 12, 0, conn.sk()},
		{"connection, common part", bpf_sock_addr_skc_lookup_tcp, &to_conn, 12, 0, conn.sk()},
		{"datagram socket", bpf_sock_addr_sk_lookup_udp, &to_udp, 12, 0, udp.sk()},
		{"13-byte tuple", bpf_sock_addr_sk_lookup_tcp, &to_listener, 13, 0, nullptr},
		{"a flag", bpf_sock_addr_sk_lookup_udp, &to_udp, 12, 1, nullptr},
		{"wrong protocol", bpf_sock_addr_sk_lookup_udp, &to_conn, 12, 0, nullptr},
	};
	const int refs = int(refcount_read(&conn.sk()->sk_refcnt));
	for (const auto &c : cases) {
		t->context = c.what;
		rcu_read_lock();
		auto *sk = reinterpret_cast<struct sock *>(unsigned(c.helper(u(&ctx), u(c.t), c.len, ~0ull, c.flags)));
		rcu_read_unlock();
		EXPECT_TRUE(sk == c.found);
		if (sk)
			bpf_sk_release(u(sk), 0, 0, 0, 0);
	}
	t->context = "";
	EXPECT_EQ(int(refcount_read(&conn.sk()->sk_refcnt)), refs);

	// A hook on a socket of another namespace finds nothing of this one.
	own_net other;
	tsock away(other.net);
	ctx.sk = away.sk();
	rcu_read_lock();
	EXPECT_EQ(bpf_sock_addr_sk_lookup_tcp(u(&ctx), u(&to_listener), 12, ~0ull, 0), 0u);
	rcu_read_unlock();
}

OVTEST(bpf_sock_addr, cookies_options_and_control_groups_of_the_hooks_socket)
{
	passive_fixture f;
	tsock s(f.net());
	struct bpf_sock_addr_kern ctx = {};
	ctx.sk = s.sk();
	const u64 cookie = bpf_get_socket_cookie_sock_addr(u(&ctx), 0, 0, 0, 0);
	EXPECT_NE(cookie, 0u);
	EXPECT_EQ(bpf_get_socket_cookie_sock(u(s.sk()), 0, 0, 0, 0), cookie);
	EXPECT_EQ(bpf_get_socket_cookie_sock(u(f.lsk()), 0, 0, 0, 0), __sock_gen_cookie(f.lsk()));
	EXPECT_NE(__sock_gen_cookie(f.lsk()), cookie);
	// The namespace's cookie; the initial namespace's without a context.
	const u64 ns = bpf_get_netns_cookie_sock_addr(u(&ctx), 0, 0, 0, 0);
	EXPECT_EQ(ns, __net_gen_cookie(f.net()));
	EXPECT_EQ(bpf_get_netns_cookie_sock(u(s.sk()), 0, 0, 0, 0), ns);
	EXPECT_EQ(bpf_get_netns_cookie_sock(0, 0, 0, 0, 0), __net_gen_cookie(&init_net));
	EXPECT_EQ(bpf_get_netns_cookie_sock_addr(0, 0, 0, 0, 0), __net_gen_cookie(&init_net));
	EXPECT_NE(ns, __net_gen_cookie(&init_net));

	// Options of the hook's socket, set and read.
	int val = 100;
	lock_sock(s.sk());
	EXPECT_EQ(s64(bpf_sock_addr_setsockopt(u(&ctx), SOL_SOCKET, SO_SNDBUF, u(&val), 4)), 0);
	val = 0x10;
	EXPECT_EQ(s64(bpf_sock_addr_setsockopt(u(&ctx), 0, 1, u(&val), 4)), 0);
	EXPECT_EQ(s64(bpf_sock_addr_setsockopt(u(&ctx), IPPROTO_TCP, TCP_KEEPCNT, u(&val), 2)), -EINVAL);
	release_sock(s.sk());
	EXPECT_EQ(s.sk()->sk_sndbuf, 4480);
	int tos = 0;
	EXPECT_EQ(s64(bpf_sock_addr_getsockopt(u(&ctx), 0, 1, u(&tos), 4)), 0);
	EXPECT_EQ(tos, 0x10);
	tos = -1;
	EXPECT_EQ(s64(bpf_sock_addr_getsockopt(u(&ctx), SOL_SOCKET, SO_SNDBUF, u(&tos), 4)), -EINVAL);
	EXPECT_EQ(tos, 0);

	// The test's sockets are in the root group (id 0x100000001: inode 1
	// of generation 1; level 0); a request answers for its listener.
	f.syn(4000);
	struct request_sock *req = f.req(4000);
	ASSERT_TRUE(req != nullptr);
	struct sock *socks[] = {s.sk(), reinterpret_cast<struct sock *>(req)};
	for (struct sock *sk : socks) {
		EXPECT_EQ(bpf_sk_cgroup_id(u(sk), 0, 0, 0, 0), 0x100000001u);
		EXPECT_EQ(bpf_sk_ancestor_cgroup_id(u(sk), 0, 0, 0, 0), 0x100000001u);
		EXPECT_EQ(bpf_sk_ancestor_cgroup_id(u(sk), 1, 0, 0, 0), 0u);
	}
}

OVTEST(bpf_sock_addr, bind_checks_the_address_and_binds_it_with_or_without_a_port)
{
	tcp_fixture f;
	struct {
		struct sockaddr_in in;
		u8 more[16];
	} a = {};
	const struct {
		const char *what;
		u16 family;
		__be32 addr;
		u16 port;
		int len;
		int err;
		u16 bound_port;
	} cases[] = {
		{"a length of 1", AF_INET, LOCAL, 7000, 1, -EINVAL, 0},
		{"an IPv4 address of 15 bytes", AF_INET, LOCAL, 7000, 15, -EINVAL, 0},
		{"an IPv6 address of 23 bytes", AF_INET6, 0, 0, 23, -EINVAL, 0},
		{"an IPv6 address", AF_INET6, 0, 0, 28, -EAFNOSUPPORT, 0},
		{"another family", AF_UNIX, LOCAL, 7000, 16, -EAFNOSUPPORT, 0},
		{"an address not of this host", AF_INET, addr(10, 9, 9, 9), 7000, 16, -EADDRNOTAVAIL, 0},
		{"address and port", AF_INET, LOCAL, 7000, 16, 0, 7000},
		{"port 0: the address alone", AF_INET, LOCAL, 0, 16, 0, 0},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		tsock s(f.net());
		struct bpf_sock_addr_kern ctx = {};
		ctx.sk = s.sk();
		a.in = sin(c.addr, c.port);
		a.in.sin_family = c.family;
		lock_sock(s.sk());
		EXPECT_EQ(s64(bpf_bind(u(&ctx), u(&a), u64(c.len), 0, 0)), c.err);
		release_sock(s.sk());
		EXPECT_EQ(s.port(), c.bound_port);
		EXPECT_EQ(inet_sk(s.sk())->inet_rcv_saddr, c.err ? 0 : LOCAL);
	}
	t->context = "";
	// A port of the privileged range needs the right to bind it.
	tsock s(f.net());
	struct bpf_sock_addr_kern ctx = {};
	ctx.sk = s.sk();
	a.in = sin(LOCAL, 80);
	{
		bpftest::unprivileged user;
		lock_sock(s.sk());
		EXPECT_EQ(s64(bpf_bind(u(&ctx), u(&a), sizeof a.in, 0, 0)), -EACCES);
		release_sock(s.sk());
	}
	EXPECT_EQ(s.port(), 0);
}
