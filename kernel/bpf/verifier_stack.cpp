// The verifier's checks of stack accesses: each frame keeps a picture of
// its stack (which bytes were written, which slots hold spilled
// registers) that stores update and later reads depend on, and the
// stack grows to the deepest offset a program touches.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include <uapi/ovrin/bpf_ctx.h>

#include "verifier_mem.h"

namespace {

// The frame's stack grows to size bytes (a multiple of 8); new slots are
// never written.
int grow_stack_state(struct bpf_func_state *state, int size)
{
	int old_n = state->allocated_stack / BPF_REG_SIZE;
	int n = round_up(size, BPF_REG_SIZE) / BPF_REG_SIZE;
	if (old_n >= n)
		return 0;
	auto *stack =
		static_cast<struct bpf_stack_state *>(kcalloc(size_t(n), sizeof(struct bpf_stack_state), GFP_KERNEL));
	if (!stack)
		return -ENOMEM;
	if (old_n)
		memcpy(stack, state->stack, sizeof(*stack) * size_t(old_n));
	kfree(state->stack);
	state->stack = stack;
	state->allocated_stack = n * BPF_REG_SIZE;
	return 0;
}

void save_register_state(struct bpf_func_state *state, int spi, const struct bpf_reg_state *reg, int size)
{
	copy_register_state(&state->stack[spi].spilled_ptr, reg);
	if (size == BPF_REG_SIZE)
		mark_written(&state->stack[spi].spilled_ptr);
	for (int i = BPF_REG_SIZE; i > BPF_REG_SIZE - size; i--)
		state->stack[spi].slot_type[i - 1] = STACK_SPILL;
	for (int i = 0; i < BPF_REG_SIZE - size; i++)
		if (state->stack[spi].slot_type[i] != STACK_INVALID)
			state->stack[spi].slot_type[i] = STACK_MISC;
}

int check_stack_write_fixed_off(struct bpf_verifier_env *env, struct bpf_func_state *state, int off, int size,
				int value_regno, int insn_idx)
{
	struct bpf_func_state *cur = cur_func(env);
	int spi = (-off - 1) / BPF_REG_SIZE;
	struct bpf_insn *insn = &env->prog->insnsi[insn_idx];
	struct bpf_reg_state *reg = nullptr;
	int err = grow_stack_state(state, round_up(-off, BPF_REG_SIZE));
	if (err)
		return err;
	if (!env->allow_ptr_leaks && is_spilled_reg(&state->stack[spi]) && size != BPF_REG_SIZE) {
		verbose(env, "attempt to corrupt spilled pointer on stack\n");
		return -EACCES;
	}
	if (value_regno >= 0)
		reg = &cur->regs[value_regno];
	if (!env->bypass_spec_v4) {
		bool sanitize = reg && is_spillable_regtype(reg->type);
		for (int i = 0; i < size; i++) {
			u8 t = state->stack[spi].slot_type[i];
			if (t != STACK_MISC && t != STACK_ZERO) {
				sanitize = true;
				break;
			}
		}
		if (sanitize)
			env->insn_aux_data[insn_idx].sanitize_stack_spill = true;
	}
	if (reg && !(off % BPF_REG_SIZE) && register_is_const(reg) && reg->var_off.value == 0) {
		// A zero is remembered byte by byte below.
	} else if (reg && !(off % BPF_REG_SIZE) && is_bounded_scalar(reg) && env->bpf_capable) {
		// A spill through another register than the frame pointer is
		// not followed back by precision tracking.
		if (insn->dst_reg != BPF_REG_FP) {
			err = mark_chain_precision(env, value_regno);
			if (err)
				return err;
		}
		save_register_state(state, spi, reg, size);
		// A narrower store keeps fewer bits than the copy knows of.
		if (size < BPF_REG_SIZE && fls64(reg->umax_value) > BITS_PER_BYTE * size)
			state->stack[spi].spilled_ptr.id = 0;
		return 0;
	} else if (!reg && !(off % BPF_REG_SIZE) && BPF_CLASS(insn->code) == BPF_ST && insn->imm != 0 &&
		   env->bpf_capable) {
		struct bpf_reg_state fake_reg = {};
		__mark_reg_known(&fake_reg, u64(s64(insn->imm)));
		fake_reg.type = SCALAR_VALUE;
		save_register_state(state, spi, &fake_reg, size);
		return 0;
	} else if (reg && is_spillable_regtype(reg->type)) {
		if (size != BPF_REG_SIZE) {
			verbose_linfo(env, u32(insn_idx), "; ");
			verbose(env, "invalid size of register spill\n");
			return -EACCES;
		}
		if (state != cur && reg->type == PTR_TO_STACK) {
			verbose(env, "cannot spill pointers to stack into stack frame of the caller\n");
			return -EINVAL;
		}
		save_register_state(state, spi, reg, size);
		return 0;
	}

	// Plain data.
	state->stack[spi].spilled_ptr.type = NOT_INIT;
	if (is_spilled_reg(&state->stack[spi]))
		for (int i = 0; i < BPF_REG_SIZE; i++)
			if (state->stack[spi].slot_type[i] != STACK_INVALID)
				state->stack[spi].slot_type[i] = STACK_MISC;
	if (size == BPF_REG_SIZE)
		mark_written(&state->stack[spi].spilled_ptr);
	u8 type = STACK_MISC;
	if ((reg && register_is_null(reg)) || (!reg && BPF_CLASS(insn->code) == BPF_ST && insn->imm == 0)) {
		// Zero bytes are not followed back either.
		if (reg) {
			err = mark_chain_precision(env, value_regno);
			if (err)
				return err;
		}
		type = STACK_ZERO;
	}
	for (int i = 0; i < size; i++)
		state->stack[spi].slot_type[(u32(-off - 1) - u32(i)) % BPF_REG_SIZE] = type;
	return 0;
}

int check_stack_write_var_off(struct bpf_verifier_env *env, struct bpf_func_state *state, int ptr_regno, int off,
			      int size, int value_regno, int insn_idx)
{
	struct bpf_func_state *cur = cur_func(env);
	const struct bpf_reg_state *ptr_reg = &cur->regs[ptr_regno];
	struct bpf_reg_state *value_reg = nullptr;
	bool writing_zero = false;
	int min_off = int(ptr_reg->smin_value + off);
	int max_off = int(ptr_reg->smax_value + off + size);
	if (value_regno >= 0)
		value_reg = &cur->regs[value_regno];
	if (value_reg && register_is_null(value_reg))
		writing_zero = true;
	int err = grow_stack_state(state, round_up(-min_off, BPF_REG_SIZE));
	if (err)
		return err;
	for (int i = min_off; i < max_off; i++) {
		int slot = -i - 1;
		int spi = slot / BPF_REG_SIZE;
		u8 *stype = &state->stack[spi].slot_type[slot % BPF_REG_SIZE];
		if (!env->allow_ptr_leaks && *stype != STACK_MISC && *stype != STACK_ZERO) {
			if (*stype == STACK_INVALID && env->allow_uninit_stack)
				goto ok;
			if (*stype == STACK_INVALID) {
				verbose(env,
					"uninit stack in range of var-offset write prohibited for !root; insn %d, off: "
					"%d",
					insn_idx, i);
				return -EINVAL;
			}
			verbose(env, "spilled ptr in range of var-offset stack write; insn %d, ptr off: %d", insn_idx,
				i);
			return -EINVAL;
		}
ok:
		state->stack[spi].spilled_ptr.type = NOT_INIT;
		if (!(*stype == STACK_ZERO && writing_zero))
			*stype = STACK_MISC;
	}
	if (writing_zero)
		return mark_chain_precision(env, value_regno);
	return 0;
}

// A destination loaded from the stack bytes [min_off, max_off): zero
// when they all are, otherwise unknown.
void mark_reg_stack_read(struct bpf_verifier_env *env, const struct bpf_func_state *ptr_state, int min_off, int max_off,
			 int dst_regno)
{
	struct bpf_func_state *state = cur_func(env);
	int zeros = 0;
	for (int i = min_off; i < max_off; i++) {
		int slot = -i - 1;
		int spi = slot / BPF_REG_SIZE;
		if (ptr_state->stack[spi].slot_type[slot % BPF_REG_SIZE] != STACK_ZERO)
			break;
		zeros++;
	}
	if (zeros == max_off - min_off) {
		__mark_reg_known(&state->regs[dst_regno], 0);
		state->regs[dst_regno].type = SCALAR_VALUE;
		state->regs[dst_regno].precise = true;
	} else {
		mark_reg_unknown(env, state->regs, u32(dst_regno));
	}
	mark_written(&state->regs[dst_regno]);
}

int check_stack_read_fixed_off(struct bpf_verifier_env *env, struct bpf_func_state *reg_state, int off, int size,
			       int dst_regno)
{
	struct bpf_verifier_state *vstate = env->cur_state;
	struct bpf_func_state *state = vstate->frame[vstate->curframe];
	int spi = (-off - 1) / BPF_REG_SIZE;
	struct bpf_reg_state *reg = &reg_state->stack[spi].spilled_ptr;
	u8 *stype = reg_state->stack[spi].slot_type;
	if (is_spilled_reg(&reg_state->stack[spi])) {
		int spill_size = 0;
		for (int i = BPF_REG_SIZE - 1; i >= 0 && stype[i] == STACK_SPILL; i--)
			spill_size++;
		if (size != BPF_REG_SIZE || spill_size != BPF_REG_SIZE) {
			if (reg->type != SCALAR_VALUE) {
				verbose_linfo(env, env->insn_idx, "; ");
				verbose(env, "invalid size of register fill\n");
				return -EACCES;
			}
			int err = mark_slot_read(env, reg);
			if (err || dst_regno < 0)
				return err;
			if (!(off % BPF_REG_SIZE) && size == spill_size) {
				// The whole of what was spilled comes back.
				s32 subreg_def = state->regs[dst_regno].subreg_def;
				copy_register_state(&state->regs[dst_regno], reg);
				state->regs[dst_regno].subreg_def = subreg_def;
			} else {
				for (int i = 0; i < size; i++) {
					u8 type = stype[(u32(-off - 1) - u32(i)) % BPF_REG_SIZE];
					if (type == STACK_SPILL || type == STACK_MISC)
						continue;
					if (type == STACK_INVALID && env->allow_uninit_stack)
						continue;
					verbose(env, "invalid read from stack off %d+%d size %d\n", off, i, size);
					return -EACCES;
				}
				mark_reg_unknown(env, state->regs, u32(dst_regno));
			}
			mark_written(&state->regs[dst_regno]);
			return 0;
		}
		if (dst_regno >= 0) {
			copy_register_state(&state->regs[dst_regno], reg);
			mark_written(&state->regs[dst_regno]);
		} else if (reg->type != SCALAR_VALUE && !env->allow_ptr_leaks) {
			verbose(env, "leaking pointer from stack off %d\n", off);
			return -EACCES;
		}
		return mark_slot_read(env, reg);
	}
	for (int i = 0; i < size; i++) {
		u8 type = stype[(u32(-off - 1) - u32(i)) % BPF_REG_SIZE];
		if (type == STACK_MISC || type == STACK_ZERO)
			continue;
		if (type == STACK_INVALID && env->allow_uninit_stack)
			continue;
		verbose(env, "invalid read from stack off %d+%d size %d\n", off, i, size);
		return -EACCES;
	}
	int err = mark_slot_read(env, reg);
	if (err)
		return err;
	if (dst_regno >= 0)
		mark_reg_stack_read(env, reg_state, off, off + size, dst_regno);
	return 0;
}

} // namespace

