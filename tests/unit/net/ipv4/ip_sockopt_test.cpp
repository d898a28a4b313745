// Options of level SOL_IP: what each integer option accepts, refuses and
// reads back (one-byte values and results included), the TOS option on a
// stream socket, the options that need a right (as an unprivileged user
// and as root of a user namespace that does not own the socket's
// network namespace), the router-alert chain, the IP options record, the
// interface options, the membership and filter records' checks, and a
// filter read whose header asks for more sources than the buffer holds.
#include "udp_fixture.h"
#include "../cred_fixture.h"
#include "../../kernel/time/time_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/igmp.h>
#include <ovrin/netfilter.h>
#include <ovrin/route.h>
#include <ovrin/user_namespace.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/ip.h>

using namespace udptest;

namespace {

// A kernel socket of any type in net.
struct anysock : usock {
	int err;
	anysock(struct net *net, int type, int protocol)
	{
		err = sock_create_kern(net, AF_INET, type, protocol, &sock);
	}
	int set(int name, const void *val, unsigned int len)
	{
		return sock->ops->setsockopt(sock, SOL_IP, name, KERNEL_SOCKPTR(const_cast<void *>(val)), len);
	}
	int seti(int name, int val, unsigned int len = sizeof(int)) { return set(name, &val, len); }
	int get(int name, void *val, int *len)
	{
		return sock->ops->getsockopt(sock, SOL_IP, name, ovtest_user(static_cast<char *>(val)),
					     ovtest_user(len));
	}
	// The integer a 4-byte read gives (-1000 - error on failure).
	int geti(int name)
	{
		int val = 0, len = sizeof val;
		int err = get(name, &val, &len);
		return err ? -1000 + err : val;
	}
};

struct int_case {
	const char *name;
	int optname, val;
	unsigned int len;
	int result;
	int readback; // when result is 0
};

// On a UDP socket of a namespace whose default TTL is 64.
const int_case int_cases[] = {
	{"TTL from one byte", IP_TTL, 64, 1, 0, 64},
	{"TTL from no bytes", IP_TTL, 64, 0, -EINVAL, 0},
	{"TTL 0", IP_TTL, 0, 4, -EINVAL, 0},
	{"TTL 256", IP_TTL, 256, 4, -EINVAL, 0},
	{"TTL -1 is the namespace's", IP_TTL, -1, 4, 0, 64},
	{"TTL 255", IP_TTL, 255, 4, 0, 255},
	{"minimum TTL 255", IP_MINTTL, 255, 4, 0, 255},
	{"minimum TTL 256", IP_MINTTL, 256, 4, -EINVAL, 0},
	{"minimum TTL from no bytes", IP_MINTTL, 1, 0, -EINVAL, 0},
	{"path-MTU mode 5", IP_MTU_DISCOVER, IP_PMTUDISC_OMIT, 4, 0, 5},
	{"path-MTU mode 6", IP_MTU_DISCOVER, 6, 4, -EINVAL, 0},
	{"path-MTU mode -1", IP_MTU_DISCOVER, -1, 4, -EINVAL, 0},
	{"RFC 4884 errors 1", IP_RECVERR_RFC4884, 1, 4, 0, 1},
	{"RFC 4884 errors 2", IP_RECVERR_RFC4884, 2, 4, -EINVAL, 0},
	{"multicast TTL -1 is 1", IP_MULTICAST_TTL, -1, 4, 0, 1},
	{"multicast TTL 256", IP_MULTICAST_TTL, 256, 4, -EINVAL, 0},
	{"multicast TTL from no bytes", IP_MULTICAST_TTL, 3, 0, -EINVAL, 0},
	{"multicast to all 2", IP_MULTICAST_ALL, 2, 4, -EINVAL, 0},
	{"multicast to all 0", IP_MULTICAST_ALL, 0, 4, 0, 0},
	{"multicast loop off", IP_MULTICAST_LOOP, 0, 4, 0, 0},
	{"free bind from one byte", IP_FREEBIND, 7, 1, 0, 1},
	{"free bind from no bytes", IP_FREEBIND, 1, 0, -EINVAL, 0},
	{"packet info any non-zero", IP_PKTINFO, 5, 4, 0, 1},
	{"received TTL", IP_RECVTTL, 1, 4, 0, 1},
	{"received TOS", IP_RECVTOS, 1, 4, 0, 1},
	{"received options", IP_RECVOPTS, 1, 4, 0, 1},
	{"return options", IP_RETOPTS, 1, 4, 0, 1},
	{"original destination", IP_RECVORIGDSTADDR, 1, 4, 0, 1},
	{"security context", IP_PASSSEC, 1, 4, 0, 1},
	{"checksum from one byte", IP_CHECKSUM, 1, 1, 0, 1},
	{"fragment size on a datagram socket", IP_RECVFRAGSIZE, 1, 4, 0, 1},
	{"extended errors", IP_RECVERR, 1, 4, 0, 1},
	{"bind without port", IP_BIND_ADDRESS_NO_PORT, 1, 4, 0, 1},
	{"header included, not raw", IP_HDRINCL, 1, 4, -ENOPROTOOPT, 0},
	{"no defragmentation, not raw", IP_NODEFRAG, 1, 4, -ENOPROTOOPT, 0},
	{"pending options are not settable", IP_PKTOPTIONS, 1, 4, -ENOPROTOOPT, 0},
	{"MTU is not settable", IP_MTU, 1400, 4, -ENOPROTOOPT, 0},
	{"unknown 60 goes to netfilter", 60, 1, 4, -ENOPROTOOPT, 0},
	{"multicast routing's own, refused off a raw IGMP socket", 200, 1, 4, -EOPNOTSUPP, 0},
};

} // namespace

