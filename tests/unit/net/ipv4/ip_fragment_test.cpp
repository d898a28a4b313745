// IPv4 reassembly through the receive path: arrival orders, duplicates
// and overlaps, the length rules, the oversize limit, the ECN combinations
// and DF, expiry with and without the first fragment, the memory limit,
// the reordering limit against the source's fragment count, separate
// users, and the settings that bound each other.
#include "ipv4_fixture.h"
#include "../../../../fs/proc/sysctl_internal.h"

#include <ovrin/inet_frag.h>
#include <ovrin/sysctl.h>

using namespace ipv4test;

namespace {

// One fragment: payload bytes off..off+len of the datagram.
struct fspec {
	unsigned int off, len;
	bool more;
	u8 tos = 0;
	bool df = false;
};

// The datagram's payload byte at offset o.
u8 pattern(unsigned int o)
{
	return u8(o * 7 + 3);
}

constexpr __be32 peer = addr(10, 0, 0, 2);
constexpr __be32 self = addr(10, 0, 0, 1);

struct sk_buff *fragment(struct net_device *dev, u16 id, const fspec &s, __be32 saddr = peer)
{
	struct sk_buff *skb = packet(dev, saddr, self, s.len);
	auto *payload = reinterpret_cast<u8 *>(ip_hdr(skb) + 1);
	for (unsigned int i = 0; i < s.len; i++)
		payload[i] = pattern(s.off + i);
	struct iphdr *iph = ip_hdr(skb);
	iph->id = htons(id);
	iph->tos = s.tos;
	iph->frag_off = htons(u16((s.more ? IP_MF : 0) | (s.df ? IP_DF : 0) | (s.off >> 3)));
	ip_send_check(iph);
	return skb;
}

struct frag_fixture : net_fixture {
	handler h;
	struct fqdir *fqdir() const { return net()->ipv4.fqdir; }
	void rcv(u16 id, const fspec &s, __be32 saddr = peer)
	{
		ip_rcv(fragment(sim, id, s, saddr), sim, nullptr, sim);
	}
	u64 stat(int field) const { return ipstat(net(), field); }
	// Whether delivered packet i holds payload bytes 0..len of the pattern.
	bool holds(int i, unsigned int len) const
	{
		struct sk_buff *skb = h.got[i];
		if (skb->len != len)
			return false;
		static u8 buf[70000];
		if (skb_copy_bits(skb, 0, buf, int(len)))
			return false;
		for (unsigned int o = 0; o < len; o++)
			if (buf[o] != pattern(o))
				return false;
		return true;
	}
};

// Reads or writes a setting of the namespace's net/ipv4: the handler's
// result; a read leaves its text in out.
int setting(struct net *net, const char *name, const char *text, char *out = nullptr)
{
	struct ctl_dir *dir = sysctl_find_dir(&net->sysctls, "net/ipv4");
	if (IS_ERR(dir))
		return int(PTR_ERR(dir));
	struct ctl_table_header *head;
	struct ctl_table *entry = sysctl_lookup_entry(dir, name, int(strlen(name)), &head);
	if (!entry)
		return -ENOENT;
	char buf[64] = {};
	size_t len = text ? strlen(text) : sizeof buf - 1;
	if (text)
		memcpy(buf, text, len);
	loff_t pos = 0;
	int ret = entry->proc_handler(entry, text != nullptr, buf, &len, &pos);
	if (out) {
		memcpy(out, buf, len);
		out[len] = '\0';
	}
	sysctl_head_finish(head);
	return ret;
}

// 4000 bytes as a 1500-byte MTU cuts them.
const fspec three[] = {{0, 1480, true}, {1480, 1480, true}, {2960, 1040, false}};

} // namespace

OVTEST(ip_defrag, any_arrival_order_and_duplicates_give_the_whole_datagram)
{
	struct order_case {
		const char *name;
		int order[4];
		int n;
	};
	const order_case cases[] = {
		{"in order", {0, 1, 2}, 3},   {"reversed", {2, 1, 0}, 3},     {"completed in the middle", {0, 2, 1}, 3},
		{"first last", {1, 2, 0}, 3}, {"duplicate", {0, 1, 1, 2}, 4},
	};
	for (const order_case &c : cases) {
		t->context = c.name;
		frag_fixture f;
		for (int i = 0; i < c.n; i++)
			f.rcv(7, three[c.order[i]]);
		ASSERT_EQ(f.h.n, 1);
		EXPECT_TRUE(f.holds(0, 4000));
		const struct iphdr *iph = ip_hdr(f.h.got[0]);
		EXPECT_EQ(ntohs(iph->tot_len), 4020);
		EXPECT_EQ(iph->frag_off, 0);
		EXPECT_EQ(ip_fast_csum(iph, iph->ihl), 0);
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASMREQDS), u64(c.n));
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASMOKS), 1u);
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASMFAILS), 0u);
		// Only the whole datagram is left; the queue gave back its memory.
		EXPECT_EQ(frag_mem_limit(f.fqdir()), 0);
	}
}

