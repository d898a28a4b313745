// State pruning in the verifier: at the instructions where paths meet,
// the state of the path being explored is compared with the states
// remembered there.  When a remembered state whose every continuation
// has been checked is at least as general as the current one, the
// current path is safe and ends; when one still being explored is the
// same as the current one (but for numbers that decided nothing and
// only grew), the program loops forever.  A remembered state whose every
// path has been checked is cleaned of what those paths never read.
//
// A register or stack slot nothing after the remembered state read
// before overwriting it is ignored.  A remembered scalar whose exact
// value decided nothing after it (not precise, verifier_precision.cpp)
// matches any scalar; a precise one only values within its ranges and
// known bits.  An unprivileged load's scalars are all precise.  What a
// remembered state compared shares an id with (copies of one value, one
// look-up's results) shares one in the current state too, in every frame.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// States an unprivileged load may keep per instruction.
constexpr int BPF_COMPLEXITY_LIMIT_STATES = 64;

bool reg_equal(const struct bpf_reg_state *a, const struct bpf_reg_state *b)
{
	return a->type == b->type && a->raw == b->raw && a->off == b->off && a->id == b->id &&
	       a->ref_obj_id == b->ref_obj_id && a->var_off.value == b->var_off.value &&
	       a->var_off.mask == b->var_off.mask && a->smin_value == b->smin_value && a->smax_value == b->smax_value &&
	       a->umin_value == b->umin_value && a->umax_value == b->umax_value &&
	       a->s32_min_value == b->s32_min_value && a->s32_max_value == b->s32_max_value &&
	       a->u32_min_value == b->u32_min_value && a->u32_max_value == b->u32_max_value && a->frameno == b->frameno;
}

bool range_within(const struct bpf_reg_state *old, const struct bpf_reg_state *cur)
{
	return old->umin_value <= cur->umin_value && old->umax_value >= cur->umax_value &&
	       old->smin_value <= cur->smin_value && old->smax_value >= cur->smax_value &&
	       old->u32_min_value <= cur->u32_min_value && old->u32_max_value >= cur->u32_max_value &&
	       old->s32_min_value <= cur->s32_min_value && old->s32_max_value >= cur->s32_max_value;
}

// Ids of the old state map onto ids of the current one: registers an
// old id linked must be linked in the current state too (whatever one
// of them learns, the others learnt on the old path).  A current register
// without an id is linked to nothing: it stands for an id of its own, so
// that two old registers of one id never match two current ones of none.
bool check_ids(struct bpf_verifier_env *env, u32 old_id, u32 cur_id)
{
	if (!cur_id)
		cur_id = ++env->idmap_tmp_id;
	for (u32 i = 0; i < env->idmap_cnt; i++)
		if (env->idmap_scratch[i].old == old_id)
			return env->idmap_scratch[i].cur == cur_id;
	// More ids than any state holds.
	if (WARN_ON_ONCE(env->idmap_cnt == ARRAY_SIZE(env->idmap_scratch)))
		return false;
	env->idmap_scratch[env->idmap_cnt].old = old_id;
	env->idmap_scratch[env->idmap_cnt].cur = cur_id;
	env->idmap_cnt++;
	return true;
}