OVTEST(ip_sockopt, integer_options_take_their_values_and_refuse_the_rest_unchanged)
{
	net_fixture f;
	for (const int_case &c : int_cases) {
		t->context = c.name;
		anysock s(f.net(), SOCK_DGRAM, IPPROTO_UDP);
		ASSERT_EQ(s.err, 0);
		struct inet_sock before = *inet_sk(s.sk());
		EXPECT_EQ(s.seti(c.optname, c.val, c.len), c.result);
		if (c.result) {
			// A refusal changes nothing the option could have set.
			struct inet_sock *now = inet_sk(s.sk());
			EXPECT_EQ(now->uc_ttl, before.uc_ttl);
			EXPECT_EQ(now->min_ttl, before.min_ttl);
			EXPECT_EQ(now->mc_ttl, before.mc_ttl);
			EXPECT_EQ(now->pmtudisc, before.pmtudisc);
			EXPECT_EQ(now->cmsg_flags, before.cmsg_flags);
			EXPECT_EQ(now->freebind, before.freebind);
			EXPECT_EQ(now->mc_all, before.mc_all);
			continue;
		}
		EXPECT_EQ(s.geti(c.optname), c.readback);
	}
}

OVTEST(ip_sockopt, the_kernels_own_setter_keeps_the_options_range)
{
	net_fixture f;
	anysock s(f.net(), SOCK_DGRAM, IPPROTO_UDP);
	ASSERT_EQ(s.err, 0);
	const struct {
		int val, result;
	} cases[] = {{IP_PMTUDISC_OMIT, 0}, {IP_PMTUDISC_OMIT + 1, -EINVAL}, {-1, -EINVAL}, {IP_PMTUDISC_DONT, 0}};
	int stored = inet_sk(s.sk())->pmtudisc;
	for (const auto &c : cases) {
		EXPECT_EQ(ip_sock_set_mtu_discover(s.sk(), c.val), c.result);
		if (!c.result)
			stored = c.val;
		EXPECT_EQ(s.geti(IP_MTU_DISCOVER), stored);
		// The option takes what the kernel's setter takes, and no more.
		EXPECT_EQ(s.seti(IP_MTU_DISCOVER, c.val), c.result);
		EXPECT_EQ(s.geti(IP_MTU_DISCOVER), stored);
	}
}