OVTEST(ip_defrag, a_duplicate_is_dropped_alone_and_an_overlap_kills_the_queue)
{
	// Runs 0-1479 and 2960-4439 (the end) are queued; then a third
	// fragment, then the one that fills the gap.
	struct insert_case {
		const char *name;
		fspec third;
		bool delivered;
		u64 overlaps, fails;
	};
	const insert_case cases[] = {
		{"inside the first run", {800, 680, true}, true, 0, 0},
		{"across the gap's start", {1000, 1000, true}, false, 1, 1},
		{"across the tail's start", {2000, 1000, true}, false, 1, 1},
		{"the gap itself", {1480, 1480, true}, true, 0, 0},
	};
	for (const insert_case &c : cases) {
		t->context = c.name;
		frag_fixture f;
		f.rcv(9, {0, 1480, true});
		f.rcv(9, {2960, 1480, false});
		f.rcv(9, c.third);
		if (f.h.n == 0)
			f.rcv(9, {1480, 1480, true});
		EXPECT_EQ(f.h.n, c.delivered ? 1 : 0);
		if (f.h.n)
			EXPECT_TRUE(f.holds(0, 4440));
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASM_OVERLAPS), c.overlaps);
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASMFAILS), c.fails);
	}
}

OVTEST(ip_defrag, length_rules_trim_or_discard)
{
	struct length_case {
		const char *name;
		fspec frags[3];
		int n;
		unsigned int delivered_len; // 0: nothing delivered
		u64 fails;
	};
	const length_case cases[] = {
		// A non-last fragment is cut to a multiple of 8.
		{"1001 bytes not last", {{0, 1001, true}, {1000, 500, false}}, 2, 1500, 0},
		{"last ends before data received", {{0, 1480, true}, {80, 800, false}}, 2, 0, 1},
		{"a second, different end", {{1480, 100, false}, {1480, 200, false}}, 2, 0, 1},
		{"data past the end", {{1480, 100, false}, {1480, 800, true}}, 2, 0, 1},
		{"empty", {{0, 0, true}}, 1, 0, 1},
	};
	for (const length_case &c : cases) {
		t->context = c.name;
		frag_fixture f;
		for (int i = 0; i < c.n; i++)
			f.rcv(3, c.frags[i]);
		EXPECT_EQ(f.h.n, c.delivered_len ? 1 : 0);
		if (f.h.n)
			EXPECT_TRUE(f.holds(0, c.delivered_len));
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASMFAILS), c.fails);
	}
}

OVTEST(ip_defrag, a_datagram_of_65536_bytes_or_more_is_refused)
{
	struct size_case {
		unsigned int payload;
		bool delivered;
	};
	const size_case cases[] = {{65515, true}, {65516, false}};
	for (const size_case &c : cases) {
		t->context = c.delivered ? "65535" : "65536";
		// The refusal's message passes net_ratelimit, whose window every
		// network message shares: a fresh one, whatever ran before.
		time_test::pass_jiffies(DEFAULT_RATELIMIT_INTERVAL + 1);
		frag_fixture f;
		ovtest_capture_start();
		f.rcv(5, {0, 32768, true});
		f.rcv(5, {32768, c.payload - 32768, false});
		EXPECT_EQ(f.h.n, c.delivered ? 1 : 0);
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASMFAILS), c.delivered ? 0u : 1u);
		if (f.h.n)
			EXPECT_TRUE(f.holds(0, c.payload));
		else
			EXPECT_LOGGED("IPv4: Oversized IP packet from 10.0.0.2");
		netdevtest::finish_cleanups();
		EXPECT_EQ(frag_mem_limit(f.fqdir()), 0);
	}
}

