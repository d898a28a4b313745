// UDP receive: malformed datagrams and their counters, the port
// unreachable answer, delivery of a broadcast to every socket, receive
// memory that always admits one datagram, and the reads: truncation,
// peeking, corrupted datagrams skipped at read time, a faulting buffer,
// and the input-queue ioctl.
#include "udp_fixture.h"
#include "../socket_fixture.h"

#include <ovrin/fs.h>
#include <ovrin/poll.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/ioctl.h>

using namespace udptest;

namespace {

struct rcv_case {
	const char *name;
	void (*shape)(dgram &d);
	// What a reader gets (-EAGAIN: nothing), and the counters.
	int got;
	unsigned long in_errors, csum_errors, in_datagrams;
};

const rcv_case rcv_cases[] = {
	{"well formed", [](dgram &) {}, 16, 0, 0, 1},
	{"length field 7", [](dgram &d) { d.ulen = 7; }, -EAGAIN, 1, 0, 0},
	{"length field past the packet", [](dgram &d) { d.ulen = 8 + 17; }, -EAGAIN, 1, 0, 0},
	{"trailing bytes trimmed", [](dgram &d) { d.trailing = 5; }, 16, 0, 0, 1},
	{"bad checksum", [](dgram &d) { d.bad_csum = true; }, -EAGAIN, 1, 1, 0},
	{"no checksum", [](dgram &d) { d.zero_csum = true; }, 16, 0, 0, 1},
	// Shorter than the field says, trailing bytes making up the length:
	// the checksum covers only what the field says.
	{"trimmed with a checksum", [](dgram &d) { d.payload = 4, d.trailing = 12; }, 4, 0, 0, 1},
};

} // namespace

OVTEST(udp_rcv, malformed_datagrams_are_dropped_and_counted_and_sound_ones_delivered_whole)
{
	for (const rcv_case &c : rcv_cases) {
		t->context = c.name;
		net_fixture f;
		resolve_peer(f.sim, addr(10, 0, 0, 2));
		usock s(f.net());
		ASSERT_EQ(s.bind(0, 5000), 0);
		dgram d;
		c.shape(d);
		deliver(f.sim, d);
		u8 buf[64] = {};
		struct sockaddr_in from = {};
		EXPECT_EQ(s.recv(buf, sizeof buf, 0, nullptr, &from), c.got);
		if (c.got > 0) {
			EXPECT_TRUE(payload_is(buf, unsigned(c.got), d.seed));
			EXPECT_EQ(from.sin_addr.s_addr, d.saddr);
			EXPECT_EQ(ntohs(from.sin_port), d.sport);
		}
		EXPECT_EQ(udpstat(f.net(), UDP_MIB_INERRORS), c.in_errors);
		EXPECT_EQ(udpstat(f.net(), UDP_MIB_CSUMERRORS), c.csum_errors);
		EXPECT_EQ(udpstat(f.net(), UDP_MIB_INDATAGRAMS), c.in_datagrams);
		EXPECT_FALSE(sent_icmp(f.sim));
	}
}

OVTEST(udp_rcv, a_port_nobody_holds_answers_port_unreachable_unless_the_checksum_is_bad)
{
	net_fixture f;
	resolve_peer(f.sim, addr(10, 0, 0, 2));
	dgram d;
	d.dport = 5001;
	deliver(f.sim, d);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_NOPORTS), 1u);
	icmp_msg m = sent_icmp(f.sim);
	ASSERT_TRUE(bool(m));
	EXPECT_EQ(m.icmph()->type, ICMP_DEST_UNREACH);
	EXPECT_EQ(m.icmph()->code, ICMP_PORT_UNREACH);
	EXPECT_EQ(m.iph()->daddr, d.saddr);
	// It quotes the datagram's header.
	auto *quoted = reinterpret_cast<const struct iphdr *>(m.body());
	EXPECT_EQ(quoted->protocol, IPPROTO_UDP);
	EXPECT_EQ(reinterpret_cast<const struct udphdr *>(quoted + 1)->dest, htons(5001));

	// A large datagram (checked only now) with a bad checksum: silence.
	d.payload = 200;
	d.bad_csum = true;
	deliver(f.sim, d);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_NOPORTS), 1u);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_CSUMERRORS), 1u);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_INERRORS), 1u);
	EXPECT_FALSE(sent_icmp(f.sim));
}

