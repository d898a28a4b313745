// Classic BPF: the check of a program in the packet-filter machine's own
// form (A, X, sixteen scratch words, a packet), its conversion into
// extended instructions the interpreter runs, and the programs built from
// classic instructions for sockets, the PTP classifier and secure
// computing.  The run-time helpers the converted packet loads call are in
// filter_loads.cpp.
#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

// Converted programs' registers: A, X, the packet, a scratch register,
// and the cached packet data and linear length for packet loads.
constexpr u8 BPF_REG_A = BPF_REG_0;
constexpr u8 BPF_REG_X = BPF_REG_7;
constexpr u8 BPF_REG_TMP = BPF_REG_2;
constexpr u8 BPF_REG_D = BPF_REG_8;
constexpr u8 BPF_REG_H = BPF_REG_9;

// The longest sequence one classic instruction becomes.
constexpr int BPF_MAX_SEQ = 32;

constexpr bool accepted_code(u16 code)
{
	switch (code) {
	case BPF_ALU | BPF_ADD | BPF_K:
	case BPF_ALU | BPF_ADD | BPF_X:
	case BPF_ALU | BPF_SUB | BPF_K:
	case BPF_ALU | BPF_SUB | BPF_X:
	case BPF_ALU | BPF_MUL | BPF_K:
	case BPF_ALU | BPF_MUL | BPF_X:
	case BPF_ALU | BPF_DIV | BPF_K:
	case BPF_ALU | BPF_DIV | BPF_X:
	case BPF_ALU | BPF_MOD | BPF_K:
	case BPF_ALU | BPF_MOD | BPF_X:
	case BPF_ALU | BPF_AND | BPF_K:
	case BPF_ALU | BPF_AND | BPF_X:
	case BPF_ALU | BPF_OR | BPF_K:
	case BPF_ALU | BPF_OR | BPF_X:
	case BPF_ALU | BPF_XOR | BPF_K:
	case BPF_ALU | BPF_XOR | BPF_X:
	case BPF_ALU | BPF_LSH | BPF_K:
	case BPF_ALU | BPF_LSH | BPF_X:
	case BPF_ALU | BPF_RSH | BPF_K:
	case BPF_ALU | BPF_RSH | BPF_X:
	case BPF_ALU | BPF_NEG:
	case BPF_LD | BPF_W | BPF_ABS:
	case BPF_LD | BPF_H | BPF_ABS:
	case BPF_LD | BPF_B | BPF_ABS:
	case BPF_LD | BPF_W | BPF_LEN:
	case BPF_LD | BPF_W | BPF_IND:
	case BPF_LD | BPF_H | BPF_IND:
	case BPF_LD | BPF_B | BPF_IND:
	case BPF_LD | BPF_IMM:
	case BPF_LD | BPF_MEM:
	case BPF_LDX | BPF_W | BPF_LEN:
	case BPF_LDX | BPF_B | BPF_MSH:
	case BPF_LDX | BPF_IMM:
	case BPF_LDX | BPF_MEM:
	case BPF_ST:
	case BPF_STX:
	case BPF_MISC | BPF_TAX:
	case BPF_MISC | BPF_TXA:
	case BPF_RET | BPF_K:
	case BPF_RET | BPF_A:
	case BPF_JMP | BPF_JA:
	case BPF_JMP | BPF_JEQ | BPF_K:
	case BPF_JMP | BPF_JEQ | BPF_X:
	case BPF_JMP | BPF_JGE | BPF_K:
	case BPF_JMP | BPF_JGE | BPF_X:
	case BPF_JMP | BPF_JGT | BPF_K:
	case BPF_JMP | BPF_JGT | BPF_X:
	case BPF_JMP | BPF_JSET | BPF_K:
	case BPF_JMP | BPF_JSET | BPF_X:
		return true;
	default:
		return false;
	}
}

bool is_cond_jump(u16 code)
{
	return BPF_CLASS(code) == BPF_JMP && code != (BPF_JMP | BPF_JA);
}

// The extension an absolute load at k names, or -1.
int extension_of(u32 k)
{
	u32 n = k - u32(SKF_AD_OFF);
	if (k < u32(SKF_AD_OFF) || n >= SKF_AD_MAX || (n & 3))
		return -1;
	return int(n);
}

