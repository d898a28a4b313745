// Stand-in for classic BPF until function-call sites and socket filters
// are built: a user's program is copied, passes the generic classic checks
// and its user's checker, and runs, unconverted, in a small interpreter of
// the classic instructions on a record input (the seccomp data), with the
// seccomp checker's rewritten loads.  The program object is the BPF
// core's, with no auxiliary record: the classic instructions sit where
// the extended ones would, and orig_prog names them.  Packet loads are
// refused by that checker and answer 0 here.
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/slab.h>
#include <ovrin/uaccess.h>

namespace {

bool known_opcode(u16 code)
{
	switch (code) {
	case BPF_ALU | BPF_ADD | BPF_K: case BPF_ALU | BPF_ADD | BPF_X:
	case BPF_ALU | BPF_SUB | BPF_K: case BPF_ALU | BPF_SUB | BPF_X:
	case BPF_ALU | BPF_MUL | BPF_K: case BPF_ALU | BPF_MUL | BPF_X:
	case BPF_ALU | BPF_DIV | BPF_K: case BPF_ALU | BPF_DIV | BPF_X:
	case BPF_ALU | BPF_MOD | BPF_K: case BPF_ALU | BPF_MOD | BPF_X:
	case BPF_ALU | BPF_AND | BPF_K: case BPF_ALU | BPF_AND | BPF_X:
	case BPF_ALU | BPF_OR | BPF_K: case BPF_ALU | BPF_OR | BPF_X:
	case BPF_ALU | BPF_XOR | BPF_K: case BPF_ALU | BPF_XOR | BPF_X:
	case BPF_ALU | BPF_LSH | BPF_K: case BPF_ALU | BPF_LSH | BPF_X:
	case BPF_ALU | BPF_RSH | BPF_K: case BPF_ALU | BPF_RSH | BPF_X:
	case BPF_ALU | BPF_NEG:
	case BPF_LD | BPF_W | BPF_ABS: case BPF_LD | BPF_H | BPF_ABS: case BPF_LD | BPF_B | BPF_ABS:
	case BPF_LD | BPF_W | BPF_LEN:
	case BPF_LD | BPF_W | BPF_IND: case BPF_LD | BPF_H | BPF_IND: case BPF_LD | BPF_B | BPF_IND:
	case BPF_LD | BPF_IMM: case BPF_LD | BPF_MEM:
	case BPF_LDX | BPF_W | BPF_LEN: case BPF_LDX | BPF_B | BPF_MSH:
	case BPF_LDX | BPF_IMM: case BPF_LDX | BPF_MEM:
	case BPF_ST: case BPF_STX:
	case BPF_MISC | BPF_TAX: case BPF_MISC | BPF_TXA:
	case BPF_RET | BPF_K: case BPF_RET | BPF_A:
	case BPF_JMP | BPF_JA:
	case BPF_JMP | BPF_JEQ | BPF_K: case BPF_JMP | BPF_JEQ | BPF_X:
	case BPF_JMP | BPF_JGE | BPF_K: case BPF_JMP | BPF_JGE | BPF_X:
	case BPF_JMP | BPF_JGT | BPF_K: case BPF_JMP | BPF_JGT | BPF_X:
	case BPF_JMP | BPF_JSET | BPF_K: case BPF_JMP | BPF_JSET | BPF_X:
		return true;
	default:
		return false;
	}
}

// The checks every classic program passes.
int check_classic(const struct sock_filter *filter, unsigned int flen)
{
	if (flen == 0 || flen > BPF_MAXINSNS)
		return -EINVAL;
	for (unsigned int pc = 0; pc < flen; pc++) {
		const struct sock_filter *ftest = &filter[pc];
		if (!known_opcode(ftest->code))
			return -EINVAL;
		switch (ftest->code) {
		case BPF_ALU | BPF_DIV | BPF_K:
		case BPF_ALU | BPF_MOD | BPF_K:
			if (ftest->k == 0)
				return -EINVAL;
			break;
		case BPF_ALU | BPF_LSH | BPF_K:
		case BPF_ALU | BPF_RSH | BPF_K:
			if (ftest->k >= 32)
				return -EINVAL;
			break;
		case BPF_LD | BPF_MEM:
		case BPF_LDX | BPF_MEM:
		case BPF_ST:
		case BPF_STX:
			if (ftest->k >= BPF_MEMWORDS)
				return -EINVAL;
			break;
		case BPF_JMP | BPF_JA:
			if (ftest->k >= flen - pc - 1)
				return -EINVAL;
			break;
		default:
			if (BPF_CLASS(ftest->code) == BPF_JMP &&
			    (pc + ftest->jt + 1 >= flen || pc + ftest->jf + 1 >= flen))
				return -EINVAL;
			break;
		}
	}
	return BPF_CLASS(filter[flen - 1].code) == BPF_RET ? 0 : -EINVAL;
}

// The interpreter over scratch memory the caller gives (cleared: a
// program reads no earlier run's values).
__always_inline unsigned int run(const void *ctx, const struct sock_filter *insn, u32 *mem)
{
	u32 A = 0, X = 0;
	const u32 *input = static_cast<const u32 *>(ctx);
	for (;; insn++) {
		u32 k = insn->k;
		switch (insn->code) {
		case BPF_LDX_W_ABS: A = input[k / 4]; break;
		case BPF_LD | BPF_IMM: A = k; break;
		case BPF_LDX | BPF_IMM: X = k; break;
		case BPF_LD | BPF_MEM: A = mem[k]; break;
		case BPF_LDX | BPF_MEM: X = mem[k]; break;
		case BPF_ST: mem[k] = A; break;
		case BPF_STX: mem[k] = X; break;
		case BPF_MISC | BPF_TAX: X = A; break;
		case BPF_MISC | BPF_TXA: A = X; break;
		case BPF_ALU | BPF_ADD | BPF_K: A += k; break;
		case BPF_ALU | BPF_ADD | BPF_X: A += X; break;
		case BPF_ALU | BPF_SUB | BPF_K: A -= k; break;
		case BPF_ALU | BPF_SUB | BPF_X: A -= X; break;
		case BPF_ALU | BPF_MUL | BPF_K: A *= k; break;
		case BPF_ALU | BPF_MUL | BPF_X: A *= X; break;
		case BPF_ALU | BPF_DIV | BPF_K: A /= k; break;
		case BPF_ALU | BPF_DIV | BPF_X:
			if (!X)
				return 0;
			A /= X;
			break;
		case BPF_ALU | BPF_MOD | BPF_K: A %= k; break;
		case BPF_ALU | BPF_MOD | BPF_X:
			if (!X)
				return 0;
			A %= X;
			break;
		case BPF_ALU | BPF_AND | BPF_K: A &= k; break;
		case BPF_ALU | BPF_AND | BPF_X: A &= X; break;
		case BPF_ALU | BPF_OR | BPF_K: A |= k; break;
		case BPF_ALU | BPF_OR | BPF_X: A |= X; break;
		case BPF_ALU | BPF_XOR | BPF_K: A ^= k; break;
		case BPF_ALU | BPF_XOR | BPF_X: A ^= X; break;
		case BPF_ALU | BPF_LSH | BPF_K: A <<= k; break;
		case BPF_ALU | BPF_LSH | BPF_X: A = X < 32 ? A << X : 0; break;
		case BPF_ALU | BPF_RSH | BPF_K: A >>= k; break;
		case BPF_ALU | BPF_RSH | BPF_X: A = X < 32 ? A >> X : 0; break;
		case BPF_ALU | BPF_NEG: A = -A; break;
		case BPF_JMP | BPF_JA: insn += k; break;
		case BPF_JMP | BPF_JEQ | BPF_K: insn += A == k ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JEQ | BPF_X: insn += A == X ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JGE | BPF_K: insn += A >= k ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JGE | BPF_X: insn += A >= X ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JGT | BPF_K: insn += A > k ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JGT | BPF_X: insn += A > X ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JSET | BPF_K: insn += (A & k) ? insn->jt : insn->jf; break;
		case BPF_JMP | BPF_JSET | BPF_X: insn += (A & X) ? insn->jt : insn->jf; break;
		case BPF_RET | BPF_K: return k;
		case BPF_RET | BPF_A: return A;
		default:
			// Packet loads: no packet.
			return 0;
		}
	}
}

// The entries: the program's instructions are the classic ones.
unsigned int run_classic_mem(const void *ctx, const struct bpf_insn *insn)
{
	u32 mem[BPF_MEMWORDS] = {};
	return run(ctx, reinterpret_cast<const struct sock_filter *>(insn), mem);
}

// A program that never touches scratch memory has none to clear.
unsigned int run_classic(const void *ctx, const struct bpf_insn *insn)
{
	return run(ctx, reinterpret_cast<const struct sock_filter *>(insn), nullptr);
}

static_assert(sizeof(struct sock_filter) == sizeof(struct bpf_insn), "a classic instruction fills a slot");

bool uses_scratch(const struct sock_filter *filter, unsigned int flen)
{
	for (unsigned int pc = 0; pc < flen; pc++) {
		u16 code = filter[pc].code;
		if (code == (BPF_LD | BPF_MEM) || code == (BPF_LDX | BPF_MEM) || code == BPF_ST || code == BPF_STX)
			return true;
	}
	return false;
}

} // namespace

