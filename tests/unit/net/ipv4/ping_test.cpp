// Ping sockets: who may open one, the identifiers chosen and bound, what
// a send puts on the wire and what it refuses, which socket an echo reply
// reaches, short reads, and the ICMP errors reported.
#include "udp_fixture.h"
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"
#include "../../security/cred_fixture.h"
#include "../../security/hook_fixture.h"

#include <ovrin/ping.h>
#include <ovrin/route.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/icmp.h>
#include <uapi/ovrin/in.h>

using namespace udptest;

namespace {

constexpr __be32 self = addr(10, 0, 0, 1);
constexpr __be32 peer = addr(10, 0, 0, 2);

void set_range(struct net *net, u32 low, u32 high)
{
	net->ipv4.ping_group_range.range[0] = {low};
	net->ipv4.ping_group_range.range[1] = {high};
}

// A ping socket of net (through the usock calls; the port a send names
// is ignored, 1 only makes it pass the address).
struct psock : usock {
	int err;
	explicit psock(struct net *net) { err = sock_create_kern(net, AF_INET, SOCK_DGRAM, IPPROTO_ICMP, &sock); }
	u16 ident() const { return inet_sk(sock->sk)->inet_num; }
	unsigned int queued() const { return skb_queue_len(&sock->sk->sk_receive_queue); }
	// An echo request of type and code with id 0x1234, sequence seq and
	// payload bytes of 0xA0 upward.
	int ping(__be32 to, unsigned int payload = 24, u8 type = ICMP_ECHO, u8 code = 0, u16 seq = 1,
		 unsigned int flags = 0)
	{
		u8 buf[128] = {};
		auto *h = reinterpret_cast<struct icmphdr *>(buf);
		h->type = type;
		h->code = code;
		h->un.echo.id = htons(0x1234);
		h->un.echo.sequence = htons(seq);
		for (unsigned int i = 0; i < payload; i++)
			buf[8 + i] = u8(0xA0 + i);
		return send(buf, 8 + payload, to, 1, flags);
	}
};

// A ping-capable namespace: the fixture's, with every group admitted.
struct ping_net : net_fixture {
	ping_net()
	{
		set_range(net(), 0, 0x7FFFFFFF);
		resolve_peer(sim, peer);
	}
};

// An ICMP message of type/code from peer to self as received on dev,
// with an 8-byte header (id, seq) and len bytes of body.
struct sk_buff *icmp_in(struct net_device *dev, u8 type, u8 code, u16 id, unsigned int len, u32 rest = 0)
{
	struct sk_buff *skb = packet(dev, peer, self, 8 + len, IPPROTO_ICMP);
	auto *ic = reinterpret_cast<struct icmphdr *>(skb->data + sizeof(struct iphdr));
	memset(ic, 0, 8 + len);
	ic->type = type;
	ic->code = code;
	if (type == ICMP_ECHOREPLY)
		ic->un.echo.id = htons(id);
	else
		ic->un.gateway = htonl(rest);
	ic->checksum = csum_fold(csum_partial(ic, int(8 + len), 0));
	return skb;
}

void echo_reply(struct net_device *dev, u16 id, unsigned int body = 16)
{
	ip_rcv(icmp_in(dev, ICMP_ECHOREPLY, 0, id, body), dev, nullptr, dev);
}

// An ICMP error from the peer quoting an echo request (of quoted_type)
// self sent with identifier id.
void error_in(struct net_device *dev, u8 type, u8 code, u16 id, u32 info, u8 quoted_type = ICMP_ECHO)
{
	constexpr unsigned int quoted = sizeof(struct iphdr) + 8;
	struct sk_buff *skb = packet(dev, peer, self, 8 + quoted, IPPROTO_ICMP);
	auto *ic = reinterpret_cast<struct icmphdr *>(skb->data + sizeof(struct iphdr));
	memset(ic, 0, 8 + quoted);
	ic->type = type;
	ic->code = code;
	ic->un.gateway = htonl(info);
	auto *iph = reinterpret_cast<struct iphdr *>(ic + 1);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(100);
	iph->ttl = 64;
	iph->protocol = IPPROTO_ICMP;
	iph->saddr = self;
	iph->daddr = peer;
	ip_send_check(iph);
	auto *q = reinterpret_cast<struct icmphdr *>(iph + 1);
	q->type = quoted_type;
	q->un.echo.id = htons(id);
	ic->checksum = csum_fold(csum_partial(ic, int(8 + quoted), 0));
	ip_rcv(skb, dev, nullptr, dev);
}

} // namespace