OVTEST(ip_sockopt, results_fit_the_callers_length)
{
	net_fixture f;
	anysock s(f.net(), SOCK_DGRAM, IPPROTO_UDP);
	ASSERT_EQ(s.seti(IP_TTL, 200), 0);
	const struct {
		int optname, len;
		int result, out_len;
		unsigned int bytes; // of the expected value written
	} rows[] = {
		{IP_TTL, 1, 0, 1, 1},
		{IP_TTL, 2, 0, 1, 1},
		{IP_TTL, 3, 0, 1, 1},
		{IP_TTL, 8, 0, 4, 4},
		{IP_TTL, 0, 0, 0, 0},
		{IP_TTL, -1, -EINVAL, -1, 0},
		// A value above a byte: the low bytes of the int.
		{IP_UNICAST_IF, 2, 0, 2, 2},
	};
	ASSERT_EQ(s.seti(IP_UNICAST_IF, int(htonl(u32(f.sim->ifindex)))), 0);
	for (const auto &r : rows) {
		t->context = r.optname == IP_TTL ? "TTL" : "unicast interface";
		u8 buf[8];
		memset(buf, 0xAA, sizeof buf);
		int len = r.len;
		EXPECT_EQ(s.get(r.optname, buf, &len), r.result);
		EXPECT_EQ(len, r.out_len);
		if (r.result)
			continue;
		int want = r.optname == IP_TTL ? 200 : int(htonl(u32(f.sim->ifindex)));
		if (r.bytes == 1)
			EXPECT_EQ(buf[0], 200);
		else if (r.bytes)
			EXPECT_EQ(memcmp(buf, &want, r.bytes), 0);
		EXPECT_EQ(buf[r.bytes], 0xAA);
	}
	// The path MTU needs a route; the protocol number is the port here.
	EXPECT_EQ(s.geti(IP_MTU), -1000 - ENOTCONN);
	ASSERT_EQ(s.bind(0, 5001), 0);
	EXPECT_EQ(s.geti(IP_PROTOCOL), 5001);
	// Other levels are not this layer's.
	int val = 1;
	EXPECT_EQ(ip_setsockopt(s.sk(), SOL_SOCKET, IP_TTL, KERNEL_SOCKPTR(&val), 4), -ENOPROTOOPT);
}

OVTEST(ip_sockopt, tos_keeps_a_stream_sockets_ecn_bits_and_sets_the_priority)
{
	net_fixture f;
	const struct {
		const char *name;
		int type, protocol;
		u8 before, value, stored;
		u32 priority;
	} rows[] = {
		{"stream keeps its ECN bits", SOCK_STREAM, IPPROTO_TCP, 0x02, 0xb9, 0xba, 4},
		{"datagram takes them", SOCK_DGRAM, IPPROTO_UDP, 0x02, 0xb9, 0xb9, 4},
		{"low delay", SOCK_DGRAM, IPPROTO_UDP, 0, 0x10, 0x10, 6},
		{"throughput", SOCK_DGRAM, IPPROTO_UDP, 0, 0x08, 0x08, 2},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		anysock s(f.net(), r.type, r.protocol);
		ASSERT_EQ(s.err, 0);
		inet_sk(s.sk())->tos = r.before;
		EXPECT_EQ(s.seti(IP_TOS, r.value), 0);
		EXPECT_EQ(inet_sk(s.sk())->tos, r.stored);
		EXPECT_EQ(s.sk()->sk_priority, r.priority);
		EXPECT_EQ(s.geti(IP_TOS), int(r.stored));
	}
}

namespace {

using namespace credtest;

} // namespace

OVTEST(ip_sockopt, transparent_and_policy_options_need_their_rights)
{
	net_fixture f;
	auto refused = [&](const char *who) {
		t->context = who;
		anysock s(f.net(), SOCK_DGRAM, IPPROTO_UDP);
		EXPECT_EQ(s.seti(IP_TRANSPARENT, 1), -EPERM);
		EXPECT_EQ(inet_sk(s.sk())->transparent, 0);
		// Turning it off needs nothing.
		EXPECT_EQ(s.seti(IP_TRANSPARENT, 0), 0);
		u8 policy[16] = {};
		EXPECT_EQ(s.set(IP_IPSEC_POLICY, policy, sizeof policy), -EPERM);
		EXPECT_EQ(s.set(IP_XFRM_POLICY, policy, sizeof policy), -EPERM);
	};
	{
		nobody n;
		refused("unprivileged");
	}
	{
		root_of_child_userns child;
		refused("root of a child user namespace");
	}
	// Either right is enough for the transparent flag.
	anysock s(f.net(), SOCK_DGRAM, IPPROTO_UDP);
	const int caps[] = {CAP_NET_RAW, CAP_NET_ADMIN};
	for (int cap : caps) {
		time_test::without_capability without(cap);
		inet_sk(s.sk())->transparent = 0;
		EXPECT_EQ(s.seti(IP_TRANSPARENT, 1), 0);
		EXPECT_EQ(s.geti(IP_TRANSPARENT), 1);
	}
	EXPECT_EQ(s.seti(IP_TRANSPARENT, 1, 0), -EINVAL);
	// With the right, the policy reaches the IPsec layer (no key manager
	// compiles it here, and its answer is not offered to netfilter).
	u8 policy[16] = {};
	EXPECT_EQ(s.set(IP_IPSEC_POLICY, policy, sizeof policy), -EINVAL);
}

