// A flow-dissector program attached to the namespace decides for the
// dissector: its keys replace the built-in walk's, its offsets are held
// within the data, its verdict is the result; detached, the built-in
// dissector answers again.
#include "ovtest.h"
#include "../../kernel/bpf/bpf_maps.h"

#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/net_namespace.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/in.h>

using bpftest::bpf;
using bpftest::settle;

namespace {

// Writes ip_proto 99, source port 1111 and a transport offset far past
// the data, and answers verdict.
long load_dissector(int verdict)
{
	const struct bpf_insn insns[] = {
		BPF_LDX_MEM(BPF_DW, 2, 1, offsetof(struct __sk_buff, flow_keys)),
		BPF_MOV64_IMM(3, 99),
		BPF_STX_MEM(BPF_B, 2, 3, offsetof(struct bpf_flow_keys, ip_proto)),
		BPF_MOV64_IMM(3, 0x5704), // 1111 in network order, read as a little-endian half
		BPF_STX_MEM(BPF_H, 2, 3, offsetof(struct bpf_flow_keys, sport)),
		BPF_MOV64_IMM(3, 60000),
		BPF_STX_MEM(BPF_H, 2, 3, offsetof(struct bpf_flow_keys, thoff)),
		BPF_MOV64_IMM(0, verdict),
		BPF_EXIT_INSN(),
	};
	union bpf_attr attr = {};
	attr.prog_type = BPF_PROG_TYPE_FLOW_DISSECTOR;
	attr.insn_cnt = sizeof(insns) / sizeof(insns[0]);
	attr.insns = reinterpret_cast<unsigned long>(insns);
	attr.license = reinterpret_cast<unsigned long>("GPL");
	return bpf(BPF_PROG_LOAD, &attr);
}

long attach(int cmd, long fd)
{
	union bpf_attr attr = {};
	attr.attach_bpf_fd = u32(fd);
	attr.attach_type = BPF_FLOW_DISSECTOR;
	return bpf(cmd, &attr);
}

// UDP over IPv4, 10.0.0.1:53 to 10.0.0.2:4000, 28 bytes.
struct sk_buff *udp_packet()
{
	static const u8 pkt[28] = {0x45, 0, 0,	28, 0, 0, 0, 0,	 64,   IPPROTO_UDP, 0, 0, 10, 0,
				   0,	 1, 10, 0,  0, 2, 0, 53, 0x0f, 0xa0,	    0, 8, 0,  0};
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 32);
	skb_put_data(skb, pkt, sizeof pkt);
	skb_reset_network_header(skb);
	skb->protocol = htons(ETH_P_IP);
	return skb;
}

struct result {
	bool ok;
	struct flow_keys keys;
};

result dissect()
{
	result r;
	memset(&r.keys, 0, sizeof r.keys);
	struct sk_buff *skb = udp_packet();
	r.ok = __skb_flow_dissect(&init_net, skb, &flow_keys_dissector, &r.keys, nullptr, 0, 0, 0, 0);
	kfree_skb(skb);
	return r;
}

} // namespace

OVTEST(flow_dissector_bpf, an_attached_program_decides)
{
	long pass = load_dissector(0), drop = load_dissector(2);
	ASSERT_TRUE(pass >= 0 && drop >= 0);

	result builtin = dissect();
	EXPECT_TRUE(builtin.ok);
	EXPECT_EQ(builtin.keys.basic.ip_proto, IPPROTO_UDP);
	EXPECT_EQ(ntohs(builtin.keys.ports.src), 53);

	ASSERT_EQ(attach(BPF_PROG_ATTACH, pass), 0);
	result r = dissect();
	EXPECT_TRUE(r.ok);
	EXPECT_EQ(r.keys.basic.ip_proto, 99);
	EXPECT_EQ(ntohs(r.keys.basic.n_proto), ETH_P_IP);
	EXPECT_EQ(ntohs(r.keys.ports.src), 1111);
	EXPECT_EQ(r.keys.ports.dst, 0);
	// Held to the 28 bytes there are.
	EXPECT_EQ(r.keys.control.thoff, 28);
	// No address family named: no addresses taken.
	EXPECT_EQ(r.keys.control.addr_type, 0);

	// Attaching the attached program again is refused; another replaces it.
	EXPECT_EQ(attach(BPF_PROG_ATTACH, pass), -EINVAL);
	ASSERT_EQ(attach(BPF_PROG_ATTACH, drop), 0);
	EXPECT_FALSE(dissect().ok);
	EXPECT_EQ(attach(BPF_PROG_DETACH, pass), -ENOENT);
	EXPECT_EQ(attach(BPF_PROG_DETACH, drop), 0);
	EXPECT_EQ(attach(BPF_PROG_DETACH, drop), -ENOENT);
	EXPECT_EQ(init_net.bpf.run_array[NETNS_BPF_FLOW_DISSECTOR], nullptr);

	r = dissect();
	EXPECT_TRUE(r.ok);
	EXPECT_EQ(r.keys.basic.ip_proto, IPPROTO_UDP);
	EXPECT_EQ(ntohs(r.keys.ports.src), 53);

	close_fd(unsigned(pass));
	close_fd(unsigned(drop));
	settle();
}