OVTEST(ping, the_group_range_admits_the_effective_or_a_supplementary_group)
{
	struct range_case {
		const char *name;
		u32 low, high;
		u32 egid;
		u32 supplementary; // 0: none
		int err;
	};
	const range_case cases[] = {
		{"default range, group 1000", 1, 0, 1000, 0, -EACCES},
		{"default range, group 0", 1, 0, 0, 0, -EACCES},
		{"1000-1000, effective group 1000", 1000, 1000, 1000, 0, 0},
		{"1000-1000, effective group 1001", 1000, 1000, 1001, 0, -EACCES},
		{"1000-1000, supplementary group 1000", 1000, 1000, 1001, 1000, 0},
		{"999-1001, group at the top", 999, 1001, 1001, 0, 0},
		{"1001-2000, group below", 1001, 2000, 1000, 0, -EACCES},
	};
	for (const range_case &c : cases) {
		t->context = c.name;
		own_net n;
		set_range(n.net, c.low, c.high);
		qfxtest::as_cred who([&](struct cred *cr) {
			qfxtest::user1000(cr);
			cr->egid = {c.egid};
			struct group_info *gi = groups_alloc(c.supplementary ? 1 : 0);
			if (c.supplementary)
				gi->gid[0] = {c.supplementary};
			set_groups(cr, gi);
			put_group_info(gi);
		});
		psock s(n.net);
		EXPECT_EQ(s.err, c.err);
	}
}

OVTEST(ping, automatic_identifiers_follow_the_rover_skip_zero_and_skip_taken_ones)
{
	ping_net f;
	const u16 saved = ping_port_rover;
	// Consecutive, and 0 never chosen.
	ping_port_rover = 0xFFFE;
	psock a(f.net()), b(f.net()), c(f.net());
	ASSERT_EQ(a.ping(peer), 32);
	ASSERT_EQ(b.ping(peer), 32);
	ASSERT_EQ(c.ping(peer), 32);
	EXPECT_EQ(a.ident(), 0xFFFFu);
	EXPECT_EQ(b.ident(), 1u);
	EXPECT_EQ(c.ident(), 2u);
	// A bound identifier is passed over; binding a taken one fails.
	psock d(f.net()), e(f.net()), g(f.net());
	ASSERT_EQ(d.bind(0, 3), 0);
	EXPECT_EQ(d.ident(), 3u);
	ASSERT_EQ(e.ping(peer), 32);
	EXPECT_EQ(e.ident(), 4u);
	// (Ping sockets allow address reuse from the start.)
	ASSERT_EQ(g.setopt(SOL_SOCKET, SO_REUSEADDR, 0), 0);
	EXPECT_EQ(g.bind(0, 4), -EADDRINUSE);
	EXPECT_EQ(g.ident(), 0u);
	// A socket with an identifier cannot bind again.
	EXPECT_EQ(d.bind(0, 9), -EINVAL);
	ping_port_rover = saved;
}