bool regsafe(struct bpf_verifier_env *env, const struct bpf_reg_state *rold, const struct bpf_reg_state *rcur)
{
	// Nothing after the old state read it before writing it.
	if (!(rold->live & REG_LIVE_READ) || rold->type == NOT_INIT)
		return true;
	if (rcur->type == NOT_INIT)
		return false;
	switch (rold->type) {
	case SCALAR_VALUE:
		// Paths through a masked pointer operation each need their own
		// mask: while one is in the program, every scalar must be seen.
		if (env->explore_alu_limits)
			return false;
		if (rcur->type != SCALAR_VALUE)
			return false;
		if (!rold->precise && env->bpf_capable)
			return true;
		if (rold->id && !check_ids(env, rold->id, rcur->id))
			return false;
		return range_within(rold, rcur) && tnum_in(rold->var_off, rcur->var_off);
	case PTR_TO_MAP_VALUE:
		// The same map and fixed offset, a variable part within the
		// old one's, and the same lock.
		if (rcur->type != rold->type || rcur->map_ptr != rold->map_ptr || rcur->off != rold->off)
			return false;
		if (rold->id && !check_ids(env, rold->id, rcur->id))
			return false;
		return range_within(rold, rcur) && tnum_in(rold->var_off, rcur->var_off);
	case PTR_TO_MAP_VALUE_OR_NULL:
		if (rcur->type != rold->type || rcur->map_ptr != rold->map_ptr || rcur->off != rold->off ||
		    !tnum_equals_const(rcur->var_off, 0) || !tnum_equals_const(rold->var_off, 0))
			return false;
		return check_ids(env, rold->id, rcur->id);
	case PTR_TO_PACKET_META:
	case PTR_TO_PACKET:
		if (rcur->type != rold->type || rcur->off != rold->off)
			return false;
		// The old pointer may have read no more than the current one
		// may; an old one known at or beyond the end decided jumps the
		// current one might not.
		if (rold->range < 0 || rcur->range < 0) {
			if (rold->range != rcur->range)
				return false;
		} else if (rold->range > rcur->range) {
			return false;
		}
		if (rold->id && !check_ids(env, rold->id, rcur->id))
			return false;
		return range_within(rold, rcur) && tnum_in(rold->var_off, rcur->var_off);
	case PTR_TO_STACK:
		return reg_equal(rold, rcur);
	default:
		// Context, map objects, packet end, sockets and the rest: only
		// the same pointer, with ids that correspond.
		if (rold->type != rcur->type || rold->raw != rcur->raw || rold->off != rcur->off ||
		    !range_within(rold, rcur) || !tnum_in(rold->var_off, rcur->var_off) || !range_within(rcur, rold) ||
		    !tnum_in(rcur->var_off, rold->var_off))
			return false;
		if (rold->id && !check_ids(env, rold->id, rcur->id))
			return false;
		if (rold->ref_obj_id && !check_ids(env, rold->ref_obj_id, rcur->ref_obj_id))
			return false;
		return !rold->id == !rcur->id && !rold->ref_obj_id == !rcur->ref_obj_id;
	}
}

bool is_spilled_reg(const struct bpf_stack_state *slot)
{
	return slot->slot_type[BPF_REG_SIZE - 1] == STACK_SPILL;
}

bool stacksafe(struct bpf_verifier_env *env, const struct bpf_func_state *old, const struct bpf_func_state *cur)
{
	for (int i = 0; i < old->allocated_stack; i++) {
		int spi = i / BPF_REG_SIZE;
		// Never read after the old state: its bytes do not matter.
		if (!(old->stack[spi].spilled_ptr.live & REG_LIVE_READ)) {
			i += BPF_REG_SIZE - 1;
			continue;
		}
		u8 old_type = old->stack[spi].slot_type[i % BPF_REG_SIZE];
		// Never written on the old path: whatever the old path did
		// with it did not depend on it.
		if (old_type == STACK_INVALID)
			continue;
		if (i >= cur->allocated_stack)
			return false;
		u8 cur_type = cur->stack[spi].slot_type[i % BPF_REG_SIZE];
		// Unknown bytes admit zeros.
		if (old_type == STACK_MISC && cur_type == STACK_ZERO)
			continue;
		if (old_type != cur_type)
			return false;
		if (i % BPF_REG_SIZE != BPF_REG_SIZE - 1)
			continue;
		if (is_spilled_reg(&old->stack[spi]) &&
		    !regsafe(env, &old->stack[spi].spilled_ptr, &cur->stack[spi].spilled_ptr))
			return false;
	}
	return true;
}

bool refsafe(struct bpf_verifier_env *env, const struct bpf_func_state *old, const struct bpf_func_state *cur)
{
	if (old->acquired_refs != cur->acquired_refs)
		return false;
	for (int i = 0; i < old->acquired_refs; i++)
		if (!check_ids(env, u32(old->refs[i].id), u32(cur->refs[i].id)))
			return false;
	return true;
}

