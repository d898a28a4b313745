// Precision of scalars in the verifier.  A root load's scalars are born
// imprecise: pruning compares them by kind only.  When a scalar's exact
// value decides safety (a jump it predicts, a size, an offset, a key),
// the instructions of the path are walked backwards from the decision to
// find every register and stack slot the value came from, and those are
// marked precise in each remembered state along the path, so that a
// later path is cut at one of them only if its values lie within.
//
// Copies of one value (registers and spilled slots with one id) learn
// together: a jump on any of them narrows them all.  So in each
// remembered state the walk passes, every copy of a tracked value is
// tracked and marked too: the jump that bounded the tracked one may have
// been on a copy, and a later path must match the state only with the
// same copies, each within its bounds.
//
// The walk follows the jump history each state keeps: the prune points
// passed without remembering a state, and where the path came to each
// from.  A segment is walked until its history is used up, since a loop
// passes the segment's first instruction once per turn.  Whatever the
// walk cannot follow (a value through memory other than the stack, a
// call of a bpf function, an exit) makes every scalar of the path's
// remembered states precise.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include "disasm.h"

namespace {

// Registers R1-R5, the arguments a call takes.
constexpr u32 call_arg_regs = 0x3e;

// The deepest stack slot the walk tracks.
constexpr int max_tracked_slots = 64;

bool is_spilled_scalar(const struct bpf_func_state *func, int spi)
{
	return spi < func->allocated_stack / BPF_REG_SIZE &&
	       func->stack[spi].slot_type[BPF_REG_SIZE - 1] == STACK_SPILL &&
	       func->stack[spi].spilled_ptr.type == SCALAR_VALUE;
}

// The instruction before i on this state's path: where the path came
// from if it reached i by a jump the history recorded, else i - 1.
u32 get_prev_insn_idx(const struct bpf_verifier_state *st, u32 i, u32 *history)
{
	u32 cnt = *history;
	if (cnt && st->jmp_history[cnt - 1].idx == i) {
		*history = cnt - 1;
		return st->jmp_history[cnt - 1].prev_idx;
	}
	return i - 1;
}

int stack_slot(struct bpf_verifier_env *env, const struct bpf_insn *insn, u32 *spi)
{
	*spi = u32(-insn->off - 1) / BPF_REG_SIZE;
	if (*spi >= u32(max_tracked_slots)) {
		verbose(env, "BUG spi %d\n", int(*spi));
		WARN_ONCE(1, "verifier backtracking bug");
		return -EFAULT;
	}
	return 0;
}

// One instruction walked backwards: which registers and slots held the
// tracked values before it.  -ENOTSUPP when the trail cannot be followed.
int backtrack_insn(struct bpf_verifier_env *env, u32 idx, u32 *reg_mask, u64 *stack_mask)
{
	const struct bpf_insn *insn = env->prog->insnsi + idx;
	u8 cls = BPF_CLASS(insn->code), opcode = BPF_OP(insn->code), mode = BPF_MODE(insn->code);
	u32 dreg = 1u << insn->dst_reg, sreg = 1u << insn->src_reg;
	u32 spi;
	int err;

	// The second half of a 64-bit immediate is no instruction of its own.
	if (idx && insn->code == 0 && insn[-1].code == (BPF_LD | BPF_IMM | BPF_DW))
		return 0;
	if (env->log.level & BPF_LOG_LEVEL) {
		const struct bpf_insn_cbs cbs = {.cb_print = verbose, .private_data = env};
		verbose(env, "regs=%x stack=%llx before ", *reg_mask, *stack_mask);
		verbose(env, "%d: ", idx);
		print_bpf_insn(&cbs, insn, env->allow_ptr_leaks);
	}

	switch (cls) {
	case BPF_ALU:
	case BPF_ALU64:
		if (!(*reg_mask & dreg) || opcode == BPF_NEG || opcode == BPF_END)
			return 0;
		if (opcode == BPF_MOV) {
			*reg_mask &= ~dreg;
			if (BPF_SRC(insn->code) == BPF_X)
				*reg_mask |= sreg;
		} else if (BPF_SRC(insn->code) == BPF_X) {
			// dst op= src: both went into the result.
			*reg_mask |= sreg;
		}
		return 0;
	case BPF_LDX:
		if (!(*reg_mask & dreg))
			return 0;
		*reg_mask &= ~dreg;
		// Only the stack is followed; what other memory held is
		// nothing a state remembers.
		if (insn->src_reg != BPF_REG_FP)
			return 0;
		err = stack_slot(env, insn, &spi);
		if (err)
			return err;
		*stack_mask |= 1ULL << spi;
		return 0;
	case BPF_ST:
	case BPF_STX:
		// A tracked scalar used as an address.
		if (*reg_mask & dreg)
			return -ENOTSUPP;
		if (insn->dst_reg != BPF_REG_FP)
			return 0;
		err = stack_slot(env, insn, &spi);
		if (err)
			return err;
		if (!(*stack_mask & (1ULL << spi)))
			return 0;
		// An atomic add mixes the old slot with the register.
		if (mode == BPF_XADD)
			return -ENOTSUPP;
		*stack_mask &= ~(1ULL << spi);
		if (cls == BPF_STX)
			*reg_mask |= sreg;
		return 0;
	case BPF_JMP:
	case BPF_JMP32:
		if (opcode == BPF_CALL) {
			if (insn->src_reg == BPF_PSEUDO_CALL)
				return -ENOTSUPP;
			// A helper defines R0 and clobbers its arguments.
			*reg_mask &= ~1u;
			if (*reg_mask & call_arg_regs) {
				verbose(env, "BUG regs %x\n", *reg_mask);
				WARN_ONCE(1, "verifier backtracking bug");
				return -EFAULT;
			}
			return 0;
		}
		if (opcode == BPF_EXIT)
			return -ENOTSUPP;
		if (BPF_SRC(insn->code) == BPF_X && (*reg_mask & (dreg | sreg)))
			*reg_mask |= dreg | sreg;
		return 0;
	case BPF_LD:
		if (!(*reg_mask & dreg))
			return 0;
		*reg_mask &= ~dreg;
		if (mode == BPF_ABS || mode == BPF_IND)
			return -ENOTSUPP;
		// A 64-bit immediate: a constant, nothing before it matters.
		return 0;
	default:
		return 0;
	}
}

bool mark_precise(struct bpf_reg_state *reg)
{
	bool was = reg->precise;
	reg->precise = true;
	return !was;
}

// Every scalar register and spilled scalar of st, in every frame.
void set_scalars_precise(struct bpf_verifier_state *st, bool precise)
{
	for (u32 f = 0; f <= st->curframe; f++) {
		struct bpf_func_state *func = st->frame[f];
		for (int i = 0; i < BPF_REG_FP; i++)
			if (func->regs[i].type == SCALAR_VALUE)
				func->regs[i].precise = precise;
		for (int i = 0; i < func->allocated_stack / BPF_REG_SIZE; i++)
			if (is_spilled_scalar(func, i))
				func->stack[i].spilled_ptr.precise = precise;
	}
}

// Every copy in st of a value of id id (a scalar register or spilled
// scalar of that id) joins the masks of frame frame and is marked.  False
// when a copy lies where the walk cannot follow it: in another frame, or
// in a slot beyond those tracked.
bool mark_copies_of(struct bpf_verifier_state *st, int frame, u32 id, u32 *reg_mask, u64 *stack_mask, bool *new_marks)
{
	for (u32 f = 0; f <= st->curframe; f++) {
		struct bpf_func_state *state = st->frame[f];
		for (int i = 0; i < BPF_REG_FP; i++) {
			struct bpf_reg_state *reg = &state->regs[i];
			if (reg->type != SCALAR_VALUE || reg->id != id)
				continue;
			if (f != u32(frame))
				return false;
			*reg_mask |= 1u << i;
			if (mark_precise(reg))
				*new_marks = true;
		}
		for (int i = 0; i < state->allocated_stack / BPF_REG_SIZE; i++) {
			struct bpf_reg_state *reg = &state->stack[i].spilled_ptr;
			if (!is_spilled_scalar(state, i) || reg->id != id)
				continue;
			if (f != u32(frame) || i >= max_tracked_slots)
				return false;
			*stack_mask |= 1ULL << i;
			if (mark_precise(reg))
				*new_marks = true;
		}
	}
	return true;
}

// The copies of every value the masks track in frame frame of st.
bool mark_copies_precise(struct bpf_verifier_state *st, int frame, u32 *reg_mask, u64 *stack_mask, bool *new_marks)
{
	struct bpf_func_state *func = st->frame[frame];
	// The copies added share the ids already seen.
	u32 regs = *reg_mask;
	u64 slots = *stack_mask;
	for (int i = 0; i < BPF_REG_FP; i++) {
		const struct bpf_reg_state *reg = &func->regs[i];
		if ((regs & (1u << i)) && reg->type == SCALAR_VALUE && reg->id &&
		    !mark_copies_of(st, frame, reg->id, reg_mask, stack_mask, new_marks))
			return false;
	}
	for (int i = 0; i < max_tracked_slots && i < func->allocated_stack / BPF_REG_SIZE; i++) {
		const struct bpf_reg_state *reg = &func->stack[i].spilled_ptr;
		if ((slots & (1ULL << i)) && is_spilled_scalar(func, i) && reg->id &&
		    !mark_copies_of(st, frame, reg->id, reg_mask, stack_mask, new_marks))
			return false;
	}
	return true;
}

int __mark_chain_precision(struct bpf_verifier_env *env, int frame, int regno, int spi)
{
	struct bpf_verifier_state *st = env->cur_state;
	int first_idx = int(st->first_insn_idx);
	int last_idx = int(env->insn_idx);
	struct bpf_func_state *func = st->frame[frame];
	u32 reg_mask = regno >= 0 ? 1u << regno : 0;
	u64 stack_mask = spi >= 0 ? 1ULL << spi : 0;
	bool skip_first = true;
	bool new_marks = false;

	// Unprivileged scalars are born precise.
	if (!env->bpf_capable)
		return 0;
	if (regno >= 0) {
		struct bpf_reg_state *reg = &func->regs[regno];
		if (reg->type != SCALAR_VALUE) {
			WARN_ONCE(1, "backtracing misuse");
			return -EFAULT;
		}
		if (mark_precise(reg))
			new_marks = true;
		else
			reg_mask = 0;
	}
	if (spi >= 0) {
		if (spi >= max_tracked_slots || !is_spilled_scalar(func, spi))
			stack_mask = 0;
		else if (mark_precise(&func->stack[spi].spilled_ptr))
			new_marks = true;
		else
			stack_mask = 0;
	}
	if (!new_marks || (!reg_mask && !stack_mask))
		return 0;

	for (;;) {
		if (env->log.level & BPF_LOG_LEVEL)
			verbose(env, "last_idx %d first_idx %d\n", last_idx, first_idx);
		if (last_idx < 0) {
			// The entry of a function checked on its own: its
			// arguments are what the caller may pass.
			if (st->curframe == 0 && st->frame[0]->subprogno > 0 && st->frame[0]->callsite == -1 &&
			    !stack_mask && !(reg_mask & ~call_arg_regs)) {
				for (int i = 1; i <= 5; i++) {
					struct bpf_reg_state *reg = &st->frame[0]->regs[i];
					if ((reg_mask & (1u << i)) && reg->type == SCALAR_VALUE)
						reg->precise = true;
				}
				return 0;
			}
			verbose(env, "BUG backtracing func entry subprog %d reg_mask %x stack_mask %llx\n",
				st->frame[0]->subprogno, reg_mask, stack_mask);
			WARN_ONCE(1, "verifier backtracking bug");
			return -EFAULT;
		}
		// A segment whose jumps were dropped cannot be walked back.
		if (st->history_lost) {
			mark_all_scalars_precise(env, st);
			return 0;
		}
		u32 history = st->jmp_history_cnt;
		for (u32 i = u32(last_idx);;) {
			if (skip_first) {
				skip_first = false;
			} else {
				int err = backtrack_insn(env, i, &reg_mask, &stack_mask);
				if (err == -ENOTSUPP) {
					mark_all_scalars_precise(env, st);
					return 0;
				}
				if (err)
					return err;
			}
			// Everything tracked was made within this state.
			if (!reg_mask && !stack_mask)
				return 0;
			// The segment may have passed its first instruction more
			// than once (a loop's head, turns taken without a state
			// remembered): only with every jump of the segment undone
			// is the walk at the segment's start.  Jumps left over
			// that end elsewhere mean the walk lost the path.
			if (i == u32(first_idx)) {
				if (!history)
					break;
				if (st->jmp_history[history - 1].idx != i) {
					mark_all_scalars_precise(env, st);
					return 0;
				}
			}
			i = get_prev_insn_idx(st, i, &history);
			if (i >= env->prog->len) {
				verbose(env, "BUG backtracking idx %d\n", int(i));
				WARN_ONCE(1, "verifier backtracking bug");
				return -EFAULT;
			}
		}
		st = st->parent;
		if (!st)
			return 0;
		// A parent from before the call of this frame: the walk should
		// have met the call; follow nothing further.
		if (u32(frame) > st->curframe) {
			mark_all_scalars_precise(env, st);
			return 0;
		}

		new_marks = false;
		func = st->frame[frame];
		for (int i = 0; i < MAX_BPF_REG; i++) {
			if (!(reg_mask & (1u << i)))
				continue;
			struct bpf_reg_state *reg = &func->regs[i];
			if (reg->type != SCALAR_VALUE) {
				reg_mask &= ~(1u << i);
				continue;
			}
			if (mark_precise(reg))
				new_marks = true;
		}
		for (int i = 0; i < max_tracked_slots; i++) {
			if (!(stack_mask & (1ULL << i)))
				continue;
			// A slot the parent never had: the walk lost track.
			if (i >= func->allocated_stack / BPF_REG_SIZE) {
				mark_all_scalars_precise(env, st);
				return 0;
			}
			if (!is_spilled_scalar(func, i)) {
				stack_mask &= ~(1ULL << i);
				continue;
			}
			if (mark_precise(&func->stack[i].spilled_ptr))
				new_marks = true;
		}
		// A copy the walk cannot follow: every scalar here and before
		// may have bounded the value.
		if (!mark_copies_precise(st, frame, &reg_mask, &stack_mask, &new_marks)) {
			set_scalars_precise(st, true);
			mark_all_scalars_precise(env, st);
			return 0;
		}
		if (env->log.level & BPF_LOG_LEVEL) {
			print_verifier_state(env, func);
			verbose(env, "parent %s regs=%x stack=%llx marks\n", new_marks ? "didn't have" : "already had",
				reg_mask, stack_mask);
		}
		if ((!reg_mask && !stack_mask) || !new_marks)
			return 0;
		last_idx = int(st->last_insn_idx);
		first_idx = int(st->first_insn_idx);
	}
}

} // namespace