OVTEST(ping, bind_checks_the_address_length_family_and_type)
{
	ping_net f;
	struct bind_case {
		const char *name;
		__be32 a;
		unsigned short family;
		int len;
		int err;
	};
	const bind_case cases[] = {
		{"short address", self, AF_INET, 15, -EINVAL},
		{"other family", self, AF_INET6, 16, -EAFNOSUPPORT},
		{"unspecified family, any address", 0, AF_UNSPEC, 16, 0},
		{"unspecified family, an address", self, AF_UNSPEC, 16, -EAFNOSUPPORT},
		{"local address", self, AF_INET, 16, 0},
		{"not local", peer, AF_INET, 16, -EADDRNOTAVAIL},
		{"broadcast", addr(10, 0, 0, 255), AF_INET, 16, -EADDRNOTAVAIL},
		{"multicast", addr(224, 0, 0, 1), AF_INET, 16, -EADDRNOTAVAIL},
	};
	for (const bind_case &c : cases) {
		t->context = c.name;
		psock s(f.net());
		struct sockaddr_in a = sin(c.a, 0, c.family);
		EXPECT_EQ(kernel_bind(s.sock, reinterpret_cast<struct sockaddr *>(&a), c.len), c.err);
		EXPECT_EQ(s.ident() != 0, c.err == 0);
	}
}

OVTEST(ping, a_send_carries_the_sockets_identifier_with_the_checksum_over_all_of_it)
{
	ping_net f;
	psock s(f.net());
	ASSERT_EQ(s.bind(0, 0x4242), 0);
	const unsigned long before =
		static_cast<struct icmp_mib *>(f.net()->mib.icmp_statistics)->mibs[ICMP_MIB_OUTMSGS];
	ASSERT_EQ(s.ping(peer, 57, ICMP_ECHO, 0, 9), 65);
	icmp_msg m = sent_icmp(f.sim);
	ASSERT_TRUE(m);
	EXPECT_EQ(m.len, 20u + 65u);
	EXPECT_EQ(m.iph()->saddr, self);
	EXPECT_EQ(m.icmph()->type, ICMP_ECHO);
	EXPECT_EQ(ntohs(m.icmph()->un.echo.id), 0x4242);
	EXPECT_EQ(ntohs(m.icmph()->un.echo.sequence), 9);
	EXPECT_EQ(m.bytes[20 + 8 + 56], u8(0xA0 + 56));
	EXPECT_EQ(csum_fold(csum_partial(m.icmph(), 65, 0)), 0);
	// Counted once, as the datagram is built.
	EXPECT_EQ(static_cast<struct icmp_mib *>(f.net()->mib.icmp_statistics)->mibs[ICMP_MIB_OUTMSGS], before + 1);
}

OVTEST(ping, sends_that_are_not_plain_echo_requests_are_refused_with_nothing_sent)
{
	ping_net f;
	struct send_case {
		const char *name;
		unsigned int payload;
		u8 type, code;
		unsigned int flags;
		int err;
	};
	const send_case cases[] = {
		{"echo reply", 8, ICMP_ECHOREPLY, 0, 0, -EINVAL},
		{"echo request of code 1", 8, ICMP_ECHO, 1, 0, -EINVAL},
		{"timestamp request", 8, ICMP_TIMESTAMP, 0, 0, -EINVAL},
		{"out of band", 8, ICMP_ECHO, 0, MSG_OOB, -EOPNOTSUPP},
	};
	psock s(f.net());
	for (const send_case &c : cases) {
		t->context = c.name;
		EXPECT_EQ(s.ping(peer, c.payload, c.type, c.code, 1, c.flags), c.err);
		EXPECT_FALSE(sent_icmp(f.sim));
	}
	t->context = "shorter than a header";
	u8 four[4] = {ICMP_ECHO};
	EXPECT_EQ(s.send(four, sizeof four, peer, 1), -EINVAL);
	t->context = "no destination";
	u8 echo[8] = {ICMP_ECHO};
	EXPECT_EQ(s.send(echo, sizeof echo), -EDESTADDRREQ);
	EXPECT_FALSE(sent_icmp(f.sim));
}

OVTEST(ping, an_echo_reply_reaches_the_first_socket_of_its_identifier_only)
{
	ping_net f;
	// Ping sockets allow address reuse from the start.
	psock a(f.net()), b(f.net()), other(f.net());
	ASSERT_EQ(a.bind(0, 0x777), 0);
	ASSERT_EQ(b.bind(0, 0x777), 0);
	// Without reuse on both the identifier is taken.
	ASSERT_EQ(other.setopt(SOL_SOCKET, SO_REUSEADDR, 0), 0);
	EXPECT_EQ(other.bind(0, 0x777), -EADDRINUSE);
	echo_reply(f.sim, 0x777);
	// The later socket heads the bucket.
	EXPECT_EQ(b.queued(), 1u);
	EXPECT_EQ(a.queued(), 0u);
	// An identifier without a socket: nobody gets it.
	echo_reply(f.sim, 0x778);
	EXPECT_EQ(a.queued() + b.queued(), 1u);
}

