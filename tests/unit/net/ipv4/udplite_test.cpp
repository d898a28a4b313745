// UDP-Lite: which datagrams of partial coverage are delivered, dropped
// and counted (and where), the coverage options' clamping, the coverage
// and checksum a send leaves with, and the table of its own.
#include "udp_fixture.h"

#include <uapi/ovrin/in.h>

using namespace udptest;

namespace {

constexpr __be32 self = addr(10, 0, 0, 1);
constexpr __be32 peer = addr(10, 0, 0, 2);

unsigned long litestat(struct net *net, int field)
{
	return static_cast<struct udp_mib *>(net->mib.udplite_statistics)->mibs[field];
}

struct lsock : usock {
	int err;
	explicit lsock(struct net *net) { err = sock_create_kern(net, AF_INET, SOCK_DGRAM, IPPROTO_UDPLITE, &sock); }
};

// The UDP-Lite sum: pseudo-header of the full length with protocol 136,
// over the first cover bytes (all when 0).
__sum16 lite_sum(__be32 s, __be32 d, const void *udp, unsigned int len, unsigned int cover)
{
	u64 sum = csum_partial(udp, int(cover ? cover : len), 0);
	sum += s;
	sum += d;
	sum += u64(IPPROTO_UDPLITE + len) << 8;
	sum = (sum & 0xffffffff) + (sum >> 32);
	sum = (sum & 0xffffffff) + (sum >> 32);
	return csum_fold(__wsum(sum));
}

// A UDP-Lite datagram of 32 payload bytes from peer:4000 to self:5000
// with coverage field cover; the byte at corrupt (from the header's
// start, 0: none) changed after the sum.
struct sk_buff *lite_packet(struct net_device *dev, unsigned int cover, unsigned int corrupt, bool zero_sum)
{
	constexpr unsigned int len = 8 + 32;
	struct sk_buff *skb = packet(dev, peer, self, len, IPPROTO_UDPLITE);
	auto *uh = reinterpret_cast<struct udphdr *>(skb->data + sizeof(struct iphdr));
	uh->source = htons(4000);
	uh->dest = htons(5000);
	uh->len = htons(u16(cover));
	uh->check = 0;
	auto *p = reinterpret_cast<u8 *>(uh + 1);
	for (unsigned int i = 0; i < 32; i++)
		p[i] = byte_at(i, 3);
	if (!zero_sum) {
		uh->check = lite_sum(peer, self, uh, len, cover > len ? len : cover);
		if (!uh->check)
			uh->check = 0xFFFF;
	}
	if (corrupt)
		reinterpret_cast<u8 *>(uh)[corrupt] ^= 0x40;
	return skb;
}

} // namespace

OVTEST(udplite, coverage_decides_which_datagrams_are_delivered_and_how_drops_are_counted)
{
	struct rcv_case {
		const char *name;
		unsigned int cover, corrupt;
		bool zero_sum;
		int min_cover; // option 11; -1: not set
		bool delivered;
		unsigned long in_errors, csum_errors;
	};
	const rcv_case cases[] = {
		{"full coverage", 0, 0, false, -1, true, 0, 0},
		{"full coverage, tail corrupted", 0, 39, false, -1, false, 1, 1},
		{"coverage 8, tail corrupted", 8, 39, false, -1, true, 0, 0},
		{"coverage 8, checksum field corrupted", 8, 7, false, -1, false, 1, 1},
		{"coverage 20, byte 19 corrupted", 20, 19, false, -1, false, 1, 1},
		{"coverage 20, byte 20 corrupted", 20, 20, false, -1, true, 0, 0},
		{"coverage 7", 7, 0, false, -1, false, 1, 1},
		{"coverage past the datagram", 41, 0, false, -1, false, 1, 0},
		{"checksum field 0", 0, 0, true, -1, false, 1, 1},
		{"coverage 8, full coverage required", 8, 0, false, 0, false, 1, 0},
		{"coverage 8, at least 20 required", 8, 0, false, 20, false, 1, 0},
		{"coverage 20, at least 20 required", 20, 0, false, 20, true, 0, 0},
		{"full coverage, full coverage required", 0, 0, false, 0, true, 0, 0},
	};
	for (const rcv_case &c : cases) {
		t->context = c.name;
		net_fixture f;
		resolve_peer(f.sim, peer);
		lsock s(f.net());
		ASSERT_EQ(s.err, 0);
		ASSERT_EQ(s.bind(0, 5000), 0);
		if (c.min_cover >= 0)
			ASSERT_EQ(s.setopt(SOL_UDPLITE, UDPLITE_RECV_CSCOV, c.min_cover), 0);
		ip_rcv(lite_packet(f.sim, c.cover, c.corrupt, c.zero_sum), f.sim, nullptr, f.sim);
		u8 buf[64] = {};
		int got = s.recv(buf, sizeof buf);
		EXPECT_EQ(got, c.delivered ? 32 : -EAGAIN);
		if (got == 32 && !c.corrupt)
			EXPECT_TRUE(payload_is(buf, 32, 3));
		EXPECT_EQ(litestat(f.net(), UDP_MIB_INERRORS), c.in_errors);
		EXPECT_EQ(litestat(f.net(), UDP_MIB_CSUMERRORS), c.csum_errors);
		EXPECT_EQ(litestat(f.net(), UDP_MIB_INDATAGRAMS), c.delivered ? 1u : 0u);
		// UDP's own counters are untouched.
		EXPECT_EQ(udpstat(f.net(), UDP_MIB_INERRORS) + udpstat(f.net(), UDP_MIB_INDATAGRAMS), 0u);
	}
}

