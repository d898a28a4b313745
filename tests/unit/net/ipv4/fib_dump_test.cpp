// Whole-table reads of the FIB: a route dump cut into parts by a small
// buffer resumes at the next alias of a half-done leaf, stops for good
// after 255.255.255.255/32 and loses no route when an earlier one goes
// between parts; /proc/net/route's raw words, flags and padding, and
// /proc/net/fib_trie's nodes and aliases.
#include "fib_fixture.h"
#include "../../fs/proc/proc_fixture.h"
#include "../../kernel/child_fixture.h"

#include <ovrin/nsproxy.h>
#include <ovrin/skbuff.h>

using namespace fibtest;

namespace {

struct dumped_route {
	u32 dst; // host order
	u8 len;
	u8 tos;
};

// A table dump driven part by part, each into an buffer of `room` bytes.
struct dump_run {
	struct netlink_callback cb = {};
	struct sk_buff *req = alloc_skb(64, GFP_KERNEL);
	struct nlmsghdr nlh = {};
	struct fib_dump_filter filter = {};
	dumped_route got[32] = {};
	int n = 0;
	unsigned int bytes = 0;
	dump_run()
	{
		cb.skb = req;
		cb.nlh = &nlh;
		filter.dump_routes = true;
	}
	~dump_run() { kfree_skb(req); }
	dump_run(const dump_run &) = delete;

	// One part: the routes it held (appended to got), or the error when
	// not even one fitted.
	int part(struct fib_table *tb, unsigned int room)
	{
		// Exactly room bytes of tail room, whatever the allocator rounds to.
		struct sk_buff *skb = alloc_skb(4096, GFP_KERNEL);
		if (!skb)
			return -ENOMEM;
		skb_reserve(skb, int(skb_tailroom(skb) - room) & ~3);
		rcu_read_lock();
		int err = fib_table_dump(tb, skb, &cb, &filter);
		rcu_read_unlock();
		int count = 0;
		int rem = int(skb->len);
		bytes += skb->len;
		for (auto *h = reinterpret_cast<struct nlmsghdr *>(skb->data); nlmsg_ok(h, rem);
		     h = nlmsg_next(h, &rem)) {
			auto *rtm = static_cast<struct rtmsg *>(nlmsg_data(h));
			struct nlattr *dst = nla_find(nlmsg_attrdata(h, sizeof(struct rtmsg)),
						      nlmsg_attrlen(h, sizeof(struct rtmsg)), RTA_DST);
			if (n < 32) {
				got[n].dst = dst ? ntohl(nla_get_u32(dst)) : 0;
				got[n].len = rtm->rtm_dst_len;
				got[n].tos = rtm->rtm_tos;
			}
			n++;
			count++;
		}
		kfree_skb(skb);
		return count ? count : (err < 0 ? err : 0);
	}
	// Parts until one comes back empty: how many there were.
	int all(struct fib_table *tb, unsigned int room)
	{
		int parts = 0;
		while (part(tb, room) > 0 && parts < 64)
			parts++;
		return parts;
	}
	bool has(int i, u32 dst, u8 len, u8 tos) const
	{
		return i < n && got[i].dst == dst && got[i].len == len && got[i].tos == tos;
	}
};

// Room for two and a half messages of a table whose routes all have the
// same attributes.
unsigned int two_routes(struct fib_table *tb)
{
	dump_run whole;
	whole.all(tb, 4096);
	unsigned int one = whole.n ? whole.bytes / unsigned(whole.n) : 64;
	return (2 * one + one / 2) & ~3U;
}

} // namespace

