// The rules of arithmetic on pointers, which keep a pointer's offset
// within what a later access check can bound, and the bookkeeping that
// lets the rewrites mask a variable pointer offset for loads not trusted
// with speculation.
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

bool check_reg_sane_offset(struct bpf_verifier_env *env, const struct bpf_reg_state *reg, enum bpf_reg_type type)
{
	bool known = tnum_is_const(reg->var_off);
	s64 val = s64(reg->var_off.value);
	s64 smin = reg->smin_value;
	if (known && (val >= BPF_MAX_VAR_OFF || val <= -BPF_MAX_VAR_OFF)) {
		verbose(env, "math between %s pointer and %lld is not allowed\n", reg_type_str[type], val);
		return false;
	}
	if (reg->off >= BPF_MAX_VAR_OFF || reg->off <= -BPF_MAX_VAR_OFF) {
		verbose(env, "%s pointer offset %d is not allowed\n", reg_type_str[type], reg->off);
		return false;
	}
	if (smin == S64_MIN) {
		verbose(env, "math between %s pointer and register with unbounded min value is not allowed\n",
			reg_type_str[type]);
		return false;
	}
	if (smin >= BPF_MAX_VAR_OFF || smin <= -BPF_MAX_VAR_OFF) {
		verbose(env, "value %lld makes %s pointer be out of bounds\n", smin, reg_type_str[type]);
		return false;
	}
	return true;
}

enum sanitize_reason {
	REASON_BOUNDS = -1,
	REASON_TYPE = -2,
	REASON_PATHS = -3,
	REASON_LIMIT = -4,
	REASON_STACK = -5,
};

// The first phase's findings, kept for the commit phase.
struct alu_scratch {
	u32 alu_limit;
	u8 alu_state;
	bool mask_to_left;
};

int retrieve_ptr_limit(const struct bpf_reg_state *ptr_reg, u32 *alu_limit, bool mask_to_left)
{
	u32 max = 0, ptr_limit = 0;
	switch (ptr_reg->type) {
	case PTR_TO_STACK:
		max = MAX_BPF_STACK + (mask_to_left ? 1 : 0);
		ptr_limit = u32(-(s64(ptr_reg->var_off.value) + ptr_reg->off));
		break;
	case PTR_TO_MAP_VALUE:
		max = ptr_reg->map_ptr->value_size;
		ptr_limit = u32((mask_to_left ? ptr_reg->smin_value : s64(ptr_reg->umax_value)) + ptr_reg->off);
		break;
	default:
		return REASON_TYPE;
	}
	if (ptr_limit >= max)
		return REASON_LIMIT;
	*alu_limit = ptr_limit;
	return 0;
}

int sanitize_ptr_alu(struct bpf_verifier_env *env, struct bpf_insn *insn, const struct bpf_reg_state *ptr_reg,
		     const struct bpf_reg_state *off_reg, struct bpf_reg_state *dst_reg, struct alu_scratch *info,
		     bool commit)
{
	struct bpf_insn_aux_data *aux = &env->insn_aux_data[env->insn_idx];
	struct bpf_verifier_state *vstate = env->cur_state;
	bool off_is_imm = tnum_is_const(off_reg->var_off);
	bool off_is_neg = off_reg->smin_value < 0;
	bool ptr_is_dst = dst_reg == ptr_reg;
	u8 opcode = BPF_OP(insn->code);
	u32 alu_state, alu_limit = 0;
	int err;
	// A speculative path leaves no masks (the real paths set them), but
	// the offset truncated to nothing is explored on it as on any other.
	if (vstate->speculative)
		goto simulate;
	if (!commit) {
		if (!off_is_imm && off_reg->smin_value < 0 && off_reg->smax_value >= 0)
			return REASON_BOUNDS;
		info->mask_to_left = (opcode == BPF_ADD && off_is_neg) || (opcode == BPF_SUB && !off_is_neg);
	}
	err = retrieve_ptr_limit(ptr_reg, &alu_limit, info->mask_to_left);
	if (err < 0)
		return err;
	if (commit) {
		// The limit is what the truncated operation may still move.
		alu_state = info->alu_state;
		alu_limit = alu_limit > info->alu_limit ? alu_limit - info->alu_limit : info->alu_limit - alu_limit;
		if (aux->alu_state && (aux->alu_state != alu_state || aux->alu_limit != alu_limit))
			return REASON_PATHS;
		aux->alu_state = u8(alu_state);
		aux->alu_limit = alu_limit;
		return 0;
	}
	alu_state = off_is_neg ? BPF_ALU_NEG_VALUE : 0;
	alu_state |= off_is_imm ? BPF_ALU_IMMEDIATE : 0;
	alu_state |= ptr_is_dst ? BPF_ALU_SANITIZE_SRC : BPF_ALU_SANITIZE_DST;
	info->alu_state = u8(alu_state);
	info->alu_limit = alu_limit;
	if (!off_is_imm)
		env->explore_alu_limits = true;
simulate:
	if (commit || off_is_imm)
		return 0;
	// The path where the offset is masked to nothing runs with the
	// pointer as it was.
	struct bpf_reg_state tmp;
	if (!ptr_is_dst) {
		tmp = *dst_reg;
		copy_register_state(dst_reg, ptr_reg);
	}
	struct bpf_verifier_state *branch = push_stack(env, int(env->insn_idx) + 1, int(env->insn_idx), true);
	if (!ptr_is_dst && branch)
		*dst_reg = tmp;
	return branch ? 0 : REASON_STACK;
}

