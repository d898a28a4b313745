// Zero-copy sends on the netsim device: a datagram pins the sender's
// pages only where the device gathers and checksums itself, and its
// report waits for the device to let go; a stream's waits for the
// acknowledgement, or comes at once, "copied", where the route cannot
// gather; consecutive calls' reports merge unless one was copied; without
// the socket option the flag changes nothing.
#include "ovtest.h"
#include "../ipv4/tcp_calls_fixture.h"
#include "../ipv4/udp_fixture.h"

#include <ovrin/bvec.h>
#include <ovrin/mm.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/errqueue.h>
#include <uapi/ovrin/socket.h>

namespace {

using tcptest::PEER;

constexpr unsigned int LEN = 1000;
constexpr u8 COPIED = SO_EE_CODE_ZEROCOPY_COPIED;

// A page of the sender's, as zero copy would pin it.
struct user_page {
	struct page *page = alloc_page(GFP_KERNEL);
	struct bio_vec bv = {page, LEN, 0};
	user_page() = default;
	~user_page() { put_page(page); }
	user_page(const user_page &) = delete;
	user_page &operator=(const user_page &) = delete;
	bool pinned() const { return page_count(page) > 1; }
	void fill(struct msghdr *msg) { iov_iter_bvec(&msg->msg_iter, WRITE, &bv, 1, LEN); }
};

int send_datagram(udptest::usock &s, user_page &p, unsigned int flags = MSG_ZEROCOPY)
{
	struct sockaddr_in to = ipv4test::sin(PEER, 9);
	struct msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof to;
	msg.msg_flags = flags;
	p.fill(&msg);
	return sock_sendmsg(s.sock, &msg);
}

struct report {
	bool there;
	u32 errno_, lo, hi;
	u8 origin, code;
};

// The oldest report on the socket's error queue, taken off it.
report take_report(struct sock *sk)
{
	struct sk_buff *skb = skb_dequeue(&sk->sk_error_queue);
	if (!skb)
		return {};
	const struct sock_exterr_skb *serr = SKB_EXT_ERR(skb);
	report r = {true, serr->ee.ee_errno, serr->ee.ee_info, serr->ee.ee_data, serr->ee.ee_origin, serr->ee.ee_code};
	kfree_skb(skb);
	return r;
}

void expect_report(struct ovtest *t, struct sock *sk, u32 lo, u32 hi, u8 code)
{
	report r = take_report(sk);
	ASSERT_TRUE(r.there);
	EXPECT_EQ(r.origin, SO_EE_ORIGIN_ZEROCOPY);
	EXPECT_EQ(r.errno_, 0u);
	EXPECT_EQ(r.lo, lo);
	EXPECT_EQ(r.hi, hi);
	EXPECT_EQ(r.code, code);
}

} // namespace

OVTEST(sock_zerocopy, a_datagram_pins_pages_only_where_the_device_gathers_and_checksums)
{
	const struct {
		const char *name;
		netdev_features_t features;
		bool option, pinned, reported;
		u8 code;
	} cases[] = {
		{"gathering and checksumming", NETIF_F_SG | NETIF_F_HW_CSUM, true, true, true, 0},
		{"no gathering", NETIF_F_HW_CSUM, true, false, true, COPIED},
		{"no checksumming", NETIF_F_SG, true, false, true, COPIED},
		{"without the socket option", NETIF_F_SG | NETIF_F_HW_CSUM, false, false, false, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcptest::tcp_fixture f;
		f.sim->features |= c.features;
		udptest::usock s(f.net());
		if (c.option)
			ASSERT_EQ(s.setopt(SOL_SOCKET, SO_ZEROCOPY, 1), 0);
		user_page p;
		ASSERT_EQ(send_datagram(s, p), int(LEN));
		struct sk_buff *frame = netsim::captured(f.sim);
		ASSERT_TRUE(frame);
		EXPECT_EQ(p.pinned(), c.pinned);
		// Nothing is reported while the device holds the packet.
		EXPECT_FALSE(take_report(s.sk()).there);
		kfree_skb(frame);
		EXPECT_FALSE(p.pinned());
		if (c.reported)
			expect_report(t, s.sk(), 0, 0, c.code);
		EXPECT_FALSE(take_report(s.sk()).there);
	}
	t->context = nullptr;
}

OVTEST(sock_zerocopy, reports_of_consecutive_calls_merge_unless_one_was_copied)
{
	tcptest::tcp_fixture f;
	udptest::usock s(f.net());
	ASSERT_EQ(s.setopt(SOL_SOCKET, SO_ZEROCOPY, 1), 0);
	user_page p;
	// Calls 0-2 pinned, 3 copied, 4 pinned again; the device lets go of
	// them in order.
	const netdev_features_t features[] = {NETIF_F_SG | NETIF_F_HW_CSUM, NETIF_F_SG | NETIF_F_HW_CSUM,
					      NETIF_F_SG | NETIF_F_HW_CSUM, 0, NETIF_F_SG | NETIF_F_HW_CSUM};
	for (netdev_features_t features : features) {
		f.sim->features &= ~(NETIF_F_SG | NETIF_F_HW_CSUM);
		f.sim->features |= features;
		ASSERT_EQ(send_datagram(s, p), int(LEN));
		// A call without the flag takes no id.
		ASSERT_EQ(send_datagram(s, p, 0), int(LEN));
	}
	while (struct sk_buff *frame = netsim::captured(f.sim))
		kfree_skb(frame);
	expect_report(t, s.sk(), 0, 2, 0);
	expect_report(t, s.sk(), 3, 3, COPIED);
	expect_report(t, s.sk(), 4, 4, 0);
	EXPECT_FALSE(take_report(s.sk()).there);
}

OVTEST(sock_zerocopy, a_stream_s_report_waits_for_the_acknowledgement_where_the_route_gathers)
{
	const struct {
		const char *name;
		bool gathers;
	} cases[] = {
		{"a route that gathers", true},
		{"a route that does not", false},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		tcpcalls::conn conn;
		struct sock *sk = conn.sk();
		if (c.gathers) {
			conn.f.sim->features |= NETIF_F_SG | NETIF_F_HW_CSUM;
			sk->sk_route_caps |= NETIF_F_SG;
		} else
			sk->sk_route_caps &= ~NETIF_F_SG;
		int one = 1;
		ASSERT_EQ(sock_setsockopt(conn.s.sock, SOL_SOCKET, SO_ZEROCOPY, KERNEL_SOCKPTR(&one), sizeof one), 0);
		user_page p;
		struct msghdr msg = {};
		msg.msg_flags = MSG_ZEROCOPY;
		p.fill(&msg);
		ASSERT_EQ(tcp_sendmsg(sk, &msg, LEN), int(LEN));
		EXPECT_EQ(conn.peer.drain(), 1u);
		EXPECT_EQ(p.pinned(), c.gathers);
		if (c.gathers) {
			// Pinned until the peer has it all.
			EXPECT_FALSE(take_report(sk).there);
			tcppeer::segment ack;
			ack.seq = tcpcalls::IRS + 1;
			ack.ack = tcpcalls::ISS + 1 + LEN;
			ASSERT_EQ(tcptest::send(conn.peer, ack), 0);
			EXPECT_FALSE(p.pinned());
		}
		expect_report(t, sk, 0, 0, c.gathers ? 0 : COPIED);
		EXPECT_FALSE(take_report(sk).there);
	}
	t->context = nullptr;
}
