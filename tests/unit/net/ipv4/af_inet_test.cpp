// The inet family's sockets: control sockets, the protocol switch and
// the defaults of a new socket.
#include "inet_fixture.h"

#include <ovrin/raw.h>
#include <ovrin/tcp.h>
#include <ovrin/udp.h>
#include <ovrin/ping.h>

using namespace inettest;

OVTEST(inet_ctl_sock, icmp_control_socket_is_a_kernel_raw_socket_out_of_the_tables)
{
	// Through the resident raw transport, as ICMP makes its own.
	struct sock *sk = nullptr;
	ASSERT_EQ(inet_ctl_sock_create(&sk, PF_INET, SOCK_RAW, IPPROTO_ICMP, &init_net), 0);
	ASSERT_TRUE(sk != nullptr);
	EXPECT_EQ(sk->sk_family, PF_INET);
	EXPECT_EQ(sk->sk_protocol, IPPROTO_ICMP);
	EXPECT_EQ(sk->sk_prot, &raw_prot);
	EXPECT_EQ(inet_sk(sk)->inet_num, IPPROTO_ICMP);
	EXPECT_EQ(inet_sk(sk)->hdrincl, 0);
	EXPECT_EQ(sk->sk_allocation, GFP_ATOMIC);
	EXPECT_TRUE(sk->sk_kern_sock);
	sock_release(sk->sk_socket);

	// The table the transport entered it in lets go of it again, and
	// no right to raw sockets is asked of a kernel socket.
	test_transport transport;
	inettest::no_cap_raw denied;
	ASSERT_EQ(inet_ctl_sock_create(&sk, PF_INET, SOCK_RAW, PROTO, &init_net), 0);
	EXPECT_EQ(rec.hashed, 1);
	EXPECT_EQ(rec.unhashed, 1);
	EXPECT_EQ(sk->sk_allocation, GFP_ATOMIC);
	sock_release(sk->sk_socket);
}

namespace {

// The module names the family asked for since start.
struct module_requests {
	unsigned int start = unit_module_request_count;
	unsigned int count() const { return unit_module_request_count - start; }
	const char *name(unsigned int i) const { return unit_module_requests[(start + i) % 8]; }
};

} // namespace

OVTEST(inet_switch, types_and_protocols_to_transports)
{
	test_transport transport;
	const struct {
		int type, protocol;
		int expect;
		struct proto *prot;
		int sk_protocol, num, hdrincl, is_icsk, reuse;
		bool module_requests;
	} cases[] = {
		// Protocol 0 takes the first entry of the type.
		{SOCK_DGRAM, 0, 0, &udp_prot, IPPROTO_UDP, 0, 0, 0, 0, false},
		{SOCK_DGRAM, IPPROTO_UDP, 0, &udp_prot, IPPROTO_UDP, 0, 0, 0, 0, false},
		{SOCK_STREAM, 0, 0, &tcp_prot, IPPROTO_TCP, 0, 0, 1, 0, false},
		// The raw wildcard keeps the number asked for as its own.
		{SOCK_RAW, IPPROTO_UDP, 0, &raw_prot, IPPROTO_UDP, IPPROTO_UDP, 0, 0, 1, false},
		{SOCK_RAW, IPPROTO_RAW, 0, &raw_prot, IPPROTO_RAW, IPPROTO_RAW, 1, 0, 1, false},
		// A newer entry of a protocol goes ahead of the wildcard.
		{SOCK_RAW, PROTO, 0, &test_prot, PROTO, PROTO, 0, 0, 1, false},
		{SOCK_DGRAM, PROTO, 0, &test_prot, PROTO, 0, 0, 0, 0, false},
		// Nothing of the type matches, or there is no such type.
		{SOCK_STREAM, IPPROTO_UDP, -EPROTONOSUPPORT, nullptr, 0, 0, 0, 0, 0, true},
		{SOCK_SEQPACKET, 0, -ESOCKTNOSUPPORT, nullptr, 0, 0, 0, 0, 0, true},
		// Out of the protocol numbers: refused before any request.
		{SOCK_DGRAM, IPPROTO_MAX, -EINVAL, nullptr, 0, 0, 0, 0, 0, false},
		{SOCK_DGRAM, -1, -EINVAL, nullptr, 0, 0, 0, 0, 0, false},
	};
	for (const auto &c : cases) {
		row(t, "type %d protocol %d", c.type, c.protocol);
		module_requests asked;
		sock_handle s(c.type, c.protocol);
		EXPECT_EQ(s.err, c.expect);
		EXPECT_EQ(asked.count(), c.module_requests ? 2u : 0u);
		if (c.module_requests && asked.count() == 2) {
			char first[64], second[64];
			snprintf(first, sizeof first, "net-pf-2-proto-%d-type-%d", c.protocol, c.type);
			snprintf(second, sizeof second, "net-pf-2-proto-%d", c.protocol);
			EXPECT_STREQ(asked.name(0), first);
			EXPECT_STREQ(asked.name(1), second);
		}
		if (c.expect)
			continue;
		struct sock *sk = s.sk();
		EXPECT_EQ(sk->sk_prot, c.prot);
		EXPECT_EQ(sk->sk_protocol, c.sk_protocol);
		EXPECT_EQ(s.inet()->inet_num, c.num);
		EXPECT_EQ(s.inet()->inet_sport, htons(u16(c.num)));
		EXPECT_EQ(s.inet()->hdrincl, c.hdrincl);
		EXPECT_EQ(s.inet()->is_icsk, c.is_icsk);
		EXPECT_EQ(sk->sk_reuse, c.reuse);
		EXPECT_EQ(s.sock->state, SS_UNCONNECTED);
	}
	t->context = nullptr;
}

