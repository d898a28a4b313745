// What the FIB offers route-offloading drivers and tracers: a driver's
// offload and trap marks reaching the one alias it names (and no other),
// and the look-up event recording the flow, the chosen path and the
// answer of each kind of look-up.
#include "fib_fixture.h"
#include "../../kernel/trace/events_fixture.h"
#include "../../../../net/ipv4/fib_internal.h"

#include <uapi/ovrin/in.h>

using namespace fibtest;

namespace {

// The alias of dst/len and tos in the main table, or null.
struct fib_alias *alias_of(struct net *net, __be32 dst, u8 len, u8 tos)
{
	struct fib_result res = {};
	if (table_lookup(net, RT_TABLE_MAIN, dst, &res) || !res.fa_head)
		return nullptr;
	struct fib_alias *fa;
	hlist_for_each_entry(fa, res.fa_head, fa_list)
		if (fa->fa_slen == 32 - len && fa->fa_tos == tos)
			return fa;
	return nullptr;
}

char trace_text[4096];

} // namespace

OVTEST(fib_offload, a_driver_marks_only_the_alias_it_names)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	route r;
	r.dst = ip4(10, 7, 0, 0);
	r.len = 16;
	r.oif = f.eth->ifindex;
	ASSERT_EQ(add_route(f.net(), r), 0);
	route tos8 = r;
	tos8.tos = 8;
	ASSERT_EQ(add_route(f.net(), tos8), 0);
	struct fib_alias *fa = alias_of(f.net(), r.dst, 16, 0), *other = alias_of(f.net(), r.dst, 16, 8);
	ASSERT_TRUE(fa && other);
	const struct fib_rt_info right = {.fi = fa->fa_info,
					  .tb_id = RT_TABLE_MAIN,
					  .dst = r.dst,
					  .dst_len = 16,
					  .tos = 0,
					  .type = RTN_UNICAST,
					  .offload = 1,
					  .trap = 1,
					  .unused = 0};
	struct {
		const char *name;
		void (*change)(struct fib_rt_info &);
	} misses[] = {
		{"another table", [](struct fib_rt_info &i) { i.tb_id = 100; }},
		{"another prefix", [](struct fib_rt_info &i) { i.dst = ip4(10, 8, 0, 0); }},
		{"another length", [](struct fib_rt_info &i) { i.dst_len = 24; }},
		{"another TOS", [](struct fib_rt_info &i) { i.tos = 4; }},
		{"another type", [](struct fib_rt_info &i) { i.type = RTN_BLACKHOLE; }},
		{"another record", [](struct fib_rt_info &i) { i.fi = nullptr; }},
	};
	for (auto &m : misses) {
		t->context = m.name;
		struct fib_rt_info info = right;
		m.change(info);
		fib_alias_hw_flags_set(f.net(), &info);
		EXPECT_EQ(fa->offload + fa->trap + other->offload + other->trap, 0);
	}
	t->context = "the alias named";
	fib_alias_hw_flags_set(f.net(), &right);
	EXPECT_EQ(fa->offload, 1);
	EXPECT_EQ(fa->trap, 1);
	EXPECT_EQ(other->offload + other->trap, 0);
	struct fib_rt_info off = right;
	off.trap = 0;
	fib_alias_hw_flags_set(f.net(), &off);
	EXPECT_EQ(fa->offload, 1);
	EXPECT_EQ(fa->trap, 0);
}