bool func_states_equal(struct bpf_verifier_env *env, const struct bpf_func_state *old, const struct bpf_func_state *cur)
{
	for (int i = 0; i < MAX_BPF_REG; i++)
		if (!regsafe(env, &old->regs[i], &cur->regs[i]))
			return false;
	return stacksafe(env, old, cur) && refsafe(env, old, cur);
}

bool states_equal(struct bpf_verifier_env *env, const struct bpf_verifier_state *old,
		  const struct bpf_verifier_state *cur)
{
	if (old->curframe != cur->curframe)
		return false;
	// What speculation explored proves nothing for a real path.
	if (old->speculative && !cur->speculative)
		return false;
	if (old->active_spin_lock != cur->active_spin_lock)
		return false;
	// One map for all frames: a value passed to a function has copies in
	// both.
	env->idmap_cnt = 0;
	env->idmap_tmp_id = env->id_gen;
	for (u32 i = 0; i <= old->curframe; i++) {
		if (old->frame[i]->callsite != cur->frame[i]->callsite)
			return false;
		if (!func_states_equal(env, old->frame[i], cur->frame[i]))
			return false;
	}
	return true;
}

// A scalar whose value decided nothing since the old state was
// remembered (else it would be precise there) and that now covers at
// least what it covered then.  A turn of the loop that went from the old
// state to the current one did nothing that depended on it; the next
// turn, with it as wide or wider, makes the same choices again, and only
// a narrower one could bring a jump to go the other way.
bool widened_since(const struct bpf_reg_state *old, const struct bpf_reg_state *cur)
{
	return old->type == SCALAR_VALUE && cur->type == SCALAR_VALUE && !old->precise && !cur->precise &&
	       old->id == cur->id && range_within(cur, old) && tnum_in(cur->var_off, old->var_off);
}

// A state still being explored that the current one repeats: every
// register of the running frame the same, or a scalar that decided
// nothing and has only grown (a sum nothing reads, say).
bool states_maybe_looping(const struct bpf_verifier_state *old, const struct bpf_verifier_state *cur)
{
	if (old->curframe != cur->curframe)
		return false;
	const struct bpf_func_state *fold = old->frame[old->curframe];
	const struct bpf_func_state *fcur = cur->frame[cur->curframe];
	for (int i = 0; i < MAX_BPF_REG; i++)
		if (!reg_equal(&fold->regs[i], &fcur->regs[i]) && !widened_since(&fold->regs[i], &fcur->regs[i]))
			return false;
	return true;
}

// A path cut at a remembered state reads what the remembered state's
// continuations read: the current path's parents learn it.
int propagate_liveness(struct bpf_verifier_env *env, const struct bpf_verifier_state *vstate,
		       struct bpf_verifier_state *vparent)
{
	for (u32 frame = 0; frame <= vstate->curframe; frame++) {
		const struct bpf_func_state *state = vstate->frame[frame];
		struct bpf_func_state *parent = vparent->frame[frame];
		for (int i = 0; i < BPF_REG_FP; i++) {
			u8 flag = state->regs[i].live & REG_LIVE_READ;
			if (!flag)
				continue;
			int err = mark_reg_read(env, &parent->regs[i], parent->regs[i].parent,
						flag & REG_LIVE_READ64 ? REG_LIVE_READ64 : REG_LIVE_READ32);
			if (err)
				return err;
			// Read whole after the remembered state: the current
			// path's 32-bit definition of it must leave the upper
			// half zero.
			if (flag & REG_LIVE_READ64)
				mark_insn_zext(env, &parent->regs[i]);
		}
		for (int i = 0; i < state->allocated_stack / BPF_REG_SIZE && i < parent->allocated_stack / BPF_REG_SIZE;
		     i++) {
			if (!(state->stack[i].spilled_ptr.live & REG_LIVE_READ))
				continue;
			int err = mark_reg_read(env, &parent->stack[i].spilled_ptr, parent->stack[i].spilled_ptr.parent,
						REG_LIVE_READ64);
			if (err)
				return err;
		}
	}
	return 0;
}

