// Classic BPF programs inside the kernel: a program made from a user's
// instructions after the checks every classic program passes and those of
// its user (the seccomp checker), run on its input through bpf_func.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <uapi/ovrin/filter.h>

struct bpf_prog {
	u16 len;
	// The program run on ctx: its return value.
	unsigned int (*bpf_func)(const void *ctx, const struct sock_filter *insn);
	struct sock_filter insns[];
};

// The user's check of a program that passed the generic ones; it may
// rewrite instructions.  0 or -EINVAL.
typedef int (*bpf_aux_classic_check_t)(struct sock_filter *filter, unsigned int flen);

// A load of the input's 32-bit word at k, as the seccomp checker leaves
// it for the interpreter (never a user's opcode).
#define BPF_LDX_W_ABS (BPF_LDX | BPF_W | BPF_ABS)

__BEGIN_DECLS
// Copies fprog's instructions (a user pointer in fprog->filter) and checks
// them: -EINVAL for a program outside 1..4096 instructions, an unknown
// opcode, a jump out of the program, a last instruction that does not
// return, a constant divisor 0 or a scratch word outside 0..15, then
// trans's verdict; -EFAULT, -ENOMEM.
int bpf_prog_create_from_user(struct bpf_prog **pfp, struct sock_fprog *fprog, bpf_aux_classic_check_t trans,
			      bool save_orig);
void bpf_prog_destroy(struct bpf_prog *fp);

static inline unsigned int bpf_prog_run(const struct bpf_prog *prog, const void *ctx)
{
	return prog->bpf_func(ctx, prog->insns);
}
__END_DECLS
