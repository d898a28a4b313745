// What the verifier knows of a number after arithmetic: each scalar is
// described at once by its known bits and by signed and unsigned ranges
// of its 64 bits and of its low 32 bits, and each operation narrows or
// widens all of them. Arithmetic with a pointer is in verifier_ptr_alu.cpp.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/string.h>

#include "disasm.h"
#include "verifier_bounds.h"

namespace {

void mark_reg32_known(struct bpf_reg_state *reg, u64 imm)
{
	reg->var_off = tnum_const_subreg(reg->var_off, u32(imm));
	reg->s32_min_value = s32(imm);
	reg->s32_max_value = s32(imm);
	reg->u32_min_value = u32(imm);
	reg->u32_max_value = u32(imm);
}

// The two views of a scalar the bounds are kept for, its 64 bits and its
// low 32, as one set of names, so that each update is written once for both.
struct bounds64 {
	using S = s64;
	using U = u64;
	static constexpr S bpf_reg_state::*smin = &bpf_reg_state::smin_value;
	static constexpr S bpf_reg_state::*smax = &bpf_reg_state::smax_value;
	static constexpr U bpf_reg_state::*umin = &bpf_reg_state::umin_value;
	static constexpr U bpf_reg_state::*umax = &bpf_reg_state::umax_value;
	static constexpr S s_min = S64_MIN;
	static constexpr S s_max = S64_MAX;
	static constexpr U u_max = U64_MAX;
	// Products of operands up to this fit without wrapping.
	static constexpr U mul_operand_max = U32_MAX;
	static constexpr bool wide = true;
	static struct tnum bits(struct tnum var_off) { return var_off; }
	static bool is_const(struct tnum var_off) { return tnum_is_const(var_off); }
	static void known(struct bpf_reg_state *reg, u64 imm) { __mark_reg_known(reg, imm); }
	static void unbounded(struct bpf_reg_state *reg) { __mark_reg64_unbounded(reg); }
	static bool add_overflows(S a, S b) { return signed_add_overflows(a, b); }
	static bool sub_overflows(S a, S b) { return signed_sub_overflows(a, b); }
};

struct bounds32 {
	using S = s32;
	using U = u32;
	static constexpr S bpf_reg_state::*smin = &bpf_reg_state::s32_min_value;
	static constexpr S bpf_reg_state::*smax = &bpf_reg_state::s32_max_value;
	static constexpr U bpf_reg_state::*umin = &bpf_reg_state::u32_min_value;
	static constexpr U bpf_reg_state::*umax = &bpf_reg_state::u32_max_value;
	static constexpr S s_min = S32_MIN;
	static constexpr S s_max = S32_MAX;
	static constexpr U u_max = U32_MAX;
	static constexpr U mul_operand_max = U16_MAX;
	static constexpr bool wide = false;
	static struct tnum bits(struct tnum var_off) { return tnum_subreg(var_off); }
	static bool is_const(struct tnum var_off) { return tnum_subreg_is_const(var_off); }
	static void known(struct bpf_reg_state *reg, u64 imm) { mark_reg32_known(reg, imm); }
	static void unbounded(struct bpf_reg_state *reg) { mark_reg32_unbounded(reg); }
	static bool add_overflows(S a, S b) { return signed_add32_overflows(a, b); }
	static bool sub_overflows(S a, S b) { return signed_sub32_overflows(a, b); }
};

// The ranges narrowed to what the known bits allow.
template <typename B>
void update_bounds(struct bpf_reg_state *reg)
{
	using S = typename B::S;
	using U = typename B::U;
	struct tnum bits = B::bits(reg->var_off);
	reg->*B::smin = ovrin::max(reg->*B::smin, S(bits.value | (bits.mask & U(B::s_min))));
	reg->*B::smax = ovrin::min(reg->*B::smax, S(bits.value | (bits.mask & U(B::s_max))));
	reg->*B::umin = ovrin::max(reg->*B::umin, U(bits.value));
	reg->*B::umax = ovrin::min(reg->*B::umax, U(bits.value | bits.mask));
}

void update_reg32_bounds(struct bpf_reg_state *reg)
{
	update_bounds<bounds32>(reg);
}

void update_reg64_bounds(struct bpf_reg_state *reg)
{
	update_bounds<bounds64>(reg);
}

void update_reg_bounds(struct bpf_reg_state *reg)
{
	update_reg32_bounds(reg);
	update_reg64_bounds(reg);
}

// A signed range on one side of zero is also an unsigned one, and the
// other way round.
template <typename B>
void deduce_bounds(struct bpf_reg_state *reg)
{
	using S = typename B::S;
	using U = typename B::U;
	S &smin = reg->*B::smin, &smax = reg->*B::smax;
	U &umin = reg->*B::umin, &umax = reg->*B::umax;
	if (smin >= 0 || smax < 0) {
		smin = S(umin = ovrin::max(U(smin), umin));
		smax = S(umax = ovrin::min(U(smax), umax));
		return;
	}
	if (S(umax) >= 0) {
		smin = S(umin);
		smax = S(umax = ovrin::min(U(smax), umax));
	} else if (S(umin) < 0) {
		smin = S(umin = ovrin::max(U(smin), umin));
		smax = S(umax);
	}
}

void reg32_deduce_bounds(struct bpf_reg_state *reg)
{
	deduce_bounds<bounds32>(reg);
}

void reg64_deduce_bounds(struct bpf_reg_state *reg)
{
	deduce_bounds<bounds64>(reg);
}

void reg_bound_offset(struct bpf_reg_state *reg)
{
	struct tnum var64_off = tnum_intersect(reg->var_off, tnum_range(reg->umin_value, reg->umax_value));
	struct tnum var32_off =
		tnum_intersect(tnum_subreg(reg->var_off), tnum_range(reg->u32_min_value, reg->u32_max_value));
	reg->var_off = tnum_or(tnum_clear_subreg(var64_off), var32_off);
}

template <typename B>
void add(struct bpf_reg_state *dst, const struct bpf_reg_state *src)
{
	if (B::add_overflows(dst->*B::smin, src->*B::smin) || B::add_overflows(dst->*B::smax, src->*B::smax)) {
		dst->*B::smin = B::s_min;
		dst->*B::smax = B::s_max;
	} else {
		dst->*B::smin += src->*B::smin;
		dst->*B::smax += src->*B::smax;
	}
	if (typename B::U(dst->*B::umin + src->*B::umin) < src->*B::umin ||
	    typename B::U(dst->*B::umax + src->*B::umax) < src->*B::umax) {
		dst->*B::umin = 0;
		dst->*B::umax = B::u_max;
	} else {
		dst->*B::umin += src->*B::umin;
		dst->*B::umax += src->*B::umax;
	}
}

template <typename B>
void sub(struct bpf_reg_state *dst, const struct bpf_reg_state *src)
{
	if (B::sub_overflows(dst->*B::smin, src->*B::smax) || B::sub_overflows(dst->*B::smax, src->*B::smin)) {
		dst->*B::smin = B::s_min;
		dst->*B::smax = B::s_max;
	} else {
		dst->*B::smin -= src->*B::smax;
		dst->*B::smax -= src->*B::smin;
	}
	if (dst->*B::umin < src->*B::umax) {
		dst->*B::umin = 0;
		dst->*B::umax = B::u_max;
	} else {
		dst->*B::umin -= src->*B::umax;
		dst->*B::umax -= src->*B::umin;
	}
}

// Signed copies of the unsigned range, when both operands were known
// non-negative; otherwise nothing is known of the sign.
template <typename B>
void signed_from_unsigned(struct bpf_reg_state *dst, bool nonneg)
{
	if (nonneg) {
		dst->*B::smin = typename B::S(dst->*B::umin);
		dst->*B::smax = typename B::S(dst->*B::umax);
	} else {
		dst->*B::smin = B::s_min;
		dst->*B::smax = B::s_max;
	}
}

template <typename B>
void mul(struct bpf_reg_state *dst, const struct bpf_reg_state *src)
{
	if (dst->*B::smin < 0 || src->*B::smin < 0 || dst->*B::umax > B::mul_operand_max ||
	    src->*B::umax > B::mul_operand_max) {
		B::unbounded(dst);
		return;
	}
	dst->*B::umin *= src->*B::umin;
	dst->*B::umax *= src->*B::umax;
	signed_from_unsigned<B>(dst, dst->*B::umax <= typename B::U(B::s_max));
}

template <typename B>
void bitop(struct bpf_reg_state *dst, const struct bpf_reg_state *src, u8 op)
{
	using U = typename B::U;
	struct tnum bits = B::bits(dst->var_off);
	bool nonneg = dst->*B::smin >= 0 && src->*B::smin >= 0;
	if (B::is_const(src->var_off) && B::is_const(dst->var_off)) {
		B::known(dst, bits.value);
		return;
	}
	if (op == BPF_AND) {
		dst->*B::umin = U(bits.value);
		dst->*B::umax = ovrin::min(dst->*B::umax, src->*B::umax);
	} else if (op == BPF_OR) {
		dst->*B::umin = ovrin::max(dst->*B::umin, src->*B::umin);
		dst->*B::umax = U(bits.value | bits.mask);
	} else {
		dst->*B::umin = U(bits.value);
		dst->*B::umax = U(bits.value | bits.mask);
	}
	signed_from_unsigned<B>(dst, nonneg);
	// The 64-bit ranges meet the known bits at once; the low half's do
	// in the sync that follows every operation.
	if constexpr (B::wide)
		update_bounds<B>(dst);
}

void lsh32(struct bpf_reg_state *dst, u64 umin_val, u64 umax_val)
{
	dst->s32_min_value = S32_MIN;
	dst->s32_max_value = S32_MAX;
	if (umax_val > 31 || dst->u32_max_value > 1ULL << (31 - umax_val)) {
		dst->u32_min_value = 0;
		dst->u32_max_value = U32_MAX;
	} else {
		dst->u32_min_value <<= umin_val;
		dst->u32_max_value <<= umax_val;
	}
}

void lsh_alu32(struct bpf_reg_state *dst, u64 umin_val, u64 umax_val)
{
	struct tnum subreg = tnum_subreg(dst->var_off);
	lsh32(dst, umin_val, umax_val);
	dst->var_off = tnum_subreg(tnum_lshift(subreg, u8(umin_val)));
	__mark_reg64_unbounded(dst);
	update_reg32_bounds(dst);
}

void lsh64(struct bpf_reg_state *dst, u64 umin_val, u64 umax_val)
{
	// A 32-bit value moved into the upper half keeps its sign range.
	if (umin_val == 32 && umax_val == 32 && dst->s32_max_value >= 0)
		dst->smax_value = s64(dst->s32_max_value) << 32;
	else
		dst->smax_value = S64_MAX;
	if (umin_val == 32 && umax_val == 32 && dst->s32_min_value >= 0)
		dst->smin_value = s64(dst->s32_min_value) << 32;
	else
		dst->smin_value = S64_MIN;
	if (dst->umax_value > 1ULL << (63 - umax_val)) {
		dst->umin_value = 0;
		dst->umax_value = U64_MAX;
	} else {
		dst->umin_value <<= umin_val;
		dst->umax_value <<= umax_val;
	}
	lsh32(dst, umin_val, umax_val);
	dst->var_off = tnum_lshift(dst->var_off, u8(umin_val));
	update_reg_bounds(dst);
}

void rsh32(struct bpf_reg_state *dst, u64 umin_val, u64 umax_val)
{
	struct tnum subreg = tnum_subreg(dst->var_off);
	dst->s32_min_value = S32_MIN;
	dst->s32_max_value = S32_MAX;
	dst->var_off = tnum_rshift(subreg, u8(umin_val));
	dst->u32_min_value >>= umax_val;
	dst->u32_max_value >>= umin_val;
	__mark_reg64_unbounded(dst);
	update_reg32_bounds(dst);
}

void rsh64(struct bpf_reg_state *dst, u64 umin_val, u64 umax_val)
{
	dst->smin_value = S64_MIN;
	dst->smax_value = S64_MAX;
	dst->var_off = tnum_rshift(dst->var_off, u8(umin_val));
	dst->umin_value >>= umax_val;
	dst->umax_value >>= umin_val;
	mark_reg32_unbounded(dst);
	update_reg_bounds(dst);
}

void arsh32(struct bpf_reg_state *dst, u64 umin_val)
{
	dst->s32_min_value = s32(dst->s32_min_value >> umin_val);
	dst->s32_max_value = s32(dst->s32_max_value >> umin_val);
	dst->var_off = tnum_arshift(tnum_subreg(dst->var_off), u8(umin_val), 32);
	dst->u32_min_value = 0;
	dst->u32_max_value = U32_MAX;
	__mark_reg64_unbounded(dst);
	update_reg32_bounds(dst);
}

void arsh64(struct bpf_reg_state *dst, u64 umin_val)
{
	dst->smin_value >>= umin_val;
	dst->smax_value >>= umin_val;
	dst->var_off = tnum_arshift(dst->var_off, u8(umin_val), 64);
	dst->umin_value = 0;
	dst->umax_value = U64_MAX;
	mark_reg32_unbounded(dst);
	update_reg_bounds(dst);
}

// Arithmetic on two scalars.
int adjust_scalar_min_max_vals(struct bpf_verifier_env *env, struct bpf_insn *insn, struct bpf_reg_state *dst,
			       struct bpf_reg_state src)
{
	u8 opcode = BPF_OP(insn->code);
	bool alu32 = BPF_CLASS(insn->code) != BPF_ALU64;
	u32 width = alu32 ? 32 : 64;
	bool src_known;
	s64 smin_val, smax_val;
	u64 umin_val, umax_val;
	if (alu32) {
		src_known = tnum_subreg_is_const(src.var_off);
		smin_val = src.s32_min_value;
		smax_val = src.s32_max_value;
		umin_val = src.u32_min_value;
		umax_val = src.u32_max_value;
	} else {
		src_known = tnum_is_const(src.var_off);
		smin_val = src.smin_value;
		smax_val = src.smax_value;
		umin_val = src.umin_value;
		umax_val = src.umax_value;
	}
	// Contradictory bounds only arise on a branch that never runs.
	if ((src_known && (smin_val != smax_val || umin_val != umax_val)) || smin_val > smax_val ||
	    umin_val > umax_val) {
		__mark_reg_unknown(env, dst);
		return 0;
	}
	if (!src_known && opcode != BPF_ADD && opcode != BPF_SUB && opcode != BPF_AND) {
		__mark_reg_unknown(env, dst);
		return 0;
	}
	if ((opcode == BPF_ADD || opcode == BPF_SUB) && BPF_SRC(insn->code) == BPF_X && !env->bypass_spec_v1) {
		// Another path may have used this instruction on a pointer;
		// the masking rewrite cannot serve both.
		struct bpf_insn_aux_data *aux = &env->insn_aux_data[env->insn_idx];
		if (aux->alu_state && (aux->alu_state != BPF_ALU_NON_POINTER || aux->alu_limit != 0)) {
			verbose(env, "R%d tried to %s from different maps, paths or scalars, %s\n", insn->dst_reg,
				opcode == BPF_ADD ? "add" : "sub", "pointer arithmetic with it prohibited for !root");
			return -EACCES;
		}
		aux->alu_state = BPF_ALU_NON_POINTER;
		aux->alu_limit = 0;
	}