OVTEST(fib_offload, each_lookup_is_traced_with_its_answer)
{
	fib_net f;
	ASSERT_TRUE(f.eth);
	route via;
	via.dst = ip4(10, 7, 0, 0);
	via.len = 16;
	via.oif = f.eth->ifindex;
	ASSERT_EQ(add_route(f.net(), via), 0);
	route gw;
	gw.dst = ip4(10, 9, 0, 0);
	gw.len = 16;
	gw.oif = f.eth->ifindex;
	gw.gw = ip4(10, 7, 0, 1);
	gw.scope = RT_SCOPE_UNIVERSE;
	ASSERT_EQ(add_route(f.net(), gw), 0);
	route prohibit;
	prohibit.dst = ip4(10, 8, 0, 0);
	prohibit.len = 16;
	prohibit.type = RTN_PROHIBIT;
	prohibit.scope = RT_SCOPE_UNIVERSE;
	ASSERT_EQ(add_route(f.net(), prohibit), 0);

	traceevtest::instance e("fib-lookup");
	ASSERT_TRUE(e.tr);
	ASSERT_EQ(e.write("set_event", "fib:fib_table_lookup"), 20L);
	auto look = [&](__be32 src, __be32 dst, u8 proto, u16 sport, u16 dport) {
		struct fib_table *tb = fib_get_table(f.net(), RT_TABLE_MAIN);
		struct flowi4 fl4 = {};
		fl4.saddr = src;
		fl4.daddr = dst;
		fl4.flowi4_proto = proto;
		fl4.flowi4_oif = f.eth->ifindex;
		fl4.flowi4_tos = 4;
		fl4.fl4_sport = htons(sport);
		fl4.fl4_dport = htons(dport);
		struct fib_result res;
		rcu_read_lock();
		int err = tb ? fib_table_lookup(tb, &fl4, &res, FIB_LOOKUP_NOREF) : -ESRCH;
		rcu_read_unlock();
		return err;
	};
	EXPECT_EQ(look(ip4(10, 7, 0, 5), ip4(10, 9, 1, 2), IPPROTO_TCP, 40000, 80), 0);
	EXPECT_EQ(look(0, ip4(10, 7, 3, 4), IPPROTO_ICMP, 7, 9), 0);
	EXPECT_EQ(look(0, ip4(10, 8, 0, 1), IPPROTO_UDP, 53, 53), -EACCES);
	EXPECT_EQ(look(0, ip4(192, 168, 0, 1), IPPROTO_UDP, 1, 2), -EAGAIN);
	ASSERT_EQ(e.write("set_event", "!fib:fib_table_lookup"), 21L);
	EXPECT_EQ(look(0, ip4(10, 7, 3, 4), IPPROTO_ICMP, 7, 9), 0);
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	const struct {
		const char *name;
		bool fired;
		const char *line;
	} cases[] = {
		// Through a gateway: its address; ports for TCP.
		{"fib_table_lookup", true,
		 traceevtest::text("table 254 oif %d iif 0 proto 6 10.7.0.5/40000 -> 10.9.1.2/80 tos 4 scope 0 flags 0 "
				   "==> dev %s gw 10.7.0.1/:: err 0",
				   f.eth->ifindex, f.eth->name)},
		// On link: no gateway; no ports for ICMP.
		{"fib_table_lookup", true,
		 traceevtest::text(
			 "table 254 oif %d iif 0 proto 1 0.0.0.0/0 -> 10.7.3.4/0 tos 4 scope 0 flags 0 ==> dev %s "
			 "gw 0.0.0.0/:: err 0",
			 f.eth->ifindex, f.eth->name)},
		// A route type's error and no route at all: no path.
		{"fib_table_lookup", true,
		 traceevtest::text(
			 "table 254 oif %d iif 0 proto 17 0.0.0.0/53 -> 10.8.0.1/53 tos 4 scope 0 flags 0 ==> dev - "
			 "gw 0.0.0.0/:: err -13",
			 f.eth->ifindex)},
		{"fib_table_lookup", true,
		 traceevtest::text(
			 "table 254 oif %d iif 0 proto 17 0.0.0.0/1 -> 192.168.0.1/2 tos 4 scope 0 flags 0 ==> dev - "
			 "gw 0.0.0.0/:: err -11",
			 f.eth->ifindex)},
	};
	traceevtest::expect_lines_in_order(t, trace_text, cases, "\n");
	// Nothing once disabled: four lines in all.
	int lines = 0;
	for (const char *p = trace_text; (p = strstr(p, " fib_table_lookup: ")); p++)
		lines++;
	EXPECT_EQ(lines, 4);
}
