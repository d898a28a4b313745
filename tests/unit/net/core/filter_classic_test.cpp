// Classic programs: what the check refuses, the shape of converted
// programs (prologue, jumps, inline and helper loads), and converted
// programs run on a packet: packet windows, extensions, scratch words,
// jumps on large constants, division by a zero X, loads past the linear
// data.
#include "ovtest.h"
#include "skb_fixture.h"

#include <ovrin/bpf.h>
#include <ovrin/byteorder.h>
#include <ovrin/err.h>
#include <ovrin/filter.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr u32 AD(int n)
{
	return u32(SKF_AD_OFF + n);
}

// Up to eight instructions and how many are used.
struct program {
	struct sock_filter insns[8];
	unsigned int len;
};

struct bpf_prog *create(const program &p)
{
	struct sock_filter copy[8];
	memcpy(copy, p.insns, sizeof copy);
	struct sock_fprog_kern fprog = {u16(p.len), copy};
	struct bpf_prog *prog = nullptr;
	int err = bpf_prog_create(&prog, &fprog);
	return err ? static_cast<struct bpf_prog *>(ERR_PTR(err)) : prog;
}

// A linear packet of 64 bytes (byte i is 0x10 + i) with its link-layer
// header at 0, its network header at 14, and the data pulled to 4: the
// data starts two bytes past a word boundary, as received packets do.
struct linear_packet {
	static constexpr int RAW = 64, PULLED = 4;
	struct sk_buff *skb;
	linear_packet()
	{
		skb = alloc_skb(128, GFP_KERNEL);
		skb_reserve(skb, 18);
		u8 *p = static_cast<u8 *>(skb_put(skb, RAW));
		for (int i = 0; i < RAW; i++)
			p[i] = u8(0x10 + i);
		skb_reset_mac_header(skb);
		skb_set_network_header(skb, 14);
		__skb_pull(skb, PULLED);
	}
	~linear_packet() { kfree_skb(skb); }
	linear_packet(const linear_packet &) = delete;
};

bool has_insn(const struct bpf_prog *prog, u8 code, u8 src_reg)
{
	for (u32 i = 0; i < prog->len; i++) {
		if (prog->insnsi[i].code == code && prog->insnsi[i].src_reg == src_reg)
			return true;
	}
	return false;
}

} // namespace

