// UDP send: the length limit and the refusals in their order, corking
// (more-data flag and the cork option) into one datagram to the first
// call's address, the header and checksum a datagram leaves with (a
// computed 0 as 0xFFFF, none when disabled), and segmented sends.
#include "udp_fixture.h"

#include <ovrin/etherdevice.h>
#include <ovrin/neighbour.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>

using namespace udptest;

namespace {

// The UDP header of a captured frame.
const struct udphdr *udp_of(const struct sk_buff *frame)
{
	auto *iph = reinterpret_cast<const struct iphdr *>(frame->data + ETH_HLEN);
	return reinterpret_cast<const struct udphdr *>(reinterpret_cast<const u8 *>(iph) + iph->ihl * 4);
}

void fill(u8 *buf, unsigned int len, u8 seed)
{
	for (unsigned int i = 0; i < len; i++)
		buf[i] = byte_at(i, seed);
}

} // namespace

OVTEST(udp_send, the_length_limit_comes_first_then_the_out_of_band_flag_and_the_address)
{
	net_fixture f;
	usock s(f.net());
	static u8 big[65536];
	struct send_case {
		const char *name;
		size_t len;
		unsigned int flags;
		int result;
	};
	// Unconnected and no address: what passes the checks before the
	// address is refused for want of one.
	const send_case cases[] = {
		{"65536 bytes", 65536, 0, -EMSGSIZE},
		{"65535 bytes", 65535, 0, -EDESTADDRREQ},
		{"out of band", 10, MSG_OOB, -EOPNOTSUPP},
		{"no address", 10, 0, -EDESTADDRREQ},
	};
	for (const send_case &c : cases) {
		t->context = c.name;
		EXPECT_EQ(s.send(big, c.len, 0, 0, c.flags), c.result);
	}
	// An address of another family, a short name, port 0.
	struct sockaddr_in to = sin(addr(127, 0, 0, 1), 5000);
	to.sin_family = 10;
	struct msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof to;
	struct kvec vec = {big, 10};
	EXPECT_EQ(kernel_sendmsg(s.sock, &msg, &vec, 1, 10), -EAFNOSUPPORT);
	to.sin_family = AF_INET;
	msg.msg_namelen = sizeof to - 1;
	EXPECT_EQ(kernel_sendmsg(s.sock, &msg, &vec, 1, 10), -EINVAL);
	to.sin_port = 0;
	msg.msg_namelen = sizeof to;
	EXPECT_EQ(kernel_sendmsg(s.sock, &msg, &vec, 1, 10), -EINVAL);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_OUTDATAGRAMS), 0u);
}

OVTEST(udp_send, a_datagram_over_lo_arrives_with_its_source_and_a_broadcast_needs_the_flag)
{
	net_fixture f;
	usock rx(f.net()), tx(f.net());
	ASSERT_EQ(rx.bind(addr(127, 0, 0, 1), 5000), 0);
	u8 out[64];
	fill(out, 64, 2);
	EXPECT_EQ(tx.send(out, 64, addr(127, 0, 0, 1), 5000), 64);
	// The first send bound the socket to an ephemeral port.
	EXPECT_TRUE(tx.port() >= 32768 && tx.port() <= 60999);
	u8 in[128];
	struct sockaddr_in from = {};
	EXPECT_EQ(rx.recv(in, sizeof in, 0, nullptr, &from), 64);
	EXPECT_TRUE(payload_is(in, 64, 2));
	EXPECT_EQ(from.sin_addr.s_addr, addr(127, 0, 0, 1));
	EXPECT_EQ(ntohs(from.sin_port), tx.port());
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_OUTDATAGRAMS), 1u);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_INDATAGRAMS), 1u);

	// Connected: no address needed, the cached route serves every send.
	usock conn(f.net());
	ASSERT_EQ(conn.connect(addr(127, 0, 0, 1), 5000), 0);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(conn.send(out, 32), 32);
		EXPECT_EQ(rx.recv(in, sizeof in, 0, nullptr, &from), 32);
		EXPECT_TRUE(payload_is(in, 32, 2));
		EXPECT_EQ(ntohs(from.sin_port), conn.port());
	}
	EXPECT_TRUE(__sk_dst_get(conn.sk()) != nullptr);

	EXPECT_EQ(tx.send(out, 8, addr(10, 0, 0, 255), 5000), -EACCES);
	ASSERT_EQ(tx.setopt(SOL_SOCKET, SO_BROADCAST, 1), 0);
	EXPECT_NE(tx.send(out, 8, addr(10, 0, 0, 255), 5000), -EACCES);
}