OVTEST(udplite, coverage_options_clamp_and_read_back_and_udp_refuses_them)
{
	net_fixture f;
	struct opt_case {
		int value;
		int stored;
	};
	const opt_case cases[] = {{5, 8}, {-3, 8}, {0, 0}, {8, 8}, {100000, 65535}, {65535, 65535}};
	const int optnames[] = {UDPLITE_SEND_CSCOV, UDPLITE_RECV_CSCOV};
	const int levels[] = {SOL_UDPLITE, SOL_UDP};
	for (int optname : optnames) {
		for (const opt_case &c : cases) {
			t->context = optname == UDPLITE_SEND_CSCOV ? "send coverage" : "receive coverage";
			lsock s(f.net());
			for (int level : levels) {
				ASSERT_EQ(s.setopt(level, optname, c.value), 0);
				int v = -1, len = sizeof v;
				ASSERT_EQ(s.sock->ops->getsockopt(s.sock, level, optname, ovtest_user(&v).cast<char>(),
								  ovtest_user(&len)),
					  0);
				EXPECT_EQ(v, c.stored);
			}
		}
	}
	t->context = "UDP";
	usock u(f.net());
	EXPECT_EQ(u.setopt(SOL_UDP, UDPLITE_SEND_CSCOV, 20), -ENOPROTOOPT);
	EXPECT_EQ(u.setopt(SOL_UDP, UDPLITE_RECV_CSCOV, 20), -ENOPROTOOPT);
}

OVTEST(udplite, a_send_announces_its_coverage_and_sums_only_the_covered_bytes)
{
	struct send_case {
		const char *name;
		int send_cover; // -1: not set
		unsigned int field, summed;
	};
	// 100 payload bytes: 108 with the header.
	const send_case cases[] = {
		{"not set", -1, 108, 108},
		{"20", 20, 20, 20},
		{"0: all", 0, 0, 108},
		{"beyond the datagram", 500, 108, 108},
	};
	for (const send_case &c : cases) {
		t->context = c.name;
		net_fixture f;
		resolve_peer(f.sim, peer);
		lsock s(f.net());
		if (c.send_cover >= 0)
			ASSERT_EQ(s.setopt(SOL_UDPLITE, UDPLITE_SEND_CSCOV, c.send_cover), 0);
		u8 data[100];
		for (unsigned int i = 0; i < sizeof data; i++)
			data[i] = byte_at(i, 9);
		ASSERT_EQ(s.send(data, sizeof data, peer, 6000), 100);
		struct sk_buff *frame = netsim::captured(f.sim);
		ASSERT_TRUE(frame != nullptr);
		u8 pkt[160];
		ASSERT_EQ(frame->len, unsigned(ETH_HLEN + 20 + 108));
		skb_copy_bits(frame, ETH_HLEN, pkt, 128);
		kfree_skb(frame);
		auto *iph = reinterpret_cast<struct iphdr *>(pkt);
		auto *uh = reinterpret_cast<struct udphdr *>(pkt + 20);
		EXPECT_EQ(iph->protocol, IPPROTO_UDPLITE);
		EXPECT_EQ(ntohs(uh->len), c.field);
		EXPECT_NE(uh->check, 0);
		// The sum holds over the covered bytes (with the full length in
		// the pseudo-header), so it would not over any other count.
		__sum16 sent = uh->check;
		uh->check = 0;
		__sum16 want = lite_sum(iph->saddr, iph->daddr, uh, 108, c.summed);
		EXPECT_EQ(sent, want ? want : __sum16(0xFFFF));
	}
}

OVTEST(udplite, sockets_live_in_their_own_table_and_protocol_0_is_still_udp)
{
	net_fixture f;
	usock u(f.net());
	lsock l(f.net());
	// The same port in both tables.
	ASSERT_EQ(u.bind(0, 5000), 0);
	ASSERT_EQ(l.bind(0, 5000), 0);
	lsock l2(f.net());
	EXPECT_EQ(l2.bind(0, 5000), -EADDRINUSE);
	ip_rcv(lite_packet(f.sim, 8, 0, false), f.sim, nullptr, f.sim);
	u8 buf[64];
	EXPECT_EQ(u.recv(buf, sizeof buf), -EAGAIN);
	EXPECT_EQ(l.recv(buf, sizeof buf), 32);

	struct socket *sock = nullptr;
	ASSERT_EQ(sock_create_kern(f.net(), AF_INET, SOCK_DGRAM, 0, &sock), 0);
	EXPECT_EQ(sock->sk->sk_protocol, IPPROTO_UDP);
	EXPECT_EQ(sock->sk->sk_prot, &udp_prot);
	sock_release(sock);
	EXPECT_EQ(l.sk()->sk_prot, &udplite_prot);
}
