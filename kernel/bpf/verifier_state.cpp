// The verifier's path states: a call frame's registers set up, states
// copied and freed, the stack of paths still to explore with the branch
// counts that say when a state is finished, and the register marks the
// main loop and the checks share.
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

void mark_reg_unbounded(struct bpf_reg_state *reg)
{
	reg->smin_value = S64_MIN;
	reg->smax_value = S64_MAX;
	reg->umin_value = 0;
	reg->umax_value = U64_MAX;
	reg->s32_min_value = S32_MIN;
	reg->s32_max_value = S32_MAX;
	reg->u32_min_value = 0;
	reg->u32_max_value = U32_MAX;
}

void init_reg_state(struct bpf_verifier_env *env, struct bpf_func_state *state)
{
	struct bpf_reg_state *regs = state->regs;
	for (int i = 0; i < MAX_BPF_REG; i++) {
		mark_reg_not_init(env, regs, u32(i));
		regs[i].live = REG_LIVE_NONE;
		regs[i].parent = nullptr;
		regs[i].subreg_def = def_not_subreg;
	}
	// The frame pointer: the top of this frame's stack.
	regs[BPF_REG_FP].type = PTR_TO_STACK;
	mark_reg_known_zero(env, regs, BPF_REG_FP);
	regs[BPF_REG_FP].frameno = state->frameno;
}

int copy_func_state(struct bpf_func_state *dst, const struct bpf_func_state *src)
{
	struct bpf_reference_state *refs = nullptr;
	struct bpf_stack_state *stack = nullptr;
	if (src->acquired_refs) {
		refs = static_cast<struct bpf_reference_state *>(
			kmemdup(src->refs, sizeof(*refs) * size_t(src->acquired_refs), GFP_KERNEL));
		if (!refs)
			return -ENOMEM;
	}
	if (src->allocated_stack) {
		stack = static_cast<struct bpf_stack_state *>(
			kmemdup(src->stack, sizeof(*stack) * size_t(src->allocated_stack / BPF_REG_SIZE), GFP_KERNEL));
		if (!stack) {
			kfree(refs);
			return -ENOMEM;
		}
	}
	kfree(dst->refs);
	kfree(dst->stack);
	*dst = *src;
	dst->refs = refs;
	dst->stack = stack;
	return 0;
}

} // namespace