OVTEST(udp_rcv, a_broadcast_reaches_every_socket_of_its_port_and_none_is_counted_as_ignored)
{
	net_fixture f;
	resolve_peer(f.sim, addr(10, 0, 0, 2));
	usock a(f.net()), b(f.net()), c(f.net()), other(f.net());
	usock *group1[] = {&a, &b, &c};
	for (usock *s : group1)
		ASSERT_EQ(s->setopt(SOL_SOCKET, SO_REUSEADDR, 1), 0);
	ASSERT_EQ(a.bind(0, 5000), 0);
	ASSERT_EQ(b.bind(0, 5000), 0);
	ASSERT_EQ(c.bind(addr(10, 0, 0, 255), 5000), 0);
	ASSERT_EQ(other.bind(0, 5002), 0);
	dgram d;
	d.daddr = addr(10, 0, 0, 255);
	d.seed = 9;
	deliver(f.sim, d);
	usock *group2[] = {&a, &b, &c};
	for (usock *s : group2) {
		u8 buf[32];
		EXPECT_EQ(s->recv(buf, sizeof buf), 16);
		EXPECT_TRUE(payload_is(buf, 16, 9));
	}
	u8 buf[32];
	EXPECT_EQ(other.recv(buf, sizeof buf), -EAGAIN);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_IGNOREDMULTI), 0u);

	d.dport = 5003;
	deliver(f.sim, d);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_IGNOREDMULTI), 1u);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_NOPORTS), 0u);
	EXPECT_FALSE(sent_icmp(f.sim));
}

OVTEST(udp_rcv, an_empty_socket_takes_one_datagram_larger_than_its_buffer_but_not_a_second)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.bind(0, 5000), 0);
	s.sk()->sk_rcvbuf = 1;
	dgram d;
	deliver(f.sim, d);
	d.seed = 1;
	deliver(f.sim, d);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_RCVBUFERRORS), 1u);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_INERRORS), 1u);
	EXPECT_EQ(atomic_read(&s.sk()->sk_drops), 1);
	u8 buf[32];
	EXPECT_EQ(s.recv(buf, sizeof buf), 16);
	EXPECT_TRUE(payload_is(buf, 16, 0));
	EXPECT_EQ(s.recv(buf, sizeof buf), -EAGAIN);
	// Reading returned the charge: the next one fits again.
	EXPECT_EQ(atomic_read(&s.sk()->sk_rmem_alloc), 0);
	deliver(f.sim, d);
	EXPECT_EQ(s.recv(buf, sizeof buf), 16);
}

OVTEST(udp_rcv, a_short_buffer_truncates_and_the_truncate_flag_reports_the_whole_length)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.bind(0, 5000), 0);
	dgram d;
	d.payload = 100;
	deliver(f.sim, d);
	deliver(f.sim, d);
	u8 buf[10];
	unsigned int flags = 0;
	EXPECT_EQ(s.recv(buf, sizeof buf, 0, &flags), 10);
	EXPECT_TRUE(flags & MSG_TRUNC);
	EXPECT_TRUE(payload_is(buf, 10, 0));
	EXPECT_EQ(s.recv(buf, sizeof buf, MSG_TRUNC, &flags), 100);
	EXPECT_TRUE(flags & MSG_TRUNC);
	EXPECT_EQ(s.recv(buf, sizeof buf), -EAGAIN);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_INDATAGRAMS), 2u);
}

OVTEST(udp_rcv, peeking_twice_sees_the_same_datagram_and_a_peek_offset_walks_the_queue)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.bind(0, 5000), 0);
	dgram d;
	d.seed = 3;
	deliver(f.sim, d);
	d.seed = 4;
	deliver(f.sim, d);
	u8 buf[32];
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(s.recv(buf, sizeof buf, MSG_PEEK), 16);
		EXPECT_TRUE(payload_is(buf, 16, 3));
	}
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_INDATAGRAMS), 0u);

	ASSERT_EQ(sk_set_peek_off(s.sk(), 0), 0);
	EXPECT_EQ(s.recv(buf, sizeof buf, MSG_PEEK), 16);
	EXPECT_TRUE(payload_is(buf, 16, 3));
	EXPECT_EQ(s.recv(buf, sizeof buf, MSG_PEEK), 16);
	EXPECT_TRUE(payload_is(buf, 16, 4));
	EXPECT_EQ(s.recv(buf, sizeof buf, MSG_PEEK), -EAGAIN);

	// Reading moves the offset back: the next peek is at the new head.
	EXPECT_EQ(s.recv(buf, sizeof buf), 16);
	EXPECT_TRUE(payload_is(buf, 16, 3));
	EXPECT_EQ(s.recv(buf, sizeof buf), 16);
	EXPECT_TRUE(payload_is(buf, 16, 4));
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_INDATAGRAMS), 2u);
}