OVTEST(ip_sockopt, raw_only_options_and_the_router_alert_chain)
{
	net_fixture f;
	anysock raw(f.net(), SOCK_RAW, TEST_PROTO), raw2(f.net(), SOCK_RAW, TEST_PROTO);
	anysock rawall(f.net(), SOCK_RAW, IPPROTO_RAW), udp(f.net(), SOCK_DGRAM, IPPROTO_UDP);
	ASSERT_EQ(raw.err | raw2.err | rawall.err | udp.err, 0);
	EXPECT_EQ(raw.seti(IP_HDRINCL, 1), 0);
	EXPECT_EQ(raw.geti(IP_HDRINCL), 1);
	EXPECT_EQ(raw.seti(IP_NODEFRAG, 1), 0);
	EXPECT_EQ(raw.geti(IP_NODEFRAG), 1);
	EXPECT_EQ(raw.geti(IP_PROTOCOL), TEST_PROTO);

	struct ip_ra_chain **chain = &f.net()->ipv4.ra_chain;
	EXPECT_EQ(raw.seti(IP_ROUTER_ALERT, 0), -ENOBUFS);
	EXPECT_EQ(raw.seti(IP_ROUTER_ALERT, 1), 0);
	EXPECT_EQ(raw.seti(IP_ROUTER_ALERT, 5), -EADDRINUSE);
	EXPECT_EQ(raw2.seti(IP_ROUTER_ALERT, 1, 1), 0);
	ASSERT_TRUE(*chain && (*chain)->next);
	EXPECT_TRUE((*chain)->sk == raw.sk() && (*chain)->next->sk == raw2.sk());
	EXPECT_EQ(rawall.seti(IP_ROUTER_ALERT, 1), -EINVAL);
	EXPECT_EQ(udp.seti(IP_ROUTER_ALERT, 1), -EINVAL);
	// Off again, and a closed socket leaves the chain by itself.
	EXPECT_EQ(raw.seti(IP_ROUTER_ALERT, 0), 0);
	EXPECT_TRUE(*chain && (*chain)->sk == raw2.sk() && !(*chain)->next);
	sock_release(raw2.sock);
	raw2.sock = nullptr;
	EXPECT_TRUE(*chain == nullptr);
	synchronize_rcu();
}

OVTEST(ip_sockopt, ip_options_are_parsed_kept_and_read_back_padded)
{
	net_fixture f;
	anysock s(f.net(), SOCK_DGRAM, IPPROTO_UDP);
	const u8 rr[] = {IPOPT_RR, 7, 4, 0, 0, 0, 0};
	ASSERT_EQ(s.set(IP_OPTIONS, rr, sizeof rr), 0);
	ASSERT_TRUE(inet_sk(s.sk())->inet_opt != nullptr);
	EXPECT_EQ(inet_sk(s.sk())->inet_opt->opt.optlen, 8);
	u8 buf[44];
	memset(buf, 0xAA, sizeof buf);
	int len = sizeof buf;
	ASSERT_EQ(s.get(IP_OPTIONS, buf, &len), 0);
	EXPECT_EQ(len, 8);
	EXPECT_EQ(memcmp(buf, rr, sizeof rr), 0);
	EXPECT_EQ(buf[7], IPOPT_END);
	len = 3;
	memset(buf, 0xAA, sizeof buf);
	ASSERT_EQ(s.get(IP_OPTIONS, buf, &len), 0);
	EXPECT_EQ(len, 3);
	EXPECT_EQ(buf[3], 0xAA);

	// Refusals keep what is installed.
	struct ip_options_rcu *kept = inet_sk(s.sk())->inet_opt;
	u8 big[41] = {};
	EXPECT_EQ(s.set(IP_OPTIONS, big, sizeof big), -EINVAL);
	const u8 bad[] = {IPOPT_RR, 9, 4, 0};
	EXPECT_EQ(s.set(IP_OPTIONS, bad, sizeof bad), -EINVAL);
	EXPECT_TRUE(inet_sk(s.sk())->inet_opt == kept);
	synchronize_rcu();
}

