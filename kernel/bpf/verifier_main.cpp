// The verifier's main loop: the symbolic execution of one entry point,
// one path at a time, with the encoding rules of every instruction
// class, register reads and writes, moves and 64-bit immediates, calls
// between the program's functions and their returns, and the checks at
// the program's exit.  What a class needs beyond its encoding (memory,
// helpers, arithmetic bounds, branch refinement, pruning) is handed to
// the checks declared in <ovrin/bpf_verifier.h>; the path states and the
// register marks are in verifier_state.cpp.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "disasm.h"

namespace {

enum reg_arg_type {
	SRC_OP,
	DST_OP,
	DST_OP_NO_MARK,
};

// The entry frame's call site.
constexpr int main_func_callsite = -1;

constexpr int caller_saved[] = {BPF_REG_0, BPF_REG_1, BPF_REG_2, BPF_REG_3, BPF_REG_4, BPF_REG_5};

// Whether the operand is used as 64 bits (the others read or write the
// low half only).
bool is_reg64(struct bpf_verifier_env *env, const struct bpf_insn *insn, u32 regno, const struct bpf_reg_state *reg,
	      enum reg_arg_type t)
{
	u8 code = insn->code;
	u8 cls = BPF_CLASS(code);
	u8 op = BPF_OP(code);
	if (cls == BPF_JMP) {
		if (op == BPF_EXIT)
			return true;
		if (op == BPF_CALL) {
			if (insn->src_reg == BPF_PSEUDO_CALL)
				return false;
			return t == SRC_OP;
		}
	}
	if (cls == BPF_ALU64 || cls == BPF_JMP || (cls == BPF_ALU && op == BPF_END && insn->imm == 64))
		return true;
	if (cls == BPF_ALU || cls == BPF_JMP32)
		return false;
	if (cls == BPF_LDX) {
		if (t != SRC_OP)
			return BPF_SIZE(code) == BPF_DW;
		return true;
	}
	if (cls == BPF_STX) {
		if (reg->type != SCALAR_VALUE)
			return true;
		return BPF_SIZE(code) == BPF_DW;
	}
	if (cls == BPF_LD) {
		u8 mode = BPF_MODE(code);
		if (mode == BPF_IMM)
			return true;
		return t == SRC_OP;
	}
	return true;
}

int check_reg_arg(struct bpf_verifier_env *env, u32 regno, enum reg_arg_type t)
{
	struct bpf_reg_state *regs = cur_func(env)->regs;
	const struct bpf_insn *insn = env->prog->insnsi + env->insn_idx;
	if (regno >= MAX_BPF_REG) {
		verbose(env, "R%d is invalid\n", regno);
		return -EINVAL;
	}
	struct bpf_reg_state *reg = &regs[regno];
	bool rw64 = is_reg64(env, insn, regno, reg, t);
	if (t == SRC_OP) {
		if (reg->type == NOT_INIT) {
			verbose(env, "R%d !read_ok\n", regno);
			return -EACCES;
		}
		// The frame pointer is the same in every state.
		if (regno == BPF_REG_FP)
			return 0;
		if (rw64)
			mark_insn_zext(env, reg);
		return mark_reg_read(env, reg, reg->parent, rw64 ? REG_LIVE_READ64 : REG_LIVE_READ32);
	}
	if (regno == BPF_REG_FP) {
		verbose(env, "frame pointer is read only\n");
		return -EACCES;
	}
	reg->live = static_cast<enum bpf_reg_liveness>(reg->live | REG_LIVE_WRITTEN);
	reg->subreg_def = rw64 ? def_not_subreg : s32(env->insn_idx + 1);
	if (t == DST_OP)
		mark_reg_unknown(env, regs, regno);
	return 0;
}

void clear_caller_saved_regs(struct bpf_verifier_env *env, struct bpf_reg_state *regs)
{
	for (int r : caller_saved) {
		mark_reg_not_init(env, regs, u32(r));
		check_reg_arg(env, u32(r), DST_OP_NO_MARK);
	}
}

bool reg_type_rewritten(enum bpf_reg_type t)
{
	switch (t) {
	case PTR_TO_CTX:
	case PTR_TO_SOCKET:
	case PTR_TO_SOCKET_OR_NULL:
	case PTR_TO_SOCK_COMMON:
	case PTR_TO_SOCK_COMMON_OR_NULL:
	case PTR_TO_TCP_SOCK:
	case PTR_TO_TCP_SOCK_OR_NULL:
	case PTR_TO_XDP_SOCK:
	case PTR_TO_BTF_ID:
	case PTR_TO_BTF_ID_OR_NULL:
		return true;
	default:
		return false;
	}
}

// The same instruction is rewritten per pointer kind: it may not meet two.
bool reg_type_mismatch(enum bpf_reg_type src, enum bpf_reg_type prev)
{
	return src != prev && (reg_type_rewritten(src) || reg_type_rewritten(prev));
}

int note_ptr_type(struct bpf_verifier_env *env, enum bpf_reg_type type)
{
	enum bpf_reg_type *prev = &env->insn_aux_data[env->insn_idx].ptr_type;
	if (*prev == NOT_INIT) {
		*prev = type;
	} else if (reg_type_mismatch(type, *prev)) {
		verbose(env, "same insn cannot be used with different pointers\n");
		return -EINVAL;
	}
	return 0;
}

bool is_ctx_or_packet(enum bpf_reg_type t)
{
	switch (t) {
	case PTR_TO_CTX:
	case PTR_TO_PACKET:
	case PTR_TO_PACKET_META:
	case PTR_TO_FLOW_KEYS:
	case PTR_TO_SOCKET:
	case PTR_TO_SOCK_COMMON:
	case PTR_TO_TCP_SOCK:
	case PTR_TO_XDP_SOCK:
		return true;
	default:
		return false;
	}
}

int check_xadd(struct bpf_verifier_env *env, int insn_idx, struct bpf_insn *insn)
{
	if ((BPF_SIZE(insn->code) != BPF_W && BPF_SIZE(insn->code) != BPF_DW) || insn->imm != 0) {
		verbose(env, "BPF_XADD uses reserved fields\n");
		return -EINVAL;
	}
	int err = check_reg_arg(env, insn->src_reg, SRC_OP);
	if (err)
		return err;
	err = check_reg_arg(env, insn->dst_reg, SRC_OP);
	if (err)
		return err;
	if (is_pointer_value(env, insn->src_reg)) {
		verbose(env, "R%d leaks addr into mem\n", insn->src_reg);
		return -EACCES;
	}
	enum bpf_reg_type dst_type = cur_regs(env)[insn->dst_reg].type;
	if (is_ctx_or_packet(dst_type)) {
		verbose(env, "BPF_XADD stores into R%d %s is not allowed\n", insn->dst_reg, reg_type_str[dst_type]);
		return -EACCES;
	}
	// Read, then write, the same place, aligned whatever the load asked.
	err = check_mem_access(env, insn_idx, insn->dst_reg, insn->off, BPF_SIZE(insn->code), BPF_READ, -1, true);
	if (err)
		return err;
	return check_mem_access(env, insn_idx, insn->dst_reg, insn->off, BPF_SIZE(insn->code), BPF_WRITE, -1, true);
}

int check_alu_op(struct bpf_verifier_env *env, struct bpf_insn *insn)
{
	struct bpf_reg_state *regs = cur_regs(env);
	u8 opcode = BPF_OP(insn->code);
	bool alu64 = BPF_CLASS(insn->code) == BPF_ALU64;
	int err;

	if (opcode == BPF_END || opcode == BPF_NEG) {
		if (opcode == BPF_NEG) {
			if (BPF_SRC(insn->code) != BPF_K || insn->src_reg != BPF_REG_0 || insn->off != 0 ||
			    insn->imm != 0) {
				verbose(env, "BPF_NEG uses reserved fields\n");
				return -EINVAL;
			}
		} else if (insn->src_reg != BPF_REG_0 || insn->off != 0 ||
			   (insn->imm != 16 && insn->imm != 32 && insn->imm != 64) || alu64) {
			verbose(env, "BPF_END uses reserved fields\n");
			return -EINVAL;
		}
		err = check_reg_arg(env, insn->dst_reg, SRC_OP);
		if (err)
			return err;
		if (is_pointer_value(env, insn->dst_reg)) {
			verbose(env, "R%d pointer arithmetic prohibited\n", insn->dst_reg);
			return -EACCES;
		}
		return check_reg_arg(env, insn->dst_reg, DST_OP);
	}

	if (opcode == BPF_MOV) {
		if (BPF_SRC(insn->code) == BPF_X) {
			if (insn->imm != 0 || insn->off != 0) {
				verbose(env, "BPF_MOV uses reserved fields\n");
				return -EINVAL;
			}
			err = check_reg_arg(env, insn->src_reg, SRC_OP);
			if (err)
				return err;
		} else if (insn->src_reg != BPF_REG_0 || insn->off != 0) {
			verbose(env, "BPF_MOV uses reserved fields\n");
			return -EINVAL;
		}
		err = check_reg_arg(env, insn->dst_reg, DST_OP_NO_MARK);
		if (err)
			return err;
		struct bpf_reg_state *dst_reg = regs + insn->dst_reg;
		if (BPF_SRC(insn->code) == BPF_K) {
			// From unknown, so that the constant is as precise as
			// any other scalar of this load.
			mark_reg_unknown(env, regs, insn->dst_reg);
			__mark_reg_known(dst_reg, alu64 ? u64(s64(insn->imm)) : u64(u32(insn->imm)));
			return 0;
		}
		struct bpf_reg_state *src_reg = regs + insn->src_reg;
		if (alu64) {
			// Copies share what is later learnt of either.
			if (src_reg->type == SCALAR_VALUE && !src_reg->id)
				src_reg->id = ++env->id_gen;
			*dst_reg = *src_reg;
			dst_reg->live = static_cast<enum bpf_reg_liveness>(dst_reg->live | REG_LIVE_WRITTEN);
			dst_reg->subreg_def = def_not_subreg;
			return 0;
		}
		if (is_pointer_value(env, insn->src_reg)) {
			verbose(env, "R%d partial copy of pointer\n", insn->src_reg);
			return -EACCES;
		}
		if (src_reg->type == SCALAR_VALUE) {
			// The low half as it is known; no copy shares the result.
			copy_register_state(dst_reg, src_reg);
			dst_reg->id = 0;
			dst_reg->live = static_cast<enum bpf_reg_liveness>(dst_reg->live | REG_LIVE_WRITTEN);
		} else {
			mark_reg_unknown(env, regs, insn->dst_reg);
		}
		dst_reg->subreg_def = s32(env->insn_idx + 1);
		zext_32_to_64(dst_reg);
		reg_bounds_sync(dst_reg);
		return 0;
	}

	if (opcode > BPF_END) {
		verbose(env, "invalid BPF_ALU opcode %x\n", opcode);
		return -EINVAL;
	}
	if (BPF_SRC(insn->code) == BPF_X) {
		if (insn->imm != 0 || insn->off != 0) {
			verbose(env, "BPF_ALU uses reserved fields\n");
			return -EINVAL;
		}
		err = check_reg_arg(env, insn->src_reg, SRC_OP);
		if (err)
			return err;
	} else if (insn->src_reg != BPF_REG_0 || insn->off != 0) {
		verbose(env, "BPF_ALU uses reserved fields\n");
		return -EINVAL;
	}
	err = check_reg_arg(env, insn->dst_reg, SRC_OP);
	if (err)
		return err;
	if ((opcode == BPF_MOD || opcode == BPF_DIV) && BPF_SRC(insn->code) == BPF_K && insn->imm == 0) {
		verbose(env, "div by zero\n");
		return -EINVAL;
	}
	if ((opcode == BPF_LSH || opcode == BPF_RSH || opcode == BPF_ARSH) && BPF_SRC(insn->code) == BPF_K) {
		int size = alu64 ? 64 : 32;
		if (insn->imm < 0 || insn->imm >= size) {
			verbose(env, "invalid shift %d\n", insn->imm);
			return -EINVAL;
		}
	}
	err = check_reg_arg(env, insn->dst_reg, DST_OP_NO_MARK);
	if (err)
		return err;
	return adjust_reg_min_max_vals(env, insn);
}

int check_ld_abs(struct bpf_verifier_env *env, struct bpf_insn *insn)
{
	struct bpf_reg_state *regs = cur_regs(env);
	u8 mode = BPF_MODE(insn->code);
	enum bpf_prog_type type = resolve_prog_type(env->prog);
	if (type != BPF_PROG_TYPE_SOCKET_FILTER && type != BPF_PROG_TYPE_SCHED_CLS && type != BPF_PROG_TYPE_SCHED_ACT) {
		verbose(env, "BPF_LD_[ABS|IND] instructions not allowed for this program type\n");
		return -EINVAL;
	}
	if (!env->ops->gen_ld_abs) {
		verbose(env, "bpf verifier is misconfigured\n");
		return -EINVAL;
	}
	if (insn->dst_reg != BPF_REG_0 || insn->off != 0 || BPF_SIZE(insn->code) == BPF_DW ||
	    (mode == BPF_ABS && insn->src_reg != BPF_REG_0)) {
		verbose(env, "BPF_LD_[ABS|IND] uses reserved fields\n");
		return -EINVAL;
	}
	int err = check_reg_arg(env, BPF_REG_CTX, SRC_OP);
	if (err)
		return err;
	struct bpf_func_state *state = cur_func(env);
	if (state->acquired_refs) {
		for (int i = 0; i < state->acquired_refs; i++)
			verbose(env, "Unreleased reference id=%d alloc_insn=%d\n", state->refs[i].id,
				state->refs[i].insn_idx);
		verbose(env, "BPF_LD_[ABS|IND] cannot be mixed with socket references\n");
		return -EINVAL;
	}
	if (env->cur_state->active_spin_lock) {
		verbose(env, "BPF_LD_[ABS|IND] cannot be used inside bpf_spin_lock-ed region\n");
		return -EINVAL;
	}
	if (regs[BPF_REG_CTX].type != PTR_TO_CTX) {
		verbose(env, "at the time of BPF_LD_ABS|IND R6 != pointer to skb\n");
		return -EINVAL;
	}
	if (mode == BPF_IND) {
		err = check_reg_arg(env, insn->src_reg, SRC_OP);
		if (err)
			return err;
	}
	err = check_ctx_reg(env, &regs[BPF_REG_CTX], BPF_REG_CTX);
	if (err < 0)
		return err;
	for (int r : caller_saved) {
		mark_reg_not_init(env, regs, u32(r));
		check_reg_arg(env, u32(r), DST_OP_NO_MARK);
	}
	mark_reg_unknown(env, regs, BPF_REG_0);
	regs[BPF_REG_0].subreg_def = s32(env->insn_idx + 1);
	return 0;
}

int check_ld_imm(struct bpf_verifier_env *env, struct bpf_insn *insn)
{
	struct bpf_insn_aux_data *aux = &env->insn_aux_data[env->insn_idx];
	struct bpf_reg_state *regs = cur_regs(env);
	if (BPF_SIZE(insn->code) != BPF_DW) {
		verbose(env, "invalid BPF_LD_IMM insn\n");
		return -EINVAL;
	}
	if (insn->off != 0) {
		verbose(env, "BPF_LD_IMM64 uses reserved fields\n");
		return -EINVAL;
	}
	int err = check_reg_arg(env, insn->dst_reg, DST_OP);
	if (err)
		return err;
	struct bpf_reg_state *dst_reg = &regs[insn->dst_reg];
	if (insn->src_reg == 0) {
		dst_reg->type = SCALAR_VALUE;
		__mark_reg_known(dst_reg, (u64(u32(insn[1].imm)) << 32) | u32(insn[0].imm));
		return 0;
	}
	struct bpf_map *map = env->used_maps[aux->map_index];
	mark_reg_known_zero(env, regs, insn->dst_reg);
	dst_reg->map_ptr = map;
	if (insn->src_reg == BPF_PSEUDO_MAP_VALUE) {
		dst_reg->type = PTR_TO_MAP_VALUE;
		dst_reg->off = s32(aux->map_off);
		if (map_value_has_spin_lock(map))
			dst_reg->id = ++env->id_gen;
	} else if (insn->src_reg == BPF_PSEUDO_MAP_FD) {
		dst_reg->type = CONST_PTR_TO_MAP;
	} else {
		verbose(env, "bpf verifier is misconfigured\n");
		return -EINVAL;
	}
	return 0;
}

int copy_refs(struct bpf_func_state *dst, const struct bpf_func_state *src)
{
	struct bpf_reference_state *refs = nullptr;
	if (src->acquired_refs) {
		refs = static_cast<struct bpf_reference_state *>(
			kmemdup(src->refs, sizeof(*refs) * size_t(src->acquired_refs), GFP_KERNEL));
		if (!refs)
			return -ENOMEM;
	}
	kfree(dst->refs);
	dst->refs = refs;
	dst->acquired_refs = src->acquired_refs;
	return 0;
}

int check_func_call(struct bpf_verifier_env *env, struct bpf_insn *insn, u32 *insn_idx)
{
	struct bpf_verifier_state *state = env->cur_state;
	if (state->curframe + 1 >= MAX_CALL_FRAMES) {
		verbose(env, "the call stack of %d frames is too deep\n", state->curframe + 2);
		return -E2BIG;
	}
	int target_insn = int(*insn_idx) + insn->imm;
	int subprog = find_subprog(env, target_insn + 1);
	if (subprog < 0) {
		verbose(env, "verifier bug. No program starts at insn %d\n", target_insn + 1);
		return -EFAULT;
	}
	struct bpf_func_state *caller = state->frame[state->curframe];
	if (state->frame[state->curframe + 1]) {
		verbose(env, "verifier bug. Frame %d already allocated\n", state->curframe + 1);
		return -EFAULT;
	}
	bool is_global = false;
	if (env->prog->aux->func_info_aux)
		is_global = env->prog->aux->func_info_aux[subprog].linkage == BTF_FUNC_GLOBAL;
	int err = btf_check_func_arg_match(env, subprog, caller->regs);
	if (err == -EFAULT)
		return err;
	if (is_global) {
		if (err) {
			verbose(env, "Caller passes invalid args into func#%d\n", subprog);
			return err;
		}
		if (env->log.level & BPF_LOG_LEVEL)
			verbose(env, "Func#%d is global and valid. Skipping.\n", subprog);
		clear_caller_saved_regs(env, caller->regs);
		mark_reg_unknown(env, caller->regs, BPF_REG_0);
		caller->regs[BPF_REG_0].subreg_def = def_not_subreg;
		return 0;
	}
	auto *callee = static_cast<struct bpf_func_state *>(kzalloc(sizeof(struct bpf_func_state), GFP_KERNEL));
	if (!callee)
		return -ENOMEM;
	state->frame[state->curframe + 1] = callee;
	init_func_state(env, callee, int(*insn_idx), state->curframe + 1, u32(subprog));
	err = copy_refs(callee, caller);
	if (err)
		return err;
	for (int i = BPF_REG_1; i <= BPF_REG_5; i++)
		callee->regs[i] = caller->regs[i];
	clear_caller_saved_regs(env, caller->regs);
	state->curframe++;
	*insn_idx = u32(target_insn);
	if (env->log.level & BPF_LOG_LEVEL) {
		verbose(env, "caller:\n");
		print_verifier_state(env, caller);
		verbose(env, "callee:\n");
		print_verifier_state(env, callee);
	}
	return 0;
}

int prepare_func_exit(struct bpf_verifier_env *env, u32 *insn_idx)
{
	struct bpf_verifier_state *state = env->cur_state;
	struct bpf_func_state *callee = state->frame[state->curframe];
	struct bpf_reg_state *r0 = &callee->regs[BPF_REG_0];
	// The callee's stack is gone once it returns.
	if (r0->type == PTR_TO_STACK) {
		verbose(env, "cannot return stack pointer to the caller\n");
		return -EINVAL;
	}
	state->curframe--;
	struct bpf_func_state *caller = state->frame[state->curframe];
	caller->regs[BPF_REG_0] = *r0;
	int err = copy_refs(caller, callee);
	if (err)
		return err;
	*insn_idx = u32(callee->callsite + 1);
	if (env->log.level & BPF_LOG_LEVEL) {
		verbose(env, "returning from callee:\n");
		print_verifier_state(env, callee);
		verbose(env, "to caller at %d:\n", *insn_idx);
		print_verifier_state(env, caller);
	}
	free_func_state(callee);
	state->frame[state->curframe + 1] = nullptr;
	return 0;
}

int check_reference_leak(struct bpf_verifier_env *env)
{
	struct bpf_func_state *state = cur_func(env);
	for (int i = 0; i < state->acquired_refs; i++)
		verbose(env, "Unreleased reference id=%d alloc_insn=%d\n", state->refs[i].id, state->refs[i].insn_idx);
	return state->acquired_refs ? -EINVAL : 0;
}

int check_return_code(struct bpf_verifier_env *env)
{
	int err = check_reg_arg(env, BPF_REG_0, SRC_OP);
	if (err)
		return err;
	if (is_pointer_value(env, BPF_REG_0)) {
		verbose(env, "R0 leaks addr as return value\n");
		return -EACCES;
	}
	struct bpf_reg_state *reg = cur_regs(env) + BPF_REG_0;
	if (env->cur_state->frame[0]->subprogno) {
		if (reg->type != SCALAR_VALUE) {
			verbose(env, "At subprogram exit the register R0 is not a scalar value (%s)\n",
				reg_type_str[reg->type]);
			return -EINVAL;
		}
		return 0;
	}
	switch (resolve_prog_type(env->prog)) {
	case BPF_PROG_TYPE_SOCK_OPS:
	case BPF_PROG_TYPE_SK_LOOKUP:
		break;
	default:
		return 0;
	}
	struct tnum range = tnum_range(0, 1);
	if (reg->type != SCALAR_VALUE) {
		verbose(env, "At program exit the register R0 is not a known value (%s)\n", reg_type_str[reg->type]);
		return -EINVAL;
	}
	if (!tnum_in(range, reg->var_off)) {
		char tn_buf[48];
		verbose(env, "At program exit the register R0 ");
		if (!tnum_is_unknown(reg->var_off)) {
			tnum_strn(tn_buf, sizeof(tn_buf), reg->var_off);
			verbose(env, "has value %s", tn_buf);
		} else {
			verbose(env, "has unknown scalar value");
		}
		tnum_strn(tn_buf, sizeof(tn_buf), range);
		verbose(env, " should have been in %s\n", tn_buf);
		return -EINVAL;
	}
	// Another path with another value must not be cut on its way here.
	return mark_chain_precision(env, BPF_REG_0);
}

// The end of a path: the next pending one, 1 when none is left, or an
// error.
int end_path(struct bpf_verifier_env *env, int *prev_insn_idx, bool pop_log)
{
	update_branch_counts(env, env->cur_state);
	int insn_idx = 0;
	int err = pop_stack(env, prev_insn_idx, &insn_idx, pop_log);
	if (err == -ENOENT)
		return 1;
	if (err < 0)
		return err;
	env->insn_idx = u32(insn_idx);
	return 0;
}

bool reserved_jmp_fields(const struct bpf_insn *insn, bool check_imm)
{
	return BPF_SRC(insn->code) != BPF_K || (check_imm && insn->imm != 0) || insn->src_reg != BPF_REG_0 ||
	       insn->dst_reg != BPF_REG_0 || BPF_CLASS(insn->code) == BPF_JMP32;
}

int do_check(struct bpf_verifier_env *env)
{
	bool pop_log = !(env->log.level & BPF_LOG_LEVEL2);
	struct bpf_verifier_state *state = env->cur_state;
	struct bpf_insn *insns = env->prog->insnsi;
	u32 insn_cnt = env->prog->len;
	bool do_print_state = false;
	int prev_insn_idx = -1;

	for (;;) {
		env->prev_insn_idx = u32(prev_insn_idx);
		if (env->insn_idx >= insn_cnt) {
			verbose(env, "invalid insn idx %d insn_cnt %d\n", env->insn_idx, insn_cnt);
			return -EFAULT;
		}
		struct bpf_insn *insn = &insns[env->insn_idx];
		u8 cls = BPF_CLASS(insn->code);
		if (++env->insn_processed > BPF_COMPLEXITY_LIMIT_INSNS) {
			verbose(env, "BPF program is too large. Processed %d insn\n", env->insn_processed);
			return -E2BIG;
		}
		state->last_insn_idx = env->prev_insn_idx;

		bool path_done = false;
		int err;
		if (env->insn_aux_data[env->insn_idx].prune_point) {
			err = is_state_visited(env, int(env->insn_idx));
			if (err < 0)
				return err;
			if (err == 1) {
				if (env->log.level & BPF_LOG_LEVEL) {
					if (do_print_state)
						verbose(env, "\nfrom %d to %d%s: safe\n", env->prev_insn_idx,
							env->insn_idx,
							state->speculative ? " (speculative execution)" : "");
					else
						verbose(env, "%d: safe\n", env->insn_idx);
				}
				path_done = true;
			}
		}

		if (!path_done) {
			if (signal_pending(get_current()))
				return -EAGAIN;
			if (need_resched())
				cond_resched();
			if ((env->log.level & BPF_LOG_LEVEL2) || ((env->log.level & BPF_LOG_LEVEL) && do_print_state)) {
				if (env->log.level & BPF_LOG_LEVEL2)
					verbose(env, "%d:", env->insn_idx);
				else
					verbose(env, "\nfrom %d to %d%s:", env->prev_insn_idx, env->insn_idx,
						state->speculative ? " (speculative execution)" : "");
				print_verifier_state(env, state->frame[state->curframe]);
				do_print_state = false;
			}
			if (env->log.level & BPF_LOG_LEVEL) {
				const struct bpf_insn_cbs cbs = {.cb_print = verbose, .private_data = env};
				verbose_linfo(env, env->insn_idx, "; ");
				verbose(env, "%d: ", env->insn_idx);
				print_bpf_insn(&cbs, insn, env->allow_ptr_leaks);
			}
			if (env->prog->aux->offload_requested) {
				err = bpf_prog_offload_verify_insn(env, int(env->insn_idx), int(env->prev_insn_idx));
				if (err)
					return err;
			}
			struct bpf_reg_state *regs = cur_regs(env);
			if (!state->speculative)
				env->insn_aux_data[env->insn_idx].seen = env->pass_cnt;
			prev_insn_idx = int(env->insn_idx);

			if (cls == BPF_ALU || cls == BPF_ALU64) {
				err = check_alu_op(env, insn);
				if (err)
					return err;
			} else if (cls == BPF_LDX) {
				err = check_reg_arg(env, insn->src_reg, SRC_OP);
				if (err)
					return err;
				err = check_reg_arg(env, insn->dst_reg, DST_OP_NO_MARK);
				if (err)
					return err;
				enum bpf_reg_type src_type = regs[insn->src_reg].type;
				err = check_mem_access(env, int(env->insn_idx), insn->src_reg, insn->off,
						       BPF_SIZE(insn->code), BPF_READ, insn->dst_reg, false);
				if (err)
					return err;
				err = note_ptr_type(env, src_type);
				if (err)
					return err;
			} else if (cls == BPF_STX) {
				if (BPF_MODE(insn->code) == BPF_XADD) {
					err = check_xadd(env, int(env->insn_idx), insn);
					if (err)
						return err;
				} else {
					err = check_reg_arg(env, insn->src_reg, SRC_OP);
					if (err)
						return err;
					err = check_reg_arg(env, insn->dst_reg, SRC_OP);
					if (err)
						return err;
					enum bpf_reg_type dst_type = regs[insn->dst_reg].type;
					err = check_mem_access(env, int(env->insn_idx), insn->dst_reg, insn->off,
							       BPF_SIZE(insn->code), BPF_WRITE, insn->src_reg, false);
					if (err)
						return err;
					err = note_ptr_type(env, dst_type);
					if (err)
						return err;
				}
			} else if (cls == BPF_ST) {
				if (BPF_MODE(insn->code) != BPF_MEM || insn->src_reg != BPF_REG_0) {
					verbose(env, "BPF_ST uses reserved fields\n");
					return -EINVAL;
				}
				err = check_reg_arg(env, insn->dst_reg, SRC_OP);
				if (err)
					return err;
				if (regs[insn->dst_reg].type == PTR_TO_CTX) {
					verbose(env, "BPF_ST stores into R%d %s is not allowed\n", insn->dst_reg,
						reg_type_str[PTR_TO_CTX]);
					return -EACCES;
				}
				err = check_mem_access(env, int(env->insn_idx), insn->dst_reg, insn->off,
						       BPF_SIZE(insn->code), BPF_WRITE, -1, false);
				if (err)
					return err;
			} else if (cls == BPF_JMP || cls == BPF_JMP32) {
				u8 opcode = BPF_OP(insn->code);
				env->jmps_processed++;
				if (opcode == BPF_CALL) {
					if (BPF_SRC(insn->code) != BPF_K || insn->off != 0 ||
					    (insn->src_reg != BPF_REG_0 && insn->src_reg != BPF_PSEUDO_CALL) ||
					    insn->dst_reg != BPF_REG_0 || cls == BPF_JMP32) {
						verbose(env, "BPF_CALL uses reserved fields\n");
						return -EINVAL;
					}
					if (state->active_spin_lock &&
					    (insn->src_reg == BPF_PSEUDO_CALL || insn->imm != BPF_FUNC_spin_unlock)) {
						verbose(env, "function calls are not allowed while holding a lock\n");
						return -EINVAL;
					}
					if (insn->src_reg == BPF_PSEUDO_CALL)
						err = check_func_call(env, insn, &env->insn_idx);
					else
						err = check_helper_call(env, insn->imm, int(env->insn_idx));
					if (err)
						return err;
				} else if (opcode == BPF_JA) {
					if (reserved_jmp_fields(insn, true)) {
						verbose(env, "BPF_JA uses reserved fields\n");
						return -EINVAL;
					}
					env->insn_idx += u32(insn->off + 1);
					continue;
				} else if (opcode == BPF_EXIT) {
					if (reserved_jmp_fields(insn, true)) {
						verbose(env, "BPF_EXIT uses reserved fields\n");
						return -EINVAL;
					}
					if (state->active_spin_lock) {
						verbose(env, "bpf_spin_unlock is missing\n");
						return -EINVAL;
					}
					if (state->curframe) {
						err = prepare_func_exit(env, &env->insn_idx);
						if (err)
							return err;
						do_print_state = true;
						continue;
					}
					err = check_reference_leak(env);
					if (err)
						return err;
					err = check_return_code(env);
					if (err)
						return err;
					path_done = true;
				} else {
					int idx = int(env->insn_idx);
					err = check_cond_jmp_op(env, insn, &idx);
					if (err)
						return err;
					env->insn_idx = u32(idx);
				}
			} else if (cls == BPF_LD) {
				u8 mode = BPF_MODE(insn->code);
				if (mode == BPF_ABS || mode == BPF_IND) {
					err = check_ld_abs(env, insn);
					if (err)
						return err;
				} else if (mode == BPF_IMM) {
					err = check_ld_imm(env, insn);
					if (err)
						return err;
					// The second half is part of the load.
					env->insn_idx++;
					if (!state->speculative)
						env->insn_aux_data[env->insn_idx].seen = env->pass_cnt;
				} else {
					verbose(env, "invalid BPF_LD mode\n");
					return -EINVAL;
				}
			} else {
				verbose(env, "unknown insn class %d\n", cls);
				return -EINVAL;
			}
		}

		if (path_done) {
			err = end_path(env, &prev_insn_idx, pop_log);
			if (err < 0)
				return err;
			if (err == 1)
				break;
			do_print_state = true;
			continue;
		}
		env->insn_idx++;
	}
	return 0;
}

void free_states(struct bpf_verifier_env *env)
{
	struct bpf_verifier_state_list *sl = env->free_list;
	while (sl) {
		struct bpf_verifier_state_list *next = sl->next;
		free_verifier_state(&sl->state, false);
		kfree(sl);
		sl = next;
	}
	env->free_list = nullptr;
	if (!env->explored_states)
		return;
	for (u32 i = 0; i < env->prog->len; i++) {
		sl = env->explored_states[i];
		while (sl) {
			struct bpf_verifier_state_list *next = sl->next;
			free_verifier_state(&sl->state, false);
			kfree(sl);
			sl = next;
		}
		env->explored_states[i] = nullptr;
	}
}

} // namespace