OVTEST(udp_rcv, a_corrupted_large_datagram_is_skipped_by_the_read_and_by_the_queue_ioctl)
{
	struct read_case {
		const char *name;
		int flags;
		unsigned int len;
	};
	// Whole reads verify while copying; partial and peeking reads first.
	const read_case cases[] = {{"whole", 0, 512}, {"partial", 0, 50}, {"peek", MSG_PEEK, 512}};
	for (const read_case &c : cases) {
		t->context = c.name;
		net_fixture f;
		usock s(f.net());
		ASSERT_EQ(s.bind(0, 5000), 0);
		dgram bad;
		bad.payload = 200;
		bad.bad_csum = true;
		deliver(f.sim, bad);
		dgram good;
		good.payload = 120;
		good.seed = 5;
		deliver(f.sim, good);
		// Larger than 76 bytes: taken on arrival, checked later.
		EXPECT_EQ(udpstat(f.net(), UDP_MIB_CSUMERRORS), 0u);
		static u8 buf[512];
		EXPECT_EQ(s.recv(buf, c.len, c.flags), int(c.len < 120 ? c.len : 120));
		EXPECT_TRUE(payload_is(buf, c.len < 120 ? c.len : 120, 5));
		EXPECT_EQ(udpstat(f.net(), UDP_MIB_CSUMERRORS), 1u);
		EXPECT_EQ(udpstat(f.net(), UDP_MIB_INERRORS), 1u);
	}

	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.bind(0, 5000), 0);
	int inq = -1;
	{
		EXPECT_EQ(s.sock->ops->ioctl(s.sock, FIONREAD, reinterpret_cast<unsigned long>(&inq)), 0);
		EXPECT_EQ(inq, 0);
	}
	dgram bad;
	bad.payload = 200;
	bad.bad_csum = true;
	deliver(f.sim, bad);
	dgram good;
	good.payload = 120;
	deliver(f.sim, good);
	EXPECT_EQ(s.sock->ops->ioctl(s.sock, FIONREAD, reinterpret_cast<unsigned long>(&inq)), 0);
	EXPECT_EQ(inq, 120);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_CSUMERRORS), 1u);
	EXPECT_EQ(atomic_read(&s.sk()->sk_drops), 1);
}

OVTEST(udp_rcv, a_faulting_buffer_loses_the_datagram_and_counts_it_unless_peeking)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.bind(0, 5000), 0);
	dgram d;
	deliver(f.sim, d);
	auto read_bad = [&](int flags) {
		socktest::user_limit limit;
		struct iovec iov = {socktest::user_limit::bad(), 64};
		struct msghdr msg = {};
		iov_iter_init(&msg.msg_iter, READ, &iov, 1, 64);
		return s.sock->ops->recvmsg(s.sock, &msg, 64, flags | MSG_DONTWAIT);
	};
	EXPECT_EQ(read_bad(MSG_PEEK), -EFAULT);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_INERRORS), 0u);
	EXPECT_EQ(atomic_read(&s.sk()->sk_drops), 0);

	EXPECT_EQ(read_bad(0), -EFAULT);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_INERRORS), 1u);
	EXPECT_EQ(atomic_read(&s.sk()->sk_drops), 1);
	u8 buf[32];
	EXPECT_EQ(s.recv(buf, sizeof buf), -EAGAIN);
	EXPECT_EQ(atomic_read(&s.sk()->sk_rmem_alloc), 0);
}

namespace {

// An ICMP error from 10.0.0.2 quoting a datagram 10.0.0.1:5000 sent to
// 10.0.0.2:4000, received on dev.
struct sk_buff *icmp_error(struct net_device *dev, u8 type, u8 code, u32 info)
{
	constexpr unsigned int quoted = sizeof(struct iphdr) + sizeof(struct udphdr);
	struct sk_buff *skb =
		packet(dev, addr(10, 0, 0, 2), addr(10, 0, 0, 1), sizeof(struct icmphdr) + quoted, IPPROTO_ICMP);
	auto *ic = reinterpret_cast<struct icmphdr *>(skb->data + sizeof(struct iphdr));
	memset(ic, 0, sizeof *ic);
	ic->type = type;
	ic->code = code;
	ic->un.gateway = htonl(info);
	auto *iph = reinterpret_cast<struct iphdr *>(ic + 1);
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(u16(quoted + 16));
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = addr(10, 0, 0, 1);
	iph->daddr = addr(10, 0, 0, 2);
	ip_send_check(iph);
	auto *uh = reinterpret_cast<struct udphdr *>(iph + 1);
	uh->source = htons(5000);
	uh->dest = htons(4000);
	uh->len = htons(24);
	uh->check = 0;
	ic->checksum = csum_fold(csum_partial(ic, int(sizeof(struct icmphdr) + quoted), 0));
	return skb;
}

struct err_case {
	const char *name;
	u8 type, code;
	bool connected;
	int err; // what the socket holds afterwards
};

const err_case err_cases[] = {
	{"port unreachable, connected", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, true, ECONNREFUSED},
	{"port unreachable, unconnected", ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, false, 0},
	{"fragmentation needed", ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, true, EMSGSIZE},
	{"time exceeded (soft)", ICMP_TIME_EXCEEDED, 0, true, 0},
	{"parameter problem", ICMP_PARAMETERPROB, 0, true, EPROTO},
	{"source quench", ICMP_SOURCE_QUENCH, 0, true, 0},
};

} // namespace