// A path cut at a remembered state needs what the remembered state's
// continuations needed exact: the current path's values of them become
// precise back to where they came from.
int propagate_precision(struct bpf_verifier_env *env, const struct bpf_verifier_state *old)
{
	for (int fr = int(old->curframe); fr >= 0; fr--) {
		const struct bpf_func_state *state = old->frame[fr];
		for (int i = 0; i < BPF_REG_FP; i++) {
			const struct bpf_reg_state *reg = &state->regs[i];
			if (reg->type != SCALAR_VALUE || !reg->precise || !(reg->live & REG_LIVE_READ))
				continue;
			if (env->log.level & BPF_LOG_LEVEL2)
				verbose(env, "frame %d: propagating r%d\n", fr, i);
			int err = mark_chain_precision_frame(env, fr, i);
			if (err)
				return err;
		}
		for (int i = 0; i < state->allocated_stack / BPF_REG_SIZE; i++) {
			const struct bpf_reg_state *reg = &state->stack[i].spilled_ptr;
			if (!is_spilled_reg(&state->stack[i]) || reg->type != SCALAR_VALUE || !reg->precise ||
			    !(reg->live & REG_LIVE_READ))
				continue;
			if (env->log.level & BPF_LOG_LEVEL2)
				verbose(env, "frame %d: propagating fp%d\n", fr, (-i - 1) * BPF_REG_SIZE);
			int err = mark_chain_precision_stack_frame(env, fr, i);
			if (err)
				return err;
		}
	}
	return 0;
}

// Jumps a segment keeps when it absorbs the one before it; past this the
// history is dropped (a loop's chain would otherwise gather every jump
// of the whole walk into its oldest state).
constexpr u32 max_merged_history = 256;

// An evicted state still being explored, in the middle of the current
// path's chain with no other path below it, can never be matched again;
// it is kept only as the parent of the next state down.  That child takes
// its place: its reads go straight to the grandparent (written marks
// merged, so a read screened by either segment is screened still), its
// segment starts where the evicted one's did and carries its jumps, and
// the evicted state is freed.  Without this a loop that is never cut
// keeps every state it ever remembered.  False when it cannot be done.
bool splice_out_of_chain(struct bpf_verifier_env *env, struct bpf_verifier_state_list *sl)
{
	struct bpf_verifier_state *e = &sl->state;
	if (e->branches != 1 || !e->parent)
		return false;
	struct bpf_verifier_state *child = env->cur_state;
	while (child && child->parent != e)
		child = child->parent;
	if (!child || child->curframe != e->curframe || e->parent->curframe != e->curframe)
		return false;
	for (u32 j = 0; j <= e->curframe; j++)
		if (child->frame[j]->callsite != e->frame[j]->callsite ||
		    e->parent->frame[j]->callsite != e->frame[j]->callsite)
			return false;
	// The joined segment's jumps: the evicted one's, its arrival at its
	// own instruction, then the child's.
	u32 cnt = e->jmp_history_cnt + 1 + child->jmp_history_cnt;
	bool lost = e->history_lost || child->history_lost || cnt > max_merged_history;
	struct bpf_idx_pair *history = nullptr;
	if (!lost) {
		history = static_cast<struct bpf_idx_pair *>(kmalloc_array(cnt, sizeof(*history), GFP_KERNEL));
		if (!history)
			return false;
		memcpy(history, e->jmp_history, e->jmp_history_cnt * sizeof(*history));
		history[e->jmp_history_cnt] = {.prev_idx = e->last_insn_idx, .idx = e->insn_idx};
		memcpy(history + e->jmp_history_cnt + 1, child->jmp_history, child->jmp_history_cnt * sizeof(*history));
	}
	for (u32 j = 0; j <= e->curframe; j++) {
		struct bpf_func_state *cf = child->frame[j], *ef = e->frame[j];
		for (int i = 0; i < BPF_REG_FP; i++) {
			struct bpf_reg_state *reg = &cf->regs[i];
			if (reg->parent != &ef->regs[i])
				continue;
			reg->parent = ef->regs[i].parent;
			reg->live =
				static_cast<enum bpf_reg_liveness>(reg->live | (ef->regs[i].live & REG_LIVE_WRITTEN));
		}
		for (int i = 0; i < cf->allocated_stack / BPF_REG_SIZE && i < ef->allocated_stack / BPF_REG_SIZE; i++) {
			struct bpf_reg_state *reg = &cf->stack[i].spilled_ptr;
			struct bpf_reg_state *old = &ef->stack[i].spilled_ptr;
			if (reg->parent != old)
				continue;
			reg->parent = old->parent;
			reg->live = static_cast<enum bpf_reg_liveness>(reg->live | (old->live & REG_LIVE_WRITTEN));
		}
	}
	kfree(child->jmp_history);
	child->jmp_history = history;
	child->jmp_history_cnt = lost ? 0 : cnt;
	child->history_lost = lost;
	child->first_insn_idx = e->first_insn_idx;
	child->parent = e->parent;
	free_verifier_state(e, false);
	kfree(sl);
	env->peak_states--;
	return true;
}

