// The verifier's infinite-loop check at a loop's head: a turn that
// arrives with a scalar wider than the remembered turn had it is the
// same turn again only if that scalar decided nothing there.  One that
// was made precise in the remembered state must not be taken as merely
// widened, even where nothing after the head reads it (so that the
// state comparison itself lets it pass).
#include "verifier_cases.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <uapi/ovrin/bpf_ctx.h>

using bpftest::checked;

// A loop of at most seven turns whose count lives on the stack (fp-8),
// one fewer each turn; in the body r8 holds it, and it is 0 at the head.
// r7 is 0 when the loop is entered and a packet byte's low bit after
// each turn; nothing reads it before the next turn writes it.  A packet
// load (which the precision walk cannot follow back) feeds a jump its
// bounds decide, so that every scalar of the head's remembered state is
// made precise: r7's 0 among them.  The next turn arrives at the head
// with r7 in [0, 1] and not precise, everything else the same but the
// count, which lies within the remembered one's bounds.  Taken as only
// widened, r7 would make the turn look like the first one again, and a
// loop that ends would be refused as endless.
OVTEST(bpf_verifier_widening, a_scalar_precise_at_the_head_is_not_merely_widened)
{
	const struct bpf_insn insns[] = {
		BPF_MOV64_REG(6, 1),
		BPF_LDX_MEM(BPF_W, 2, 1, offsetof(struct __sk_buff, len)),
		BPF_ALU64_IMM(BPF_AND, 2, 7),
		BPF_STX_MEM(BPF_DW, 10, 2, -8),
		BPF_MOV64_IMM(7, 0),
		BPF_MOV64_IMM(8, 0),
		// Clobbers r1-r5 as each turn's loads do.
		BPF_LD_ABS(BPF_B, 0),
		BPF_MOV64_IMM(0, 0),
		// The head (8): the count, and out when it is used up.
		BPF_LDX_MEM(BPF_DW, 8, 10, -8),
		BPF_JMP_IMM(BPF_JLT, 8, 1, 11),
		BPF_ALU64_IMM(BPF_ADD, 8, -1),
		BPF_STX_MEM(BPF_DW, 10, 8, -8),
		BPF_LD_ABS(BPF_B, 0),
		BPF_ALU64_IMM(BPF_AND, 0, 0xff),
		// Never taken, as the mask tells: r0 is made precise.
		BPF_JMP_IMM(BPF_JGT, 0, 255, 6),
		// A byte nothing decided on: not precise.
		BPF_LD_ABS(BPF_B, 0),
		BPF_MOV64_REG(7, 0),
		BPF_ALU64_IMM(BPF_AND, 7, 1),
		BPF_MOV64_IMM(0, 0),
		BPF_MOV64_IMM(8, 0),
		BPF_JMP_A(-13),
		BPF_MOV64_IMM(0, 0),
		BPF_EXIT_INSN(),
	};
	checked p(insns, ARRAY_SIZE(insns), 0, BPF_PROG_TYPE_SOCKET_FILTER, 2048, BPF_F_TEST_STATE_FREQ);
	EXPECT_EQ(p.ret, 0);
	// Why not, line by line (a record holds less than the log).
	if (p.ret) {
		checked again(insns, ARRAY_SIZE(insns), BPF_LOG_LEVEL, BPF_PROG_TYPE_SOCKET_FILTER, 16384,
			      BPF_F_TEST_STATE_FREQ);
		for (char *l = again.log; l && *l;) {
			char *e = strchr(l, '\n');
			if (e)
				*e = 0;
			printk("%s\n", l);
			l = e ? e + 1 : nullptr;
		}
	}
}