OVTEST(fib_dump, a_cut_dump_resumes_inside_a_leaf_and_ends_after_the_top_key)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	auto r = [&](u32 key, u8 len, u8 tos) {
		route x;
		x.dst = htonl(key);
		x.len = len;
		x.tos = tos;
		x.oif = f.eth->ifindex;
		return x;
	};
	// One leaf of three aliases (a part ends after two), then the top key.
	const dumped_route routes[] = {
		{0x0A000000, 24, 8}, {0x0A000000, 24, 4}, {0x0A000000, 24, 0},
		{0x0B000000, 8, 0},  {0xC0A80000, 16, 0}, {0xFFFFFFFF, 32, 0},
	};
	for (const auto &x : routes)
		ASSERT_EQ(add_route(f.net(), r(x.dst, x.len, x.tos)), 0);
	struct fib_table *tb = fib_get_table(f.net(), RT_TABLE_MAIN);
	ASSERT_TRUE(tb);

	dump_run whole;
	EXPECT_EQ(whole.all(tb, 4096), 1);
	ASSERT_EQ(whole.n, 6);

	dump_run cut;
	const int parts = cut.all(tb, two_routes(tb));
	EXPECT_TRUE(parts >= 3);
	ASSERT_EQ(cut.n, 6);
	for (int i = 0; i < 6; i++)
		EXPECT_TRUE(cut.has(i, routes[i].dst, routes[i].len, routes[i].tos));
	// Done after 255.255.255.255: a further part is empty, not a restart.
	EXPECT_EQ(cut.part(tb, 4096), 0);
	EXPECT_EQ(cut.n, 6);
}

OVTEST(fib_dump, a_route_removed_between_parts_loses_no_later_one)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	auto r = [&](u8 a) {
		route x;
		x.dst = ip4(10, a, 0, 0);
		x.len = 16;
		x.oif = f.eth->ifindex;
		return x;
	};
	for (u8 a = 1; a <= 5; a++)
		ASSERT_EQ(add_route(f.net(), r(a)), 0);
	struct fib_table *tb = fib_get_table(f.net(), RT_TABLE_MAIN);
	const unsigned int room = two_routes(tb);
	dump_run d;
	ASSERT_EQ(d.part(tb, room), 2);
	ASSERT_EQ(del_route(f.net(), r(1)), 0);
	d.all(tb, room);
	ASSERT_EQ(d.n, 5);
	for (u8 a = 1; a <= 5; a++)
		EXPECT_TRUE(d.has(a - 1, 0x0A000000U | u32(a) << 16, 16, 0));
}

namespace {

char text[4096];
long got;
struct net *reading_net;
const char *reading_path;

// What a process of net reads at path of a proc mount.
long read_in(struct net *net, const char *path)
{
	proctest::mount m;
	static proctest::mount *shared;
	shared = &m;
	reading_net = net;
	reading_path = path;
	got = -1;
	text[0] = '\0';
	child_fixture::in_child([] {
		struct nsproxy *nsp = create_new_namespaces(0, current, current_cred()->user_ns, current->fs);
		if (IS_ERR(nsp))
			return;
		put_net(nsp->net_ns);
		nsp->net_ns = get_net(reading_net);
		switch_task_namespaces(current, nsp);
		got = shared->read(reading_path, text, sizeof text);
	});
	return got;
}

// Line i of text (from 0), without its newline, in buf.
const char *line(int i, char *buf, size_t size)
{
	const char *s = text;
	while (i-- > 0 && s) {
		s = strchr(s, '\n');
		if (s)
			s++;
	}
	if (!s)
		return "";
	const char *end = strchr(s, '\n');
	size_t len = end ? size_t(end - s) : strlen(s);
	if (len >= size)
		len = size - 1;
	memcpy(buf, s, len);
	buf[len] = '\0';
	return buf;
}

// Its visible part: up to the padding.
const char *trimmed(const char *line)
{
	char *buf = const_cast<char *>(line);
	size_t len = strlen(buf);
	while (len && buf[len - 1] == ' ')
		buf[--len] = '\0';
	return buf;
}

} // namespace

OVTEST(fib_proc, route_shows_the_main_table_in_raw_words_padded_lines)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	route net10;
	net10.dst = ip4(10, 0, 0, 0);
	net10.len = 8;
	net10.oif = f.eth->ifindex;
	net10.prio = 7;
	ASSERT_EQ(add_route(f.net(), net10), 0);
	route host = net10;
	host.dst = ip4(192, 168, 1, 2);
	host.len = 32;
	host.prio = 0;
	host.type = RTN_PROHIBIT;
	host.oif = 0;
	host.scope = RT_SCOPE_UNIVERSE;
	ASSERT_EQ(add_route(f.net(), host), 0);
	// Not of the main table: not shown.
	route other = net10;
	other.table = 100;
	other.dst = ip4(172, 16, 0, 0);
	other.len = 12;
	ASSERT_EQ(add_route(f.net(), other), 0);

	ASSERT_TRUE(read_in(f.net(), "net/route") > 0);
	char buf[160];
	char want[160];
	// Header and routes, each 127 characters and a newline.
	const int lines = 3;
	for (int i = 0; i < lines; i++)
		EXPECT_EQ(strlen(line(i, buf, sizeof buf)), 127U);
	EXPECT_EQ(strlen(line(lines, buf, sizeof buf)), 0U);
	EXPECT_STREQ(trimmed(line(0, buf, sizeof buf)),
		     "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT");
	snprintf(want, sizeof want, "%s\t0000000A\t00000000\t0001\t0\t0\t7\t000000FF\t0\t0\t0", f.eth->name);
	EXPECT_STREQ(trimmed(line(1, buf, sizeof buf)), want);
	EXPECT_STREQ(trimmed(line(2, buf, sizeof buf)), "*\t0201A8C0\t00000000\t0205\t0\t0\t0\tFFFFFFFF\t0\t0\t0");
}