OVTEST(inet_switch, a_new_socket_has_the_family_defaults)
{
	test_transport transport;
	{
		sock_handle s(SOCK_DGRAM, PROTO);
		ASSERT_EQ(s.err, 0);
		struct inet_sock *inet = s.inet();
		EXPECT_EQ(inet->uc_ttl, -1);
		EXPECT_EQ(inet->mc_ttl, 1);
		EXPECT_EQ(inet->mc_loop, 1);
		EXPECT_EQ(inet->mc_all, 1);
		EXPECT_EQ(inet->mc_index, 0);
		EXPECT_EQ(inet->pmtudisc, IP_PMTUDISC_WANT);
		EXPECT_EQ(inet->inet_saddr, 0u);
		EXPECT_EQ(inet->pinet6, nullptr);
		EXPECT_EQ(s.sk()->sk_state, TCP_CLOSE);
		EXPECT_TRUE(s.sk()->sk_destruct == inet_sock_destruct);
		EXPECT_EQ(s.sock->ops, &inet_dgram_ops);
		EXPECT_EQ(rec.inits, 1);
		EXPECT_EQ(rec.hashed, 0);
	}
	EXPECT_EQ(rec.closes, 1);

	// Path-MTU discovery off in the namespace.
	netdevtest::scoped_value<u8> nopmtu(init_net.ipv4.sysctl_ip_no_pmtu_disc, 1);
	sock_handle s(SOCK_DGRAM, PROTO);
	ASSERT_EQ(s.err, 0);
	EXPECT_EQ(s.inet()->pmtudisc, IP_PMTUDISC_DONT);
}

OVTEST(inet_switch, raw_sockets_need_the_right_unless_made_by_the_kernel)
{
	test_transport transport;
	no_cap_raw denied;
	module_requests asked;
	{
		sock_handle s(SOCK_RAW, IPPROTO_ICMP);
		EXPECT_EQ(s.err, -EPERM);
		sock_handle mine(SOCK_RAW, PROTO);
		EXPECT_EQ(mine.err, -EPERM);
		EXPECT_EQ(rec.inits, 0);
	}
	sock_handle k(SOCK_RAW, IPPROTO_ICMP, &init_net, 1);
	EXPECT_EQ(k.err, 0);
	// Datagram sockets need nothing.
	sock_handle d(SOCK_DGRAM, 0);
	EXPECT_EQ(d.err, 0);
	EXPECT_EQ(asked.count(), 0u);
}

OVTEST(inet_switch, a_failing_hash_or_init_releases_the_socket)
{
	test_transport transport;
	rec.hash_err = -ENOMEM;
	{
		sock_handle s(SOCK_RAW, PROTO);
		EXPECT_EQ(s.err, -ENOMEM);
		EXPECT_EQ(rec.hashed, 1);
		EXPECT_EQ(rec.inits, 0);
		// Released through the transport: out of its table again.
		EXPECT_EQ(rec.unhashed, 1);
	}
	rec = {};
	rec.init_err = -EADDRINUSE;
	rec.next_port = 40000;
	sock_handle s(SOCK_DGRAM, PROTO);
	EXPECT_EQ(s.err, -EADDRINUSE);
	EXPECT_EQ(rec.inits, 1);
	EXPECT_EQ(rec.unhashed, 1);
}