OVTEST(ping, a_reply_reads_from_its_icmp_header_and_a_short_read_truncates)
{
	ping_net f;
	psock s(f.net());
	ASSERT_EQ(s.bind(0, 0x99), 0);
	echo_reply(f.sim, 0x99, 56);
	echo_reply(f.sim, 0x99, 56);
	u8 buf[100];
	unsigned int flags = 0;
	struct sockaddr_in from = {};
	ASSERT_EQ(s.recv(buf, 10, 0, &flags, &from), 10);
	EXPECT_TRUE(flags & MSG_TRUNC);
	EXPECT_EQ(buf[0], ICMP_ECHOREPLY);
	EXPECT_EQ(from.sin_family, AF_INET);
	EXPECT_EQ(from.sin_addr.s_addr, peer);
	flags = 0;
	EXPECT_EQ(s.recv(buf, sizeof buf, 0, &flags), 64);
	EXPECT_FALSE(flags & MSG_TRUNC);
	EXPECT_EQ(s.recv(buf, sizeof buf), -EAGAIN);
	EXPECT_EQ(s.recv(buf, sizeof buf, MSG_OOB), -EOPNOTSUPP);
}

OVTEST(ping, icmp_errors_are_reported_by_type_and_hardness)
{
	struct err_case {
		const char *name;
		u8 type, code;
		bool connected, recverr;
		int pmtudisc;
		int err;
	};
	const err_case cases[] = {
		{"port unreachable, connected", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, true, false, IP_PMTUDISC_WANT,
		 ECONNREFUSED},
		{"port unreachable, unconnected", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, false, false, IP_PMTUDISC_WANT,
		 0},
		{"host unreachable (soft)", ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, true, false, IP_PMTUDISC_WANT, 0},
		{"fragmentation needed", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, true, false, IP_PMTUDISC_WANT, EMSGSIZE},
		{"fragmentation needed, no discovery", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, true, true,
		 IP_PMTUDISC_DONT, 0},
		{"source quench (soft)", ICMP_SOURCE_QUENCH, 0, true, false, IP_PMTUDISC_WANT, 0},
		{"source quench, asked for", ICMP_SOURCE_QUENCH, 0, false, true, IP_PMTUDISC_WANT, EREMOTEIO},
		{"parameter problem", ICMP_PARAMETERPROB, 0, true, false, IP_PMTUDISC_WANT, EPROTO},
		{"time exceeded (soft)", ICMP_TIME_EXCEEDED, 0, true, false, IP_PMTUDISC_WANT, 0},
		{"time exceeded, asked for", ICMP_TIME_EXCEEDED, 0, false, true, IP_PMTUDISC_WANT, EHOSTUNREACH},
	};
	for (const err_case &c : cases) {
		t->context = c.name;
		ping_net f;
		psock s(f.net());
		ASSERT_EQ(s.bind(0, 0x55), 0);
		if (c.connected)
			ASSERT_EQ(s.connect(peer, 0), 0);
		ASSERT_EQ(s.setopt(SOL_IP, IP_RECVERR, c.recverr), 0);
		ASSERT_EQ(s.setopt(SOL_IP, IP_MTU_DISCOVER, c.pmtudisc), 0);
		error_in(f.sim, c.type, c.code, 0x55, c.code == ICMP_FRAG_NEEDED ? 1300 : 0);
		EXPECT_EQ(s.sk()->sk_err, c.err);
		EXPECT_EQ(skb_queue_len(&s.sk()->sk_error_queue), c.recverr && c.err ? 1u : 0u);
		if (c.code == ICMP_FRAG_NEEDED && c.type == ICMP_DEST_UNREACH) {
			// The path's MTU learned either way.
			struct flowi4 fl4 = {};
			fl4.daddr = peer;
			struct rtable *rt = ip_route_output_key(f.net(), &fl4);
			ASSERT_TRUE(!IS_ERR(rt));
			EXPECT_EQ(dst_mtu(&rt->dst), 1300u);
			ip_rt_put(rt);
		}
	}
	// An error about another identifier, or quoting something other
	// than an echo request, reaches nobody.
	t->context = "others";
	ping_net f;
	psock s(f.net());
	ASSERT_EQ(s.bind(0, 0x55), 0);
	ASSERT_EQ(s.connect(peer, 0), 0);
	error_in(f.sim, ICMP_PARAMETERPROB, 0, 0x56, 0);
	error_in(f.sim, ICMP_PARAMETERPROB, 0, 0x55, 0, ICMP_TIMESTAMP);
	EXPECT_EQ(s.sk()->sk_err, 0);
}

