// The instruction printer's lines, and tristate numbers.
#include "ovtest.h"

#include <ovrin/filter.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>
#include <ovrin/tnum.h>

#include "kernel/bpf/disasm.h"

namespace {

struct line {
	char text[96];
};

__printf(2, 3) void to_line(void *private_data, const char *fmt, ...)
{
	auto *l = static_cast<struct line *>(private_data);
	size_t used = strlen(l->text);
	va_list args;
	va_start(args, fmt);
	vsnprintf(l->text + used, sizeof(l->text) - used, fmt, args);
	va_end(args);
}

const char *named_call(void *, const struct bpf_insn *)
{
	return "named";
}

} // namespace

OVTEST(bpf_disasm, lines)
{
	static const struct {
		struct bpf_insn insn[2];
		bool leaks;
		const char *text;
	} cases[] = {
		{{BPF_MOV64_REG(1, 6)}, false, "(bf) r1 = r6\n"},
		{{BPF_ALU32_IMM(BPF_ADD, 2, 5)}, false, "(04) w2 += 5\n"},
		{{BPF_CALL_REL(-3)}, false, "(85) call pc-3\n"},
		{{BPF_CALL_REL(5)}, false, "(85) call pc+5\n"},
		{{BPF_CALL_HELPER(1)}, false, "(85) call bpf_map_lookup_elem#1\n"},
		{{BPF_CALL_HELPER(156)}, false, "(85) call unknown#156\n"},
		{{BPF_LD_MAP_FD(1, 0x1234)}, false, "(18) r1 = 0x0\n"},
		{{BPF_LD_MAP_FD(1, 0x1234)}, true, "(18) r1 = 0x1234\n"},
		{{BPF_LD_IMM64(3, 0x100000002ULL)}, false, "(18) r3 = 0x100000002\n"},
		{{BPF_RAW_INSN(BPF_LDX | BPF_W | BPF_PROBE_MEM, 0, 1, 0, 0)}, false, "BUG_ldx_21\n"},
		{{BPF_LDX_MEM(BPF_W, 0, 1, 4)}, false, "(61) r0 = *(u32 *)(r1 +4)\n"},
		{{BPF_STX_MEM(BPF_B, 10, 1, -8)}, false, "(73) *(u8 *)(r10 -8) = r1\n"},
		{{BPF_ST_MEM(BPF_DW, 10, -16, -1)}, false, "(7a) *(u64 *)(r10 -16) = -1\n"},
		{{BPF_STX_XADD(BPF_DW, 1, 2, 0)}, false, "(db) lock *(u64 *)(r1 +0) += r2\n"},
		{{BPF_RAW_INSN(BPF_ST | BPF_NOSPEC, 0, 0, 0, 0)}, false, "(c2) nospec\n"},
		{{BPF_ENDIAN(BPF_TO_BE, 1, 16)}, false, "(dc) r1 = be16 r1\n"},
		{{BPF_ENDIAN(BPF_TO_LE, 4, 64)}, false, "(d4) r4 = le64 r4\n"},
		{{BPF_RAW_INSN(BPF_ALU64 | BPF_END, 1, 0, 0, 16)}, false, "BUG_alu64_d7\n"},
		{{BPF_RAW_INSN(BPF_ALU | BPF_NEG, 1, 0, 0, 0)}, false, "(84) w1 = -w1\n"},
		{{BPF_ALU64_REG(BPF_ARSH, 3, 4)}, false, "(cf) r3 s>>= r4\n"},
		{{BPF_JMP_IMM(BPF_JEQ, 1, 0, 3)}, false, "(15) if r1 == 0x0 goto pc+3\n"},
		{{BPF_JMP_IMM(BPF_JSLT, 1, -1, 3)}, false, "(c5) if r1 s< 0xffffffff goto pc+3\n"},
		{{BPF_JMP32_REG(BPF_JLT, 1, 2, -1)}, false, "(ae) if w1 < w2 goto pc-1\n"},
		{{BPF_JMP_A(-1)}, false, "(05) goto pc-1\n"},
		{{BPF_EXIT_INSN()}, false, "(95) exit\n"},
		{{BPF_LD_ABS(BPF_B, 5)}, false, "(30) r0 = *(u8 *)skb[5]\n"},
		{{BPF_RAW_INSN(BPF_LD | BPF_H | BPF_IND, 0, 3, 0, 4)}, false, "(48) r0 = *(u16 *)skb[r3 + 4]\n"},
	};
	for (const auto &c : cases) {
		t->context = c.text;
		struct line l = {};
		const struct bpf_insn_cbs cbs = {.cb_print = to_line, .private_data = &l};
		print_bpf_insn(&cbs, c.insn, c.leaks);
		EXPECT_STREQ(l.text, c.text);
	}
	// A caller's names for call targets.
	struct line l = {};
	const struct bpf_insn_cbs cbs = {.cb_print = to_line, .cb_call = named_call, .private_data = &l};
	struct bpf_insn call = BPF_CALL_REL(-3);
	print_bpf_insn(&cbs, &call, false);
	EXPECT_STREQ(l.text, "(85) call pcnamed\n");
	EXPECT_STREQ(func_id_name(155), "bpf_redirect_peer");
	EXPECT_STREQ(func_id_name(-1), "unknown");
}