	switch (opcode) {
	case BPF_ADD:
		add<bounds32>(dst, &src);
		add<bounds64>(dst, &src);
		dst->var_off = tnum_add(dst->var_off, src.var_off);
		break;
	case BPF_SUB:
		sub<bounds32>(dst, &src);
		sub<bounds64>(dst, &src);
		dst->var_off = tnum_sub(dst->var_off, src.var_off);
		break;
	case BPF_MUL:
		dst->var_off = tnum_mul(dst->var_off, src.var_off);
		mul<bounds32>(dst, &src);
		mul<bounds64>(dst, &src);
		break;
	case BPF_AND:
		dst->var_off = tnum_and(dst->var_off, src.var_off);
		bitop<bounds32>(dst, &src, BPF_AND);
		bitop<bounds64>(dst, &src, BPF_AND);
		break;
	case BPF_OR:
		dst->var_off = tnum_or(dst->var_off, src.var_off);
		bitop<bounds32>(dst, &src, BPF_OR);
		bitop<bounds64>(dst, &src, BPF_OR);
		break;
	case BPF_XOR:
		dst->var_off = tnum_xor(dst->var_off, src.var_off);
		bitop<bounds32>(dst, &src, BPF_XOR);
		bitop<bounds64>(dst, &src, BPF_XOR);
		break;
	case BPF_LSH:
	case BPF_RSH:
	case BPF_ARSH:
		// A shift by the width or more is undefined: nothing is known.
		if (umax_val >= width) {
			__mark_reg_unknown(env, dst);
			break;
		}
		if (opcode == BPF_LSH) {
			if (alu32)
				lsh_alu32(dst, umin_val, umax_val);
			else
				lsh64(dst, umin_val, umax_val);
		} else if (opcode == BPF_RSH) {
			if (alu32)
				rsh32(dst, umin_val, umax_val);
			else
				rsh64(dst, umin_val, umax_val);
		} else {
			if (alu32)
				arsh32(dst, umin_val);
			else
				arsh64(dst, umin_val);
		}
		break;
	default:
		__mark_reg_unknown(env, dst);
		break;
	}
	if (alu32)
		zext_32_to_64(dst);
	reg_bounds_sync(dst);
	return 0;
}

} // namespace