OVTEST(ip_sockopt, interface_options_find_the_device_or_refuse)
{
	net_fixture f;
	anysock s(f.net(), SOCK_DGRAM, IPPROTO_UDP), tcp(f.net(), SOCK_STREAM, IPPROTO_TCP);
	struct inet_sock *inet = inet_sk(s.sk());
	int idx = f.sim->ifindex;

	// By address, by index, cleared.
	__be32 a = addr(10, 0, 0, 1);
	EXPECT_EQ(s.set(IP_MULTICAST_IF, &a, 4), 0);
	EXPECT_EQ(inet->mc_index, idx);
	EXPECT_EQ(inet->mc_addr, a);
	__be32 got = 0;
	int len = 8;
	EXPECT_EQ(s.get(IP_MULTICAST_IF, &got, &len), 0);
	EXPECT_EQ(len, 4);
	EXPECT_EQ(got, a);
	struct ip_mreqn mreqn = {};
	mreqn.imr_ifindex = idx;
	EXPECT_EQ(s.set(IP_MULTICAST_IF, &mreqn, sizeof mreqn), 0);
	EXPECT_EQ(inet->mc_index, idx);
	EXPECT_EQ(inet->mc_addr, 0u);
	struct ip_mreq mreq = {};
	EXPECT_EQ(s.set(IP_MULTICAST_IF, &mreq, sizeof mreq), 0);
	EXPECT_EQ(inet->mc_index, 0);

	const struct {
		const char *name;
		anysock *sock;
		int optname;
		__be32 value;
		unsigned int len;
		int result;
	} refusals[] = {
		{"multicast, unknown address", &s, IP_MULTICAST_IF, addr(10, 9, 9, 9), 4, -EADDRNOTAVAIL},
		{"multicast, 3 bytes", &s, IP_MULTICAST_IF, addr(10, 0, 0, 1), 3, -EINVAL},
		{"multicast on a stream socket", &tcp, IP_MULTICAST_IF, addr(10, 0, 0, 1), 4, -EINVAL},
		{"unicast, unknown index", &s, IP_UNICAST_IF, htonl(999), 4, -EADDRNOTAVAIL},
		{"unicast, 2 bytes", &s, IP_UNICAST_IF, htonl(u32(idx)), 2, -EINVAL},
	};
	for (const auto &r : refusals) {
		t->context = r.name;
		EXPECT_EQ(r.sock->set(r.optname, &r.value, r.len), r.result);
		EXPECT_EQ(inet->mc_index, 0);
		EXPECT_EQ(inet->uc_index, 0);
	}
	// A socket bound to another device may not name this one.
	EXPECT_EQ(s.seti(IP_UNICAST_IF, int(htonl(u32(idx)))), 0);
	EXPECT_EQ(inet->uc_index, idx);
	s.sk()->sk_bound_dev_if = 1;
	EXPECT_EQ(s.seti(IP_UNICAST_IF, int(htonl(u32(idx)))), -EINVAL);
	EXPECT_EQ(s.set(IP_MULTICAST_IF, &a, 4), -EINVAL);
	EXPECT_EQ(s.seti(IP_UNICAST_IF, 0), 0);
	EXPECT_EQ(inet->uc_index, 0);
}

