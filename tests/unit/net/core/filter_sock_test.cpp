// Socket helpers of programs on real sockets of a case's namespace:
// lookups by tuple (the sizes, flags and namespace ids that find nothing;
// a listener, a connection, a datagram socket; held and released by a
// program the verifier checks), the views, steering a packet or a
// lookup, identities, options set and read by socket-operations
// programs, SYN cookies made and checked, and the TCP fields programs
// read.
#include "ovtest.h"
#include "bpf_prog_fixture.h"
#include "../ipv4/tcp_fixture.h"
#include "../ipv4/udp_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/filter.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/string.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/socket.h>
#include <uapi/ovrin/tcp.h>

using namespace ipv4test;
using namespace tcptest;
using udptest::usock;

namespace {

u64 u(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

struct sock *as_sk(u64 r)
{
	return reinterpret_cast<struct sock *>(unsigned(r));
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

// A packet received on dev, for the lookups' caller namespace.
struct sk_buff *rx_packet(struct net_device *dev)
{
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	skb->dev = dev;
	return skb;
}

struct sock *lookup(u64 (*helper)(u64, u64, u64, u64, u64), struct sk_buff *skb, const struct bpf_sock_tuple &t,
		    u32 len = 12, u64 netns = 0xffffffff, u64 flags = 0)
{
	rcu_read_lock();
	struct sock *sk = as_sk(helper(u(skb), u(&t), len, netns, flags));
	rcu_read_unlock();
	return sk;
}

} // namespace

OVTEST(bpf_sock, lookups)
{
	tcp_fixture f;
	tsock listener(f.net()), conn(f.net());
	ASSERT_EQ(listener.bind(LOCAL, 8080), 0);
	ASSERT_EQ(kernel_listen(listener.sock, 4), 0);
	ASSERT_EQ(conn.establish(), 0);
	usock udp(f.net());
	ASSERT_EQ(udp.bind(LOCAL, 5353), 0);
	struct sk_buff *skb = rx_packet(f.sim);

	const auto to_listener = tuple4(PEER, 4000, LOCAL, 8080);
	const auto to_conn = tuple4(PEER, PEER_PORT, LOCAL, conn.port());
	const auto to_udp = tuple4(PEER, 4000, LOCAL, 5353);
	const struct {
		const char *what;
		u64 (*helper)(u64, u64, u64, u64, u64);
		const struct bpf_sock_tuple *t;
		u32 len;
		u64 netns, flags;
		struct sock *found;
	} cases[] = {
		{"listener", bpf_sk_lookup_tcp, &to_listener, 12, 0xffffffff, 0, listener.sk()},
		{"connection", bpf_sk_lookup_tcp, &to_conn, 12, 0xffffffff, 0, conn.sk()},
		{"connection, common part", bpf_skc_lookup_tcp, &to_conn, 12, 0xffffffff, 0, conn.sk()},
		{"datagram socket", bpf_sk_lookup_udp, &to_udp, 12, 0xffffffff, 0, udp.sk()},
		{"as -1 in 64 bits", bpf_sk_lookup_udp, &to_udp, 12, ~0ull, 0, udp.sk()},
		{"13-byte tuple", bpf_sk_lookup_tcp, &to_listener, 13, 0xffffffff, 0, nullptr},
		{"IPv6 tuple", bpf_sk_lookup_tcp, &to_listener, 36, 0xffffffff, 0, nullptr},
		{"a flag", bpf_sk_lookup_tcp, &to_listener, 12, 0xffffffff, 1, nullptr},
		{"namespace id above 32 bits", bpf_sk_lookup_tcp, &to_listener, 12, 0x100000000ull, 0, nullptr},
		{"unknown namespace id", bpf_sk_lookup_tcp, &to_listener, 12, 77, 0, nullptr},
		{"wrong protocol", bpf_sk_lookup_udp, &to_conn, 12, 0xffffffff, 0, nullptr},
	};
	for (const auto &c : cases) {
		struct sock *sk = lookup(c.helper, skb, *c.t, c.len, c.netns, c.flags);
		if (sk != c.found)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(sk, c.found);
		if (sk)
			bpf_sk_release(u(sk), 0, 0, 0, 0);
	}
	// Held references are all given back: the connection's count is what
	// its owner and tables hold.
	int refs = int(refcount_read(&conn.sk()->sk_refcnt));
	struct sock *sk = lookup(bpf_sk_lookup_tcp, skb, to_conn);
	EXPECT_EQ(int(refcount_read(&conn.sk()->sk_refcnt)), refs + 1);
	bpf_sk_release(u(sk), 0, 0, 0, 0);
	EXPECT_EQ(int(refcount_read(&conn.sk()->sk_refcnt)), refs);

	// From another namespace nothing of this one is found.
	own_net other;
	struct sk_buff *away = rx_packet(other.lo());
	EXPECT_EQ(lookup(bpf_sk_lookup_tcp, away, to_listener), nullptr);
	kfree_skb(away);
	kfree_skb(skb);
}

OVTEST(bpf_sock, a_program_holds_and_releases)
{
	tcp_fixture f;
	tsock listener(f.net());
	ASSERT_EQ(listener.bind(LOCAL, 8080), 0);
	ASSERT_EQ(kernel_listen(listener.sock, 4), 0);
	struct sk_buff *skb = rx_packet(f.sim);
	bpf_compute_data_pointers(skb);
	// The tuple on the stack; the socket's local port returned.
	const struct bpf_sock_tuple key = tuple4(PEER, 4000, LOCAL, 8080);
	u32 words[3];
	memcpy(words, &key, 12);
	const bool releases[] = {true, false};
	for (bool release : releases) {
		const struct bpf_insn insns[] = {
			BPF_ST_MEM(BPF_W, BPF_REG_10, -12, s32(words[0])),
			BPF_ST_MEM(BPF_W, BPF_REG_10, -8, s32(words[1])),
			BPF_ST_MEM(BPF_W, BPF_REG_10, -4, s32(words[2])),
			BPF_MOV64_REG(BPF_REG_2, BPF_REG_10),
			BPF_ALU64_IMM(BPF_ADD, BPF_REG_2, -12),
			BPF_MOV64_IMM(BPF_REG_3, 12),
			BPF_MOV64_IMM(BPF_REG_4, -1),
			BPF_MOV64_IMM(BPF_REG_5, 0),
			BPF_CALL_HELPER(84),
			BPF_JMP_IMM(BPF_JNE, BPF_REG_0, 0, 1),
			BPF_EXIT_INSN(),
			BPF_LDX_MEM(BPF_W, BPF_REG_6, BPF_REG_0, offsetof(struct bpf_sock, src_port)),
			BPF_MOV64_REG(BPF_REG_1, BPF_REG_0),
			release ? BPF_CALL_HELPER(86) : BPF_MOV64_IMM(BPF_REG_1, 0),
			BPF_MOV64_REG(BPF_REG_0, BPF_REG_6),
			BPF_EXIT_INSN(),
		};
		bpfnet::loaded l(BPF_PROG_TYPE_SCHED_CLS, insns);
		if (!release) {
			// A reference never given back: refused.
			EXPECT_EQ(l.fd, -EINVAL);
			continue;
		}
		ASSERT_TRUE(l.prog);
		EXPECT_EQ(l.run(skb), 8080u);
	}
	kfree_skb(skb);
}

OVTEST(bpf_sock, views)
{
	tcp_fixture f;
	tsock listener(f.net()), conn(f.net());
	ASSERT_EQ(listener.bind(LOCAL, 8080), 0);
	ASSERT_EQ(kernel_listen(listener.sock, 4), 0);
	ASSERT_EQ(conn.establish(), 0);
	usock udp(f.net());
	const struct {
		u64 (*view)(u64, u64, u64, u64, u64);
		struct sock *sk;
		bool same;
	} cases[] = {
		{bpf_sk_fullsock, conn.sk(), true},
		{bpf_tcp_sock, conn.sk(), true},
		{bpf_tcp_sock, udp.sk(), false},
		{bpf_skc_to_tcp_sock, conn.sk(), true},
		{bpf_skc_to_tcp_sock, udp.sk(), false},
		{bpf_skc_to_tcp6_sock, conn.sk(), false},
		{bpf_skc_to_udp6_sock, udp.sk(), false},
		{bpf_skc_to_tcp_timewait_sock, conn.sk(), false},
		{bpf_skc_to_tcp_request_sock, conn.sk(), false},
		{bpf_get_listener_sock, listener.sk(), true},
		{bpf_get_listener_sock, conn.sk(), false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(as_sk(c.view(u(c.sk), 0, 0, 0, 0)), c.same ? c.sk : nullptr);
}

OVTEST(bpf_sock, steering)
{
	tcp_fixture f;
	tsock listener(f.net()), reuse(f.net()), unhashed(f.net());
	ASSERT_EQ(listener.bind(LOCAL, 8080), 0);
	ASSERT_EQ(kernel_listen(listener.sock, 4), 0);
	reuse.sk()->sk_reuseport = 1;
	ASSERT_EQ(reuse.bind(LOCAL, 8081), 0);
	ASSERT_EQ(kernel_listen(reuse.sock, 4), 0);
	own_net other;
	struct sk_buff *skb = rx_packet(f.sim);
	skb->tc_at_ingress = 1;
	const struct {
		const char *what;
		struct sock *sk;
		u64 flags;
		bool ingress;
		struct net_device *dev;
		s64 result;
	} cases[] = {
		{"no socket", nullptr, 0, true, f.sim, -EINVAL},
		{"a flag", listener.sk(), 1, true, f.sim, -EINVAL},
		{"at egress", listener.sk(), 0, false, f.sim, -EOPNOTSUPP},
		{"another namespace", listener.sk(), 0, true, other.lo(), -ENETUNREACH},
		{"reuseport listener", reuse.sk(), 0, true, f.sim, -ESOCKTNOSUPPORT},
		{"not in the tables", unhashed.sk(), 0, true, f.sim, -EOPNOTSUPP},
		{"assigned", listener.sk(), 0, true, f.sim, 0},
	};
	for (const auto &c : cases) {
		skb->tc_at_ingress = c.ingress;
		skb->dev = c.dev;
		s64 r = s64(bpf_sk_assign(u(skb), u(c.sk), c.flags, 0, 0));
		if (r != c.result)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(r, c.result);
	}
	EXPECT_EQ(skb->sk, listener.sk());
	EXPECT_TRUE(skb->destructor == sock_pfree);
	kfree_skb(skb);

	// A lookup program's choice.
	usock a(f.net()), b(f.net()), connected(f.net());
	ASSERT_EQ(a.bind(LOCAL, 6000), 0);
	ASSERT_EQ(b.bind(LOCAL, 6001), 0);
	ASSERT_EQ(connected.connect(PEER, 7), 0);
	struct bpf_sk_lookup_kern ctx = {};
	ctx.family = AF_INET;
	ctx.protocol = IPPROTO_UDP;
	auto assign = [&](struct sock *sk, u64 flags) {
		return s64(bpf_sk_lookup_assign(u(&ctx), u(sk), flags, 0, 0));
	};
	EXPECT_EQ(assign(a.sk(), 4), -EINVAL);
	EXPECT_EQ(assign(a.sk(), BPF_SK_LOOKUP_F_NO_REUSEPORT), 0);
	EXPECT_EQ(ctx.selected_sk, a.sk());
	EXPECT_TRUE(ctx.no_reuseport);
	EXPECT_EQ(assign(b.sk(), 0), -EEXIST);
	EXPECT_EQ(assign(nullptr, BPF_SK_LOOKUP_F_REPLACE), 0);
	EXPECT_EQ(ctx.selected_sk, nullptr);
	EXPECT_FALSE(ctx.no_reuseport);
	EXPECT_EQ(assign(connected.sk(), 0), -ESOCKTNOSUPPORT);
	EXPECT_EQ(assign(listener.sk(), 0), -EPROTOTYPE);
	EXPECT_EQ(ctx.selected_sk, nullptr);
}

OVTEST(bpf_sock, identities)
{
	tcp_fixture f;
	tsock s(f.net());
	struct sk_buff *skb = rx_packet(f.sim);
	u64 k = u(skb);
	EXPECT_EQ(bpf_get_socket_cookie(k, 0, 0, 0, 0), 0u);
	EXPECT_EQ(bpf_get_socket_uid(k, 0, 0, 0, 0), u64(overflowuid));
	EXPECT_EQ(bpf_skb_cgroup_id(k, 0, 0, 0, 0), 0u);
	skb->sk = s.sk();
	s.sk()->sk_uid = make_kuid(&init_user_ns, 1000);
	u64 cookie = bpf_get_socket_cookie(k, 0, 0, 0, 0);
	EXPECT_NE(cookie, 0u);
	EXPECT_EQ(bpf_get_socket_cookie(k, 0, 0, 0, 0), cookie);
	struct bpf_sock_ops_kern ops = {};
	ops.sk = s.sk();
	EXPECT_EQ(bpf_get_socket_cookie_sock_ops(u(&ops), 0, 0, 0, 0), cookie);
	EXPECT_EQ(bpf_get_socket_uid(k, 0, 0, 0, 0), 1000u);
	// The test's socket was made in the root group: its id is its
	// directory's kernfs node id, inode 1 of generation 1; level 0.
	EXPECT_EQ(bpf_skb_cgroup_id(k, 0, 0, 0, 0), 0x100000001u);
	EXPECT_EQ(bpf_skb_ancestor_cgroup_id(k, 0, 0, 0, 0), 0x100000001u);
	EXPECT_EQ(bpf_skb_ancestor_cgroup_id(k, 1, 0, 0, 0), 0u);
	EXPECT_EQ(bpf_skb_cgroup_classid(k, 0, 0, 0, 0), 0u);

	// A control-group array: its bounds and empty slots.
	bpftest::map_fd groups(BPF_MAP_TYPE_CGROUP_ARRAY, 4, 2);
	ASSERT_TRUE(groups.fd >= 0);
	struct bpf_map *m = groups.map();
	EXPECT_EQ(s64(bpf_skb_under_cgroup(k, u(m), 2, 0, 0)), -E2BIG);
	EXPECT_EQ(s64(bpf_skb_under_cgroup(k, u(m), 1, 0, 0)), -EAGAIN);
	skb->sk = nullptr;
	EXPECT_EQ(s64(bpf_skb_under_cgroup(k, u(m), 1, 0, 0)), -ENOENT);
	kfree_skb(skb);
}

OVTEST(bpf_sock, options)
{
	tcp_fixture f;
	tsock s(f.net());
	struct bpf_sock_ops_kern ops = {};
	ops.sk = s.sk();
	ops.is_fullsock = 1;
	auto set = [&](int level, int name, int val) {
		lock_sock(s.sk());
		s64 r = s64(bpf_sock_ops_setsockopt(u(&ops), u64(level), u64(name), u(&val), 4));
		release_sock(s.sk());
		return r;
	};
	const struct {
		const char *what;
		int level, name, val;
		s64 result;
	} cases[] = {
		{"send buffer", SOL_SOCKET, SO_SNDBUF, 100, 0},
		{"receive buffer", SOL_SOCKET, SO_RCVBUF, 100, 0},
		{"mark", SOL_SOCKET, SO_MARK, 7, 0},
		{"receive low-water 0", SOL_SOCKET, SO_RCVLOWAT, 0, 0},
		{"unknown socket option", SOL_SOCKET, 1234, 1, -EINVAL},
		{"type of service", 0, 1, 0x10, 0},
		{"type of service 256", 0, 1, 256, -EINVAL},
		{"probe count 127", IPPROTO_TCP, TCP_KEEPCNT, 127, 0},
		{"probe count 128", IPPROTO_TCP, TCP_KEEPCNT, 128, -EINVAL},
		{"keep-alive interval", IPPROTO_TCP, TCP_KEEPINTVL, 3, 0},
		{"keep-alive interval 32768", IPPROTO_TCP, TCP_KEEPINTVL, 32768, -EINVAL},
		{"keep-alive interval 0", IPPROTO_TCP, TCP_KEEPINTVL, 0, -EINVAL},
		{"keep-alive idle 0", IPPROTO_TCP, TCP_KEEPIDLE, 0, -EINVAL},
		{"SYN retries 0", IPPROTO_TCP, TCP_SYNCNT, 0, -EINVAL},
		{"SYN retries 128", IPPROTO_TCP, TCP_SYNCNT, 128, -EINVAL},
		{"SYN retries 4", IPPROTO_TCP, TCP_SYNCNT, 4, 0},
		{"user time-out -1", IPPROTO_TCP, TCP_USER_TIMEOUT, -1, -EINVAL},
		{"saved SYN with its link layer", IPPROTO_TCP, TCP_SAVE_SYN, 2, -EINVAL},
		{"saved SYN -1", IPPROTO_TCP, TCP_SAVE_SYN, -1, -EINVAL},
		{"saved SYN", IPPROTO_TCP, TCP_SAVE_SYN, 1, 0},
		{"minimum RTO of 125 jiffies", IPPROTO_TCP, TCP_BPF_RTO_MIN, 500000, -EINVAL},
		{"minimum RTO of 2 jiffies", IPPROTO_TCP, TCP_BPF_RTO_MIN, 8000, 0},
		{"window clamp 0", IPPROTO_TCP, TCP_BPF_SNDCWND_CLAMP, 0, -EINVAL},
		{"IPv6 traffic class", 41, 67, 1, -EINVAL},
	};
	for (const auto &c : cases) {
		s64 r = set(c.level, c.name, c.val);
		if (r != c.result)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(r, c.result);
	}
	EXPECT_EQ(s.sk()->sk_sndbuf, 4480);
	EXPECT_EQ(s.sk()->sk_rcvbuf, 2240);
	EXPECT_TRUE(s.sk()->sk_userlocks & SOCK_SNDBUF_LOCK);
	EXPECT_EQ(s.sk()->sk_mark, 7u);
	EXPECT_EQ(s.sk()->sk_rcvlowat, 1);
	EXPECT_EQ(inet_sk(s.sk())->tos, 0x10);
	EXPECT_EQ(s.tp()->keepalive_probes, 127);
	EXPECT_EQ(s.tp()->keepalive_intvl, 3u * HZ);
	EXPECT_EQ(inet_csk(s.sk())->icsk_rto_min, 2u);
	EXPECT_EQ(inet_csk(s.sk())->icsk_syn_retries, 4);
	EXPECT_EQ(s.tp()->save_syn, 1);

	// Reading: the congestion control's name, bounded; the buffer zeroed
	// on a refusal.
	char name[16];
	memset(name, 0x55, sizeof name);
	EXPECT_EQ(s64(bpf_sock_ops_getsockopt(u(&ops), IPPROTO_TCP, TCP_CONGESTION, u(name), 1)), -EINVAL);
	EXPECT_EQ(name[0], 0);
	EXPECT_EQ(s64(bpf_sock_ops_getsockopt(u(&ops), IPPROTO_TCP, TCP_CONGESTION, u(name), sizeof name)), 0);
	EXPECT_STREQ(name, inet_csk(s.sk())->icsk_ca_ops->name);
	int tos = 0;
	EXPECT_EQ(s64(bpf_sock_ops_getsockopt(u(&ops), 0, 1, u(&tos), 4)), 0);
	EXPECT_EQ(tos, 0x10);
	memset(name, 0x55, sizeof name);
	EXPECT_EQ(s64(bpf_sock_ops_getsockopt(u(&ops), SOL_SOCKET, SO_SNDBUF, u(name), 4)), -EINVAL);
	EXPECT_EQ(name[3], 0);

	// The SYN's saved headers: TCP's, from the network header, from the
	// link-layer header; what does not fit is refused with the copied
	// part kept, the rest of a larger buffer zeroed.
	auto *saved = static_cast<struct saved_syn *>(kmalloc(sizeof(struct saved_syn) + 54, GFP_KERNEL));
	saved->mac_hdrlen = 14;
	saved->network_hdrlen = 20;
	saved->tcp_hdrlen = 20;
	for (int i = 0; i < 54; i++)
		saved->data[i] = u8(i);
	s.tp()->saved_syn = saved;
	const struct {
		int name, optlen;
		s64 result;
		int first; // the first byte copied
	} syn_cases[] = {
		{TCP_BPF_SYN, 20, 20, 34},    {TCP_BPF_SYN, 30, 20, 34},	 {TCP_BPF_SYN_IP, 40, 40, 14},
		{TCP_BPF_SYN_MAC, 54, 54, 0}, {TCP_BPF_SYN_MAC, 50, -ENOSPC, 0},
	};
	for (const auto &c : syn_cases) {
		u8 buf[64];
		memset(buf, 0xee, sizeof buf);
		EXPECT_EQ(s64(bpf_sock_ops_getsockopt(u(&ops), IPPROTO_TCP, u64(c.name), u(buf), u64(c.optlen))),
			  c.result);
		int copied = c.result < 0 ? c.optlen : int(c.result);
		for (int i = 0; i < copied; i++)
			EXPECT_EQ(buf[i], u8(c.first + i));
		for (int i = copied; i < c.optlen; i++)
			EXPECT_EQ(buf[i], 0);
		EXPECT_EQ(buf[c.optlen], 0xee);
	}

	// Only administrators load socket-operations programs.
	bpftest::unprivileged user;
	EXPECT_EQ(bpfnet::call_once(BPF_PROG_TYPE_SOCK_OPS, nullptr, 49, SOL_SOCKET, SO_SNDBUF), -EPERM);
}

OVTEST(bpf_sock, syn_cookies)
{
	tcp_fixture f;
	tsock listener(f.net()), idle(f.net());
	ASSERT_EQ(listener.bind(LOCAL, 8080), 0);
	ASSERT_EQ(kernel_listen(listener.sock, 4), 0);
	f.net()->ipv4.sysctl_tcp_syncookies = 1;
	struct {
		struct iphdr ip;
		struct tcphdr th;
		u8 opts[4];
	} syn = {};
	syn.ip.version = 4;
	syn.ip.ihl = 5;
	syn.ip.saddr = PEER;
	syn.ip.daddr = LOCAL;
	syn.th.source = htons(4000);
	syn.th.dest = htons(8080);
	syn.th.seq = htonl(12345);
	syn.th.doff = 5;
	syn.th.syn = 1;
	auto gen = [&](struct sock *sk, u32 th_len) {
		return s64(bpf_tcp_gen_syncookie(u(sk), u(&syn.ip), 20, u(&syn.th), th_len));
	};
	EXPECT_EQ(gen(listener.sk(), 24), -EINVAL); // length against the data offset
	EXPECT_EQ(gen(idle.sk(), 20), -EINVAL);	    // not a listener
	f.net()->ipv4.sysctl_tcp_syncookies = 0;
	EXPECT_EQ(gen(listener.sk(), 20), -ENOENT);
	f.net()->ipv4.sysctl_tcp_syncookies = 1;
	syn.th.ack = 1;
	EXPECT_EQ(gen(listener.sk(), 20), -EINVAL); // not a pure SYN
	syn.th.ack = 0;

	// No overflow recorded yet: an answer cannot carry a cookie.
	struct tcphdr ack = syn.th;
	ack.syn = 0;
	ack.ack = 1;
	ack.seq = htonl(12346);
	auto check = [&](u32 cookie) {
		ack.ack_seq = htonl(cookie + 1);
		return s64(bpf_tcp_check_syncookie(u(listener.sk()), u(&syn.ip), 20, u(&ack), 20));
	};
	tcp_sk(listener.sk())->rx_opt.ts_recent_stamp = int(u32(jiffies) - 2 * 120 * HZ);
	EXPECT_EQ(check(0), -ENOENT);

	f.net()->ipv4.sysctl_tcp_syncookies = 2; // cookies always, not only when the queue is full
	s64 r = gen(listener.sk(), 20);
	ASSERT_TRUE(r > 0);
	const u32 cookie = u32(r);
	EXPECT_NE(u32(u64(r) >> 32), 0u); // the MSS
	EXPECT_EQ(check(cookie), 0);
	EXPECT_EQ(check(cookie ^ 0x100), -ENOENT);
	ack.rst = 1;
	EXPECT_EQ(check(cookie), -ENOENT);
}

OVTEST(bpf_sock, tcp_fields)
{
	tcp_fixture f;
	tsock conn(f.net());
	ASSERT_EQ(conn.establish(), 0);
	conn.tp()->snd_cwnd = 17;
	conn.tp()->bytes_acked = 0x100000002ull;
	conn.tp()->total_retrans = 3;
	struct sk_buff *skb = rx_packet(f.sim);
	skb->sk = conn.sk();
	bpf_compute_data_pointers(skb);
	const struct {
		int field, size;
		u64 value;
	} cases[] = {
		{offsetof(struct bpf_tcp_sock, snd_cwnd), BPF_W, 17},
		{offsetof(struct bpf_tcp_sock, total_retrans), BPF_W, 3},
		{offsetof(struct bpf_tcp_sock, bytes_acked), BPF_DW, 0x100000002ull},
	};
	for (const auto &c : cases) {
		// The packet's socket, as a TCP socket, then one field.
		const struct bpf_insn insns[] = {
			BPF_LDX_MEM(BPF_DW, BPF_REG_1, BPF_REG_1, offsetof(struct __sk_buff, sk)),
			BPF_JMP_IMM(BPF_JNE, BPF_REG_1, 0, 2),
			BPF_MOV64_IMM(BPF_REG_0, 0),
			BPF_EXIT_INSN(),
			BPF_CALL_HELPER(96),
			BPF_JMP_IMM(BPF_JNE, BPF_REG_0, 0, 1),
			BPF_EXIT_INSN(),
			c.size == BPF_DW ? BPF_LDX_MEM(BPF_DW, BPF_REG_0, BPF_REG_0, short(c.field))
					 : BPF_LDX_MEM(BPF_W, BPF_REG_0, BPF_REG_0, short(c.field)),
			BPF_ALU64_IMM(BPF_RSH, BPF_REG_0, c.size == BPF_DW ? 4 : 0),
			BPF_EXIT_INSN(),
		};
		bpfnet::loaded l(BPF_PROG_TYPE_SCHED_CLS, insns);
		ASSERT_TRUE(l.prog);
		EXPECT_EQ(u64(l.run(skb)), u32(c.size == BPF_DW ? c.value >> 4 : c.value));
	}

	// A socket-operations program reads the same fields from its context.
	struct bpf_sock_ops_kern ops = {};
	ops.sk = conn.sk();
	ops.is_fullsock = 1;
	const struct bpf_insn insns[] = {
		BPF_LDX_MEM(BPF_W, BPF_REG_0, BPF_REG_1, offsetof(struct bpf_sock_ops, snd_cwnd)),
		BPF_LDX_MEM(BPF_W, BPF_REG_2, BPF_REG_1, offsetof(struct bpf_sock_ops, total_retrans)),
		BPF_ALU64_IMM(BPF_LSH, BPF_REG_2, 8),
		BPF_ALU64_REG(BPF_OR, BPF_REG_0, BPF_REG_2),
		BPF_STX_MEM(BPF_W, BPF_REG_1, BPF_REG_0, offsetof(struct bpf_sock_ops, reply)),
		BPF_MOV64_IMM(BPF_REG_0, 1),
		BPF_EXIT_INSN(),
	};
	bpfnet::loaded l(BPF_PROG_TYPE_SOCK_OPS, insns);
	ASSERT_TRUE(l.prog);
	EXPECT_EQ(l.run(&ops), 1u);
	EXPECT_EQ(ops.reply, 17u | 3u << 8);
	ops.is_fullsock = 0;
	EXPECT_EQ(l.run(&ops), 1u);
	EXPECT_EQ(ops.reply, 0u);
	kfree_skb(skb);
}
