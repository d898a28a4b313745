// Helpers shared by the memory access checks and the stack access
// checks; private to verifier_mem.cpp and verifier_stack.cpp.
#pragma once

#include <ovrin/bpf_verifier.h>

enum stack_access_src {
	ACCESS_DIRECT = 1,
	ACCESS_HELPER = 2,
};

static inline struct bpf_reg_state *reg_state(struct bpf_verifier_env *env, u32 regno)
{
	return cur_regs(env) + regno;
}

// The frame a stack pointer points into.
static inline struct bpf_func_state *func(struct bpf_verifier_env *env, const struct bpf_reg_state *reg)
{
	return env->cur_state->frame[reg->frameno];
}

static inline bool is_spilled_reg(const struct bpf_stack_state *stack)
{
	return stack->slot_type[BPF_REG_SIZE - 1] == STACK_SPILL;
}

// Every pointer may be spilled but a tracepoint buffer's, whose reads
// are not tracked through the stack.
static inline bool is_spillable_regtype(enum bpf_reg_type type)
{
	return type != NOT_INIT && type != SCALAR_VALUE && type != PTR_TO_TP_BUFFER;
}

static inline bool register_is_const(const struct bpf_reg_state *reg)
{
	return reg->type == SCALAR_VALUE && tnum_is_const(reg->var_off);
}

static inline bool is_bounded_scalar(const struct bpf_reg_state *reg)
{
	return reg->type == SCALAR_VALUE && !(reg->smin_value == S64_MIN && reg->smax_value == S64_MAX &&
					      reg->umin_value == 0 && reg->umax_value == U64_MAX);
}

[[nodiscard]] static inline int mark_slot_read(struct bpf_verifier_env *env, struct bpf_reg_state *slot)
{
	return mark_reg_read(env, slot, slot->parent, REG_LIVE_READ64);
}

static inline void mark_written(struct bpf_reg_state *reg)
{
	reg->live = static_cast<enum bpf_reg_liveness>(reg->live | REG_LIVE_WRITTEN);
}

extern "C" {

int check_stack_access_within_bounds(struct bpf_verifier_env *env, int regno, int off, int access_size,
				     enum stack_access_src src, enum bpf_access_type type);
void update_stack_depth(struct bpf_verifier_env *env, const struct bpf_func_state *state, int off);
int check_stack_read(struct bpf_verifier_env *env, int ptr_regno, int off, int size, int dst_regno);
int check_stack_write(struct bpf_verifier_env *env, int ptr_regno, int off, int size, int value_regno, int insn_idx);

} // extern "C"
