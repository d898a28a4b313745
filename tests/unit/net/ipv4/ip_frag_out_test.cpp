// IPv4 fragmentation on output: a 4000-byte datagram leaves netsim as
// three fragments; the copying path's geometry (re-fragmented fragments,
// the fragment size limit with DF); a fragment list goes out along its
// members without a copy unless one member does not fit, and then the
// whole packet is copied; an output error stops the run and counts one
// failure.
#include "ipv4_fixture.h"

#include <ovrin/err.h>
#include <ovrin/etherdevice.h>

using namespace ipv4test;

namespace {

constexpr u8 PEER[ETH_ALEN] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};

u8 pattern(unsigned int i)
{
	return u8(i ^ (i >> 8) ^ 0xA5);
}

// What the output step was handed, and the error it answers on the call
// numbered fail_at (0: never).
struct collector {
	static constexpr int MAX = 64;
	static inline collector *active = nullptr;
	struct sk_buff *got[MAX] = {};
	int n = 0;
	int fail_at = 0;
	collector() { active = this; }
	~collector()
	{
		for (int i = 0; i < n; i++)
			kfree_skb(got[i]);
		active = nullptr;
	}
	static int output(struct net *, struct sock *, struct sk_buff *skb)
	{
		collector *c = active;
		if (c->n + 1 == c->fail_at) {
			c->fail_at = -1;
			kfree_skb(skb);
			return -ENOBUFS;
		}
		c->got[c->n++] = skb;
		return 0;
	}
};

// The route to 192.168.1.1 through netsim's gateway 10.0.0.254.
struct rtable *route(struct net *net)
{
	struct flowi4 fl4 = {};
	fl4.daddr = addr(192, 168, 1, 1);
	struct rtable *rt = ip_route_output_key(net, &fl4);
	return IS_ERR(rt) ? nullptr : rt;
}

struct routed_fixture : net_fixture {
	routed_fixture()
	{
		add_route(net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, sim, addr(10, 0, 0, 254));
		struct neighbour *n = __neigh_create(&arp_tbl, &gw, sim, true);
		neigh_update(n, PEER, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
		neigh_release(n);
	}
	__be32 gw = addr(10, 0, 0, 254);
};

// A linear outgoing datagram of payload pattern bytes (after optlen
// option bytes) with the route attached.
struct sk_buff *datagram(struct net *net, unsigned int payload, u16 frag_off = 0, const u8 *opts = nullptr,
			 unsigned int optlen = 0)
{
	struct rtable *rt = route(net);
	if (!rt)
		return nullptr;
	unsigned int hlen = 20 + optlen;
	struct sk_buff *skb = alloc_skb(64 + hlen + payload, GFP_KERNEL);
	skb_reserve(skb, 64);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, hlen));
	*iph = {};
	iph->version = 4;
	iph->ihl = u8(hlen / 4);
	iph->tot_len = htons(u16(hlen + payload));
	iph->id = htons(0x1234);
	iph->frag_off = htons(frag_off);
	iph->ttl = 64;
	iph->protocol = TEST_PROTO;
	iph->saddr = addr(10, 0, 0, 1);
	iph->daddr = addr(192, 168, 1, 1);
	if (optlen)
		memcpy(iph + 1, opts, optlen);
	ip_send_check(iph);
	u8 *p = static_cast<u8 *>(skb_put(skb, payload));
	for (unsigned int i = 0; i < payload; i++)
		p[i] = pattern(i);
	skb_reset_network_header(skb);
	IPCB(skb)->opt.optlen = u8(optlen);
	skb_dst_set(skb, &rt->dst);
	return skb;
}

// A datagram whose payload lies in a head of sizes[0] bytes and fragment
// list members of the other sizes, each with room for a header.
struct sk_buff *listed(struct net *net, const unsigned int *sizes, int count, struct sk_buff **members,
		       const u8 *opts = nullptr, unsigned int optlen = 0)
{
	unsigned int total = 0;
	for (int i = 0; i < count; i++)
		total += sizes[i];
	struct sk_buff *skb = datagram(net, sizes[0], 0, opts, optlen);
	if (!skb)
		return nullptr;
	struct sk_buff **link = &skb_shinfo(skb)->frag_list;
	unsigned int at = sizes[0];
	for (int i = 1; i < count; i++) {
		struct sk_buff *m = alloc_skb(64 + sizes[i], GFP_KERNEL);
		skb_reserve(m, 64);
		u8 *p = static_cast<u8 *>(skb_put(m, sizes[i]));
		for (unsigned int j = 0; j < sizes[i]; j++)
			p[j] = pattern(at + j);
		at += sizes[i];
		*link = m;
		link = &m->next;
		members[i] = m;
		skb->len += m->len;
		skb->data_len += m->len;
		skb->truesize += m->truesize;
	}
	ip_hdr(skb)->tot_len = htons(u16(20 + optlen + total));
	ip_send_check(ip_hdr(skb));
	return skb;
}