OVTEST(ip_defrag, ecn_classes_combine_by_the_table)
{
	struct ecn_case {
		const char *name;
		u8 tos1, tos2;
		bool delivered;
		u8 ecn; // of the whole datagram
	};
	const ecn_case cases[] = {
		{"not-ECT twice", 0, 0, true, 0},
		{"not-ECT with CE", 0, 3, false, 0},
		{"not-ECT with ECT(0)", 2, 0, false, 0},
		{"ECT(0) with CE", 2, 3, true, 3},
		{"ECT(1) with CE", 1, 3, true, 3},
		{"ECT(1) with ECT(0)", 1, 2, true, 1},
		{"CE twice", 3, 3, true, 3},
	};
	for (const ecn_case &c : cases) {
		t->context = c.name;
		frag_fixture f;
		f.rcv(11, {0, 800, true, c.tos1});
		f.rcv(11, {800, 800, false, c.tos2});
		EXPECT_EQ(f.h.n, c.delivered ? 1 : 0);
		if (f.h.n)
			EXPECT_EQ(ip_hdr(f.h.got[0])->tos & 3, c.ecn);
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASMFAILS), c.delivered ? 0u : 1u);
	}
	// Every inconsistent mix (not-ECT with anything marked) is refused.
	for (unsigned int i = 0; i < 16; i++)
		EXPECT_EQ(ip_frag_ecn_table[i] == 0xFF, (i & 1) && (i & 0xE));
}

OVTEST(ip_defrag, df_on_the_largest_fragment_keeps_path_mtu_discovery_on)
{
	struct df_case {
		const char *name;
		bool df_big, df_small;
		bool df, pmtu;
	};
	const df_case cases[] = {
		{"all DF", true, true, true, true},
		{"only the smaller DF", false, true, false, false},
		{"only the largest DF", true, false, true, true},
	};
	for (const df_case &c : cases) {
		t->context = c.name;
		frag_fixture f;
		f.rcv(12, {0, 1480, true, 0, c.df_big});
		f.rcv(12, {1480, 100, false, 0, c.df_small});
		ASSERT_EQ(f.h.n, 1);
		struct sk_buff *skb = f.h.got[0];
		EXPECT_EQ(ip_hdr(skb)->frag_off, c.df ? htons(IP_DF) : 0);
		EXPECT_EQ((IPCB(skb)->flags & IPCB_FRAG_PMTU) != 0, c.pmtu);
		EXPECT_EQ(IPCB(skb)->frag_max_size, 1500);
		EXPECT_FALSE(skb->ignore_df);
	}
}

OVTEST(ip_defrag, expiry_reports_time_exceeded_only_with_the_first_fragment)
{
	struct expiry_case {
		const char *name;
		fspec frag;
		int icmp;
	};
	const expiry_case cases[] = {
		{"first fragment came", {0, 1480, true}, 1},
		{"first fragment missing", {1480, 1480, true}, 0},
	};
	for (const expiry_case &c : cases) {
		t->context = c.name;
		frag_fixture f;
		resolve_peer(f.sim, peer);
		f.rcv(21, c.frag);
		time_test::pass_jiffies(7499);
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASMTIMEOUT), 0u);
		// The timer wheel may round a 30 s expiry up by one of its
		// slots at that range.
		for (int i = 0; i < 1024 && !f.stat(IPSTATS_MIB_REASMTIMEOUT); i++)
			time_test::pass_jiffies(1);
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASMTIMEOUT), 1u);
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASMFAILS), 1u);
		icmp_msg m = sent_icmp(f.sim);
		EXPECT_EQ(bool(m), c.icmp != 0);
		if (m) {
			EXPECT_EQ(m.icmph()->type, 11);
			EXPECT_EQ(m.icmph()->code, 1);
		}
		EXPECT_EQ(frag_mem_limit(f.fqdir()), 0);
		// The rest of the datagram starts a new queue.
		f.rcv(21, {2960, 100, false});
		EXPECT_EQ(f.h.n, 0);
	}
}

OVTEST(ip_defrag, fragment_memory_is_bounded_by_the_high_threshold)
{
	frag_fixture f;
	struct fqdir *fqdir = f.fqdir();
	f.rcv(30, {0, 1000, true});
	long used = frag_mem_limit(fqdir);
	EXPECT_GT(used, 1000);
	// At exactly the limit fragments are still taken, to new queues too.
	fqdir->high_thresh = used;
	f.rcv(30, {1000, 1000, true});
	EXPECT_GT(frag_mem_limit(fqdir), used);
	EXPECT_EQ(f.stat(IPSTATS_MIB_REASMFAILS), 0u);
	// Above it no queue is found or made: the datagram cannot complete.
	long before = frag_mem_limit(fqdir);
	f.rcv(30, {2000, 100, false});
	f.rcv(31, {0, 100, true});
	EXPECT_EQ(f.stat(IPSTATS_MIB_REASMFAILS), 2u);
	EXPECT_EQ(frag_mem_limit(fqdir), before);
	EXPECT_EQ(f.h.n, 0);
	// The queue left behind goes with the namespace.
}