OVTEST(ip_sockopt, membership_and_filter_records_are_checked_before_use)
{
	net_fixture f;
	anysock s(f.net(), SOCK_DGRAM, IPPROTO_UDP), tcp(f.net(), SOCK_STREAM, IPPROTO_TCP);
	struct ip_mreqn mreqn = {};
	mreqn.imr_multiaddr.s_addr = addr(224, 1, 2, 3);
	EXPECT_EQ(tcp.set(IP_ADD_MEMBERSHIP, &mreqn, sizeof mreqn), -EPROTO);
	EXPECT_EQ(s.set(IP_ADD_MEMBERSHIP, &mreqn, 7), -EINVAL);
	struct ip_mreq_source mreqs = {};
	EXPECT_EQ(s.set(IP_BLOCK_SOURCE, &mreqs, 11), -EINVAL);
	struct group_req greq = {};
	greq.gr_group.ss_family = AF_INET6;
	EXPECT_EQ(s.set(MCAST_JOIN_GROUP, &greq, sizeof greq), -EINVAL);
	EXPECT_EQ(s.set(MCAST_JOIN_GROUP, &greq, sizeof greq - 1), -EINVAL);
	struct group_source_req gsreq = {};
	gsreq.gsr_group.ss_family = AF_INET;
	gsreq.gsr_source.ss_family = AF_INET6;
	EXPECT_EQ(s.set(MCAST_JOIN_SOURCE_GROUP, &gsreq, sizeof gsreq), -EADDRNOTAVAIL);
	EXPECT_EQ(s.set(MCAST_JOIN_SOURCE_GROUP, &gsreq, sizeof gsreq + 4), -EINVAL);

	// A source filter: the header's count against the length and the
	// namespace's limit.
	alignas(4) u8 buf[IP_MSFILTER_SIZE(12)] = {};
	auto *msf = reinterpret_cast<struct ip_msfilter *>(buf);
	msf->imsf_multiaddr = addr(224, 1, 2, 3);
	msf->imsf_numsrc = 3;
	EXPECT_EQ(s.set(IP_MSFILTER, buf, IP_MSFILTER_SIZE(2)), -EINVAL);
	EXPECT_EQ(s.set(IP_MSFILTER, buf, 15), -EINVAL);
	msf->imsf_numsrc = 11;
	EXPECT_EQ(s.set(IP_MSFILTER, buf, IP_MSFILTER_SIZE(11)), -ENOBUFS);
	msf->imsf_numsrc = 0x3ffffffc;
	EXPECT_EQ(s.set(IP_MSFILTER, buf, sizeof buf), -ENOBUFS);
	// A well-formed one reaches the multicast code.
	msf->imsf_numsrc = 2;
	int direct;
	{
		ovrin::rtnl_guard rtnl;
		direct = ip_mc_msfilter(s.sk(), msf, 0);
	}
	EXPECT_EQ(s.set(IP_MSFILTER, buf, IP_MSFILTER_SIZE(2)), direct);
}

OVTEST(ip_sockopt, reading_a_filter_copies_only_what_the_buffer_holds)
{
	net_fixture f;
	anysock s(f.net(), SOCK_DGRAM, IPPROTO_UDP);
	// An include filter of five sources on 10.0.0.1's device.
	{
		alignas(4) u8 set[IP_MSFILTER_SIZE(5)] = {};
		auto *m = reinterpret_cast<struct ip_msfilter *>(set);
		struct ip_mreqn mreq = {};
		mreq.imr_multiaddr.s_addr = addr(224, 1, 2, 3);
		mreq.imr_address.s_addr = addr(10, 0, 0, 1);
		ASSERT_EQ(s.set(IP_ADD_MEMBERSHIP, &mreq, sizeof mreq), 0);
		m->imsf_multiaddr = addr(224, 1, 2, 3);
		m->imsf_interface = addr(10, 0, 0, 1);
		m->imsf_fmode = MCAST_INCLUDE;
		m->imsf_numsrc = 5;
		for (u8 i = 0; i < 5; i++)
			m->imsf_slist[i] = addr(10, 9, 0, u8(i + 1));
		ASSERT_EQ(s.set(IP_MSFILTER, set, sizeof set), 0);
	}

	// Room for two sources, a header asking for eight, a filter of five.
	alignas(4) u8 buf[IP_MSFILTER_SIZE(2) + 8];
	memset(buf, 0xAA, sizeof buf);
	auto *msf = reinterpret_cast<struct ip_msfilter *>(buf);
	msf->imsf_multiaddr = addr(224, 1, 2, 3);
	msf->imsf_interface = addr(10, 0, 0, 1);
	msf->imsf_numsrc = 8;
	int len = int(IP_MSFILTER_SIZE(2));
	EXPECT_EQ(s.get(IP_MSFILTER, buf, &len), 0);
	EXPECT_EQ(len, int(IP_MSFILTER_SIZE(2)));
	EXPECT_EQ(msf->imsf_numsrc, 5u);
	EXPECT_EQ(msf->imsf_slist[1], addr(10, 9, 0, 2));
	EXPECT_EQ(buf[IP_MSFILTER_SIZE(2)], 0xAA);
	len = 15;
	EXPECT_EQ(s.get(IP_MSFILTER, buf, &len), -EINVAL);

	// The protocol-independent form: room for one of 128 bytes.
	static u8 gbuf[GROUP_FILTER_SIZE(1) + 16];
	memset(gbuf, 0xAA, sizeof gbuf);
	auto *gsf = reinterpret_cast<struct group_filter *>(gbuf);
	gsf->gf_interface = u32(f.sim->ifindex);
	gsf->gf_group.ss_family = AF_INET;
	reinterpret_cast<struct sockaddr_in *>(&gsf->gf_group)->sin_addr.s_addr = addr(224, 1, 2, 3);
	gsf->gf_numsrc = 4;
	len = int(GROUP_FILTER_SIZE(1));
	EXPECT_EQ(s.get(MCAST_MSFILTER, gbuf, &len), 0);
	EXPECT_EQ(len, int(GROUP_FILTER_SIZE(1)));
	EXPECT_EQ(gsf->gf_numsrc, 5u);
	EXPECT_EQ(gsf->gf_fmode, u32(MCAST_INCLUDE));
	EXPECT_EQ(reinterpret_cast<struct sockaddr_in *>(&gsf->gf_slist[0])->sin_addr.s_addr, addr(10, 9, 0, 1));
	EXPECT_EQ(gbuf[GROUP_FILTER_SIZE(1)], 0xAA);
	// A count below the filter's: only that many, and the length says so.
	gsf->gf_numsrc = 0;
	len = int(sizeof gbuf);
	EXPECT_EQ(s.get(MCAST_MSFILTER, gbuf, &len), 0);
	EXPECT_EQ(len, int(GROUP_FILTER_SIZE(0)));
	len = 139;
	EXPECT_EQ(s.get(MCAST_MSFILTER, gbuf, &len), -EINVAL);
}