// Every scratch word a load reads is written on every path that reaches
// it: one mask of words known written per instruction, narrowed by each
// jump that lands there.
int check_load_and_stores(const struct sock_filter *filter, unsigned int flen)
{
	auto *masks = static_cast<u16 *>(kmalloc_array(flen, sizeof(u16), GFP_KERNEL));
	if (!masks)
		return -ENOMEM;
	memset(masks, 0xff, flen * sizeof(u16));
	int ret = 0;
	u16 memvalid = 0;
	for (unsigned int pc = 0; pc < flen; pc++) {
		memvalid &= masks[pc];
		const struct sock_filter *f = &filter[pc];
		switch (f->code) {
		case BPF_ST:
		case BPF_STX:
			memvalid |= u16(1u << f->k);
			break;
		case BPF_LD | BPF_MEM:
		case BPF_LDX | BPF_MEM:
			if (!(memvalid & (1u << f->k))) {
				ret = -EINVAL;
				goto out;
			}
			break;
		case BPF_JMP | BPF_JA:
			masks[pc + 1 + f->k] &= memvalid;
			memvalid = 0xffff;
			break;
		default:
			if (is_cond_jump(f->code)) {
				masks[pc + 1 + f->jt] &= memvalid;
				masks[pc + 1 + f->jf] &= memvalid;
				memvalid = 0xffff;
			}
			break;
		}
	}
out:
	kfree(masks);
	return ret;
}

// ---------------------------------------------------------------------
// Conversion.

// Where the sequences of one pass go: counted only, or written.
struct emitter {
	struct bpf_insn *out;
	int pos;
	void emit(const struct bpf_insn &insn)
	{
		if (out)
			out[pos] = insn;
		pos++;
	}
};

// What a pass knows to translate one instruction.
struct conv_state {
	const int *addrs; // the first extended position of each classic instruction (null: counting)
	bool exact;	  // addrs come from a finished pass: offsets are checked
	int len;
	int i; // the instruction being translated
	bool *seen_ld_abs;
	struct bpf_prog *new_prog;
};

// The offset of a jump at sequence position `at` of instruction i to
// classic target; false when the target or the offset is out of range.
bool jump_off(const conv_state &st, u64 target, int at, s16 *off)
{
	if (target >= u64(st.len))
		return false;
	if (!st.addrs) {
		*off = 0;
		return true;
	}
	int o = st.addrs[target] - st.addrs[st.i] - 1 - at;
	if (st.exact && (o < S16_MIN || o > S16_MAX))
		return false;
	*off = s16(o);
	return true;
}

// A packet load of size 1, 2 or 4 at k or X + k, A its result; a failed
// load ends the program with 0.
bool convert_bpf_ld_abs(const struct sock_filter *fp, struct bpf_insn *buf, int *n)
{
	int size = bpf_size_to_bytes(BPF_SIZE(fp->code));
	bool indirect = BPF_MODE(fp->code) == BPF_IND;
	s32 k = s32(fp->k);
	struct bpf_insn *insn = buf;
	if (size == 8)
		return false;
	// The data starts two bytes past an aligned boundary and unaligned
	// loads are slow here: read inline only where the address is aligned.
	if (!indirect && k >= 0 && (u32(k) + 2) % u32(size) == 0) {
		*insn++ = BPF_MOV64_REG(BPF_REG_TMP, BPF_REG_H);
		if (k)
			*insn++ = BPF_ALU64_IMM(BPF_SUB, BPF_REG_TMP, k);
		int tail = (k <= S16_MAX ? 1 : 3) + (size > 1 ? 1 : 0) + 1;
		*insn++ = BPF_JMP_IMM(BPF_JSLT, BPF_REG_TMP, size, s16(tail));
		if (k <= S16_MAX) {
			*insn++ = BPF_RAW_INSN(u8(BPF_LDX | BPF_SIZE(fp->code) | BPF_MEM), BPF_REG_A, BPF_REG_D, s16(k),
					       0);
		} else {
			*insn++ = BPF_MOV64_REG(BPF_REG_TMP, BPF_REG_D);
			*insn++ = BPF_ALU64_IMM(BPF_ADD, BPF_REG_TMP, k);
			*insn++ =
				BPF_RAW_INSN(u8(BPF_LDX | BPF_SIZE(fp->code) | BPF_MEM), BPF_REG_A, BPF_REG_TMP, 0, 0);
		}
		if (size > 1)
			*insn++ = BPF_ENDIAN(BPF_FROM_BE, BPF_REG_A, size * 8);
		*insn++ = BPF_JMP_A(8);
	}
	*insn++ = BPF_MOV64_REG(BPF_REG_ARG1, BPF_REG_CTX);
	*insn++ = BPF_MOV64_REG(BPF_REG_ARG2, BPF_REG_D);
	*insn++ = BPF_MOV64_REG(BPF_REG_ARG3, BPF_REG_H);
	if (!indirect) {
		*insn++ = BPF_MOV64_IMM(BPF_REG_ARG4, k);
	} else {
		*insn++ = BPF_MOV64_REG(BPF_REG_ARG4, BPF_REG_X);
		if (k)
			*insn++ = BPF_ALU64_IMM(BPF_ADD, BPF_REG_ARG4, k);
	}
	switch (size) {
	case 1:
		*insn++ = BPF_EMIT_CALL(bpf_skb_load_helper_8);
		break;
	case 2:
		*insn++ = BPF_EMIT_CALL(bpf_skb_load_helper_16);
		break;
	default:
		*insn++ = BPF_EMIT_CALL(bpf_skb_load_helper_32);
		break;
	}
	*insn++ = BPF_JMP_IMM(BPF_JSGE, BPF_REG_A, 0, 2);
	*insn++ = BPF_ALU32_REG(BPF_XOR, BPF_REG_A, BPF_REG_A);
	*insn++ = BPF_EXIT_INSN();
	*n = int(insn - buf);
	return true;
}