OVTEST(inet_switch, registration_keeps_permanent_entries_and_shadows_older_ones)
{
	test_transport transport;
	// An entry over UDP's permanent one is refused; its creation stays UDP's.
	static struct inet_protosw over_udp = {
		.type = SOCK_DGRAM, .protocol = IPPROTO_UDP, .prot = &test_prot, .ops = &inet_dgram_ops};
	ovtest_capture_start();
	inet_register_protosw(&over_udp);
	EXPECT_LOGGED("IPv4: Attempt to override permanent protocol 17\n");
	{
		sock_handle s(SOCK_DGRAM, IPPROTO_UDP);
		ASSERT_EQ(s.err, 0);
		EXPECT_EQ(s.sk()->sk_prot, &udp_prot);
	}
	// Unregistering a permanent entry is refused: UDP still answers.
	static struct inet_protosw perm = {.type = SOCK_DGRAM, .protocol = PROTO, .flags = INET_PROTOSW_PERMANENT};
	inet_unregister_protosw(&perm);
	EXPECT_LOGGED("IPv4: Attempt to unregister permanent protocol 253\n");
	// A type out of the table is ignored.
	static struct inet_protosw bad_type = {.type = SOCK_PACKET + 1, .protocol = PROTO, .prot = &test_prot};
	inet_register_protosw(&bad_type);
	EXPECT_LOGGED("IPv4: Ignoring attempt to register invalid socket type 11\n");
	ovtest_capture_stop();

	// The newest of two entries for one protocol wins; taking it out
	// brings the older one back.
	static struct proto newer_prot;
	newer_prot = test_prot;
	newer_prot.slab = test_prot.slab;
	strscpy(newer_prot.name, "INETNEWER", sizeof newer_prot.name);
	static struct inet_protosw newer = {
		.type = SOCK_DGRAM, .protocol = PROTO, .prot = &newer_prot, .ops = &inet_dgram_ops};
	inet_register_protosw(&newer);
	{
		sock_handle s(SOCK_DGRAM, PROTO);
		ASSERT_EQ(s.err, 0);
		EXPECT_EQ(s.sk()->sk_prot, &newer_prot);
	}
	inet_unregister_protosw(&newer);
	sock_handle s(SOCK_DGRAM, PROTO);
	ASSERT_EQ(s.err, 0);
	EXPECT_EQ(s.sk()->sk_prot, &test_prot);
}

OVTEST(inet_net, a_new_namespace_starts_with_the_family_defaults)
{
	netdevtest::own_net n;
	int low, high;
	inet_get_local_port_range(n.net, &low, &high);
	EXPECT_EQ(low, 32768);
	EXPECT_EQ(high, 60999);
	const struct netns_ipv4 &ip = n.net->ipv4;
	EXPECT_EQ(ip.sysctl_ip_default_ttl, 64);
	EXPECT_EQ(ip.sysctl_ip_prot_sock, 1024);
	EXPECT_EQ(ip.sysctl_ip_dynaddr, 0);
	EXPECT_EQ(ip.sysctl_ip_fwd_update_priority, 1);
	EXPECT_EQ(ip.sysctl_igmp_max_memberships, 20);
	EXPECT_EQ(ip.sysctl_igmp_qrv, 2);
	// No group may open ping sockets until the range is widened.
	EXPECT_EQ(ip.ping_group_range.range[0].val, 1u);
	EXPECT_EQ(ip.ping_group_range.range[1].val, 0u);
	// The transports' counters are seeded.
	auto *tcp = static_cast<struct tcp_mib *>(n.net->mib.tcp_statistics);
	EXPECT_EQ(tcp->mibs[TCP_MIB_RTOALGORITHM], 1ul);
	EXPECT_EQ(tcp->mibs[TCP_MIB_RTOMIN], 200ul);
	EXPECT_EQ(tcp->mibs[TCP_MIB_RTOMAX], 120000ul);
	EXPECT_EQ(long(tcp->mibs[TCP_MIB_MAXCONN]), -1l);
}
