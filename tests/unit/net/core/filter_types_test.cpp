// Networking program types: which helper each type's table gives for a
// number (and what only privileged loaders get), which helpers move
// packet data, the unclone prologue of programs that write packets (run
// on clones, with the unsharing failing too), and the one-time XDP
// verdict warning.
#include "ovtest.h"

#include <ovrin/bpf.h>
#include <ovrin/cred.h>
#include <ovrin/filter.h>
#include <ovrin/kmsg_dump.h>
#include <ovrin/sections.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

namespace {

struct prog_with_insns {
	struct bpf_prog prog;
	struct bpf_insn insns[4];
};

// The loader's credentials for a while: effective capabilities caps.
struct with_caps {
	const struct cred *old;
	explicit with_caps(u64 caps)
	{
		struct cred *c = prepare_creds();
		c->cap_effective = kernel_cap_t{caps};
		old = override_creds(c);
		put_cred(c);
	}
	~with_caps() { revert_creds(old); }
};

u64 unshare_fails(u64, u64, u64, u64, u64)
{
	return u64(-ENOMEM);
}

// Lines of the log since the dumper was rewound that contain what.
int log_lines_with(struct kmsg_dumper *d, const char *what)
{
	char line[160];
	size_t len;
	int n = 0;
	while (kmsg_dump_get_line(d, false, line, sizeof line - 1, &len)) {
		line[len] = 0;
		if (strstr(line, what))
			n++;
	}
	return n;
}

} // namespace

OVTEST(bpf_types, helper_tables)
{
	struct bpf_prog prog = {};
	const struct {
		const struct bpf_verifier_ops *ops;
		int func_id;
		const struct bpf_func_proto *expect;
	} cases[] = {
		{&sk_filter_verifier_ops, 9, nullptr},
		{&sk_filter_verifier_ops, 26, &bpf_skb_load_bytes_proto},
		{&sk_filter_verifier_ops, 68, &bpf_skb_load_bytes_relative_proto},
		{&sk_filter_verifier_ops, 39, nullptr},
		{&tc_cls_act_verifier_ops, 9, &bpf_skb_store_bytes_proto},
		{&tc_cls_act_verifier_ops, 39, &bpf_skb_pull_data_proto},
		{&tc_cls_act_verifier_ops, 50, &bpf_skb_adjust_room_proto},
		{&tc_cls_act_verifier_ops, 21, &bpf_skb_set_tunnel_key_proto},
		{&tc_cls_act_verifier_ops, 30, &bpf_skb_set_tunnel_opt_proto},
		{&tc_cls_act_verifier_ops, 135, &bpf_csum_level_proto},
		{&tc_cls_act_verifier_ops, 156, nullptr},
		{&xdp_verifier_ops, 26, nullptr},
		{&xdp_verifier_ops, 28, &bpf_csum_diff_proto},
		{&lwt_in_verifier_ops, 73, &bpf_lwt_in_push_encap_proto},
		{&lwt_out_verifier_ops, 73, nullptr},
		{&lwt_out_verifier_ops, 9, nullptr},
		{&lwt_xmit_verifier_ops, 73, &bpf_lwt_xmit_push_encap_proto},
		{&lwt_xmit_verifier_ops, 9, &bpf_skb_store_bytes_proto},
		{&lwt_xmit_verifier_ops, 39, &bpf_skb_pull_data_proto},
		{&lwt_seg6local_verifier_ops, 34, &bpf_get_hash_recalc_proto},
		{&sk_skb_verifier_ops, 39, &sk_skb_pull_data_proto},
		{&sk_skb_verifier_ops, 43, &sk_skb_change_head_proto},
		{&sk_skb_verifier_ops, 10, nullptr},
		{&sk_reuseport_verifier_ops, 26, &sk_reuseport_load_bytes_proto},
		{&sk_reuseport_verifier_ops, 68, &sk_reuseport_load_bytes_relative_proto},
		{&sk_reuseport_verifier_ops, 82, &sk_select_reuseport_proto},
		{&flow_dissector_verifier_ops, 26, &bpf_flow_dissector_load_bytes_proto},
		{&sock_ops_verifier_ops, 53, &bpf_sock_map_update_proto},
		{&sk_msg_verifier_ops, 63, &bpf_msg_pull_data_proto},
		{&sk_lookup_verifier_ops, 124, &bpf_sk_lookup_assign_proto},
	};
	for (const auto &c : cases) {
		if (c.ops->get_func_proto(c.func_id, &prog) != c.expect)
			ovtest_printf("  helper %d\n", c.func_id);
		EXPECT_EQ(c.ops->get_func_proto(c.func_id, &prog), c.expect);
	}

	// The socket casts: only for CAP_PERFMON or CAP_SYS_ADMIN, and never
	// for reuseport programs.
	{
		with_caps none(0);
		EXPECT_EQ(tc_cls_act_verifier_ops.get_func_proto(137, &prog), nullptr);
	}
	{
		with_caps perfmon(1ull << CAP_PERFMON);
		EXPECT_EQ(tc_cls_act_verifier_ops.get_func_proto(137, &prog), &bpf_skc_to_tcp_sock_proto);
		EXPECT_EQ(sk_reuseport_verifier_ops.get_func_proto(137, &prog), nullptr);
	}
	{
		with_caps admin(1ull << CAP_SYS_ADMIN);
		EXPECT_EQ(sk_filter_verifier_ops.get_func_proto(140, &prog), &bpf_skc_to_udp6_sock_proto);
	}

	// The packet helpers' prototypes reach their helpers.
	EXPECT_TRUE(bpf_skb_load_bytes_proto.func == bpf_skb_load_bytes);
	EXPECT_EQ(bpf_skb_load_bytes_proto.arg_type[2], ARG_PTR_TO_UNINIT_MEM);
	EXPECT_TRUE(bpf_csum_diff_proto.pkt_access);
	EXPECT_TRUE(sk_skb_adjust_room_proto.func == sk_skb_adjust_room);
}