// The bit-field word that holds pkt_type (bits 0-2 of its first byte)
// and vlan_present (bit 0 of its third byte).
constexpr short FLAGS_OFF = short(__builtin_offsetof(struct sk_buff, __flags));

// An absolute load at an extension offset: A gets what the offset names.
int convert_extension(int ext, struct bpf_insn *buf)
{
	struct bpf_insn *insn = buf;
	auto call_with_ax = [&](auto fn) {
		*insn++ = BPF_MOV64_REG(BPF_REG_ARG1, BPF_REG_CTX);
		*insn++ = BPF_MOV64_REG(BPF_REG_ARG2, BPF_REG_A);
		*insn++ = BPF_MOV64_REG(BPF_REG_ARG3, BPF_REG_X);
		*insn++ = BPF_EMIT_CALL(fn);
	};
	switch (ext) {
	case SKF_AD_PROTOCOL:
	case SKF_AD_VLAN_TPID:
		*insn++ = BPF_LDX_MEM(BPF_H, BPF_REG_A, BPF_REG_CTX,
				      ext == SKF_AD_PROTOCOL ? short(__builtin_offsetof(struct sk_buff, protocol))
							     : short(__builtin_offsetof(struct sk_buff, vlan_proto)));
		*insn++ = BPF_ENDIAN(BPF_FROM_BE, BPF_REG_A, 16);
		break;
	case SKF_AD_PKTTYPE:
		*insn++ = BPF_LDX_MEM(BPF_B, BPF_REG_A, BPF_REG_CTX, FLAGS_OFF);
		*insn++ = BPF_ALU32_IMM(BPF_AND, BPF_REG_A, 7);
		break;
	case SKF_AD_IFINDEX:
	case SKF_AD_HATYPE:
		*insn++ = BPF_LDX_MEM(BPF_W, BPF_REG_TMP, BPF_REG_CTX, short(__builtin_offsetof(struct sk_buff, dev)));
		*insn++ = BPF_JMP_IMM(BPF_JNE, BPF_REG_TMP, 0, 1);
		*insn++ = BPF_EXIT_INSN();
		if (ext == SKF_AD_IFINDEX)
			*insn++ = BPF_LDX_MEM(BPF_W, BPF_REG_A, BPF_REG_TMP,
					      short(__builtin_offsetof(struct net_device, ifindex)));
		else
			*insn++ = BPF_LDX_MEM(BPF_H, BPF_REG_A, BPF_REG_TMP,
					      short(__builtin_offsetof(struct net_device, type)));
		break;
	case SKF_AD_MARK:
		*insn++ = BPF_LDX_MEM(BPF_W, BPF_REG_A, BPF_REG_CTX, short(__builtin_offsetof(struct sk_buff, mark)));
		break;
	case SKF_AD_QUEUE:
		*insn++ = BPF_LDX_MEM(BPF_H, BPF_REG_A, BPF_REG_CTX,
				      short(__builtin_offsetof(struct sk_buff, queue_mapping)));
		break;
	case SKF_AD_RXHASH:
		*insn++ = BPF_LDX_MEM(BPF_W, BPF_REG_A, BPF_REG_CTX, short(__builtin_offsetof(struct sk_buff, hash)));
		break;
	case SKF_AD_VLAN_TAG:
		*insn++ =
			BPF_LDX_MEM(BPF_H, BPF_REG_A, BPF_REG_CTX, short(__builtin_offsetof(struct sk_buff, vlan_tci)));
		break;
	case SKF_AD_VLAN_TAG_PRESENT:
		*insn++ = BPF_LDX_MEM(BPF_B, BPF_REG_A, BPF_REG_CTX, short(FLAGS_OFF + 2));
		*insn++ = BPF_ALU32_IMM(BPF_AND, BPF_REG_A, 1);
		break;
	case SKF_AD_ALU_XOR_X:
		*insn++ = BPF_ALU32_REG(BPF_XOR, BPF_REG_A, BPF_REG_X);
		break;
	case SKF_AD_NLATTR:
		call_with_ax(bpf_skb_get_nlattr);
		break;
	case SKF_AD_NLATTR_NEST:
		call_with_ax(bpf_skb_get_nlattr_nest);
		break;
	case SKF_AD_CPU:
		call_with_ax(bpf_get_raw_cpu_id);
		break;
	case SKF_AD_PAY_OFFSET:
		call_with_ax(bpf_skb_get_pay_offset);
		break;
	case SKF_AD_RANDOM:
		call_with_ax(bpf_user_rnd_u32);
		bpf_user_rnd_init_once();
		break;
	default:
		return 0;
	}
	return int(insn - buf);
}