OVTEST(bpf_classic, the_check)
{
	const struct {
		const char *what;
		program p;
		int expect;
	} cases[] = {
		{"a lone return", {{BPF_STMT(BPF_RET | BPF_K, 0)}, 1}, 0},
		{"last not a return", {{BPF_STMT(BPF_LD | BPF_IMM, 1)}, 1}, -EINVAL},
		{"the context load is no user's code",
		 {{BPF_STMT(BPF_LDX | BPF_W | BPF_ABS, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 -EINVAL},
		{"a code above 0xb1", {{BPF_STMT(0xb4, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 2}, -EINVAL},
		{"a conditional jump landing at len",
		 {{BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 -EINVAL},
		{"an unconditional jump landing at len",
		 {{BPF_STMT(BPF_JMP | BPF_JA, 1), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 -EINVAL},
		{"a scratch word read before any store",
		 {{BPF_STMT(BPF_LD | BPF_MEM, 3), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 -EINVAL},
		{"stored on one arm only",
		 {{BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1), BPF_STMT(BPF_ST, 3), BPF_STMT(BPF_LD | BPF_MEM, 3),
		   BPF_STMT(BPF_RET | BPF_A, 0)},
		  4},
		 -EINVAL},
		{"stored before the branch",
		 {{BPF_STMT(BPF_ST, 3), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1), BPF_STMT(BPF_ST, 4),
		   BPF_STMT(BPF_LD | BPF_MEM, 3), BPF_STMT(BPF_RET | BPF_A, 0)},
		  5},
		 0},
		{"scratch word 16", {{BPF_STMT(BPF_ST, 16), BPF_STMT(BPF_RET | BPF_A, 0)}, 2}, -EINVAL},
		{"shift by 31", {{BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 31), BPF_STMT(BPF_RET | BPF_A, 0)}, 2}, 0},
		{"shift by 32", {{BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 32), BPF_STMT(BPF_RET | BPF_A, 0)}, 2}, -EINVAL},
		{"divide by the constant 0",
		 {{BPF_STMT(BPF_ALU | BPF_DIV | BPF_K, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 -EINVAL},
		{"modulo by the constant 0",
		 {{BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 -EINVAL},
		{"extension offset 64",
		 {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(64)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 -EINVAL},
		{"extension offset 42",
		 {{BPF_STMT(BPF_LD | BPF_B | BPF_ABS, AD(42)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 -EINVAL},
		{"extension offset 40",
		 {{BPF_STMT(BPF_LD | BPF_B | BPF_ABS, AD(40)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 0},
		{"the network window below the extensions",
		 {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(0) - 1), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 0},
		{"no instructions", {{BPF_STMT(BPF_RET | BPF_K, 0)}, 0}, -EINVAL},
	};
	for (const auto &c : cases) {
		int got = bpf_check_classic(c.p.insns, c.p.len);
		if (got != c.expect)
			ovtest_printf("  %s\n", c.what);
		EXPECT_EQ(got, c.expect);
	}
	EXPECT_EQ(bpf_check_classic(nullptr, 1), -EINVAL);
	EXPECT_EQ(bpf_check_classic(cases[0].p.insns, BPF_MAXINSNS + 1), -EINVAL);

	// What the check refuses, creation refuses too, freeing the program.
	struct bpf_prog *prog = create(cases[1].p);
	EXPECT_EQ(PTR_ERR(prog), -EINVAL);
}

OVTEST(bpf_classic, the_shape_of_converted_programs)
{
	// Prologue, then the return: five instructions.
	struct bpf_prog *prog = create({{BPF_STMT(BPF_RET | BPF_K, 0x1234)}, 1});
	ASSERT_TRUE(!IS_ERR(prog));
	EXPECT_EQ(prog->len, 5U);
	EXPECT_EQ(prog->insnsi[3].code, u8(BPF_ALU | BPF_MOV | BPF_K));
	EXPECT_EQ(prog->insnsi[3].imm, 0x1234);
	EXPECT_EQ(prog->insnsi[4].code, u8(BPF_JMP | BPF_EXIT));
	EXPECT_TRUE(prog->orig_prog == nullptr);
	EXPECT_EQ(int(prog->type), int(BPF_PROG_TYPE_UNSPEC));
	bpf_prog_destroy(prog);

	// jt = jf = 0: one jump to the next instruction.
	prog = create({{BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 7, 0, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 2});
	ASSERT_TRUE(!IS_ERR(prog));
	EXPECT_EQ(prog->len, 5U);
	EXPECT_EQ(prog->insnsi[3].code, u8(BPF_JMP | BPF_JGT | BPF_K));
	EXPECT_EQ(prog->insnsi[3].off, 0);
	bpf_prog_destroy(prog);

	// A negative constant is compared from a register holding it
	// zero-extended.
	prog = create({{BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x80000000, 0, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 2});
	ASSERT_TRUE(!IS_ERR(prog));
	EXPECT_EQ(prog->insnsi[3].code, u8(BPF_ALU | BPF_MOV | BPF_K));
	EXPECT_EQ(prog->insnsi[3].dst_reg, BPF_REG_2);
	EXPECT_EQ(prog->insnsi[4].code, u8(BPF_JMP | BPF_JEQ | BPF_X));
	EXPECT_EQ(prog->insnsi[4].src_reg, BPF_REG_2);
	bpf_prog_destroy(prog);

	// Inline loads only where the packet address is aligned for the size
	// (the data sits two bytes past a word boundary).
	const struct {
		u16 code;
		u32 k;
		bool inline_load;
	} loads[] = {
		{BPF_LD | BPF_B | BPF_ABS, 0, true},  {BPF_LD | BPF_H | BPF_ABS, 0, true},
		{BPF_LD | BPF_W | BPF_ABS, 2, true},  {BPF_LD | BPF_W | BPF_ABS, 0, false},
		{BPF_LD | BPF_H | BPF_ABS, 1, false}, {BPF_LD | BPF_B | BPF_IND, 0, false},
	};
	for (const auto &l : loads) {
		prog = create({{BPF_STMT(l.code, l.k), BPF_STMT(BPF_RET | BPF_A, 0)}, 2});
		ASSERT_TRUE(!IS_ERR(prog));
		u8 size = u8(BPF_SIZE(l.code));
		EXPECT_EQ(has_insn(prog, u8(BPF_LDX | size | BPF_MEM), BPF_REG_8), l.inline_load);
		EXPECT_TRUE(has_insn(prog, u8(BPF_JMP | BPF_CALL), 0));
		bpf_prog_destroy(prog);
	}
}

OVTEST(bpf_classic, converted_programs_run_on_a_packet)
{
	static struct net_device dev = {.name = "t0", .ifindex = 9, .type = 772};
	const struct {
		const char *what;
		program p;
		u32 expect;
	} cases[] = {
		// Loads from the data (byte i of the packet is 0x14 + i).
		{"byte at 0", {{BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 2}, 0x14},
		{"half at 0", {{BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 2}, 0x1415},
		{"word at 2", {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 2), BPF_STMT(BPF_RET | BPF_A, 0)}, 2}, 0x16171819},
		{"word at 0", {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 2}, 0x14151617},
		{"the last word",
		 {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 56), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 0x4c4d4e4f},
		{"a word past the end ends with 0",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 5), BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 58), BPF_STMT(BPF_RET | BPF_K, 1)},
		  3},
		 0},
		{"indirect",
		 {{BPF_STMT(BPF_LDX | BPF_IMM, 3), BPF_STMT(BPF_LD | BPF_B | BPF_IND, 1), BPF_STMT(BPF_RET | BPF_A, 0)},
		  3},
		 0x18},
		{"indirect past the end",
		 {{BPF_STMT(BPF_LDX | BPF_IMM, 60), BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),
		   BPF_STMT(BPF_RET | BPF_K, 1)},
		  3},
		 0},
		{"network window",
		 {{BPF_STMT(BPF_LD | BPF_B | BPF_ABS, u32(SKF_NET_OFF)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 0x1e},
		{"link-layer window",
		 {{BPF_STMT(BPF_LD | BPF_H | BPF_ABS, u32(SKF_LL_OFF)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 0x1011},
		{"below the link-layer window",
		 {{BPF_STMT(BPF_LD | BPF_B | BPF_ABS, u32(SKF_LL_OFF - 1)), BPF_STMT(BPF_RET | BPF_K, 1)}, 2},
		 0},
		{"the length", {{BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 2}, 60},
		{"four times the low nibble into X, A kept",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 7), BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 1),
		   BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0), BPF_STMT(BPF_RET | BPF_A, 0)},
		  4},
		 7 + 4 * 5},
		// Arithmetic and scratch words.
		{"divide by a zero X",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 9), BPF_STMT(BPF_ALU | BPF_DIV | BPF_X, 0), BPF_STMT(BPF_RET | BPF_K, 5)},
		  3},
		 0},
		{"modulo by X",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 10), BPF_STMT(BPF_LDX | BPF_IMM, 3),
		   BPF_STMT(BPF_ALU | BPF_MOD | BPF_X, 0), BPF_STMT(BPF_RET | BPF_A, 0)},
		  4},
		 1},
		{"negate",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 1), BPF_STMT(BPF_ALU | BPF_NEG, 0), BPF_STMT(BPF_RET | BPF_A, 0)}, 3},
		 0xffffffff},
		{"scratch words",
		 {{BPF_STMT(BPF_LDX | BPF_IMM, 5), BPF_STMT(BPF_STX, 15), BPF_STMT(BPF_LD | BPF_IMM, 2),
		   BPF_STMT(BPF_ST, 0), BPF_STMT(BPF_LDX | BPF_MEM, 0), BPF_STMT(BPF_LD | BPF_MEM, 15),
		   BPF_STMT(BPF_ALU | BPF_MUL | BPF_X, 0), BPF_STMT(BPF_RET | BPF_A, 0)},
		  8},
		 10},
		// Jumps.
		{"equal to 0x80000000",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 0x80000000), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x80000000, 0, 1),
		   BPF_STMT(BPF_RET | BPF_K, 1), BPF_STMT(BPF_RET | BPF_K, 2)},
		  4},
		 1},
		{"greater than 0x80000000 unsigned",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 0x90000000), BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 0x80000000, 0, 1),
		   BPF_STMT(BPF_RET | BPF_K, 1), BPF_STMT(BPF_RET | BPF_K, 2)},
		  4},
		 1},
		{"inverted: greater or equal false",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 3), BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 4, 0, 1),
		   BPF_STMT(BPF_RET | BPF_K, 1), BPF_STMT(BPF_RET | BPF_K, 2)},
		  4},
		 2},
		{"any bit set with jt 0",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 6), BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 1, 0, 1),
		   BPF_STMT(BPF_RET | BPF_K, 1), BPF_STMT(BPF_RET | BPF_K, 2)},
		  4},
		 2},
		{"both arms away",
		 {{BPF_STMT(BPF_LDX | BPF_IMM, 6), BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 1, 2),
		   BPF_STMT(BPF_RET | BPF_K, 1), BPF_STMT(BPF_RET | BPF_K, 2), BPF_STMT(BPF_RET | BPF_K, 3)},
		  5},
		 3},
		{"always",
		 {{BPF_STMT(BPF_JMP | BPF_JA, 1), BPF_STMT(BPF_RET | BPF_K, 1), BPF_STMT(BPF_RET | BPF_K, 2)}, 3},
		 2},
		// Extensions.
		{"A ^ X whatever the size",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 0xf0), BPF_STMT(BPF_LDX | BPF_IMM, 0x0f),
		   BPF_STMT(BPF_LD | BPF_B | BPF_ABS, AD(SKF_AD_ALU_XOR_X)),
		   BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_ALU_XOR_X)),
		   BPF_STMT(BPF_LD | BPF_H | BPF_ABS, AD(SKF_AD_ALU_XOR_X)), BPF_STMT(BPF_RET | BPF_A, 0)},
		  6},
		 0xff},
		{"protocol",
		 {{BPF_STMT(BPF_LD | BPF_H | BPF_ABS, AD(SKF_AD_PROTOCOL)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 0x0800},
		{"packet type",
		 {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_PKTTYPE)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 3},
		{"mark",
		 {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_MARK)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 0xabc},
		{"queue", {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_QUEUE)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2}, 5},
		{"hash",
		 {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_RXHASH)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 0x1234567},
		{"VLAN tag",
		 {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_VLAN_TAG)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 0x123},
		{"VLAN present",
		 {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_VLAN_TAG_PRESENT)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 1},
		{"VLAN protocol",
		 {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_VLAN_TPID)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 0x88a8},
		{"CPU",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 7), BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_CPU)),
		   BPF_STMT(BPF_RET | BPF_A, 0)},
		  3},
		 0},
		{"interface index",
		 {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_IFINDEX)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 9},
		{"hardware type",
		 {{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_HATYPE)), BPF_STMT(BPF_RET | BPF_A, 0)}, 2},
		 772},
	};
	linear_packet pkt;
	struct sk_buff *skb = pkt.skb;
	skb->protocol = htons(0x0800);
	skb->pkt_type = 3;
	skb->mark = 0xabc;
	skb->queue_mapping = 5;
	skb->hash = 0x1234567;
	skb->vlan_tci = 0x123;
	skb->vlan_present = 1;
	skb->vlan_proto = htons(0x88a8);
	skb->dev = &dev;
	for (const auto &c : cases) {
		struct bpf_prog *prog = create(c.p);
		if (IS_ERR(prog)) {
			ovtest_printf("  %s: not created (%ld)\n", c.what, PTR_ERR(prog));
			EXPECT_FALSE(IS_ERR(prog));
			continue;
		}
		u32 got = bpf_prog_run(prog, skb);
		if (got != c.expect)
			ovtest_printf("  %s: %#x\n", c.what, got);
		EXPECT_EQ(got, c.expect);
		bpf_prog_destroy(prog);
	}

	// Without a device, a device extension ends the program with A; an
	// unset link-layer header fails a load from its window.
	skb->dev = nullptr;
	skb->mac_header = SKB_HEADER_UNSET;
	const struct {
		const char *what;
		program p;
		u32 expect;
	} bare[] = {
		{"interface index without a device",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 77), BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_IFINDEX)),
		   BPF_STMT(BPF_RET | BPF_K, 1)},
		  3},
		 77},
		{"hardware type without a device",
		 {{BPF_STMT(BPF_LD | BPF_IMM, 78), BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_HATYPE)),
		   BPF_STMT(BPF_RET | BPF_K, 1)},
		  3},
		 78},
		{"link-layer window unset",
		 {{BPF_STMT(BPF_LD | BPF_B | BPF_ABS, u32(SKF_LL_OFF)), BPF_STMT(BPF_RET | BPF_K, 1)}, 2},
		 0},
	};
	for (const auto &c : bare) {
		struct bpf_prog *prog = create(c.p);
		ASSERT_TRUE(!IS_ERR(prog));
		u32 got = bpf_prog_run(prog, skb);
		if (got != c.expect)
			ovtest_printf("  %s: %#x\n", c.what, got);
		EXPECT_EQ(got, c.expect);
		bpf_prog_destroy(prog);
	}
}

