// The interpreter, per BPF instruction: an arithmetic loop and a loop of
// stack stores and loads, run as programs run, through an entry; a
// converted classic socket filter per packet; a helper copying packet
// bytes out; the verifier per instruction it checks.
#include "bench.h"
#include "../unit/kernel/bpf/bpf_fixture.h"
#include "../unit/kernel/bpf/bpf_maps.h"

#include <ovrin/bpf.h>
#include <ovrin/filter.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

namespace {

constexpr s32 loops = 1000;

// One round: 5 instructions.
const struct bpf_insn alu_loop[] = {
	BPF_MOV64_IMM(0, 0),
	BPF_MOV64_IMM(1, loops),
	BPF_ALU64_REG(BPF_ADD, 0, 1),
	BPF_ALU32_IMM(BPF_XOR, 0, 0x55),
	BPF_ALU64_IMM(BPF_LSH, 0, 1),
	BPF_ALU64_IMM(BPF_SUB, 1, 1),
	BPF_JMP_IMM(BPF_JNE, 1, 0, -5),
	BPF_EXIT_INSN(),
};

// One round: 6 instructions.
const struct bpf_insn ldst_loop[] = {
	BPF_MOV64_IMM(1, loops),
	BPF_STX_MEM(BPF_DW, 10, 1, -8),
	BPF_LDX_MEM(BPF_DW, 2, 10, -8),
	BPF_STX_MEM(BPF_W, 10, 2, -16),
	BPF_LDX_MEM(BPF_W, 0, 10, -16),
	BPF_ALU64_IMM(BPF_SUB, 1, 1),
	BPF_JMP_IMM(BPF_JNE, 1, 0, -6),
	BPF_EXIT_INSN(),
};

} // namespace

OVTEST(bench, bpf_interpreter)
{
	ovbench_start();
	unsigned int r = __bpf_prog_run32(nullptr, alu_loop);
	ovbench_stop("bpf.interp.alu", 5 * loops + 3, "insn");
	ovbench_keep(r);
	ovbench_start();
	r = __bpf_prog_run32(nullptr, ldst_loop);
	ovbench_stop("bpf.interp.load_store", 6 * loops + 2, "insn");
	ovbench_keep(r);
	EXPECT_EQ(r, 1u);
}

// A classic socket filter of four instructions (the IPv4 test of the
// link-layer type field), converted, per packet.
OVTEST(bench, bpf_classic_filter)
{
	static struct sock_filter insns[] = {
		BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x0800, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, 0xffff),
		BPF_STMT(BPF_RET | BPF_K, 0),
	};
	struct sock_fprog_kern fprog = {4, insns};
	struct bpf_prog *prog = nullptr;
	ASSERT_EQ(bpf_prog_create(&prog, &fprog), 0);
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 2);
	u8 *data = static_cast<u8 *>(skb_put(skb, 60));
	memset(data, 0, 60);
	data[12] = 0x08;
	constexpr int packets = 1000;
	unsigned int r = 0;
	ovbench_start();
	for (int i = 0; i < packets; i++)
		r += bpf_prog_run(prog, skb);
	ovbench_stop("bpf.classic.filter", packets, "packet");
	ovbench_keep(r);
	EXPECT_EQ(r, 0xffffu * packets);
	kfree_skb(skb);
	bpf_prog_destroy(prog);
}

// bpf_skb_load_bytes of four bytes from the linear data.
OVTEST(bench, bpf_skb_load_bytes)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_reserve(skb, 2);
	memset(skb_put(skb, 60), 7, 60);
	constexpr int calls = 1000;
	u32 word = 0, sum = 0;
	u64 ctx = reinterpret_cast<unsigned long>(skb), to = reinterpret_cast<unsigned long>(&word);
	ovbench_start();
	for (int i = 0; i < calls; i++) {
		bpf_skb_load_bytes(ctx, 12, to, 4, 0);
		sum += word;
	}
	ovbench_stop("bpf.skb_load_bytes", calls, "call");
	ovbench_keep(sum);
	EXPECT_EQ(word, 0x07070707u);
	kfree_skb(skb);
}

// The verifier on a straight 1,000-instruction program of map-value loads
// and stores, per instruction it processes (the program's set-up and the
// rewrites after checking included).
OVTEST(bench, bpf_verifier_map_accesses)
{
	bpftest::map_fd values(BPF_MAP_TYPE_ARRAY, 16, 1);
	ASSERT_TRUE(values.fd >= 0);
	constexpr u32 blocks = 249, n = 3 + 4 * blocks + 1;
	static struct bpf_insn insns[n];
	u32 i = 0;
	const struct bpf_insn ld[] = {BPF_LD_IMM64_RAW(6, BPF_PSEUDO_MAP_VALUE, u32(values.fd))};
	insns[i++] = ld[0];
	insns[i++] = ld[1];
	insns[i++] = BPF_MOV64_IMM(7, 0);
	for (u32 b = 0; b < blocks; b++) {
		insns[i++] = BPF_LDX_MEM(BPF_W, 0, 6, s16(4 * (b % 3)));
		insns[i++] = BPF_ALU64_REG(BPF_ADD, 7, 0);
		insns[i++] = BPF_STX_MEM(BPF_W, 6, 7, 12);
		insns[i++] = BPF_ALU64_IMM(BPF_AND, 7, 0xff);
	}
	insns[i++] = BPF_EXIT_INSN();
	ovbench_start();
	bpftest::checked p(insns, n, 0);
	ovbench_stop("bpf.verifier.map_accesses", n - 1, "insn");
	EXPECT_EQ(p.ret, 0);
}