extern "C" {

void mark_all_scalars_precise(struct bpf_verifier_env *env, struct bpf_verifier_state *st)
{
	for (st = st->parent; st; st = st->parent)
		set_scalars_precise(st, true);
}

void mark_all_scalars_imprecise(struct bpf_verifier_state *st)
{
	set_scalars_precise(st, false);
}

int mark_chain_precision(struct bpf_verifier_env *env, int regno)
{
	return __mark_chain_precision(env, int(env->cur_state->curframe), regno, -1);
}

int mark_chain_precision_frame(struct bpf_verifier_env *env, int frame, int regno)
{
	return __mark_chain_precision(env, frame, regno, -1);
}

int mark_chain_precision_stack_frame(struct bpf_verifier_env *env, int frame, int spi)
{
	return __mark_chain_precision(env, frame, -1, spi);
}

int push_jmp_history(struct bpf_verifier_env *env, struct bpf_verifier_state *cur)
{
	u32 cnt = cur->jmp_history_cnt + 1;
	auto *p = static_cast<struct bpf_idx_pair *>(
		krealloc(cur->jmp_history, cnt * sizeof(struct bpf_idx_pair), GFP_USER));
	if (!p)
		return -ENOMEM;
	p[cnt - 1].prev_idx = env->prev_insn_idx;
	p[cnt - 1].idx = env->insn_idx;
	cur->jmp_history = p;
	cur->jmp_history_cnt = cnt;
	return 0;
}

} // extern "C"