OVTEST(udp_send, corked_sends_make_one_datagram_to_the_first_address)
{
	struct cork_case {
		const char *name;
		bool by_option;
	};
	const cork_case cases[] = {{"more-data flag", false}, {"cork option", true}};
	for (const cork_case &c : cases) {
		t->context = c.name;
		net_fixture f;
		usock a(f.net()), b(f.net()), tx(f.net());
		ASSERT_EQ(a.bind(addr(127, 0, 0, 1), 5000), 0);
		ASSERT_EQ(b.bind(addr(127, 0, 0, 1), 5001), 0);
		u8 out[30];
		fill(out, 30, 1);
		unsigned int more = c.by_option ? 0 : MSG_MORE;
		if (c.by_option)
			ASSERT_EQ(tx.setopt(SOL_UDP, UDP_CORK, 1), 0);
		EXPECT_EQ(tx.send(out, 10, addr(127, 0, 0, 1), 5000, more), 10);
		EXPECT_EQ(tx.up()->pending, AF_INET);
		// Another address: appended to the first datagram all the same.
		EXPECT_EQ(tx.send(out + 10, 10, addr(127, 0, 0, 1), 5001, more), 10);
		u8 in[64];
		EXPECT_EQ(a.recv(in, sizeof in), -EAGAIN);
		if (c.by_option) {
			EXPECT_EQ(tx.send(out + 20, 10, addr(127, 0, 0, 1), 5001), 10);
			EXPECT_EQ(a.recv(in, sizeof in), -EAGAIN);
			// Uncorking sends what is pending.
			ASSERT_EQ(tx.setopt(SOL_UDP, UDP_CORK, 0), 0);
		} else {
			EXPECT_EQ(tx.send(out + 20, 10, addr(127, 0, 0, 1), 5001), 10);
		}
		EXPECT_EQ(tx.up()->pending, 0);
		EXPECT_EQ(a.recv(in, sizeof in), 30);
		EXPECT_TRUE(payload_is(in, 30, 1));
		EXPECT_EQ(b.recv(in, sizeof in), -EAGAIN);
		EXPECT_EQ(udpstat(f.net(), UDP_MIB_OUTDATAGRAMS), 1u);
	}
}

OVTEST(udp_send, a_pending_datagram_of_the_other_family_refuses_and_a_close_drops_a_cork)
{
	net_fixture f;
	usock a(f.net());
	ASSERT_EQ(a.bind(addr(127, 0, 0, 1), 5000), 0);
	u8 out[16] = {};
	{
		usock tx(f.net());
		EXPECT_EQ(tx.send(out, 16, addr(127, 0, 0, 1), 5000, MSG_MORE), 16);
		tx.up()->pending = 10;
		EXPECT_EQ(tx.send(out, 16, addr(127, 0, 0, 1), 5000), -EINVAL);
		tx.up()->pending = AF_INET;
	}
	// Destroyed with its cork: nothing was sent.
	u8 in[64];
	EXPECT_EQ(a.recv(in, sizeof in), -EAGAIN);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_OUTDATAGRAMS), 0u);
}

OVTEST(udp_send, a_computed_zero_checksum_leaves_as_ffff_and_a_disabled_one_as_zero)
{
	net_fixture f;
	resolve_peer(f.sim, addr(10, 0, 0, 2));
	usock tx(f.net());
	ASSERT_EQ(tx.bind(addr(10, 0, 0, 1), 4444), 0);
	// A payload word that makes the sum of everything else come to 0.
	u8 dgram_bytes[10] = {};
	auto *uh = reinterpret_cast<struct udphdr *>(dgram_bytes);
	uh->source = htons(4444);
	uh->dest = htons(7777);
	uh->len = htons(10);
	__sum16 rest = udp_checksum(addr(10, 0, 0, 1), addr(10, 0, 0, 2), dgram_bytes, 10);
	memcpy(dgram_bytes + 8, &rest, 2);
	ASSERT_EQ(udp_checksum(addr(10, 0, 0, 1), addr(10, 0, 0, 2), dgram_bytes, 10), 0);

	struct csum_case {
		const char *name;
		int no_check;
		u16 check;
	};
	const csum_case cases[] = {{"computed zero", 0, 0xFFFF}, {"checksums off", 1, 0}};
	for (const csum_case &c : cases) {
		t->context = c.name;
		ASSERT_EQ(tx.setopt(SOL_SOCKET, SO_NO_CHECK, c.no_check), 0);
		EXPECT_EQ(tx.send(dgram_bytes + 8, 2, addr(10, 0, 0, 2), 7777), 2);
		struct sk_buff *frame = netsim::captured(f.sim);
		ASSERT_TRUE(frame != nullptr);
		const struct udphdr *sent = udp_of(frame);
		EXPECT_EQ(ntohs(sent->source), 4444);
		EXPECT_EQ(ntohs(sent->dest), 7777);
		EXPECT_EQ(ntohs(sent->len), 10);
		EXPECT_EQ(sent->check, c.check);
		kfree_skb(frame);
	}
}