OVTEST(ping, closing_leaves_the_table_and_frees_the_identifier)
{
	ping_net f;
	{
		psock a(f.net());
		ASSERT_EQ(a.bind(0, 0x321), 0);
		EXPECT_FALSE(sk_unhashed(a.sk()));
	}
	psock b(f.net());
	ASSERT_EQ(b.setopt(SOL_SOCKET, SO_REUSEADDR, 0), 0);
	EXPECT_EQ(b.bind(0, 0x321), 0);
	echo_reply(f.sim, 0x321);
	EXPECT_EQ(b.queued(), 1u);
}

namespace {

char listing[4096];
long listing_len;

} // namespace

OVTEST(ping, proc_net_icmp_lists_the_namespaces_sockets_across_buckets_in_lines_of_127)
{
	proctest::shared_mount m;
	const kgid_t saved[2] = {init_net.ipv4.ping_group_range.range[0], init_net.ipv4.ping_group_range.range[1]};
	set_range(&init_net, 0, 0x7FFFFFFF);
	psock a(&init_net), b(&init_net), c(&init_net);
	ASSERT_EQ(a.bind(0, 0x3001), 0);
	ASSERT_EQ(b.bind(0, 0x3002), 0);
	ASSERT_EQ(c.bind(0, 0x3041), 0);
	own_net other;
	set_range(other.net, 0, 0x7FFFFFFF);
	psock hidden(other.net);
	ASSERT_EQ(hidden.bind(0, 0x3003), 0);
	in_child([] { listing_len = proctest::pm->read("net/icmp", listing, sizeof listing); });
	init_net.ipv4.ping_group_range.range[0] = saved[0];
	init_net.ipv4.ping_group_range.range[1] = saved[1];
	ASSERT_TRUE(listing_len > 0);
	int lines = 0;
	bool seen[3] = {};
	for (const char *p = listing; *p;) {
		const char *end = strchr(p, '\n');
		ASSERT_TRUE(end != nullptr);
		EXPECT_EQ(end - p, 127);
		if (lines++) {
			const char *port = p + 16;
			seen[0] |= !strncmp(port, "3001 ", 5);
			seen[1] |= !strncmp(port, "3002 ", 5);
			seen[2] |= !strncmp(port, "3041 ", 5);
			EXPECT_NE(strncmp(port, "3003 ", 5), 0);
		}
		p = end + 1;
	}
	EXPECT_EQ(lines, 4);
	EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

// The security module labels the flow of every echo request before it is
// routed.
OVTEST(ping, a_send_lets_the_security_module_label_its_flow)
{
	ping_net f;
	static constinit struct sock *labelled = nullptr;
	qfxtest::hook label(QFX_HOOK_INIT(sk_getsecid, [](struct sock *sk, u32 *secid) {
		labelled = sk;
		*secid = 9;
	}));
	psock s(f.net());
	ASSERT_EQ(s.bind(0, 0x4243), 0);
	labelled = nullptr;
	ASSERT_EQ(s.ping(peer, 8, ICMP_ECHO, 0, 1), 16);
	EXPECT_TRUE(labelled == s.sock->sk);
}