OVTEST(udp_rcv, icmp_errors_reach_a_connected_socket_as_hard_errors_only)
{
	for (const err_case &c : err_cases) {
		t->context = c.name;
		net_fixture f;
		usock s(f.net());
		ASSERT_EQ(s.bind(addr(10, 0, 0, 1), 5000), 0);
		if (c.connected)
			ASSERT_EQ(s.connect(addr(10, 0, 0, 2), 4000), 0);
		struct sk_buff *skb = icmp_error(f.sim, c.type, c.code, 1400);
		ip_rcv(skb, f.sim, nullptr, f.sim);
		EXPECT_EQ(s.sk()->sk_err, c.err);
	}
	// Nobody holds the quoted port: the error is counted and dropped.
	net_fixture f;
	ip_rcv(icmp_error(f.sim, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0), f.sim, nullptr, f.sim);
	EXPECT_EQ(static_cast<unsigned long *>(f.net()->mib.icmp_statistics)[ICMP_MIB_INERRORS], 1u);
}

OVTEST(udp_rcv, poll_of_a_blocking_reader_ignores_corrupted_datagrams)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.bind(0, 5000), 0);
	struct file blocking = {}, nonblocking = {};
	nonblocking.f_flags = O_NONBLOCK;
	EXPECT_FALSE(udp_poll(&blocking, s.sock, nullptr) & POLLMASK_IN);
	dgram bad;
	bad.payload = 200;
	bad.bad_csum = true;
	deliver(f.sim, bad);
	// A non-blocking reader is told to look (and will find nothing); a
	// blocking one would wait for nothing: it is not woken.
	EXPECT_TRUE(udp_poll(&nonblocking, s.sock, nullptr) & POLLMASK_IN);
	EXPECT_FALSE(udp_poll(&blocking, s.sock, nullptr) & POLLMASK_IN);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_CSUMERRORS), 1u);
	dgram good;
	deliver(f.sim, good);
	EXPECT_TRUE(udp_poll(&blocking, s.sock, nullptr) & (POLLMASK_IN | POLLMASK_RDNORM));
}

OVTEST(udp_rcv, a_merged_datagram_goes_whole_to_a_socket_that_asked_and_segmented_to_others)
{
	net_fixture f;
	usock gro(f.net()), plain(f.net());
	ASSERT_EQ(gro.setopt(SOL_UDP, UDP_GRO, 1), 0);
	ASSERT_EQ(gro.bind(0, 5000), 0);
	ASSERT_EQ(plain.bind(0, 5001), 0);
	auto merged = [&](u16 dport) {
		dgram d;
		d.payload = 3000;
		d.dport = dport;
		struct sk_buff *skb = udp_packet(f.sim, d);
		skb_shinfo(skb)->gso_size = 1000;
		skb_shinfo(skb)->gso_type = SKB_GSO_UDP_L4;
		skb_shinfo(skb)->gso_segs = 3;
		ip_rcv(skb, f.sim, nullptr, f.sim);
	};
	merged(5000);
	static u8 buf[4096];
	union {
		struct cmsghdr h;
		u8 room[64];
	} control = {};
	struct msghdr msg = {};
	msg.msg_control = &control;
	msg.msg_controllen = sizeof control;
	struct kvec vec = {buf, sizeof buf};
	EXPECT_EQ(kernel_recvmsg(gro.sock, &msg, &vec, 1, sizeof buf, MSG_DONTWAIT), 3000);
	EXPECT_TRUE(payload_is(buf, 3000, 0));
	EXPECT_EQ(control.h.cmsg_level, SOL_UDP);
	EXPECT_EQ(control.h.cmsg_type, UDP_GRO);
	int seg;
	memcpy(&seg, CMSG_DATA(&control.h), sizeof seg);
	EXPECT_EQ(seg, 1000);

	// The other socket gets the three segments, or, where they cannot be
	// cut (no IPv4 segmentation offload registered), loses the datagram
	// counted once per segment.
	merged(5001);
	int r = plain.recv(buf, sizeof buf);
	if (r == -EAGAIN) {
		EXPECT_EQ(udpstat(f.net(), UDP_MIB_INERRORS), 3u);
		EXPECT_EQ(atomic_read(&plain.sk()->sk_drops), 3);
	} else {
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(r, 1000);
			EXPECT_TRUE(payload_is(buf, 1000, 0, unsigned(i) * 1000));
			r = plain.recv(buf, sizeof buf);
		}
		EXPECT_EQ(r, -EAGAIN);
	}
}