extern "C" {

int bpf_prog_create_from_user(struct bpf_prog **pfp, struct sock_fprog *fprog, bpf_aux_classic_check_t trans,
			      bool)
{
	unsigned int len = fprog->len;
	if (len == 0 || len > BPF_MAXINSNS)
		return -EINVAL;
	// The header, the classic instructions in the slots, then the record
	// naming them.
	size_t insns = bpf_prog_size(len);
	auto *fp = static_cast<struct bpf_prog *>(kzalloc(insns + sizeof(struct sock_fprog_kern), GFP_KERNEL));
	if (!fp)
		return -ENOMEM;
	auto *filter = reinterpret_cast<struct sock_filter *>(fp->insnsi);
	user_ptr<const void> ufilter(reinterpret_cast<unsigned long>(fprog->filter));
	if (copy_from_user(filter, ufilter, len * sizeof(struct sock_filter))) {
		kfree(fp);
		return -EFAULT;
	}
	fp->len = len;
	fp->orig_prog = reinterpret_cast<struct sock_fprog_kern *>(reinterpret_cast<char *>(fp) + insns);
	fp->orig_prog->len = u16(len);
	fp->orig_prog->filter = filter;
	int err = check_classic(filter, len);
	fp->bpf_func = uses_scratch(filter, len) ? run_classic_mem : run_classic;
	if (!err && trans)
		err = trans(filter, len);
	if (err) {
		kfree(fp);
		return err;
	}
	*pfp = fp;
	return 0;
}

void bpf_prog_destroy(struct bpf_prog *fp)
{
	kfree(fp);
}

} // extern "C"