extern "C" {

void mark_reg32_unbounded(struct bpf_reg_state *reg)
{
	reg->s32_min_value = S32_MIN;
	reg->s32_max_value = S32_MAX;
	reg->u32_min_value = 0;
	reg->u32_max_value = U32_MAX;
}

bool signed_add_overflows(s64 a, s64 b)
{
	s64 res;
	return __builtin_add_overflow(a, b, &res);
}

bool signed_add32_overflows(s32 a, s32 b)
{
	s32 res;
	return __builtin_add_overflow(a, b, &res);
}

bool signed_sub_overflows(s64 a, s64 b)
{
	s64 res;
	return __builtin_sub_overflow(a, b, &res);
}

bool signed_sub32_overflows(s32 a, s32 b)
{
	s32 res;
	return __builtin_sub_overflow(a, b, &res);
}

const char *verifier_op_text(const struct bpf_insn *insn)
{
	return bpf_alu_string[BPF_OP(insn->code) >> 4];
}

void __mark_reg64_unbounded(struct bpf_reg_state *reg)
{
	reg->smin_value = S64_MIN;
	reg->smax_value = S64_MAX;
	reg->umin_value = 0;
	reg->umax_value = U64_MAX;
}

void reg_bounds_sync(struct bpf_reg_state *reg)
{
	update_reg_bounds(reg);
	reg32_deduce_bounds(reg);
	reg64_deduce_bounds(reg);
	reg_bound_offset(reg);
	update_reg_bounds(reg);
}

void zext_32_to_64(struct bpf_reg_state *reg)
{
	reg->var_off = tnum_subreg(reg->var_off);
	reg->umin_value = reg->u32_min_value;
	reg->umax_value = reg->u32_max_value;
	if (reg->s32_min_value >= 0 && reg->s32_max_value >= 0) {
		reg->smin_value = reg->s32_min_value;
		reg->smax_value = reg->s32_max_value;
	} else {
		reg->smin_value = 0;
		reg->smax_value = U32_MAX;
	}
}

void __reg_combine_32_into_64(struct bpf_reg_state *reg)
{
	if (tnum_equals_const(tnum_clear_subreg(reg->var_off), 0)) {
		reg->umin_value = reg->u32_min_value;
		reg->umax_value = reg->u32_max_value;
		if (reg->s32_min_value >= 0 && reg->s32_max_value >= 0) {
			reg->smin_value = reg->s32_min_value;
			reg->smax_value = reg->s32_max_value;
		} else {
			reg->smin_value = 0;
			reg->smax_value = U32_MAX;
		}
	} else {
		__mark_reg64_unbounded(reg);
	}
	reg_bounds_sync(reg);
}

void __reg_combine_64_into_32(struct bpf_reg_state *reg)
{
	mark_reg32_unbounded(reg);
	if (reg->smin_value >= S32_MIN && reg->smax_value <= S32_MAX) {
		reg->s32_min_value = s32(reg->smin_value);
		reg->s32_max_value = s32(reg->smax_value);
	}
	if (reg->umin_value <= U32_MAX && reg->umax_value <= U32_MAX) {
		reg->u32_min_value = u32(reg->umin_value);
		reg->u32_max_value = u32(reg->umax_value);
	}
	reg_bounds_sync(reg);
}

void copy_register_state(struct bpf_reg_state *dst, const struct bpf_reg_state *src)
{
	struct bpf_reg_state *parent = dst->parent;
	enum bpf_reg_liveness live = dst->live;
	*dst = *src;
	dst->parent = parent;
	dst->live = live;
}

bool reg_is_pkt_pointer(const struct bpf_reg_state *reg)
{
	return reg->type == PTR_TO_PACKET || reg->type == PTR_TO_PACKET_META;
}

bool reg_is_pkt_pointer_any(const struct bpf_reg_state *reg)
{
	return reg_is_pkt_pointer(reg) || reg->type == PTR_TO_PACKET_END;
}

bool reg_type_may_be_null(enum bpf_reg_type type)
{
	switch (type) {
	case PTR_TO_MAP_VALUE_OR_NULL:
	case PTR_TO_SOCKET_OR_NULL:
	case PTR_TO_SOCK_COMMON_OR_NULL:
	case PTR_TO_TCP_SOCK_OR_NULL:
	case PTR_TO_BTF_ID_OR_NULL:
	case PTR_TO_MEM_OR_NULL:
	case PTR_TO_RDONLY_BUF_OR_NULL:
	case PTR_TO_RDWR_BUF_OR_NULL:
		return true;
	default:
		return false;
	}
}

bool register_is_null(const struct bpf_reg_state *reg)
{
	return reg->type == SCALAR_VALUE && tnum_equals_const(reg->var_off, 0);
}

int adjust_reg_min_max_vals(struct bpf_verifier_env *env, struct bpf_insn *insn)
{
	struct bpf_reg_state *regs = cur_regs(env);
	struct bpf_reg_state *dst_reg = &regs[insn->dst_reg];
	struct bpf_reg_state *src_reg = nullptr;
	struct bpf_reg_state off_reg;
	const struct bpf_reg_state *ptr_reg = nullptr;
	u8 opcode = BPF_OP(insn->code);

	if (dst_reg->type != SCALAR_VALUE)
		ptr_reg = dst_reg;
	else
		// Later knowledge of the result is not shared with old copies.
		dst_reg->id = 0;
	if (BPF_SRC(insn->code) == BPF_X) {
		src_reg = &regs[insn->src_reg];
		if (src_reg->type != SCALAR_VALUE) {
			if (dst_reg->type != SCALAR_VALUE) {
				if (opcode == BPF_SUB && env->allow_ptr_leaks) {
					mark_reg_unknown(env, regs, insn->dst_reg);
					return 0;
				}
				verbose(env, "R%d pointer %s pointer prohibited\n", insn->dst_reg,
					verifier_op_text(insn));
				return -EACCES;
			}
			int err = mark_chain_precision(env, insn->dst_reg);
			if (err)
				return err;
			return adjust_ptr_min_max_vals(env, insn, src_reg, dst_reg);
		}
		if (ptr_reg) {
			int err = mark_chain_precision(env, insn->src_reg);
			if (err)
				return err;
			return adjust_ptr_min_max_vals(env, insn, ptr_reg, src_reg);
		}
		if (dst_reg->precise) {
			int err = mark_chain_precision(env, insn->src_reg);
			if (err)
				return err;
		}
		off_reg = *src_reg;
	} else {
		memset(&off_reg, 0, sizeof(off_reg));
		off_reg.type = SCALAR_VALUE;
		__mark_reg_known(&off_reg, u64(s64(insn->imm)));
		if (ptr_reg)
			return adjust_ptr_min_max_vals(env, insn, ptr_reg, &off_reg);
	}
	return adjust_scalar_min_max_vals(env, insn, dst_reg, off_reg);
}

} // extern "C"