OVTEST(bpf_types, helpers_that_move_packet_data)
{
	const struct {
		void *func;
		bool changes;
	} cases[] = {
		{reinterpret_cast<void *>(bpf_skb_store_bytes), true},
		{reinterpret_cast<void *>(bpf_l4_csum_replace), true},
		{reinterpret_cast<void *>(bpf_skb_pull_data), true},
		{reinterpret_cast<void *>(sk_skb_change_tail), true},
		{reinterpret_cast<void *>(bpf_skb_adjust_room), true},
		{reinterpret_cast<void *>(bpf_skb_vlan_pop), true},
		{reinterpret_cast<void *>(bpf_skb_load_bytes), false},
		{reinterpret_cast<void *>(bpf_csum_diff), false},
		{reinterpret_cast<void *>(bpf_skb_change_type), false},
		{reinterpret_cast<void *>(bpf_skb_ecn_set_ce), false},
		{nullptr, false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(bpf_helper_changes_pkt_data(c.func), c.changes);
}

OVTEST(bpf_types, unclone_prologue)
{
	prog_with_insns p = {};
	p.prog.len = 2;
	p.insns[0] = BPF_MOV64_IMM(BPF_REG_0, 7);
	p.insns[1] = BPF_EXIT_INSN();
	struct bpf_insn code[16];
	EXPECT_EQ(tc_cls_act_prologue(code, false, &p.prog), 0);
	EXPECT_EQ(bpf_noop_prologue(code, true, &p.prog), 0);

	// Runs the prologue, its copy of the first instruction, then the rest
	// of the program, with helper 39 resolved to pull.
	auto run = [&](int (*gen)(struct bpf_insn *, bool, const struct bpf_prog *), struct sk_buff *skb,
		       u64 (*pull)(u64, u64, u64, u64, u64)) {
		int n = gen(code, true, &p.prog);
		EXPECT_EQ(n, 11);
		EXPECT_EQ(code[n - 1].code, p.insns[0].code);
		for (int i = 0; i < n; i++) {
			if (code[i].code == (BPF_JMP | BPF_CALL)) {
				EXPECT_EQ(code[i].imm, 39);
				code[i].imm = s32(reinterpret_cast<unsigned long>(pull) -
						  reinterpret_cast<unsigned long>(__bpf_call_base));
			}
		}
		code[n] = p.insns[1];
		u64 stack[8];
		u64 regs[MAX_BPF_EXT_REG] = {};
		regs[BPF_REG_1] = reinterpret_cast<unsigned long>(skb);
		regs[BPF_REG_FP] = reinterpret_cast<unsigned long>(&stack[8]);
		return ___bpf_prog_run(regs, code);
	};

	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	memset(skb_put(skb, 40), 0x11, 40);
	// Not a clone: the program runs, nothing is unshared.
	EXPECT_EQ(run(tc_cls_act_prologue, skb, unshare_fails), 7u);
	// A clone is made private first.
	struct sk_buff *clone = skb_clone(skb, GFP_KERNEL);
	ASSERT_TRUE(clone);
	EXPECT_TRUE(skb_cloned(clone));
	EXPECT_EQ(run(tc_cls_act_prologue, clone, bpf_skb_pull_data), 7u);
	EXPECT_FALSE(skb_cloned(clone));
	EXPECT_NE(clone->data, skb->data);
	// A clone that cannot be made private is dropped without running
	// the program: the traffic-control drop, or SK_DROP for streams.
	struct sk_buff *clone2 = skb_clone(skb, GFP_KERNEL);
	ASSERT_TRUE(clone2);
	EXPECT_EQ(run(tc_cls_act_prologue, clone2, unshare_fails), 2u);
	EXPECT_EQ(run(sk_skb_prologue, clone2, unshare_fails), u64(SK_DROP));
	EXPECT_EQ(run(sk_skb_prologue, clone2, sk_skb_pull_data), 7u);
	kfree_skb(clone2);
	kfree_skb(clone);
	kfree_skb(skb);
}

// Once per boot, or per write of clear_warn_once, as every once-only
// warning is.
OVTEST(bpf_types, invalid_xdp_action_warns_once)
{
	struct kmsg_dumper d = {};
	d.active = true;
	bpf_warn_invalid_xdp_action(3); // whether or not an earlier case warned
	kmsg_dump_rewind(&d);
	const int fives = log_lines_with(&d, "Illegal XDP return value 5, expect packet loss!");
	kmsg_dump_rewind(&d);
	const int all = log_lines_with(&d, "XDP return value");
	// What a write of /sys/kernel/debug/clear_warn_once does.
	memset(__start_once, 0, size_t(__end_once - __start_once));
	bpf_warn_invalid_xdp_action(5);
	bpf_warn_invalid_xdp_action(3);
	bpf_warn_invalid_xdp_action(7);
	kmsg_dump_rewind(&d);
	EXPECT_EQ(log_lines_with(&d, "Illegal XDP return value 5, expect packet loss!"), fives + 1);
	kmsg_dump_rewind(&d);
	EXPECT_EQ(log_lines_with(&d, "XDP return value"), all + 1);
}