// The inverse of a conditional jump's operation, or 0 (any-bit-set).
u8 inverted(u8 op)
{
	switch (op) {
	case BPF_JEQ:
		return BPF_JNE;
	case BPF_JGT:
		return BPF_JLE;
	case BPF_JGE:
		return BPF_JLT;
	default:
		return 0;
	}
}

// One classic instruction's sequence; its length, or -EINVAL.
int convert_one(const conv_state &st, const struct sock_filter *fp, struct bpf_insn *buf)
{
	struct bpf_insn *insn = buf;
	u16 code = fp->code;
	u32 k = fp->k;
	switch (code) {
	case BPF_ALU | BPF_ADD | BPF_X:
	case BPF_ALU | BPF_ADD | BPF_K:
	case BPF_ALU | BPF_SUB | BPF_X:
	case BPF_ALU | BPF_SUB | BPF_K:
	case BPF_ALU | BPF_AND | BPF_X:
	case BPF_ALU | BPF_AND | BPF_K:
	case BPF_ALU | BPF_OR | BPF_X:
	case BPF_ALU | BPF_OR | BPF_K:
	case BPF_ALU | BPF_LSH | BPF_X:
	case BPF_ALU | BPF_LSH | BPF_K:
	case BPF_ALU | BPF_RSH | BPF_X:
	case BPF_ALU | BPF_RSH | BPF_K:
	case BPF_ALU | BPF_XOR | BPF_X:
	case BPF_ALU | BPF_XOR | BPF_K:
	case BPF_ALU | BPF_MUL | BPF_X:
	case BPF_ALU | BPF_MUL | BPF_K:
	case BPF_ALU | BPF_DIV | BPF_X:
	case BPF_ALU | BPF_DIV | BPF_K:
	case BPF_ALU | BPF_MOD | BPF_X:
	case BPF_ALU | BPF_MOD | BPF_K:
	case BPF_ALU | BPF_NEG:
		if (code == (BPF_ALU | BPF_DIV | BPF_X) || code == (BPF_ALU | BPF_MOD | BPF_X)) {
			// A zero X ends the program with 0.
			*insn++ = BPF_MOV32_REG(BPF_REG_X, BPF_REG_X);
			*insn++ = BPF_JMP_IMM(BPF_JNE, BPF_REG_X, 0, 2);
			*insn++ = BPF_ALU32_REG(BPF_XOR, BPF_REG_A, BPF_REG_A);
			*insn++ = BPF_EXIT_INSN();
		}
		*insn++ = BPF_RAW_INSN(u8(code), BPF_REG_A, BPF_REG_X, 0, s32(k));
		break;

	case BPF_LD | BPF_ABS | BPF_W:
	case BPF_LD | BPF_ABS | BPF_H:
	case BPF_LD | BPF_ABS | BPF_B:
	case BPF_LD | BPF_IND | BPF_W:
	case BPF_LD | BPF_IND | BPF_H:
	case BPF_LD | BPF_IND | BPF_B: {
		int ext = BPF_MODE(code) == BPF_ABS ? extension_of(k) : -1;
		if (ext >= 0) {
			int n = convert_extension(ext, insn);
			if (n) {
				insn += n;
				break;
			}
		}
		int n;
		if (!convert_bpf_ld_abs(fp, insn, &n))
			return -EINVAL;
		insn += n;
		*st.seen_ld_abs = true;
		break;
	}

	case BPF_LDX | BPF_B | BPF_MSH: {
		// X = 4 * (byte at k & 0xf), A kept aside in X meanwhile.
		struct sock_filter byte = {.code = BPF_LD | BPF_ABS | BPF_B, .jt = 0, .jf = 0, .k = k};
		*insn++ = BPF_MOV64_REG(BPF_REG_X, BPF_REG_A);
		int n;
		convert_bpf_ld_abs(&byte, insn, &n);
		insn += n;
		*insn++ = BPF_ALU32_IMM(BPF_AND, BPF_REG_A, 0xf);
		*insn++ = BPF_ALU32_IMM(BPF_LSH, BPF_REG_A, 2);
		*insn++ = BPF_MOV64_REG(BPF_REG_TMP, BPF_REG_X);
		*insn++ = BPF_MOV64_REG(BPF_REG_X, BPF_REG_A);
		*insn++ = BPF_MOV64_REG(BPF_REG_A, BPF_REG_TMP);
		*st.seen_ld_abs = true;
		break;
	}

	case BPF_RET | BPF_K:
		*insn++ = BPF_MOV32_IMM(BPF_REG_A, s32(k));
		*insn++ = BPF_EXIT_INSN();
		break;
	case BPF_RET | BPF_A:
		*insn++ = BPF_EXIT_INSN();
		break;

	case BPF_ST:
	case BPF_STX:
		*insn++ =
			BPF_STX_MEM(BPF_W, BPF_REG_FP, code == BPF_ST ? BPF_REG_A : BPF_REG_X, s16(-(4 * int(k) + 4)));
		if (st.new_prog && st.new_prog->aux->stack_depth < 4 * k + 4)
			st.new_prog->aux->stack_depth = 4 * k + 4;
		break;
	case BPF_LD | BPF_MEM:
	case BPF_LDX | BPF_MEM:
		*insn++ = BPF_LDX_MEM(BPF_W, BPF_CLASS(code) == BPF_LD ? BPF_REG_A : BPF_REG_X, BPF_REG_FP,
				      s16(-(4 * int(k) + 4)));
		break;
	case BPF_LD | BPF_IMM:
	case BPF_LDX | BPF_IMM:
		*insn++ = BPF_MOV32_IMM(BPF_CLASS(code) == BPF_LD ? BPF_REG_A : BPF_REG_X, s32(k));
		break;
	case BPF_MISC | BPF_TAX:
		*insn++ = BPF_MOV64_REG(BPF_REG_X, BPF_REG_A);
		break;
	case BPF_MISC | BPF_TXA:
		*insn++ = BPF_MOV64_REG(BPF_REG_A, BPF_REG_X);
		break;
	case BPF_LD | BPF_W | BPF_LEN:
	case BPF_LDX | BPF_W | BPF_LEN:
		*insn++ = BPF_LDX_MEM(BPF_W, BPF_CLASS(code) == BPF_LD ? BPF_REG_A : BPF_REG_X, BPF_REG_CTX,
				      short(__builtin_offsetof(struct sk_buff, len)));
		break;
	case BPF_LDX_W_ABS:
		// The secure-computing checker's load of its record's word.
		*insn++ = BPF_LDX_MEM(BPF_W, BPF_REG_A, BPF_REG_CTX, s16(k & 0xffff));
		break;

	case BPF_JMP | BPF_JA: {
		s16 off;
		if (!jump_off(st, u64(st.i) + k + 1, 0, &off))
			return -EINVAL;
		*insn++ = BPF_JMP_A(off);
		break;
	}

	case BPF_JMP | BPF_JEQ | BPF_K:
	case BPF_JMP | BPF_JEQ | BPF_X:
	case BPF_JMP | BPF_JGT | BPF_K:
	case BPF_JMP | BPF_JGT | BPF_X:
	case BPF_JMP | BPF_JGE | BPF_K:
	case BPF_JMP | BPF_JGE | BPF_X:
	case BPF_JMP | BPF_JSET | BPF_K:
	case BPF_JMP | BPF_JSET | BPF_X: {
		u8 op = BPF_OP(code);
		u8 src = BPF_SRC(code);
		u8 src_reg = BPF_REG_X;
		s32 imm = 0;
		if (src == BPF_K && s32(k) < 0) {
			// A negative immediate would be sign-extended against
			// the zero-extended A: compare with k in a register.
			*insn++ = BPF_MOV32_IMM(BPF_REG_TMP, s32(k));
			src = BPF_X;
			src_reg = BPF_REG_TMP;
		} else if (src == BPF_K) {
			src_reg = 0;
			imm = s32(k);
		}
		auto jump = [&](u8 jop, u64 target) {
			s16 off;
			if (!jump_off(st, target, int(insn - buf), &off))
				return false;
			*insn++ = BPF_RAW_INSN(u8(BPF_JMP | jop | src), BPF_REG_A, src_reg, off, imm);
			return true;
		};
		u64 t_true = u64(st.i) + fp->jt + 1, t_false = u64(st.i) + fp->jf + 1;
		if (fp->jf == 0) {
			if (!jump(op, t_true))
				return -EINVAL;
		} else if (fp->jt == 0 && inverted(op)) {
			if (!jump(inverted(op), t_false))
				return -EINVAL;
		} else {
			if (!jump(op, t_true))
				return -EINVAL;
			s16 off;
			if (!jump_off(st, t_false, int(insn - buf), &off))
				return -EINVAL;
			*insn++ = BPF_JMP_A(off);
		}
		break;
	}

	default:
		return -EINVAL;
	}
	return int(insn - buf);
}