OVTEST(udp_send, a_segment_size_makes_one_segmented_packet_of_at_most_64_segments)
{
	net_fixture f;
	struct net_device *dev = netsim::create(f.net(), NETIF_F_HW_CSUM | NETIF_F_SG | NETIF_F_GSO_UDP_L4);
	ASSERT_TRUE(dev != nullptr);
	ASSERT_EQ(add_addr(dev, addr(10, 1, 0, 1), 24), 0);
	resolve_peer(dev, addr(10, 1, 0, 2));

	usock tx(f.net());
	ASSERT_EQ(tx.setopt(SOL_UDP, UDP_SEGMENT, 1000), 0);
	static u8 out[65000];
	fill(out, sizeof out, 4);
	EXPECT_EQ(tx.send(out, 3000, addr(10, 1, 0, 2), 9000), 3000);
	struct sk_buff *frame = netsim::captured(dev);
	ASSERT_TRUE(frame != nullptr);
	EXPECT_EQ(skb_shinfo(frame)->gso_size, 1000);
	EXPECT_EQ(skb_shinfo(frame)->gso_segs, 3);
	EXPECT_TRUE(skb_shinfo(frame)->gso_type & SKB_GSO_UDP_L4);
	EXPECT_EQ(ntohs(udp_of(frame)->len), 3008);
	kfree_skb(frame);

	// One segment's worth or less: sent as a plain datagram.
	EXPECT_EQ(tx.send(out, 1000, addr(10, 1, 0, 2), 9000), 1000);
	frame = netsim::captured(dev);
	ASSERT_TRUE(frame != nullptr);
	EXPECT_FALSE(skb_is_gso(frame));
	kfree_skb(frame);

	EXPECT_EQ(tx.send(out, 64000, addr(10, 1, 0, 2), 9000), 64000);
	frame = netsim::captured(dev);
	ASSERT_TRUE(frame != nullptr);
	EXPECT_EQ(skb_shinfo(frame)->gso_segs, 64);
	kfree_skb(frame);
	EXPECT_EQ(tx.send(out, 64001, addr(10, 1, 0, 2), 9000), -EINVAL);
	EXPECT_EQ(tx.send(out, 65000, addr(10, 1, 0, 2), 9000), -EINVAL);
	EXPECT_TRUE(netsim::captured(dev) == nullptr);
	{
		ovrin::rtnl_guard rtnl;
		dev_close(dev);
	}
	netdevtest::finish_cleanups();
	destroy_device(dev);
}

OVTEST(udp_send, sendpage_needs_a_connected_socket_and_appends_pages_to_one_datagram)
{
	net_fixture f;
	usock rx(f.net()), tx(f.net());
	ASSERT_EQ(rx.bind(addr(127, 0, 0, 1), 5000), 0);
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	fill(static_cast<u8 *>(page_address(page)), 100, 6);
	EXPECT_EQ(udp_sendpage(tx.sk(), page, 0, 10, 0), -EDESTADDRREQ);
	ASSERT_EQ(tx.connect(addr(127, 0, 0, 1), 5000), 0);
	// More pages follow (not the last): one datagram of both.
	EXPECT_EQ(udp_sendpage(tx.sk(), page, 0, 40, 0x20000), 40);
	EXPECT_EQ(udp_sendpage(tx.sk(), page, 40, 60, 0), 60);
	u8 in[128];
	EXPECT_EQ(rx.recv(in, sizeof in), 100);
	EXPECT_TRUE(payload_is(in, 100, 6));
	EXPECT_EQ(rx.recv(in, sizeof in), -EAGAIN);
	__free_page(page);
}
