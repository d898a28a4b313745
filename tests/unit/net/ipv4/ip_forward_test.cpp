// Forwarding between two netsim devices of one namespace: what leaves
// (TTL, checksum, priority, fragments) and what the sender hears instead
// (time exceeded, fragmentation needed with the route's MTU).
#include "arp_fixture.h"

#include <ovrin/err.h>
#include <ovrin/route.h>
#include <uapi/ovrin/icmp.h>
#include <uapi/ovrin/ip.h>

using namespace ipv4test;
using arptest::second_device;

namespace {

constexpr __be32 SENDER = addr(10, 0, 0, 2);
constexpr __be32 TARGET = addr(10, 0, 1, 2);

// A router: netsim 10.0.0.1/24 towards the sender, a second device
// 10.0.1.1/24 towards the target, forwarding on.
struct router {
	net_fixture f;
	second_device out{f.net(), addr(10, 0, 1, 1), 24};
	router()
	{
		IPV4_DEVCONF(f.conf(f.sim), FORWARDING) = 1;
		resolve_peer(f.sim, SENDER);
		resolve_peer(out.dev, TARGET);
	}

	// Routes a packet of total length len from the sender as received on
	// netsim and runs its route's input: the input's result.
	int receive(unsigned int len, u8 ttl, bool df, u8 tos = 0, void (*shape)(struct sk_buff *) = nullptr)
	{
		struct sk_buff *skb = packet(f.sim, SENDER, TARGET, len - sizeof(struct iphdr));
		struct iphdr *iph = ip_hdr(skb);
		iph->ttl = ttl;
		iph->tos = tos;
		iph->frag_off = df ? htons(IP_DF) : 0;
		ip_send_check(iph);
		memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
		if (shape)
			shape(skb);
		if (ip_route_input_noref(skb, TARGET, SENDER, tos, f.sim)) {
			kfree_skb(skb);
			return -1;
		}
		return skb_dst(skb)->input(skb);
	}

	u64 stat(int field) const { return ipstat(f.net(), field); }
};

// A frame the far device sent, as its IP packet.
struct frame {
	u8 ip[1600];
	unsigned int len = 0;
	u32 priority = 0;
	explicit frame(struct net_device *dev)
	{
		struct sk_buff *skb = netsim::captured(dev);
		if (!skb)
			return;
		len = skb->len - ETH_HLEN;
		priority = skb->priority;
		if (len > sizeof ip || skb_copy_bits(skb, ETH_HLEN, ip, int(len)))
			len = 0;
		kfree_skb(skb);
	}
	const struct iphdr *iph() const { return reinterpret_cast<const struct iphdr *>(ip); }
};

} // namespace

// TTL 2 leaves as 1 with the checksum a full sum gives; TTL 1 and 0 are
// answered with time exceeded and never leave.
OVTEST(ip_forward, ttl_and_checksum)
{
	router r;
	struct row {
		u8 ttl;
		bool sent;
	};
	static const row rows[] = {{2, true}, {255, true}, {1, false}, {0, false}};
	for (const row &c : rows) {
		t->context = c.sent ? "forwarded" : "expired";
		const u64 hdr_errors = r.stat(IPSTATS_MIB_INHDRERRORS);
		const u64 forwarded = r.stat(IPSTATS_MIB_OUTFORWDATAGRAMS);
		const int ret = r.receive(100, c.ttl, false);
		frame out(r.out.dev);
		icmp_msg err = sent_icmp(r.f.sim);
		if (c.sent) {
			EXPECT_EQ(ret, NET_RX_SUCCESS);
			ASSERT_EQ(out.len, 100U);
			EXPECT_EQ(out.iph()->ttl, u8(c.ttl - 1));
			struct iphdr copy = *out.iph();
			copy.check = 0;
			EXPECT_EQ(out.iph()->check, ip_fast_csum(&copy, 5));
			EXPECT_EQ(r.stat(IPSTATS_MIB_OUTFORWDATAGRAMS), forwarded + 1);
			EXPECT_FALSE(bool(err));
		} else {
			EXPECT_EQ(ret, NET_RX_DROP);
			EXPECT_EQ(out.len, 0U);
			ASSERT_TRUE(bool(err));
			EXPECT_EQ(err.icmph()->type, ICMP_TIME_EXCEEDED);
			EXPECT_EQ(err.icmph()->code, ICMP_EXC_TTL);
			EXPECT_EQ(err.iph()->daddr, SENDER);
			EXPECT_EQ(r.stat(IPSTATS_MIB_INHDRERRORS), hdr_errors + 1);
		}
	}
	t->context = nullptr;
}

namespace {

void ignore_df(struct sk_buff *skb)
{
	skb->ignore_df = 1;
}

void ignore_df_sent_as_1500(struct sk_buff *skb)
{
	skb->ignore_df = 1;
	IPCB(skb)->frag_max_size = 1500;
}

} // namespace

// A 1500-byte packet towards a 1400-byte link: with DF the sender hears
// fragmentation needed with 1400; without DF, or with DF that may be
// ignored, it leaves in fragments, unless the sender's own fragments were
// larger than the link.
OVTEST(ip_forward, df_against_the_route_mtu)
{
	router r;
	r.out.dev->mtu = 1400;
	rt_cache_flush(r.f.net());
	struct row {
		const char *what;
		bool df;
		void (*shape)(struct sk_buff *);
		int frames; // 0: refused
	};
	static const row rows[] = {
		{"DF", true, nullptr, 0},
		{"no DF", false, nullptr, 2},
		{"DF ignored", true, ignore_df, 2},
		{"DF ignored, sent as 1500-byte fragments", true, ignore_df_sent_as_1500, 0},
	};
	for (const row &c : rows) {
		t->context = c.what;
		const u64 fails = r.stat(IPSTATS_MIB_FRAGFAILS);
		r.receive(1500, 64, c.df, 0, c.shape);
		int frames = 0;
		unsigned int bytes = 0;
		for (frame out(r.out.dev); out.len; out = frame(r.out.dev)) {
			frames++;
			EXPECT_TRUE(out.len <= 1400U);
			bytes += out.len - 20;
		}
		icmp_msg err = sent_icmp(r.f.sim);
		EXPECT_EQ(frames, c.frames);
		if (c.frames) {
			EXPECT_EQ(bytes, 1480U);
			EXPECT_FALSE(bool(err));
			continue;
		}
		EXPECT_EQ(r.stat(IPSTATS_MIB_FRAGFAILS), fails + 1);
		ASSERT_TRUE(bool(err));
		EXPECT_EQ(err.icmph()->type, ICMP_DEST_UNREACH);
		EXPECT_EQ(err.icmph()->code, ICMP_FRAG_NEEDED);
		EXPECT_EQ(ntohs(err.icmph()->un.frag.mtu), 1400);
	}
	t->context = nullptr;
}

// The TOS bits set the priority of what leaves, unless the namespace says
// to keep it.
OVTEST(ip_forward, priority_from_tos)
{
	router r;
	struct row {
		u8 update, tos;
		u32 priority;
	};
	static const row rows[] = {
		{1, 0x00, 0}, {1, 0x08, 2}, {1, 0x10, 6}, {1, 0x18, 4}, {1, 0x1e, 4}, {0, 0x10, 0},
	};
	for (const row &c : rows) {
		r.f.net()->ipv4.sysctl_ip_fwd_update_priority = c.update;
		ASSERT_EQ(r.receive(100, 64, false, c.tos), NET_RX_SUCCESS);
		frame out(r.out.dev);
		ASSERT_EQ(out.len, 100U);
		EXPECT_EQ(out.priority, c.priority);
	}
}