OVTEST(bpf_classic, loads_gather_past_the_linear_data)
{
	skb_test::layered_packet pkt;
	struct sk_buff *skb = pkt.build();
	const struct {
		u16 code;
		u32 k;
	} loads[] = {
		// Word at 34: aligned, inline tried, but three bytes are linear.
		{BPF_LD | BPF_W | BPF_ABS, skb_test::layered_packet::LINEAR - 3},
		{BPF_LD | BPF_H | BPF_ABS, skb_test::layered_packet::LINEAR - 1},
		{BPF_LD | BPF_W | BPF_ABS, skb_test::layered_packet::FRAG2 - 2},
		{BPF_LD | BPF_B | BPF_ABS, skb_test::layered_packet::TOTAL - 1},
	};
	for (const auto &l : loads) {
		struct bpf_prog *prog = create({{BPF_STMT(l.code, l.k), BPF_STMT(BPF_RET | BPF_A, 0)}, 2});
		ASSERT_TRUE(!IS_ERR(prog));
		int size = bpf_size_to_bytes(BPF_SIZE(l.code));
		u32 expect = 0;
		for (int i = 0; i < size; i++)
			expect = (expect << 8) | pkt.flat[l.k + u32(i)];
		EXPECT_EQ(bpf_prog_run(prog, skb), expect);
		bpf_prog_destroy(prog);
	}
	// The helpers directly: past the end, and below every window.
	EXPECT_EQ(s64(bpf_skb_load_helper_8_no_cache(reinterpret_cast<unsigned long>(skb), skb->len, 0, 0, 0)),
		  -EFAULT);
	EXPECT_EQ(s64(bpf_skb_load_helper_32_no_cache(reinterpret_cast<unsigned long>(skb), u32(SKF_LL_OFF - 4), 0, 0,
						      0)),
		  -EFAULT);
	EXPECT_EQ(bpf_skb_load_helper_16_no_cache(reinterpret_cast<unsigned long>(skb),
						  skb_test::layered_packet::FRAG0 - 1, 0, 0, 0),
		  u64(pkt.flat[skb_test::layered_packet::FRAG0 - 1] << 8 | pkt.flat[skb_test::layered_packet::FRAG0]));
	kfree_skb(skb);
}