int sanitize_err(struct bpf_verifier_env *env, const struct bpf_insn *insn, int reason,
		 const struct bpf_reg_state *off_reg, const struct bpf_reg_state *dst_reg)
{
	static const char err[] = "pointer arithmetic with it prohibited for !root";
	const char *op = BPF_OP(insn->code) == BPF_ADD ? "add" : "sub";
	u32 dst = insn->dst_reg, src = insn->src_reg;
	switch (reason) {
	case REASON_BOUNDS:
		verbose(env, "R%d has unknown scalar with mixed signed bounds, %s\n", off_reg == dst_reg ? dst : src,
			err);
		break;
	case REASON_TYPE:
		verbose(env, "R%d has pointer with unsupported alu operation, %s\n", off_reg == dst_reg ? src : dst,
			err);
		break;
	case REASON_PATHS:
		verbose(env, "R%d tried to %s from different maps, paths or scalars, %s\n", dst, op, err);
		break;
	case REASON_LIMIT:
		verbose(env, "R%d tried to %s beyond pointer bounds, %s\n", dst, op, err);
		break;
	case REASON_STACK:
		verbose(env, "R%d could not be pushed for speculative verification, %s\n", dst, err);
		break;
	default:
		verbose(env, "verifier internal error: unknown reason (%d)\n", reason);
		break;
	}
	return -EACCES;
}

// For loads not trusted with speculation: the pointer must stay where an
// access could be proven right.
int sanitize_check_bounds(struct bpf_verifier_env *env, const struct bpf_insn *insn,
			  const struct bpf_reg_state *dst_reg)
{
	u32 dst = insn->dst_reg;
	if (env->bypass_spec_v1)
		return 0;
	if (dst_reg->type == PTR_TO_STACK) {
		if (!tnum_is_const(dst_reg->var_off)) {
			char tn_buf[48];
			tnum_strn(tn_buf, sizeof(tn_buf), dst_reg->var_off);
			verbose(env, "R%d variable stack access prohibited for !root, var_off=%s off=%d\n", dst, tn_buf,
				dst_reg->off);
			return -EACCES;
		}
		s64 off = dst_reg->off + s64(dst_reg->var_off.value);
		if (off >= 0 || off < -MAX_BPF_STACK) {
			verbose(env, "R%d stack pointer arithmetic goes out of range, prohibited for !root; off=%d\n",
				dst, int(off));
			return -EACCES;
		}
	} else if (dst_reg->type == PTR_TO_MAP_VALUE) {
		if (check_map_access(env, dst, dst_reg->off, 1, false)) {
			verbose(env, "R%d pointer arithmetic of map value goes out of range, prohibited for !root\n",
				dst);
			return -EACCES;
		}
	}
	return 0;
}

} // namespace