// A finished state's liveness is final: whatever its continuations never
// read is dropped, and the mark on every register and slot keeps reads
// from ever reaching it again.  Frame 0's R0 tells the state was
// cleaned, and so that no path descends from it any more: let go, it is
// freed at once (evict_state).
void clean_verifier_state(struct bpf_verifier_env *env, struct bpf_verifier_state *st)
{
	if (st->frame[0]->regs[0].live & REG_LIVE_DONE)
		return;
	for (u32 f = 0; f <= st->curframe; f++) {
		struct bpf_func_state *func = st->frame[f];
		for (int i = 0; i < BPF_REG_FP; i++) {
			struct bpf_reg_state *reg = &func->regs[i];
			bool read = reg->live & REG_LIVE_READ;
			reg->live = static_cast<enum bpf_reg_liveness>(reg->live | REG_LIVE_DONE);
			if (!read)
				__mark_reg_not_init(env, reg);
		}
		for (int i = 0; i < func->allocated_stack / BPF_REG_SIZE; i++) {
			struct bpf_stack_state *slot = &func->stack[i];
			bool read = slot->spilled_ptr.live & REG_LIVE_READ;
			slot->spilled_ptr.live =
				static_cast<enum bpf_reg_liveness>(slot->spilled_ptr.live | REG_LIVE_DONE);
			if (!read) {
				__mark_reg_not_init(env, &slot->spilled_ptr);
				memset(slot->slot_type, STACK_INVALID, sizeof(slot->slot_type));
			}
		}
	}
}

// The states of insn whose every path has been explored, at the same
// instruction of the same call chain as the current one.
void clean_live_states(struct bpf_verifier_env *env, int insn, const struct bpf_verifier_state *cur)
{
	for (struct bpf_verifier_state_list *sl = env->explored_states[insn]; sl; sl = sl->next) {
		struct bpf_verifier_state *st = &sl->state;
		if (st->branches || st->insn_idx != u32(insn) || st->curframe != cur->curframe)
			continue;
		bool same_calls = true;
		for (u32 f = 0; f <= st->curframe && same_calls; f++)
			same_calls = st->frame[f]->callsite == cur->frame[f]->callsite;
		if (same_calls)
			clean_verifier_state(env, st);
	}
}

// An evicted state that is finished (cleaned) has no path below it, and
// one in the middle of the current chain can be spliced out: both are
// freed now.  Any other may still be a parent of states being explored
// and is freed with the rest at the end.
void evict_state(struct bpf_verifier_env *env, struct bpf_verifier_state_list *sl)
{
	if (sl->state.frame[0]->regs[0].live & REG_LIVE_DONE) {
		WARN_ONCE(sl->state.branches, "BUG live_done but branches_to_explore %d\n", sl->state.branches);
		free_verifier_state(&sl->state, false);
		kfree(sl);
		env->peak_states--;
		return;
	}
	if (splice_out_of_chain(env, sl))
		return;
	sl->next = env->free_list;
	env->free_list = sl;
}

} // namespace