OVTEST(bpf_classic, netlink_attribute_extensions)
{
	// Three attributes, the second nesting one more.
	struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
	const u8 attrs[] = {
		8,  0, 1, 0, 0xaa, 0xbb, 0xcc, 0xdd, // type 1 at 0
		12, 0, 2, 0,			     // type 2 at 8, nesting
		8,  0, 3, 0, 1,	   2,	 3,    4,    //   type 3 at 12
		8,  0, 4, 0, 5,	   6,	 7,    8,    // type 4 at 20, outside the nest
	};
	skb_put_data(skb, attrs, sizeof attrs);
	unsigned long ctx = reinterpret_cast<unsigned long>(skb);
	EXPECT_EQ(bpf_skb_get_nlattr(ctx, 0, 2, 0, 0), 8U);
	EXPECT_EQ(bpf_skb_get_nlattr(ctx, 0, 4, 0, 0), 20U);
	EXPECT_EQ(bpf_skb_get_nlattr(ctx, 0, 9, 0, 0), 0U);
	EXPECT_EQ(bpf_skb_get_nlattr(ctx, skb->len - 3, 1, 0, 0), 0U);
	EXPECT_EQ(bpf_skb_get_nlattr_nest(ctx, 8, 3, 0, 0), 12U);
	EXPECT_EQ(bpf_skb_get_nlattr_nest(ctx, 8, 4, 0, 0), 0U);
	// Through a program: A is the start, X the type.
	struct bpf_prog *prog =
		create({{BPF_STMT(BPF_LDX | BPF_IMM, 2), BPF_STMT(BPF_LD | BPF_IMM, 0),
			 BPF_STMT(BPF_LD | BPF_W | BPF_ABS, AD(SKF_AD_NLATTR)), BPF_STMT(BPF_RET | BPF_A, 0)},
			4});
	ASSERT_TRUE(!IS_ERR(prog));
	EXPECT_EQ(bpf_prog_run(prog, skb), 8U);
	bpf_prog_destroy(prog);
	kfree_skb(skb);
}