extern "C" {

int adjust_ptr_min_max_vals(struct bpf_verifier_env *env, struct bpf_insn *insn, const struct bpf_reg_state *ptr_reg,
			    const struct bpf_reg_state *off_reg)
{
	struct bpf_reg_state *regs = cur_regs(env);
	struct bpf_reg_state *dst_reg = &regs[insn->dst_reg];
	bool known = tnum_is_const(off_reg->var_off);
	s64 smin_val = off_reg->smin_value, smax_val = off_reg->smax_value;
	s64 smin_ptr = ptr_reg->smin_value, smax_ptr = ptr_reg->smax_value;
	u64 umin_val = off_reg->umin_value, umax_val = off_reg->umax_value;
	u64 umin_ptr = ptr_reg->umin_value, umax_ptr = ptr_reg->umax_value;
	u8 opcode = BPF_OP(insn->code);
	u32 dst = insn->dst_reg;
	struct alu_scratch info = {};
	int ret;

	if ((known && (smin_val != smax_val || umin_val != umax_val)) || smin_val > smax_val || umin_val > umax_val) {
		__mark_reg_unknown(env, dst_reg);
		return 0;
	}
	if (BPF_CLASS(insn->code) != BPF_ALU64) {
		if (opcode == BPF_SUB && env->allow_ptr_leaks) {
			__mark_reg_unknown(env, dst_reg);
			return 0;
		}
		verbose(env, "R%d 32-bit pointer arithmetic prohibited\n", dst);
		return -EACCES;
	}
	switch (ptr_reg->type) {
	case PTR_TO_MAP_VALUE_OR_NULL:
		verbose(env, "R%d pointer arithmetic on %s prohibited, null-check it first\n", dst,
			reg_type_str[ptr_reg->type]);
		return -EACCES;
	case CONST_PTR_TO_MAP:
		// Only the map's own address may be formed from it.
		if (known && smin_val == 0 && opcode == BPF_ADD)
			break;
		[[fallthrough]];
	case PTR_TO_PACKET_END:
	case PTR_TO_SOCKET:
	case PTR_TO_SOCKET_OR_NULL:
	case PTR_TO_SOCK_COMMON:
	case PTR_TO_SOCK_COMMON_OR_NULL:
	case PTR_TO_TCP_SOCK:
	case PTR_TO_TCP_SOCK_OR_NULL:
	case PTR_TO_XDP_SOCK:
	case PTR_TO_BTF_ID_OR_NULL:
	case PTR_TO_MEM_OR_NULL:
	case PTR_TO_RDONLY_BUF_OR_NULL:
	case PTR_TO_RDWR_BUF_OR_NULL:
		verbose(env, "R%d pointer arithmetic on %s prohibited\n", dst, reg_type_str[ptr_reg->type]);
		return -EACCES;
	default:
		break;
	}

	dst_reg->type = ptr_reg->type;
	dst_reg->id = ptr_reg->id;
	if (!check_reg_sane_offset(env, off_reg, ptr_reg->type) || !check_reg_sane_offset(env, ptr_reg, ptr_reg->type))
		return -EINVAL;
	mark_reg32_unbounded(dst_reg);

	if (opcode == BPF_ADD || opcode == BPF_SUB) {
		if (!env->bypass_spec_v1 && BPF_SRC(insn->code) == BPF_X) {
			ret = sanitize_ptr_alu(env, insn, ptr_reg, off_reg, dst_reg, &info, false);
			if (ret < 0)
				return sanitize_err(env, insn, ret, off_reg, dst_reg);
		}
	}

	switch (opcode) {
	case BPF_ADD:
		if (known && signed_add32_overflows(ptr_reg->off, s32(smin_val)) == false &&
		    s64(s32(smin_val)) == smin_val) {
			dst_reg->smin_value = smin_ptr;
			dst_reg->smax_value = smax_ptr;
			dst_reg->umin_value = umin_ptr;
			dst_reg->umax_value = umax_ptr;
			dst_reg->var_off = ptr_reg->var_off;
			dst_reg->off = ptr_reg->off + s32(smin_val);
			dst_reg->raw = ptr_reg->raw;
			break;
		}
		if (signed_add_overflows(smin_ptr, smin_val) || signed_add_overflows(smax_ptr, smax_val)) {
			dst_reg->smin_value = S64_MIN;
			dst_reg->smax_value = S64_MAX;
		} else {
			dst_reg->smin_value = smin_ptr + smin_val;
			dst_reg->smax_value = smax_ptr + smax_val;
		}
		if (umin_ptr + umin_val < umin_ptr || umax_ptr + umax_val < umax_ptr) {
			dst_reg->umin_value = 0;
			dst_reg->umax_value = U64_MAX;
		} else {
			dst_reg->umin_value = umin_ptr + umin_val;
			dst_reg->umax_value = umax_ptr + umax_val;
		}
		dst_reg->var_off = tnum_add(ptr_reg->var_off, off_reg->var_off);
		dst_reg->off = ptr_reg->off;
		dst_reg->raw = ptr_reg->raw;
		if (reg_is_pkt_pointer(ptr_reg)) {
			// A new origin: its range must be proven again.
			dst_reg->id = ++env->id_gen;
			dst_reg->raw = 0;
		}
		break;
	case BPF_SUB:
		if (dst_reg == off_reg) {
			verbose(env, "R%d tried to subtract pointer from scalar\n", dst);
			return -EACCES;
		}
		if (ptr_reg->type == PTR_TO_STACK) {
			verbose(env, "R%d subtraction from stack pointer prohibited\n", dst);
			return -EACCES;
		}
		if (known && s64(s32(smin_val)) == smin_val && smin_val != S32_MIN &&
		    !signed_sub32_overflows(ptr_reg->off, s32(smin_val))) {
			dst_reg->var_off = ptr_reg->var_off;
			dst_reg->smin_value = smin_ptr;
			dst_reg->smax_value = smax_ptr;
			dst_reg->umin_value = umin_ptr;
			dst_reg->umax_value = umax_ptr;
			dst_reg->id = ptr_reg->id;
			dst_reg->off = ptr_reg->off - s32(smin_val);
			dst_reg->raw = ptr_reg->raw;
			break;
		}
		if (signed_sub_overflows(smin_ptr, smax_val) || signed_sub_overflows(smax_ptr, smin_val)) {
			dst_reg->smin_value = S64_MIN;
			dst_reg->smax_value = S64_MAX;
		} else {
			dst_reg->smin_value = smin_ptr - smax_val;
			dst_reg->smax_value = smax_ptr - smin_val;
		}
		if (umin_ptr < umax_val) {
			dst_reg->umin_value = 0;
			dst_reg->umax_value = U64_MAX;
		} else {
			dst_reg->umin_value = umin_ptr - umax_val;
			dst_reg->umax_value = umax_ptr - umin_val;
		}
		dst_reg->var_off = tnum_sub(ptr_reg->var_off, off_reg->var_off);
		dst_reg->off = ptr_reg->off;
		dst_reg->raw = ptr_reg->raw;
		if (reg_is_pkt_pointer(ptr_reg)) {
			dst_reg->id = ++env->id_gen;
			if (smin_val < 0)
				dst_reg->raw = 0;
		}
		break;
	case BPF_AND:
	case BPF_OR:
	case BPF_XOR:
		verbose(env, "R%d bitwise operator %s on pointer prohibited\n", dst, verifier_op_text(insn));
		return -EACCES;
	default:
		verbose(env, "R%d pointer arithmetic with %s operator prohibited\n", dst, verifier_op_text(insn));
		return -EACCES;
	}

	if (!check_reg_sane_offset(env, dst_reg, ptr_reg->type))
		return -EINVAL;
	reg_bounds_sync(dst_reg);
	if (sanitize_check_bounds(env, insn, dst_reg) < 0)
		return -EACCES;
	if ((opcode == BPF_ADD || opcode == BPF_SUB) && !env->bypass_spec_v1 && BPF_SRC(insn->code) == BPF_X) {
		ret = sanitize_ptr_alu(env, insn, dst_reg, off_reg, dst_reg, &info, true);
		if (ret < 0)
			return sanitize_err(env, insn, ret, off_reg, dst_reg);
	}
	return 0;
}

} // extern "C"
