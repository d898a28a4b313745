// Traffic-control benchmarks: one rate-estimator tick, finding a qdisc by
// handle among 16 of a device, and a dump of 20 qdiscs read by a user
// socket (request, the dump's steps, the reads).
#include "bench.h"

#include <ovrin/gen_stats.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/nsproxy.h>
#include <ovrin/task.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/sched.h>
#include <ovrin/syscalls.h>
#include <ovrin/task_work.h>
#include <tests/fixtures/netsim/netsim.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

constexpr unsigned ROUNDS = 1000;

struct as_user {
	unsigned int saved = current->flags;
	as_user() { current->flags &= ~PF_KTHREAD; }
	~as_user()
	{
		task_work_run();
		current->flags = saved;
	}
};

// count pfifo qdiscs with handles 1: .. count: in the device's hash.
void add_qdiscs(struct net_device *dev, struct Qdisc **qs, unsigned count)
{
	ovrin::rtnl_guard rtnl;
	for (unsigned i = 0; i < count; i++) {
		qs[i] = qdisc_create_dflt(netdev_get_tx_queue(dev, 0), &pfifo_qdisc_ops, 0xFFFE0001U, nullptr);
		BUG_ON(!qs[i]);
		qs[i]->handle = (i + 1) << 16;
		qdisc_hash_add(qs[i], false);
	}
}

void drop_qdiscs(struct Qdisc **qs, unsigned count)
{
	ovrin::rtnl_guard rtnl;
	for (unsigned i = 0; i < count; i++)
		qdisc_put(qs[i]);
}

} // namespace

OVTEST(bench, qdisc_estimator_tick)
{
	struct gnet_stats_basic_packed b = {};
	struct net_rate_estimator *est = nullptr;
	alignas(4) u8 attr[NLA_HDRLEN + 4] = {};
	auto *opt = reinterpret_cast<struct nlattr *>(attr);
	opt->nla_type = TCA_RATE;
	opt->nla_len = NLA_HDRLEN + 2;
	attr[NLA_HDRLEN] = 0;
	attr[NLA_HDRLEN + 1] = 2;
	BUG_ON(gen_new_estimator(&b, nullptr, &est, nullptr, nullptr, opt));
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++) {
		b.bytes += 1500;
		b.packets++;
		est->timer.function(&est->timer);
	}
	ovbench_stop("qdisc.estimator_tick", ROUNDS, "tick");
	gen_kill_estimator(&est);
}

OVTEST(bench, qdisc_lookup_among_16)
{
	struct net_device *dev = netsim::create(&init_net);
	BUG_ON(!dev);
	struct Qdisc *qs[16];
	add_qdiscs(dev, qs, 16);
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++)
		ovbench_keep(qdisc_lookup(dev, ((i % 16) + 1) << 16));
	ovbench_stop("qdisc.lookup_among_16", ROUNDS, "lookup");
	drop_qdiscs(qs, 16);
	netsim::destroy(dev);
}

// A dump walks every device of the namespace, so the dump runs in a
// namespace of its own: what earlier cases left in the initial one would
// count otherwise.
OVTEST(bench, qdisc_dump_of_20_qdiscs)
{
	struct net *net = copy_net_ns(CF_NEW_NET_NS, &init_user_ns, &init_net);
	BUG_ON(IS_ERR(net));
	struct nsproxy *ns = current->nsproxy;
	struct net *saved_net = ns->net_ns;
	ns->net_ns = net;
	struct net_device *dev = netsim::create(net);
	BUG_ON(!dev);
	struct Qdisc *qs[19];
	// The root and 19 more.
	add_qdiscs(dev, qs, 19);
	as_user user;
	long fd = sys_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	BUG_ON(fd < 0);
	struct {
		struct nlmsghdr h;
		struct tcmsg t;
	} req = {};
	req.h.nlmsg_len = sizeof req;
	req.h.nlmsg_type = RTM_GETQDISC;
	req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	req.t.tcm_ifindex = dev->ifindex;
	static u8 buf[16384];
	constexpr unsigned DUMPS = 20;
	unsigned records = 0;
	ovbench_start();
	for (unsigned i = 0; i < DUMPS; i++) {
		BUG_ON(sys_sendto(int(fd), ovtest_user(&req), sizeof req, 0, user_ptr<struct sockaddr>(0), 0) < 0);
		for (;;) {
			long got = sys_recvfrom(int(fd), ovtest_user(buf), sizeof buf, MSG_DONTWAIT,
						user_ptr<struct sockaddr>(0), user_ptr<int>(0));
			if (got <= 0)
				break;
			bool done = false;
			int left = int(got);
			for (auto *h = reinterpret_cast<struct nlmsghdr *>(buf); nlmsg_ok(h, left);
			     h = nlmsg_next(h, &left)) {
				if (h->nlmsg_type == NLMSG_DONE)
					done = true;
				else if (i == 0)
					records++;
			}
			if (done)
				break;
		}
	}
	ovbench_stop("qdisc.dump_20_qdiscs", DUMPS, "dump");
	ovtest_printf("qdisc dump: %u records per dump\n", records);
	sys_close(unsigned(fd));
	drop_qdiscs(qs, 19);
	netsim::destroy(dev);
	ns->net_ns = saved_net;
	put_net(net);
}