// Checks fragments against the expected IP lengths and offsets: valid
// checksums, the source's id, MF as given, and the payload in order.
void check_fragments(struct ovtest *t, struct sk_buff *const *frags, int n, const unsigned int *lens,
		     const unsigned int *offsets, const bool *mf, bool df, unsigned int payload_base = 0)
{
	for (int i = 0; i < n; i++) {
		struct sk_buff *f = frags[i];
		const struct iphdr *iph = ip_hdr(f);
		EXPECT_EQ(f->len, lens[i]);
		EXPECT_EQ(unsigned(ntohs(iph->tot_len)), lens[i]);
		EXPECT_EQ(unsigned(ntohs(iph->frag_off) & IP_OFFSET), offsets[i]);
		EXPECT_EQ((ntohs(iph->frag_off) & IP_MF) != 0, mf[i]);
		EXPECT_EQ((ntohs(iph->frag_off) & IP_DF) != 0, df);
		EXPECT_EQ(iph->id, htons(0x1234));
		EXPECT_EQ(ip_fast_csum(iph, iph->ihl), 0);
		u8 byte = 0;
		unsigned int wrong = 0;
		unsigned int hl = iph->ihl * 4;
		for (unsigned int j = 0; j + hl < f->len; j++) {
			skb_copy_bits(f, int(hl + j), &byte, 1);
			if (byte != pattern(offsets[i] * 8 - payload_base + j))
				wrong++;
		}
		EXPECT_EQ(wrong, 0u);
	}
}

} // namespace

OVTEST(ip_frag_out, a_4000_byte_datagram_leaves_netsim_as_three_fragments)
{
	routed_fixture f;
	struct sk_buff *skb = datagram(f.net(), 3980);
	ASSERT_TRUE(skb != nullptr);
	EXPECT_EQ(ip_local_out(f.net(), nullptr, skb), 0);

	struct sk_buff *frames[3] = {};
	for (auto &frame : frames) {
		frame = netsim::captured(f.sim);
		ASSERT_TRUE(frame != nullptr);
		EXPECT_EQ(memcmp(frame->data, PEER, ETH_ALEN), 0);
		skb_pull(frame, ETH_HLEN);
		skb_reset_network_header(frame);
	}
	EXPECT_TRUE(netsim::captured(f.sim) == nullptr);
	const unsigned int lens[] = {1500, 1500, 1040};
	const unsigned int offsets[] = {0, 185, 370};
	const bool mf[] = {true, true, false};
	check_fragments(t, frames, 3, lens, offsets, mf, false);
	for (auto *frame : frames)
		kfree_skb(frame);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_FRAGOKS), 1u);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_FRAGCREATES), 3u);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_FRAGFAILS), 0u);
}

OVTEST(ip_frag_out, the_copying_path_cuts_at_8_byte_boundaries_and_keeps_the_source_geometry)
{
	struct row {
		const char *what;
		unsigned int payload;
		u16 frag_off;	   // of the source
		u16 frag_max_size; // with IPCB_FRAG_PMTU when non-zero
		int n;
		unsigned int lens[4];
		unsigned int offsets[4];
		bool mf[4];
		bool df;
	};
	const row rows[] = {
		{"last piece shorter", 3000, 0, 0, 3, {1500, 1500, 60}, {0, 185, 370}, {true, true, false}, false},
		{"a non-last fragment keeps MF and its offset",
		 1600,
		 IP_MF | 100,
		 0,
		 2,
		 {1500, 140},
		 {100, 285},
		 {true, true},
		 false},
		{"a last fragment ends without MF", 1600, 100, 0, 2, {1500, 140}, {100, 285}, {true, false}, false},
		{"the size limit with DF",
		 2000,
		 IP_DF,
		 1000,
		 3,
		 {996, 996, 68},
		 {0, 122, 244},
		 {true, true, false},
		 true},
	};
	for (const row &r : rows) {
		t->context = r.what;
		net_fixture f;
		add_route(f.net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, f.sim, addr(10, 0, 0, 254));
		collector c;
		struct sk_buff *skb = datagram(f.net(), r.payload, r.frag_off);
		ASSERT_TRUE(skb != nullptr);
		if (r.frag_max_size) {
			IPCB(skb)->frag_max_size = r.frag_max_size;
			IPCB(skb)->flags |= IPCB_FRAG_PMTU;
		}
		EXPECT_EQ(ip_do_fragment(f.net(), nullptr, skb, collector::output), 0);
		ASSERT_EQ(c.n, r.n);
		check_fragments(t, c.got, c.n, r.lens, r.offsets, r.mf, r.df, (r.frag_off & IP_OFFSET) * 8);
		EXPECT_TRUE(IPCB(c.got[0])->flags & IPCB_FRAG_COMPLETE);
		EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_FRAGCREATES), u64(r.n));
	}
}

