// A route's transmit program that lets every packet pass: the route's
// transmit hook around it, and the program run alone for comparison.
#include "bench.h"

#include <ovrin/bpf.h>
#include <ovrin/byteorder.h>
#include <ovrin/dst.h>
#include <ovrin/file.h>
#include <ovrin/filter.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/rcupdate.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/string.h>
#include <uapi/ovrin/bpf.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/in.h>
#include <uapi/ovrin/lwtunnel.h>
#include <uapi/ovrin/rtnetlink.h>
#include <tests/fixtures/netsim/netsim.h>
#include "../unit/kernel/bpf/bpf_fixture.h"
#include "../unit/kernel/bpf/bpf_maps.h"

namespace {

constexpr unsigned CALLS = 500;

struct pass_route {
	long fd = -1;
	struct bpf_prog *prog = nullptr;
	struct lwtunnel_state *lws = nullptr;
	struct net_device *dev = netsim::create(&init_net);
	struct dst_entry dst = {};

	pass_route()
	{
		static const struct bpf_insn insns[] = {BPF_MOV64_IMM(BPF_REG_0, 0), BPF_EXIT_INSN()};
		union bpf_attr attr = {};
		attr.prog_type = BPF_PROG_TYPE_LWT_XMIT;
		attr.insn_cnt = 2;
		attr.insns = reinterpret_cast<unsigned long>(insns);
		attr.license = reinterpret_cast<unsigned long>("GPL");
		fd = bpftest::bpf(BPF_PROG_LOAD, &attr);
		BUG_ON(fd < 0);
		prog = bpf_prog_get(u32(fd));
		// RTA_ENCAP { LWT_BPF_XMIT { FD, NAME "pass" } }
		alignas(4) static u8 buf[64];
		memset(buf, 0, sizeof buf);
		auto put = [](u8 *at, u16 type, u16 len) {
			auto *a = reinterpret_cast<struct nlattr *>(at);
			a->nla_type = type;
			a->nla_len = len;
		};
		put(buf, RTA_ENCAP | NLA_F_NESTED, 4 + 4 + 8 + 12);
		put(buf + 4, LWT_BPF_XMIT | NLA_F_NESTED, 4 + 8 + 12);
		put(buf + 8, LWT_BPF_PROG_FD, 8);
		memcpy(buf + 12, &fd, 4);
		put(buf + 16, LWT_BPF_PROG_NAME, 9);
		memcpy(buf + 20, "pass", 5);
		struct netlink_ext_ack ack = {};
		BUG_ON(lwtunnel_build_state(&init_net, LWTUNNEL_ENCAP_BPF, reinterpret_cast<struct nlattr *>(buf),
					    AF_INET, nullptr, &lws, &ack));
		lwtstate_get(lws);
		dst.dev = dev;
		dst.lwtstate = lws;
	}
	~pass_route()
	{
		lwtstate_put(lws);
		bpf_prog_put(prog);
		close_fd(unsigned(fd));
		netsim::destroy(dev);
	}
	struct sk_buff *packet()
	{
		struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
		skb_reserve(skb, 128);
		memset(skb_put(skb, 28), 0x45, 28);
		skb_reset_network_header(skb);
		skb->protocol = htons(ETH_P_IP);
		skb->dev = dev;
		skb_dst_set_noref(skb, &dst);
		return skb;
	}
};

} // namespace

// The route's transmit hook with a program answering BPF_OK: the packet
// goes on to the neighbour output.
OVTEST(bench, lwt_bpf_xmit_pass)
{
	pass_route r;
	struct sk_buff *skb = r.packet();
	int sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < CALLS; i++)
		sum += lwtunnel_xmit(skb);
	ovbench_stop("bpf.lwt_xmit_pass", CALLS, "packet");
	ovbench_keep(sum);
	EXPECT_EQ(sum, int(CALLS) * LWTUNNEL_XMIT_CONTINUE);
	kfree_skb(skb);
}

// The same program run alone, as the hook's figure includes it.
OVTEST(bench, lwt_bpf_pass_program)
{
	pass_route r;
	struct sk_buff *skb = r.packet();
	u32 sum = 0;
	rcu_read_lock();
	ovbench_start();
	for (unsigned i = 0; i < CALLS; i++)
		sum += bpf_prog_run(r.prog, skb);
	ovbench_stop("bpf.lwt_pass_program", CALLS, "run");
	rcu_read_unlock();
	ovbench_keep(sum);
	EXPECT_EQ(sum, 0u);
	kfree_skb(skb);
}