extern "C" {

void mark_insn_zext(struct bpf_verifier_env *env, struct bpf_reg_state *reg)
{
	s32 def_idx = reg->subreg_def;
	if (def_idx == def_not_subreg)
		return;
	env->insn_aux_data[def_idx - 1].zext_dst = true;
	// The value is known to be read whole now.
	reg->subreg_def = def_not_subreg;
}

bool insn_has_def32(struct bpf_verifier_env *env, const struct bpf_insn *insn)
{
	u8 cls = BPF_CLASS(insn->code);
	if (cls == BPF_JMP || cls == BPF_JMP32 || cls == BPF_ST || cls == BPF_STX)
		return false;
	return !is_reg64(env, insn, insn->dst_reg, nullptr, DST_OP);
}

int check_reg_read(struct bpf_verifier_env *env, u32 regno)
{
	return check_reg_arg(env, regno, SRC_OP);
}

int do_check_common(struct bpf_verifier_env *env, int subprog)
{
	bool pop_log = !(env->log.level & BPF_LOG_LEVEL2);
	env->prev_linfo = nullptr;
	env->pass_cnt++;
	auto *state = static_cast<struct bpf_verifier_state *>(kzalloc(sizeof(struct bpf_verifier_state), GFP_KERNEL));
	if (!state)
		return -ENOMEM;
	state->curframe = 0;
	state->speculative = false;
	state->branches = 1;
	state->frame[0] = static_cast<struct bpf_func_state *>(kzalloc(sizeof(struct bpf_func_state), GFP_KERNEL));
	if (!state->frame[0]) {
		kfree(state);
		return -ENOMEM;
	}
	env->cur_state = state;
	init_func_state(env, state->frame[0], main_func_callsite, 0, u32(subprog));
	state->first_insn_idx = env->subprog_info[subprog].start;
	state->last_insn_idx = u32(-1);

	struct bpf_reg_state *regs = state->frame[0]->regs;
	int ret;
	if (subprog || env->prog->type == BPF_PROG_TYPE_EXT) {
		ret = btf_prepare_func_args(env, subprog, regs);
		if (ret)
			goto out;
		for (int i = BPF_REG_1; i <= BPF_REG_5; i++) {
			if (regs[i].type == PTR_TO_CTX)
				mark_reg_known_zero(env, regs, u32(i));
			else if (regs[i].type == SCALAR_VALUE)
				mark_reg_unknown(env, regs, u32(i));
		}
	} else {
		regs[BPF_REG_1].type = PTR_TO_CTX;
		mark_reg_known_zero(env, regs, BPF_REG_1);
		ret = btf_check_func_arg_match(env, subprog, regs);
		if (ret == -EFAULT)
			goto out;
	}
	ret = do_check(env);
out:
	if (env->cur_state) {
		free_verifier_state(env->cur_state, true);
		env->cur_state = nullptr;
	}
	while (!pop_stack(env, nullptr, nullptr, false))
		;
	if (!ret && pop_log)
		bpf_vlog_reset(&env->log, 0);
	free_states(env);
	return ret;
}

} // extern "C"