OVTEST(ip_frag_out, a_fragment_list_goes_out_along_its_members_unless_one_does_not_fit)
{
	struct row {
		const char *what;
		unsigned int sizes[3];
		bool shared; // the second member has another user
		bool fast;
		int n;
		unsigned int lens[4];
		unsigned int offsets[4];
		bool mf[4];
	};
	const row rows[] = {
		{"fits", {1480, 1480, 1020}, false, true, 3, {1500, 1500, 1040}, {0, 185, 370}, {true, true, false}},
		{"short member",
		 {1480, 800, 1000},
		 false,
		 true,
		 3,
		 {1500, 820, 1020},
		 {0, 185, 285},
		 {true, true, false}},
		{"member not a multiple of 8",
		 {1480, 1476, 1024},
		 false,
		 false,
		 3,
		 {1500, 1500, 1040},
		 {0, 185, 370},
		 {true, true, false}},
		{"member too long",
		 {1480, 1488, 1012},
		 false,
		 false,
		 3,
		 {1500, 1500, 1040},
		 {0, 185, 370},
		 {true, true, false}},
		{"shared member",
		 {1480, 1480, 1020},
		 true,
		 false,
		 3,
		 {1500, 1500, 1040},
		 {0, 185, 370},
		 {true, true, false}},
		{"head not a multiple of 8",
		 {1476, 1480, 1024},
		 false,
		 false,
		 3,
		 {1500, 1500, 1040},
		 {0, 185, 370},
		 {true, true, false}},
	};
	for (const row &r : rows) {
		t->context = r.what;
		net_fixture f;
		add_route(f.net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, f.sim, addr(10, 0, 0, 254));
		collector c;
		struct sk_buff *members[3] = {};
		struct sk_buff *skb = listed(f.net(), r.sizes, 3, members);
		ASSERT_TRUE(skb != nullptr);
		// DF asked for by the path: only the copying path keeps it.
		IPCB(skb)->flags |= IPCB_FRAG_PMTU;
		if (r.shared)
			skb_get(members[1]);
		EXPECT_EQ(ip_do_fragment(f.net(), nullptr, skb, collector::output), 0);
		ASSERT_EQ(c.n, r.n);
		check_fragments(t, c.got, c.n, r.lens, r.offsets, r.mf, !r.fast);
		EXPECT_EQ(c.got[1] == members[1], r.fast);
		EXPECT_EQ(c.got[2] == members[2], r.fast);
		if (r.shared)
			kfree_skb(members[1]);
		EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_FRAGOKS), 1u);
		EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_FRAGCREATES), 3u);
	}
}

OVTEST(ip_frag_out, an_output_error_stops_the_run_and_counts_one_failure)
{
	const bool listed_rows[] = {false, true};
	for (bool with_list : listed_rows) {
		t->context = with_list ? "fragment list" : "copying";
		net_fixture f;
		add_route(f.net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, f.sim, addr(10, 0, 0, 254));
		collector c;
		c.fail_at = 2;
		const unsigned int sizes[] = {1480, 1480, 1020};
		struct sk_buff *members[3] = {};
		struct sk_buff *skb = with_list ? listed(f.net(), sizes, 3, members) : datagram(f.net(), 3980);
		ASSERT_TRUE(skb != nullptr);
		EXPECT_EQ(ip_do_fragment(f.net(), nullptr, skb, collector::output), -ENOBUFS);
		EXPECT_EQ(c.n, 1);
		EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_FRAGCREATES), 1u);
		EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_FRAGFAILS), 1u);
		EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_FRAGOKS), 0u);
	}
}

OVTEST(ip_frag_out, fragments_after_the_first_carry_only_the_copied_options)
{
	// Router alert (copied) and a record route (not copied).
	const u8 opts[8] = {0x94, 0x04, 0x00, 0x00, 0x07, 0x04, 0x05, 0x00};
	const u8 later[8] = {0x94, 0x04, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01};
	const bool listed_rows[] = {false, true};
	for (bool with_list : listed_rows) {
		t->context = with_list ? "fragment list" : "copying";
		net_fixture f;
		add_route(f.net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, f.sim, addr(10, 0, 0, 254));
		collector c;
		const unsigned int sizes[] = {1472, 1472, 500};
		struct sk_buff *members[3] = {};
		struct sk_buff *skb =
			with_list ? listed(f.net(), sizes, 3, members, opts, 8) : datagram(f.net(), 3444, 0, opts, 8);
		ASSERT_TRUE(skb != nullptr);
		EXPECT_EQ(ip_do_fragment(f.net(), nullptr, skb, collector::output), 0);
		ASSERT_EQ(c.n, 3);
		const unsigned int lens[] = {1500, 1500, 528};
		const unsigned int offsets[] = {0, 184, 368};
		const bool mf[] = {true, true, false};
		check_fragments(t, c.got, 3, lens, offsets, mf, false);
		EXPECT_EQ(c.got[1] == members[1], with_list);
		for (int i = 0; i < 3; i++) {
			EXPECT_EQ(ip_hdr(c.got[i])->ihl, 7);
			EXPECT_EQ(memcmp(ip_hdr(c.got[i]) + 1, i ? later : opts, 8), 0);
		}
	}
}