// The converted program, or an error pointer; prog is released on
// every failure.
struct bpf_prog *bpf_migrate_filter(struct bpf_prog *fp)
{
	auto *old_prog = static_cast<struct sock_filter *>(
		kmemdup(fp->insns, fp->len * sizeof(struct sock_filter), GFP_KERNEL | __GFP_NOWARN));
	if (!old_prog) {
		__bpf_prog_release(fp);
		return static_cast<struct bpf_prog *>(ERR_PTR(-ENOMEM));
	}
	int old_len = int(fp->len), new_len;
	bool seen_ld_abs = false;
	int err = bpf_convert_filter(old_prog, old_len, nullptr, &new_len, &seen_ld_abs);
	if (err)
		goto out_err_free;
	{
		struct bpf_prog *old_fp = fp;
		fp = bpf_prog_realloc(old_fp, unsigned(bpf_prog_size(new_len)), 0);
		if (!fp) {
			fp = old_fp;
			err = -ENOMEM;
			goto out_err_free;
		}
	}
	fp->len = u32(new_len);
	err = bpf_convert_filter(old_prog, old_len, fp, &new_len, &seen_ld_abs);
	if (err)
		goto out_err_free;
	fp = bpf_prog_select_runtime(fp, &err);
	if (err)
		goto out_err_free;
	kfree(old_prog);
	return fp;

out_err_free:
	kfree(old_prog);
	__bpf_prog_release(fp);
	return static_cast<struct bpf_prog *>(ERR_PTR(err));
}

} // namespace

