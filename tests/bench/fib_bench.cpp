// FIB benchmark: fib_lookup of destinations inside 1000 random routes of
// the main table (as route resolution asks it, without a reference).
#include "bench.h"

#include <ovrin/byteorder.h>
#include <ovrin/inet_common.h>
#include <ovrin/ip_fib.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rtnetlink.h>
#include <tests/fixtures/netsim/netsim.h>

namespace {

constexpr unsigned ROUTES = 1000;
constexpr unsigned ROUNDS = 1000;
constinit u32 keys[ROUNDS] = {};

u32 next(u32 &s)
{
	s ^= s << 13;
	s ^= s >> 17;
	s ^= s << 5;
	return s;
}

} // namespace

OVTEST(bench, fib_lookup_among_1000_routes)
{
	inet_init();
	struct net_device *dev = netsim::create(&init_net);
	BUG_ON(!dev);
	u32 s = 0x2545F491;
	unsigned added = 0;
	{
		ovrin::rtnl_guard rtnl;
		struct fib_table *tb = fib_new_table(&init_net, RT_TABLE_MAIN);
		BUG_ON(!tb);
		for (unsigned i = 0; i < ROUTES; i++) {
			u8 len = u8(8 + next(s) % 25);
			u32 key = next(s) & (~0U << (32 - len));
			struct fib_config cfg = {};
			cfg.fc_dst = htonl(key);
			cfg.fc_dst_len = len;
			cfg.fc_oif = dev->ifindex;
			cfg.fc_type = RTN_UNICAST;
			cfg.fc_scope = RT_SCOPE_LINK;
			cfg.fc_table = RT_TABLE_MAIN;
			cfg.fc_nlflags = NLM_F_CREATE;
			cfg.fc_protocol = RTPROT_STATIC;
			cfg.fc_nlinfo.nl_net = &init_net;
			if (fib_table_insert(&init_net, tb, &cfg, nullptr) == 0) {
				if (added < ROUNDS)
					keys[added] = key | (next(s) & ~(~0U << (32 - len)));
				added++;
			}
		}
	}
	BUG_ON(added < ROUNDS / 2);
	unsigned n = added < ROUNDS ? added : ROUNDS;
	struct fib_result res;
	struct flowi4 fl4 = {};
	ovbench_start();
	for (unsigned i = 0; i < n; i++) {
		fl4.daddr = htonl(keys[i]);
		ovbench_keep(fib_lookup(&init_net, &fl4, &res, 0));
	}
	ovbench_stop("fib.lookup_1000_routes", n, "lookup");
	// The device's going takes its routes along.
	netsim::destroy(dev);
}