OVTEST(bpf_tnum, operations)
{
	struct tnum r = tnum_range(5, 5);
	EXPECT_TRUE(tnum_equals_const(r, 5));
	r = tnum_range(0, 4);
	EXPECT_EQ(r.value, 0ULL);
	EXPECT_EQ(r.mask, 7ULL);
	EXPECT_TRUE(tnum_is_unknown(tnum_range(0, ~0ULL)));
	EXPECT_TRUE(tnum_is_unknown(tnum_range(1ULL << 63, 1)));
	r = tnum_range(16, 17);
	EXPECT_EQ(r.value, 16ULL);
	EXPECT_EQ(r.mask, 1ULL);

	struct tnum a = tnum_arshift(tnum_const(0x80000000ULL), 4, 32);
	EXPECT_EQ(a.value, 0xf8000000ULL);
	EXPECT_EQ(a.mask, 0ULL);
	a = tnum_arshift(tnum_const(0x80000000ULL), 4, 64);
	EXPECT_EQ(a.value, 0x8000000ULL);

	EXPECT_TRUE(tnum_is_aligned(tnum_unknown, 0));
	EXPECT_TRUE(tnum_is_aligned(TNUM(8, 16), 8));
	EXPECT_FALSE(tnum_is_aligned(TNUM(8, 4), 8));
	EXPECT_TRUE(tnum_in(tnum_unknown, tnum_const(12345)));
	EXPECT_FALSE(tnum_in(tnum_const(4), tnum_const(5)));
	EXPECT_TRUE(tnum_in(tnum_range(0, 7), tnum_const(5)));
	EXPECT_FALSE(tnum_in(tnum_const(5), tnum_range(4, 5)));

	// Unknown bits spread through the carries.
	struct tnum sum = tnum_add(TNUM(0, 1), tnum_const(1));
	EXPECT_EQ(sum.value, 0ULL);
	EXPECT_EQ(sum.mask, 3ULL);
	struct tnum diff = tnum_sub(tnum_const(8), TNUM(0, 1));
	EXPECT_EQ(diff.value, 0ULL);
	EXPECT_EQ(diff.mask, 15ULL);
	EXPECT_TRUE(tnum_equals_const(tnum_mul(tnum_unknown, tnum_const(0)), 0));
	EXPECT_TRUE(tnum_equals_const(tnum_mul(tnum_const(0), tnum_unknown), 0));
	EXPECT_TRUE(tnum_equals_const(tnum_mul(tnum_const(1ULL << 63), tnum_const(6)), 0));
	EXPECT_TRUE(tnum_equals_const(tnum_mul(tnum_const(7), tnum_const(6)), 42));
	struct tnum m = tnum_mul(TNUM(0, 1), tnum_const(4));
	EXPECT_EQ(m.mask, 4ULL);
	EXPECT_EQ(m.value, 0ULL);
	struct tnum x = tnum_and(TNUM(0, 0xff), tnum_const(0x0f));
	EXPECT_EQ(x.mask, 0x0fULL);
	x = tnum_or(TNUM(0, 0xff), tnum_const(0x0f));
	EXPECT_EQ(x.value, 0x0fULL);
	EXPECT_EQ(x.mask, 0xf0ULL);
	x = tnum_xor(TNUM(0xf0, 0x0f), tnum_const(0xff));
	EXPECT_EQ(x.value, 0x00ULL);
	EXPECT_EQ(x.mask, 0x0fULL);
	x = tnum_intersect(TNUM(0, 0xff), TNUM(0x10, 0x0f));
	EXPECT_EQ(x.value, 0x10ULL);
	EXPECT_EQ(x.mask, 0x0fULL);
	x = tnum_const_subreg(TNUM(0, ~0ULL), 5);
	EXPECT_EQ(x.value, 5ULL);
	EXPECT_EQ(x.mask, 0xffffffff00000000ULL);
	EXPECT_TRUE(tnum_subreg_is_const(x));

	char buf[65 + 1];
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(tnum_strn(buf, 8, tnum_range(0, 7)), 10);
	EXPECT_STREQ(buf, "(0x0; 0");
	EXPECT_EQ(tnum_sbin(buf, 1, tnum_unknown), 64);
	EXPECT_EQ(buf[0], 0);
	memset(buf, '#', sizeof(buf));
	EXPECT_EQ(tnum_sbin(buf, 66, TNUM(5, 2)), 64);
	EXPECT_EQ(strlen(buf), 64u);
	EXPECT_STREQ(buf + 60, "01x1");
	EXPECT_EQ(buf[65], '#');
}