extern "C" {

int is_state_visited(struct bpf_verifier_env *env, int insn_idx)
{
	struct bpf_verifier_state *cur = env->cur_state;
	struct bpf_verifier_state_list **pprev = &env->explored_states[insn_idx];
	int states_cnt = 0;
	// Remembering a state everywhere costs more than it saves: only
	// after some jumps and instructions since the last one.
	bool add_new_state = env->test_state_freq || (env->jmps_processed - env->prev_jmps_processed >= 2 &&
						      env->insn_processed - env->prev_insn_processed >= 8);

	clean_live_states(env, insn_idx, cur);
	for (struct bpf_verifier_state_list *sl; (sl = *pprev);) {
		states_cnt++;
		if (sl->state.branches) {
			if (states_maybe_looping(&sl->state, cur) && states_equal(env, &sl->state, cur)) {
				verbose_linfo(env, u32(insn_idx), "; ");
				verbose(env, "infinite loop detected at insn %d\n", insn_idx);
				return -EINVAL;
			}
			// The turns of a loop are remembered only now and then.
			if (env->jmps_processed - env->prev_jmps_processed < 20 &&
			    env->insn_processed - env->prev_insn_processed < 100)
				add_new_state = false;
		} else if (states_equal(env, &sl->state, cur)) {
			sl->hit_cnt++;
			int err = propagate_liveness(env, &sl->state, cur);
			if (!err)
				err = push_jmp_history(env, cur);
			if (!err)
				err = propagate_precision(env, &sl->state);
			return err ? err : 1;
		}
		if (add_new_state)
			sl->miss_cnt++;
		// A state that mostly misses costs more than it saves.
		if (sl->miss_cnt > sl->hit_cnt * 3 + 3) {
			*pprev = sl->next;
			evict_state(env, sl);
			continue;
		}
		pprev = &sl->next;
	}
	pprev = &env->explored_states[insn_idx];
	if (u32(states_cnt) > env->max_states_per_insn)
		env->max_states_per_insn = u32(states_cnt);
	if ((!env->bpf_capable && states_cnt > BPF_COMPLEXITY_LIMIT_STATES) || !add_new_state)
		return push_jmp_history(env, cur);

	auto *new_sl = static_cast<struct bpf_verifier_state_list *>(
		kzalloc(sizeof(struct bpf_verifier_state_list), GFP_KERNEL));
	if (!new_sl)
		return -ENOMEM;
	env->total_states++;
	env->peak_states++;
	env->prev_jmps_processed = env->jmps_processed;
	env->prev_insn_processed = env->insn_processed;
	// What the path after this state needs exact, it marks as it goes.
	if (env->bpf_capable)
		mark_all_scalars_imprecise(cur);
	int err = copy_verifier_state(&new_sl->state, cur);
	if (err) {
		free_verifier_state(&new_sl->state, false);
		kfree(new_sl);
		return err;
	}
	new_sl->state.insn_idx = u32(insn_idx);
	// The current path continues as the remembered state's only
	// branch; it is finished when every branch is.
	WARN_ONCE(new_sl->state.branches != 1, "BUG is_state_visited:branches_to_explore=%d insn %d\n",
		  new_sl->state.branches, insn_idx);
	cur->parent = &new_sl->state;
	cur->first_insn_idx = u32(insn_idx);
	kfree(cur->jmp_history);
	cur->jmp_history = nullptr;
	cur->jmp_history_cnt = 0;
	cur->history_lost = false;
	// From here on, the current path's reads are the new state's.
	for (u32 j = 0; j <= cur->curframe; j++) {
		struct bpf_func_state *frame = cur->frame[j], *saved = new_sl->state.frame[j];
		for (int i = 0; i < BPF_REG_FP; i++) {
			frame->regs[i].parent = &saved->regs[i];
			frame->regs[i].live = REG_LIVE_NONE;
		}
		for (int i = 0; i < frame->allocated_stack / BPF_REG_SIZE; i++) {
			frame->stack[i].spilled_ptr.parent = &saved->stack[i].spilled_ptr;
			frame->stack[i].spilled_ptr.live = REG_LIVE_NONE;
		}
	}
	new_sl->next = *pprev;
	*pprev = new_sl;
	return 0;
}

} // extern "C"