OVTEST(ip_defrag, a_source_that_sent_too_many_fragments_in_between_restarts_the_queue)
{
	struct dist_case {
		const char *name;
		int others;
		int max_dist;
		bool delivered;
	};
	const dist_case cases[] = {
		{"63 in between", 63, 64, true},
		{"64 in between", 64, 64, false},
		{"no limit", 200, 0, true},
	};
	for (const dist_case &c : cases) {
		t->context = c.name;
		frag_fixture f;
		f.fqdir()->max_dist = c.max_dist;
		f.rcv(40, {0, 800, true});
		// Fragments of other datagrams of the same source, each to a
		// queue of its own.
		for (int i = 0; i < c.others; i++)
			f.rcv(u16(1000 + i), {800, 8, true});
		f.rcv(40, {800, 800, false});
		EXPECT_EQ(f.h.n, c.delivered ? 1 : 0);
		EXPECT_EQ(f.stat(IPSTATS_MIB_REASMFAILS), c.delivered ? 0u : 1u);
		if (!c.delivered) {
			// The restarted queue holds the last fragment: the first
			// again completes it.
			f.rcv(40, {0, 800, true});
			EXPECT_EQ(f.h.n, 1);
		}
	}
}

OVTEST(ip_defrag, users_reassemble_apart)
{
	frag_fixture f;
	struct net *net = f.net();
	const u32 users[] = {IP_DEFRAG_LOCAL_DELIVER, IP_DEFRAG_CALL_RA_CHAIN};
	for (u32 user : users)
		EXPECT_EQ(ip_defrag(net, fragment(f.sim, 50, {0, 800, true}), user), -EINPROGRESS);
	for (u32 user : users) {
		t->context = user ? "router alert" : "local delivery";
		struct sk_buff *skb = fragment(f.sim, 50, {800, 400, false});
		ASSERT_EQ(ip_defrag(net, skb, user), 0);
		EXPECT_EQ(skb->len, 1220u);
		EXPECT_EQ(ntohs(ip_hdr(skb)->tot_len), 1220);
		kfree_skb(skb);
	}
	EXPECT_EQ(ipstat(net, IPSTATS_MIB_REASMOKS), 2u);
}

OVTEST(ip_defrag, check_defrag_passes_whole_packets_and_takes_fragments)
{
	frag_fixture f;
	struct net *net = f.net();
	struct sk_buff *whole = packet(f.sim, peer, self, 100);
	EXPECT_EQ(ip_check_defrag(net, whole, IP_DEFRAG_AF_PACKET), whole);
	struct sk_buff *other = fragment(f.sim, 60, {0, 800, true});
	other->protocol = htons(ETH_P_ARP);
	EXPECT_EQ(ip_check_defrag(net, other, IP_DEFRAG_AF_PACKET), other);
	kfree_skb(whole);
	kfree_skb(other);

	EXPECT_EQ(ip_check_defrag(net, fragment(f.sim, 60, {0, 800, true}), IP_DEFRAG_AF_PACKET), nullptr);
	struct sk_buff *skb = ip_check_defrag(net, fragment(f.sim, 60, {800, 200, false}), IP_DEFRAG_AF_PACKET);
	ASSERT_TRUE(skb != nullptr);
	EXPECT_EQ(ntohs(ip_hdr(skb)->tot_len), 1020);
	kfree_skb(skb);
}

OVTEST(ip_defrag, settings_bound_each_other)
{
	frag_fixture f;
	struct net *net = f.net();
	char text[64];
	struct row {
		const char *name, *text;
		int ret;
	};
	const row rows[] = {
		{"ipfrag_high_thresh", "3145727", -EINVAL},
		{"ipfrag_low_thresh", "4194305", -EINVAL},
		{"ipfrag_max_dist", "-1", -EINVAL},
		{"ipfrag_high_thresh", "8388608", 0},
		{"ipfrag_low_thresh", "4194305", 0},
		{"ipfrag_high_thresh", "4194304", -EINVAL},
		{"ipfrag_time", "10", 0},
		{"ipfrag_max_dist", "0", 0},
	};
	for (const row &r : rows) {
		t->context = r.text;
		EXPECT_EQ(setting(net, r.name, r.text), r.ret);
	}
	EXPECT_EQ(f.fqdir()->high_thresh, 8388608);
	EXPECT_EQ(f.fqdir()->low_thresh, 4194305);
	EXPECT_EQ(f.fqdir()->timeout, 10 * HZ);
	EXPECT_EQ(f.fqdir()->max_dist, 0);
	// Another namespace keeps its own values.
	EXPECT_EQ(setting(&init_net, "ipfrag_time", nullptr, text), 0);
	EXPECT_STREQ(text, "30\n");
	EXPECT_EQ(setting(&init_net, "ipfrag_high_thresh", nullptr, text), 0);
	EXPECT_STREQ(text, "4194304\n");
}