extern "C" {

bool bpf_check_basics_ok(const struct sock_filter *filter, unsigned int flen)
{
	return filter && flen > 0 && flen <= BPF_MAXINSNS;
}

int bpf_check_classic(const struct sock_filter *filter, unsigned int flen)
{
	if (!bpf_check_basics_ok(filter, flen))
		return -EINVAL;
	for (unsigned int pc = 0; pc < flen; pc++) {
		const struct sock_filter *f = &filter[pc];
		if (f->code > (BPF_LDX | BPF_B | BPF_MSH) || !accepted_code(f->code))
			return -EINVAL;
		switch (f->code) {
		case BPF_ALU | BPF_DIV | BPF_K:
		case BPF_ALU | BPF_MOD | BPF_K:
			if (f->k == 0)
				return -EINVAL;
			break;
		case BPF_ALU | BPF_LSH | BPF_K:
		case BPF_ALU | BPF_RSH | BPF_K:
			if (f->k >= 32)
				return -EINVAL;
			break;
		case BPF_LD | BPF_MEM:
		case BPF_LDX | BPF_MEM:
		case BPF_ST:
		case BPF_STX:
			if (f->k >= BPF_MEMWORDS)
				return -EINVAL;
			break;
		case BPF_JMP | BPF_JA:
			if (f->k >= flen - pc - 1)
				return -EINVAL;
			break;
		case BPF_LD | BPF_W | BPF_ABS:
		case BPF_LD | BPF_H | BPF_ABS:
		case BPF_LD | BPF_B | BPF_ABS:
			if (extension_of(f->k) < 0 && f->k >= u32(SKF_AD_OFF))
				return -EINVAL;
			break;
		default:
			if (is_cond_jump(f->code) && (pc + f->jt + 1 >= flen || pc + f->jf + 1 >= flen))
				return -EINVAL;
			break;
		}
	}
	u16 last = filter[flen - 1].code;
	if (last != (BPF_RET | BPF_K) && last != (BPF_RET | BPF_A))
		return -EINVAL;
	return check_load_and_stores(filter, flen);
}

int bpf_convert_filter(struct sock_filter *prog, int len, struct bpf_prog *new_prog, int *new_len, bool *seen_ld_abs)
{
	if (len <= 0 || len > BPF_MAXINSNS)
		return -EINVAL;
	int *addrs = nullptr;
	if (new_prog) {
		addrs = static_cast<int *>(kcalloc(unsigned(len), sizeof(int), GFP_KERNEL | __GFP_NOWARN));
		if (!addrs)
			return -ENOMEM;
	}
	int err = 0;
	int prev_len = 0;
	for (int pass = 0;; pass++) {
		emitter e = {.out = new_prog ? new_prog->insnsi : nullptr, .pos = 0};
		if (new_prog) {
			e.emit(BPF_ALU32_REG(BPF_XOR, BPF_REG_A, BPF_REG_A));
			e.emit(BPF_ALU32_REG(BPF_XOR, BPF_REG_X, BPF_REG_X));
			e.emit(BPF_MOV64_REG(BPF_REG_CTX, BPF_REG_ARG1));
			if (*seen_ld_abs) {
				e.emit(BPF_LDX_MEM(BPF_W, BPF_REG_D, BPF_REG_CTX,
						   short(__builtin_offsetof(struct sk_buff, data))));
				e.emit(BPF_LDX_MEM(BPF_W, BPF_REG_H, BPF_REG_CTX,
						   short(__builtin_offsetof(struct sk_buff, len))));
				e.emit(BPF_LDX_MEM(BPF_W, BPF_REG_TMP, BPF_REG_CTX,
						   short(__builtin_offsetof(struct sk_buff, data_len))));
				e.emit(BPF_ALU32_REG(BPF_SUB, BPF_REG_H, BPF_REG_TMP));
			}
		} else {
			e.pos = 3;
		}
		conv_state st = {.addrs = addrs,
				 .exact = pass > 0,
				 .len = len,
				 .i = 0,
				 .seen_ld_abs = seen_ld_abs,
				 .new_prog = new_prog};
		for (int i = 0; i < len; i++) {
			struct bpf_insn buf[BPF_MAX_SEQ];
			st.i = i;
			if (addrs)
				addrs[i] = e.pos;
			int n = convert_one(st, &prog[i], buf);
			if (n < 0) {
				err = n;
				goto out;
			}
			for (int j = 0; j < n; j++)
				e.emit(buf[j]);
		}
		if (!new_prog) {
			*new_len = e.pos + (*seen_ld_abs ? 4 : 0);
			break;
		}
		// No sequence's length depends on a jump offset: the second
		// pass repeats the first one's length with exact offsets.
		if (e.pos == prev_len) {
			*new_len = e.pos;
			break;
		}
		prev_len = e.pos;
		if (pass >= 2) {
			err = -EINVAL;
			goto out;
		}
	}
out:
	kfree(addrs);
	return err;
}

struct bpf_prog *bpf_prepare_filter(struct bpf_prog *fp, bpf_aux_classic_check_t trans)
{
	fp->bpf_func = nullptr;
	fp->jited = 0;
	int err = bpf_check_classic(fp->insns, fp->len);
	if (!err && trans)
		err = trans(fp->insns, fp->len);
	if (err) {
		__bpf_prog_release(fp);
		return static_cast<struct bpf_prog *>(ERR_PTR(err));
	}
	bpf_jit_compile(fp);
	if (fp->jited)
		return fp;
	return bpf_migrate_filter(fp);
}

int bpf_prog_store_orig_filter(struct bpf_prog *fp, const struct sock_fprog *fprog)
{
	auto *fkprog = static_cast<struct sock_fprog_kern *>(kmalloc(sizeof(struct sock_fprog_kern), GFP_KERNEL));
	if (!fkprog)
		return -ENOMEM;
	fkprog->len = fprog->len;
	fkprog->filter = static_cast<struct sock_filter *>(
		kmemdup(fp->insns, fprog->len * sizeof(struct sock_filter), GFP_KERNEL | __GFP_NOWARN));
	if (!fkprog->filter) {
		kfree(fkprog);
		return -ENOMEM;
	}
	fp->orig_prog = fkprog;
	return 0;
}

void bpf_release_orig_filter(struct bpf_prog *fp)
{
	struct sock_fprog_kern *fprog = fp->orig_prog;
	if (fprog) {
		kfree(fprog->filter);
		kfree(fprog);
	}
}

int bpf_prog_create(struct bpf_prog **pfp, struct sock_fprog_kern *fprog)
{
	if (!bpf_check_basics_ok(fprog->filter, fprog->len))
		return -EINVAL;
	struct bpf_prog *fp = bpf_prog_alloc(unsigned(bpf_prog_size(fprog->len)), 0);
	if (!fp)
		return -ENOMEM;
	memcpy(fp->insns, fprog->filter, fprog->len * sizeof(struct sock_filter));
	fp->len = fprog->len;
	fp->orig_prog = nullptr;
	fp = bpf_prepare_filter(fp, nullptr);
	if (IS_ERR(fp))
		return int(PTR_ERR(fp));
	*pfp = fp;
	return 0;
}

int bpf_prog_create_from_user(struct bpf_prog **pfp, struct sock_fprog *fprog, bpf_aux_classic_check_t trans,
			      bool save_orig)
{
	if (!bpf_check_basics_ok(fprog->filter, fprog->len))
		return -EINVAL;
	struct bpf_prog *fp = bpf_prog_alloc(unsigned(bpf_prog_size(fprog->len)), 0);
	if (!fp)
		return -ENOMEM;
	user_ptr<const void> ufilter(reinterpret_cast<unsigned long>(fprog->filter));
	if (copy_from_user(fp->insns, ufilter, fprog->len * sizeof(struct sock_filter))) {
		__bpf_prog_free(fp);
		return -EFAULT;
	}
	fp->len = fprog->len;
	fp->orig_prog = nullptr;
	if (save_orig) {
		int err = bpf_prog_store_orig_filter(fp, fprog);
		if (err) {
			__bpf_prog_free(fp);
			return -ENOMEM;
		}
	}
	fp = bpf_prepare_filter(fp, trans);
	if (IS_ERR(fp))
		return int(PTR_ERR(fp));
	*pfp = fp;
	return 0;
}

void __bpf_prog_release(struct bpf_prog *prog)
{
	if (prog->type == BPF_PROG_TYPE_SOCKET_FILTER) {
		bpf_prog_put(prog);
	} else {
		bpf_release_orig_filter(prog);
		bpf_prog_free(prog);
	}
}

void bpf_prog_destroy(struct bpf_prog *fp)
{
	__bpf_prog_release(fp);
}

} // extern "C"