OVTEST(ip_sockopt, checksum_users_are_counted_once_and_errors_purged_when_turned_off)
{
	net_fixture f;
	anysock s(f.net(), SOCK_DGRAM, IPPROTO_UDP);
	struct inet_sock *inet = inet_sk(s.sk());
	const struct {
		int val;
		u8 users;
	} steps[] = {{1, 1}, {1, 1}, {0, 0}, {0, 0}};
	for (const auto &st : steps) {
		EXPECT_EQ(s.seti(IP_CHECKSUM, st.val), 0);
		EXPECT_EQ(inet->convert_csum, st.users);
		EXPECT_EQ(s.geti(IP_CHECKSUM), st.val);
	}

	ASSERT_EQ(s.seti(IP_RECVERR, 1), 0);
	skb_queue_tail(&s.sk()->sk_error_queue, alloc_skb(64, GFP_KERNEL));
	EXPECT_EQ(s.seti(IP_RECVERR, 1), 0);
	EXPECT_EQ(skb_queue_len(&s.sk()->sk_error_queue), 1u);
	EXPECT_EQ(s.seti(IP_RECVERR, 0), 0);
	EXPECT_EQ(skb_queue_len(&s.sk()->sk_error_queue), 0u);

	// Fragment sizes are for datagram and raw sockets only.
	anysock tcp(f.net(), SOCK_STREAM, IPPROTO_TCP);
	EXPECT_EQ(tcp.seti(IP_RECVFRAGSIZE, 1), -EINVAL);
}

OVTEST(ip_sockopt, pending_options_of_a_stream_socket_come_as_control_messages)
{
	net_fixture f;
	anysock tcp(f.net(), SOCK_STREAM, IPPROTO_TCP), udp(f.net(), SOCK_DGRAM, IPPROTO_UDP);
	struct inet_sock *inet = inet_sk(tcp.sk());
	inet->cmsg_flags = IP_CMSG_TTL | IP_CMSG_TOS;
	inet->mc_ttl = 7;
	inet->rcv_tos = 0x28;
	alignas(4) u8 buf[64] = {};
	int len = sizeof buf;
	ASSERT_EQ(tcp.get(IP_PKTOPTIONS, buf, &len), 0);
	EXPECT_EQ(len, int(2 * CMSG_SPACE(sizeof(int))));
	auto *cm = reinterpret_cast<struct cmsghdr *>(buf);
	EXPECT_EQ(cm->cmsg_level, SOL_IP);
	EXPECT_EQ(cm->cmsg_type, IP_TTL);
	EXPECT_EQ(*reinterpret_cast<int *>(CMSG_DATA(cm)), 7);
	cm = reinterpret_cast<struct cmsghdr *>(buf + CMSG_SPACE(sizeof(int)));
	EXPECT_EQ(cm->cmsg_type, IP_TOS);
	EXPECT_EQ(*reinterpret_cast<int *>(CMSG_DATA(cm)), 0x28);
	len = sizeof buf;
	EXPECT_EQ(udp.get(IP_PKTOPTIONS, buf, &len), -ENOPROTOOPT);
}