OVTEST(fib_proc, fib_trie_and_fib_triestat_show_each_table)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	auto unreach = [](u32 table, __be32 dst, u8 len, u8 tos) {
		route t;
		t.table = table;
		t.dst = dst;
		t.len = len;
		t.tos = tos;
		t.type = RTN_UNREACHABLE;
		t.scope = RT_SCOPE_UNIVERSE;
		return t;
	};
	ASSERT_EQ(add_route(f.net(), unreach(100, ip4(172, 16, 0, 0), 16, 0)), 0);
	ASSERT_EQ(add_route(f.net(), unreach(100, ip4(172, 16, 0, 0), 16, 0x10)), 0);
	ASSERT_EQ(add_route(f.net(), unreach(100, ip4(172, 17, 0, 0), 16, 0)), 0);
	ASSERT_EQ(add_route(f.net(), unreach(101, ip4(192, 0, 2, 0), 24, 0)), 0);
	// A table whose only route went: no leaves.
	ASSERT_EQ(add_route(f.net(), unreach(102, ip4(192, 0, 3, 0), 24, 0)), 0);
	ASSERT_EQ(del_route(f.net(), unreach(102, ip4(192, 0, 3, 0), 24, 0)), 0);

	ASSERT_TRUE(read_in(f.net(), "net/fib_trie") > 0);
	// Two leaves under one node (widened to two bits), and one leaf
	// right under the root.
	const char *want = "Id 100:\n"
			   "  +-- 172.16.0.0/15 2 0 2\n"
			   "     |-- 172.16.0.0\n"
			   "        /16 universe UNREACHABLE tos=16\n"
			   "        /16 universe UNREACHABLE\n"
			   "     |-- 172.17.0.0\n"
			   "        /16 universe UNREACHABLE\n"
			   "Id 101:\n"
			   "  |-- 192.0.2.0\n"
			   "     /24 universe UNREACHABLE\n";
	const char *t100 = strstr(text, "Id 100:\n");
	ASSERT_TRUE(t100 != nullptr);
	EXPECT_TRUE(!strncmp(t100, want, strlen(want)));
	if (strncmp(t100, want, strlen(want)))
		ovtest_printf("%s\n", t100);
	EXPECT_TRUE(strstr(text, "Id 102:") == nullptr);

	ASSERT_TRUE(read_in(f.net(), "net/fib_triestat") > 0);
	EXPECT_TRUE(!strncmp(text, "Basic info: size of leaf: 32 bytes, size of tnode: 28 bytes.\n", 61));
	const char *stat100 = "Id 100:\n"
			      "\tAver depth:     1.00\n"
			      "\tMax depth:      1\n"
			      "\tLeaves:         2\n"
			      "\tPrefixes:       3\n"
			      "\tInternal nodes: 1\n"
			      "\t  2: 1\n"
			      "\tPointers: 4\n"
			      "Null ptrs: 2\n"
			      "Total size: 1  kB\n"
			      "\nCounters:\n---------\ngets = ";
	const char *stat102 = "Id 102:\n\tAver depth:     0.00\n\tMax depth:      0\n\tLeaves:         0\n";
	EXPECT_TRUE(strstr(text, stat100) != nullptr);
	EXPECT_TRUE(strstr(text, stat102) != nullptr);
	if (!strstr(text, stat100) || !strstr(text, stat102))
		ovtest_printf("%s\n", text);
}