extern "C" {

int copy_verifier_state(struct bpf_verifier_state *dst, const struct bpf_verifier_state *src)
{
	struct bpf_idx_pair *history = nullptr;
	if (src->jmp_history_cnt) {
		history = static_cast<struct bpf_idx_pair *>(
			kmemdup(src->jmp_history, sizeof(*history) * src->jmp_history_cnt, GFP_USER));
		if (!history)
			return -ENOMEM;
	}
	kfree(dst->jmp_history);
	dst->jmp_history = history;
	dst->jmp_history_cnt = src->jmp_history_cnt;
	// Frames above the source's go.
	for (u32 i = src->curframe + 1; i <= dst->curframe && i < MAX_CALL_FRAMES; i++) {
		free_func_state(dst->frame[i]);
		dst->frame[i] = nullptr;
	}
	dst->speculative = src->speculative;
	dst->curframe = src->curframe;
	dst->active_spin_lock = src->active_spin_lock;
	dst->branches = src->branches;
	dst->parent = src->parent;
	dst->first_insn_idx = src->first_insn_idx;
	dst->last_insn_idx = src->last_insn_idx;
	dst->history_lost = src->history_lost;
	for (u32 i = 0; i <= src->curframe; i++) {
		if (!dst->frame[i]) {
			dst->frame[i] = static_cast<struct bpf_func_state *>(
				kzalloc(sizeof(struct bpf_func_state), GFP_KERNEL));
			if (!dst->frame[i])
				return -ENOMEM;
		}
		int err = copy_func_state(dst->frame[i], src->frame[i]);
		if (err)
			return err;
	}
	return 0;
}

int mark_reg_read(struct bpf_verifier_env *env, const struct bpf_reg_state *state, struct bpf_reg_state *parent,
		  u8 flag)
{
	// A value written since the parent's state is not the parent's.
	bool writes = parent == state->parent;
	u32 cnt = 0;
	while (parent) {
		if (writes && (state->live & REG_LIVE_WRITTEN))
			break;
		// A finished state's liveness is final (it may have been
		// cleaned of what nothing read): no path still explored
		// descends from it.
		if (parent->live & REG_LIVE_DONE) {
			verbose(env, "verifier BUG type %s var_off %lld off %d\n", reg_type_str[parent->type],
				s64(parent->var_off.value), parent->off);
			return -EFAULT;
		}
		// Marked already: so is everything above it.
		if ((parent->live & REG_LIVE_READ) == flag || (parent->live & REG_LIVE_READ64))
			break;
		parent->live = static_cast<enum bpf_reg_liveness>(parent->live | flag);
		if (flag == REG_LIVE_READ64)
			parent->live = static_cast<enum bpf_reg_liveness>(parent->live & ~REG_LIVE_READ32);
		state = parent;
		parent = state->parent;
		writes = true;
		cnt++;
	}
	if (env->longest_mark_read_walk < cnt)
		env->longest_mark_read_walk = cnt;
	return 0;
}

struct bpf_func_state *cur_func(struct bpf_verifier_env *env)
{
	struct bpf_verifier_state *cur = env->cur_state;
	return cur->frame[cur->curframe];
}

void mark_reg_not_init(struct bpf_verifier_env *env, struct bpf_reg_state *regs, u32 regno)
{
	__mark_reg_not_init(env, regs + regno);
}

void init_func_state(struct bpf_verifier_env *env, struct bpf_func_state *state, int callsite, u32 frameno,
		     u32 subprogno)
{
	state->callsite = callsite;
	state->frameno = frameno;
	state->subprogno = subprogno;
	init_reg_state(env, state);
}

void free_func_state(struct bpf_func_state *state)
{
	if (!state)
		return;
	kfree(state->refs);
	kfree(state->stack);
	kfree(state);
}

void free_verifier_state(struct bpf_verifier_state *state, bool free_self)
{
	for (u32 i = 0; i <= state->curframe; i++) {
		free_func_state(state->frame[i]);
		state->frame[i] = nullptr;
	}
	kfree(state->jmp_history);
	state->jmp_history = nullptr;
	if (free_self)
		kfree(state);
}

int pop_stack(struct bpf_verifier_env *env, int *prev_insn_idx, int *insn_idx, bool pop_log)
{
	struct bpf_verifier_stack_elem *head = env->head;
	if (!head)
		return -ENOENT;
	if (env->cur_state) {
		int err = copy_verifier_state(env->cur_state, &head->st);
		if (err)
			return err;
	}
	if (pop_log)
		bpf_vlog_reset(&env->log, head->log_pos);
	if (insn_idx)
		*insn_idx = head->insn_idx;
	if (prev_insn_idx)
		*prev_insn_idx = head->prev_insn_idx;
	env->head = head->next;
	free_verifier_state(&head->st, false);
	kfree(head);
	env->stack_size--;
	return 0;
}

void update_branch_counts(struct bpf_verifier_env *env, struct bpf_verifier_state *st)
{
	while (st) {
		u32 br = --st->branches;
		WARN_ONCE(int(br) < 0, "BUG update_branch_counts:branches_to_explore=%d\n", br);
		if (br)
			break;
		st = st->parent;
	}
}

void __mark_reg_known(struct bpf_reg_state *reg, u64 imm)
{
	reg->raw = 0;
	reg->off = 0;
	reg->id = 0;
	reg->ref_obj_id = 0;
	reg->var_off = tnum_const(imm);
	reg->smin_value = s64(imm);
	reg->smax_value = s64(imm);
	reg->umin_value = imm;
	reg->umax_value = imm;
	reg->s32_min_value = s32(imm);
	reg->s32_max_value = s32(imm);
	reg->u32_min_value = u32(imm);
	reg->u32_max_value = u32(imm);
}

void __mark_reg_unknown(const struct bpf_verifier_env *env, struct bpf_reg_state *reg)
{
	reg->type = SCALAR_VALUE;
	reg->raw = 0;
	reg->off = 0;
	reg->id = 0;
	reg->ref_obj_id = 0;
	reg->var_off = tnum_unknown;
	reg->frameno = 0;
	// Unprivileged loads are not tracked for precision: every scalar
	// of theirs is exact for state comparison.
	reg->precise = !env->bpf_capable;
	mark_reg_unbounded(reg);
}

void __mark_reg_not_init(const struct bpf_verifier_env *env, struct bpf_reg_state *reg)
{
	__mark_reg_unknown(env, reg);
	reg->type = NOT_INIT;
}

void mark_reg_known_zero(struct bpf_verifier_env *env, struct bpf_reg_state *regs, u32 regno)
{
	if (WARN_ON(regno >= MAX_BPF_REG)) {
		verbose(env, "mark_reg_known_zero(regs, %u)\n", regno);
		for (u32 i = 0; i < MAX_BPF_REG; i++)
			__mark_reg_not_init(env, regs + i);
		return;
	}
	__mark_reg_known(regs + regno, 0);
}

void mark_reg_unknown(struct bpf_verifier_env *env, struct bpf_reg_state *regs, u32 regno)
{
	if (WARN_ON(regno >= MAX_BPF_REG)) {
		verbose(env, "mark_reg_unknown(regs, %u)\n", regno);
		for (u32 i = 0; i < MAX_BPF_REG; i++)
			__mark_reg_not_init(env, regs + i);
		return;
	}
	__mark_reg_unknown(env, regs + regno);
}

struct bpf_reg_state *cur_regs(struct bpf_verifier_env *env)
{
	return cur_func(env)->regs;
}

bool is_pointer_value(struct bpf_verifier_env *env, int regno)
{
	if (env->allow_ptr_leaks)
		return false;
	return cur_regs(env)[regno].type != SCALAR_VALUE;
}

enum bpf_prog_type resolve_prog_type(const struct bpf_prog *prog)
{
	return prog->aux->dst_prog ? prog->aux->dst_prog->type : prog->type;
}

struct bpf_verifier_state *push_stack(struct bpf_verifier_env *env, int insn_idx, int prev_insn_idx, bool speculative)
{
	auto *elem = static_cast<struct bpf_verifier_stack_elem *>(
		kzalloc(sizeof(struct bpf_verifier_stack_elem), GFP_KERNEL));
	if (elem) {
		elem->insn_idx = insn_idx;
		elem->prev_insn_idx = prev_insn_idx;
		elem->next = env->head;
		elem->log_pos = env->log.len_used;
		env->head = elem;
		env->stack_size++;
		if (!copy_verifier_state(&elem->st, env->cur_state)) {
			elem->st.speculative |= speculative;
			if (env->stack_size <= BPF_COMPLEXITY_LIMIT_JMP_SEQ) {
				if (elem->st.parent)
					++elem->st.parent->branches;
				return &elem->st;
			}
			verbose(env, "The sequence of %d jumps is too complex.\n", env->stack_size);
		}
	}
	free_verifier_state(env->cur_state, true);
	env->cur_state = nullptr;
	while (!pop_stack(env, nullptr, nullptr, false))
		;
	return nullptr;
}

} // extern "C"