extern "C" {

void update_stack_depth(struct bpf_verifier_env *env, const struct bpf_func_state *state, int off)
{
	u16 stack = env->subprog_info[state->subprogno].stack_depth;
	if (stack >= -off)
		return;
	env->subprog_info[state->subprogno].stack_depth = u16(-off);
}

int check_stack_access_within_bounds(struct bpf_verifier_env *env, int regno, int off, int access_size,
				     enum stack_access_src src, enum bpf_access_type type)
{
	const struct bpf_reg_state *reg = reg_state(env, u32(regno));
	struct bpf_func_state *state = func(env, reg);
	s64 min_off, max_off;
	const char *err_extra = src == ACCESS_HELPER ? " indirect access to"
				: type == BPF_READ   ? " read from"
						     : " write to";
	int err;
	if (tnum_is_const(reg->var_off)) {
		min_off = s64(reg->var_off.value) + off;
		max_off = min_off + access_size;
	} else {
		if (reg->smax_value >= BPF_MAX_VAR_OFF || reg->smin_value <= -BPF_MAX_VAR_OFF) {
			verbose(env, "invalid unbounded variable-offset%s stack R%d\n", err_extra, regno);
			return -EACCES;
		}
		min_off = reg->smin_value + off;
		max_off = reg->smax_value + off + access_size;
	}
	s64 lowest = type == BPF_WRITE ? -MAX_BPF_STACK : -s64(state->allocated_stack);
	if (access_size < 0)
		err = -EFAULT;
	else if (min_off < lowest || min_off > -1)
		err = -EACCES;
	else if (max_off > 0)
		err = -EINVAL;
	else
		err = 0;
	if (err) {
		if (tnum_is_const(reg->var_off)) {
			verbose(env, "invalid%s stack R%d off=%d size=%d\n", err_extra, regno, int(min_off),
				access_size);
		} else {
			char tn_buf[48];
			tnum_strn(tn_buf, sizeof(tn_buf), reg->var_off);
			verbose(env, "invalid variable-offset%s stack R%d var_off=%s size=%d\n", err_extra, regno,
				tn_buf, access_size);
		}
	}
	return err;
}

int check_stack_read(struct bpf_verifier_env *env, int ptr_regno, int off, int size, int dst_regno)
{
	const struct bpf_reg_state *reg = reg_state(env, u32(ptr_regno));
	struct bpf_func_state *state = func(env, reg);
	if (dst_regno < 0 && !tnum_is_const(reg->var_off)) {
		char tn_buf[48];
		tnum_strn(tn_buf, sizeof(tn_buf), reg->var_off);
		verbose(env,
			"variable offset stack pointer cannot be passed into helper function; var_off=%s off=%d "
			"size=%d\n",
			tn_buf, off, size);
		return -EACCES;
	}
	if (tnum_is_const(reg->var_off))
		return check_stack_read_fixed_off(env, state, off + int(reg->var_off.value), size, dst_regno);
	int err = check_stack_range_initialized(env, ptr_regno, off, size, false, ACCESS_DIRECT, nullptr);
	if (err)
		return err;
	int min_off = int(reg->smin_value) + off;
	int max_off = int(reg->smax_value) + off + size;
	mark_reg_stack_read(env, state, min_off, max_off, dst_regno);
	return 0;
}

int check_stack_write(struct bpf_verifier_env *env, int ptr_regno, int off, int size, int value_regno, int insn_idx)
{
	const struct bpf_reg_state *reg = reg_state(env, u32(ptr_regno));
	struct bpf_func_state *state = func(env, reg);
	if (tnum_is_const(reg->var_off))
		return check_stack_write_fixed_off(env, state, off + int(reg->var_off.value), size, value_regno,
						   insn_idx);
	return check_stack_write_var_off(env, state, ptr_regno, off, size, value_regno, insn_idx);
}

int check_stack_range_initialized(struct bpf_verifier_env *env, int regno, int off, int access_size,
				  bool zero_size_allowed, int type, struct bpf_call_arg_meta *meta)
{
	struct bpf_reg_state *reg = reg_state(env, u32(regno));
	struct bpf_func_state *state = func(env, reg);
	enum stack_access_src src = static_cast<enum stack_access_src>(type);
	const char *err_extra = src == ACCESS_HELPER ? " indirect" : "";
	int min_off, max_off;
	if (access_size == 0 && !zero_size_allowed) {
		verbose(env, "invalid zero-sized read\n");
		return -EACCES;
	}
	// A helper may write what it is given.
	int err = check_stack_access_within_bounds(env, regno, off, access_size, src,
						   src == ACCESS_HELPER ? BPF_WRITE : BPF_READ);
	if (err)
		return err;
	if (tnum_is_const(reg->var_off)) {
		min_off = max_off = int(reg->var_off.value) + off;
	} else {
		if (!env->bypass_spec_v1) {
			char tn_buf[48];
			tnum_strn(tn_buf, sizeof(tn_buf), reg->var_off);
			verbose(env, "R%d%s variable offset stack access prohibited for !root, var_off=%s\n", regno,
				err_extra, tn_buf);
			return -EACCES;
		}
		// Which bytes a variable offset writes is unknown: the
		// memory must be initialised already.
		if (meta && meta->raw_mode)
			meta = nullptr;
		min_off = int(reg->smin_value) + off;
		max_off = int(reg->smax_value) + off;
	}
	if (meta && meta->raw_mode) {
		meta->access_size = access_size;
		meta->regno = regno;
		return 0;
	}
	for (int i = min_off; i < max_off + access_size; i++) {
		int slot = -i - 1;
		int spi = slot / BPF_REG_SIZE;
		if (state->allocated_stack <= slot)
			goto err;
		{
			u8 *stype = &state->stack[spi].slot_type[slot % BPF_REG_SIZE];
			if (*stype == STACK_MISC)
				goto mark;
			if (*stype == STACK_ZERO || (*stype == STACK_INVALID && env->allow_uninit_stack)) {
				if (src == ACCESS_HELPER)
					*stype = STACK_MISC;
				goto mark;
			}
			if (is_spilled_reg(&state->stack[spi]) && state->stack[spi].spilled_ptr.type == PTR_TO_BTF_ID)
				goto mark;
			if (is_spilled_reg(&state->stack[spi]) &&
			    (state->stack[spi].spilled_ptr.type == SCALAR_VALUE || env->allow_ptr_leaks)) {
				if (src == ACCESS_HELPER) {
					__mark_reg_unknown(env, &state->stack[spi].spilled_ptr);
					for (int j = 0; j < BPF_REG_SIZE; j++)
						if (state->stack[spi].slot_type[j] != STACK_INVALID)
							state->stack[spi].slot_type[j] = STACK_MISC;
				}
				goto mark;
			}
		}
err:
		if (tnum_is_const(reg->var_off)) {
			verbose(env, "invalid%s read from stack R%d off %d+%d size %d\n", err_extra, regno, min_off,
				i - min_off, access_size);
		} else {
			char tn_buf[48];
			tnum_strn(tn_buf, sizeof(tn_buf), reg->var_off);
			verbose(env, "invalid%s read from stack R%d var_off %s+%d size %d\n", err_extra, regno, tn_buf,
				i - min_off, access_size);
		}
		return -EACCES;
mark:
		err = mark_slot_read(env, &state->stack[spi].spilled_ptr);
		if (err)
			return err;
	}
	update_stack_depth(env, state, min_off);
	return 0;
}

} // extern "C"
