// Conditional jumps in the verifier: the outcome decided statically when
// the operands' bounds allow it, and otherwise both ways explored, each
// with what the comparison proves: tighter scalar ranges, shared with
// every copy of the same value, the null or non-null outcome of a
// pointer that may be null, and how much of a packet a pointer compared
// with the packet's end may read.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>

namespace {

// A packet pointer's range after a comparison with the end: at or beyond
// it, or strictly beyond.
constexpr int AT_PKT_END = -1;
constexpr int BEYOND_PKT_END = -2;
constexpr u32 MAX_PACKET_OFF = 0xffff;

u8 flip_opcode(u8 opcode)
{
	switch (opcode) {
	case BPF_JGE:
		return BPF_JLE;
	case BPF_JGT:
		return BPF_JLT;
	case BPF_JLE:
		return BPF_JGE;
	case BPF_JLT:
		return BPF_JGT;
	case BPF_JSGE:
		return BPF_JSLE;
	case BPF_JSGT:
		return BPF_JSLT;
	case BPF_JSLE:
		return BPF_JSGE;
	case BPF_JSLT:
		return BPF_JSGT;
	default:
		return opcode;
	}
}

bool reg_never_null(enum bpf_reg_type type)
{
	return type == PTR_TO_SOCKET || type == PTR_TO_TCP_SOCK || type == PTR_TO_MAP_VALUE ||
	       type == PTR_TO_SOCK_COMMON;
}

int is_branch32_taken(const struct bpf_reg_state *reg, u32 val, u8 opcode)
{
	struct tnum subreg = tnum_subreg(reg->var_off);
	s32 sval = s32(val);
	switch (opcode) {
	case BPF_JEQ:
		if (tnum_is_const(subreg))
			return subreg.value == val;
		break;
	case BPF_JNE:
		if (tnum_is_const(subreg))
			return subreg.value != val;
		break;
	case BPF_JSET:
		if ((~subreg.mask & subreg.value) & val)
			return 1;
		if (!((subreg.mask | subreg.value) & val))
			return 0;
		break;
	case BPF_JGT:
		if (reg->u32_min_value > val)
			return 1;
		if (reg->u32_max_value <= val)
			return 0;
		break;
	case BPF_JSGT:
		if (reg->s32_min_value > sval)
			return 1;
		if (reg->s32_max_value <= sval)
			return 0;
		break;
	case BPF_JLT:
		if (reg->u32_max_value < val)
			return 1;
		if (reg->u32_min_value >= val)
			return 0;
		break;
	case BPF_JSLT:
		if (reg->s32_max_value < sval)
			return 1;
		if (reg->s32_min_value >= sval)
			return 0;
		break;
	case BPF_JGE:
		if (reg->u32_min_value >= val)
			return 1;
		if (reg->u32_max_value < val)
			return 0;
		break;
	case BPF_JSGE:
		if (reg->s32_min_value >= sval)
			return 1;
		if (reg->s32_max_value < sval)
			return 0;
		break;
	case BPF_JLE:
		if (reg->u32_max_value <= val)
			return 1;
		if (reg->u32_min_value > val)
			return 0;
		break;
	case BPF_JSLE:
		if (reg->s32_max_value <= sval)
			return 1;
		if (reg->s32_min_value > sval)
			return 0;
		break;
	default:
		break;
	}
	return -1;
}

int is_branch64_taken(const struct bpf_reg_state *reg, u64 val, u8 opcode)
{
	s64 sval = s64(val);
	switch (opcode) {
	case BPF_JEQ:
		if (tnum_is_const(reg->var_off))
			return reg->var_off.value == val;
		break;
	case BPF_JNE:
		if (tnum_is_const(reg->var_off))
			return reg->var_off.value != val;
		break;
	case BPF_JSET:
		if ((~reg->var_off.mask & reg->var_off.value) & val)
			return 1;
		if (!((reg->var_off.mask | reg->var_off.value) & val))
			return 0;
		break;
	case BPF_JGT:
		if (reg->umin_value > val)
			return 1;
		if (reg->umax_value <= val)
			return 0;
		break;
	case BPF_JSGT:
		if (reg->smin_value > sval)
			return 1;
		if (reg->smax_value <= sval)
			return 0;
		break;
	case BPF_JLT:
		if (reg->umax_value < val)
			return 1;
		if (reg->umin_value >= val)
			return 0;
		break;
	case BPF_JSLT:
		if (reg->smax_value < sval)
			return 1;
		if (reg->smin_value >= sval)
			return 0;
		break;
	case BPF_JGE:
		if (reg->umin_value >= val)
			return 1;
		if (reg->umax_value < val)
			return 0;
		break;
	case BPF_JSGE:
		if (reg->smin_value >= sval)
			return 1;
		if (reg->smax_value < sval)
			return 0;
		break;
	case BPF_JLE:
		if (reg->umax_value <= val)
			return 1;
		if (reg->umin_value > val)
			return 0;
		break;
	case BPF_JSLE:
		if (reg->smax_value <= sval)
			return 1;
		if (reg->smin_value > sval)
			return 0;
		break;
	default:
		break;
	}
	return -1;
}

// Compared with the end of the packet, a pointer known to lie at or
// beyond it decides some comparisons.
int is_pkt_ptr_branch_taken(const struct bpf_reg_state *dst_reg, const struct bpf_reg_state *src_reg, u8 opcode)
{
	const struct bpf_reg_state *pkt;
	if (src_reg->type == PTR_TO_PACKET_END) {
		pkt = dst_reg;
	} else if (dst_reg->type == PTR_TO_PACKET_END) {
		pkt = src_reg;
		opcode = flip_opcode(opcode);
	} else {
		return -1;
	}
	if (pkt->range >= 0)
		return -1;
	switch (opcode) {
	case BPF_JLE:
		// pkt <= pkt_end
		[[fallthrough]];
	case BPF_JGT:
		if (pkt->range == BEYOND_PKT_END)
			return opcode == BPF_JGT;
		break;
	case BPF_JLT:
		[[fallthrough]];
	case BPF_JGE:
		if (pkt->range == BEYOND_PKT_END || pkt->range == AT_PKT_END)
			return opcode == BPF_JGE;
		break;
	default:
		break;
	}
	return -1;
}

void set_upper_bound(struct bpf_reg_state *reg, u64 bound, bool is_jmp32, bool is_signed)
{
	if (is_jmp32) {
		if (is_signed)
			reg->s32_max_value = ovrin::min(reg->s32_max_value, s32(bound));
		else
			reg->u32_max_value = ovrin::min(reg->u32_max_value, u32(bound));
	} else {
		if (is_signed)
			reg->smax_value = ovrin::min(reg->smax_value, s64(bound));
		else
			reg->umax_value = ovrin::min(reg->umax_value, bound);
	}
}

void set_lower_bound(struct bpf_reg_state *reg, u64 bound, bool is_jmp32, bool is_signed)
{
	if (is_jmp32) {
		if (is_signed)
			reg->s32_min_value = ovrin::max(reg->s32_min_value, s32(bound));
		else
			reg->u32_min_value = ovrin::max(reg->u32_min_value, u32(bound));
	} else {
		if (is_signed)
			reg->smin_value = ovrin::max(reg->smin_value, s64(bound));
		else
			reg->umin_value = ovrin::max(reg->umin_value, bound);
	}
}

// A number known unequal to val, which is one end of its range, lies
// past that end: unequal to 0, [0, 15] is [1, 15].  Where both ends are
// val the number is known and the jump was decided before.  U and S are
// the unsigned and signed types of one width.
template <class U, class S>
void exclude_bound(U &umin, U &umax, S &smin, S &smax, U val)
{
	if (umin < umax) {
		if (umin == val)
			umin++;
		else if (umax == val)
			umax--;
	}
	if (smin < smax) {
		if (smin == S(val))
			smin++;
		else if (smax == S(val))
			smax--;
	}
}

void exclude_bound(struct bpf_reg_state *reg, u64 val, u32 val32, bool is_jmp32)
{
	if (is_jmp32)
		exclude_bound(reg->u32_min_value, reg->u32_max_value, reg->s32_min_value, reg->s32_max_value, val32);
	else
		exclude_bound(reg->umin_value, reg->umax_value, reg->smin_value, reg->smax_value, val);
}

void reg_set_min_max(struct bpf_reg_state *true_reg, struct bpf_reg_state *false_reg, u64 val, u32 val32, u8 opcode,
		     bool is_jmp32)
{
	struct tnum false_32off = tnum_subreg(false_reg->var_off);
	struct tnum false_64off = false_reg->var_off;
	struct tnum true_32off = tnum_subreg(true_reg->var_off);
	struct tnum true_64off = true_reg->var_off;
	s64 sval = s64(val);
	s32 sval32 = s32(val32);
	// Comparing a pointer with a number tells nothing of the pointer.
	if (false_reg->type != SCALAR_VALUE)
		return;

	switch (opcode) {
	case BPF_JEQ:
	case BPF_JNE: {
		struct bpf_reg_state *reg = opcode == BPF_JEQ ? true_reg : false_reg;
		exclude_bound(opcode == BPF_JEQ ? false_reg : true_reg, val, val32, is_jmp32);
		if (is_jmp32) {
			reg->var_off = tnum_const_subreg(reg->var_off, val32);
			reg->s32_min_value = reg->s32_max_value = sval32;
			reg->u32_min_value = reg->u32_max_value = val32;
			if (opcode == BPF_JEQ)
				true_32off = tnum_subreg(reg->var_off);
			else
				false_32off = tnum_subreg(reg->var_off);
		} else {
			u32 id = reg->id;
			__mark_reg_known(reg, val);
			reg->id = id;
			if (opcode == BPF_JEQ)
				true_64off = reg->var_off;
			else
				false_64off = reg->var_off;
		}
		break;
	}
	case BPF_JSET:
		if (is_jmp32) {
			false_32off = tnum_and(false_32off, tnum_const(~val32));
			if (val32 && !(val32 & (val32 - 1)))
				true_32off = tnum_or(true_32off, tnum_const(val32));
		} else {
			false_64off = tnum_and(false_64off, tnum_const(~val));
			if (val && !(val & (val - 1)))
				true_64off = tnum_or(true_64off, tnum_const(val));
		}
		break;
	case BPF_JGE:
	case BPF_JGT: {
		if (is_jmp32) {
			u32 false_umax = opcode == BPF_JGT ? val32 : val32 - 1;
			u32 true_umin = opcode == BPF_JGT ? val32 + 1 : val32;
			set_upper_bound(false_reg, false_umax, true, false);
			set_lower_bound(true_reg, true_umin, true, false);
		} else {
			u64 false_umax = opcode == BPF_JGT ? val : val - 1;
			u64 true_umin = opcode == BPF_JGT ? val + 1 : val;
			set_upper_bound(false_reg, false_umax, false, false);
			set_lower_bound(true_reg, true_umin, false, false);
		}
		break;
	}
	case BPF_JSGE:
	case BPF_JSGT: {
		if (is_jmp32) {
			s32 false_smax = opcode == BPF_JSGT ? sval32 : sval32 - 1;
			s32 true_smin = opcode == BPF_JSGT ? sval32 + 1 : sval32;
			false_reg->s32_max_value = ovrin::min(false_reg->s32_max_value, false_smax);
			true_reg->s32_min_value = ovrin::max(true_reg->s32_min_value, true_smin);
		} else {
			s64 false_smax = opcode == BPF_JSGT ? sval : sval - 1;
			s64 true_smin = opcode == BPF_JSGT ? sval + 1 : sval;
			false_reg->smax_value = ovrin::min(false_reg->smax_value, false_smax);
			true_reg->smin_value = ovrin::max(true_reg->smin_value, true_smin);
		}
		break;
	}
	case BPF_JLE:
	case BPF_JLT: {
		if (is_jmp32) {
			u32 false_umin = opcode == BPF_JLT ? val32 : val32 + 1;
			u32 true_umax = opcode == BPF_JLT ? val32 - 1 : val32;
			set_lower_bound(false_reg, false_umin, true, false);
			set_upper_bound(true_reg, true_umax, true, false);
		} else {
			u64 false_umin = opcode == BPF_JLT ? val : val + 1;
			u64 true_umax = opcode == BPF_JLT ? val - 1 : val;
			set_lower_bound(false_reg, false_umin, false, false);
			set_upper_bound(true_reg, true_umax, false, false);
		}
		break;
	}
	case BPF_JSLE:
	case BPF_JSLT: {
		if (is_jmp32) {
			s32 false_smin = opcode == BPF_JSLT ? sval32 : sval32 + 1;
			s32 true_smax = opcode == BPF_JSLT ? sval32 - 1 : sval32;
			false_reg->s32_min_value = ovrin::max(false_reg->s32_min_value, false_smin);
			true_reg->s32_max_value = ovrin::min(true_reg->s32_max_value, true_smax);
		} else {
			s64 false_smin = opcode == BPF_JSLT ? sval : sval + 1;
			s64 true_smax = opcode == BPF_JSLT ? sval - 1 : sval;
			false_reg->smin_value = ovrin::max(false_reg->smin_value, false_smin);
			true_reg->smax_value = ovrin::min(true_reg->smax_value, true_smax);
		}
		break;
	}
	default:
		return;
	}

	if (is_jmp32) {
		false_reg->var_off = tnum_or(tnum_clear_subreg(false_64off), tnum_subreg(false_32off));
		true_reg->var_off = tnum_or(tnum_clear_subreg(true_64off), tnum_subreg(true_32off));
		__reg_combine_32_into_64(false_reg);
		__reg_combine_32_into_64(true_reg);
	} else {
		false_reg->var_off = false_64off;
		true_reg->var_off = true_64off;
		__reg_combine_64_into_32(false_reg);
		__reg_combine_64_into_32(true_reg);
	}
}

// The same comparison seen from the other operand.
void reg_set_min_max_inv(struct bpf_reg_state *true_reg, struct bpf_reg_state *false_reg, u64 val, u32 val32, u8 opcode,
			 bool is_jmp32)
{
	reg_set_min_max(true_reg, false_reg, val, val32, flip_opcode(opcode), is_jmp32);
}

void __reg_combine_min_max(struct bpf_reg_state *src_reg, struct bpf_reg_state *dst_reg)
{
	src_reg->umin_value = dst_reg->umin_value = ovrin::max(src_reg->umin_value, dst_reg->umin_value);
	src_reg->umax_value = dst_reg->umax_value = ovrin::min(src_reg->umax_value, dst_reg->umax_value);
	src_reg->smin_value = dst_reg->smin_value = ovrin::max(src_reg->smin_value, dst_reg->smin_value);
	src_reg->smax_value = dst_reg->smax_value = ovrin::min(src_reg->smax_value, dst_reg->smax_value);
	src_reg->var_off = dst_reg->var_off = tnum_intersect(src_reg->var_off, dst_reg->var_off);
	reg_bounds_sync(src_reg);
	reg_bounds_sync(dst_reg);
}

void reg_combine_min_max(struct bpf_reg_state *true_src, struct bpf_reg_state *true_dst,
			 struct bpf_reg_state *false_src, struct bpf_reg_state *false_dst, u8 opcode)
{
	if (opcode == BPF_JEQ)
		__reg_combine_min_max(true_src, true_dst);
	else if (opcode == BPF_JNE)
		__reg_combine_min_max(false_src, false_dst);
}

bool is_spilled_scalar(const struct bpf_stack_state *slot)
{
	return slot->slot_type[0] == STACK_SPILL && slot->spilled_ptr.type == SCALAR_VALUE;
}

// Every copy of a value learns what was learnt of one of them.
void find_equal_scalars(struct bpf_verifier_state *vstate, const struct bpf_reg_state *known_reg)
{
	for (u32 i = 0; i <= vstate->curframe; i++) {
		struct bpf_func_state *state = vstate->frame[i];
		for (int j = 0; j < MAX_BPF_REG; j++) {
			struct bpf_reg_state *reg = &state->regs[j];
			if (reg->type == SCALAR_VALUE && reg->id == known_reg->id && reg != known_reg) {
				s32 subreg_def = reg->subreg_def;
				copy_register_state(reg, known_reg);
				reg->subreg_def = subreg_def;
			}
		}
		for (int j = 0; j < state->allocated_stack / BPF_REG_SIZE; j++) {
			struct bpf_reg_state *reg = &state->stack[j].spilled_ptr;
			if (is_spilled_scalar(&state->stack[j]) && reg->id == known_reg->id)
				copy_register_state(reg, known_reg);
		}
	}
}

template <class F>
void for_each_pointer(struct bpf_verifier_state *vstate, F f)
{
	for (u32 i = 0; i <= vstate->curframe; i++) {
		struct bpf_func_state *state = vstate->frame[i];
		for (int j = 0; j < MAX_BPF_REG; j++)
			f(state, &state->regs[j]);
		for (int j = 0; j < state->allocated_stack / BPF_REG_SIZE; j++)
			if (state->stack[j].slot_type[BPF_REG_SIZE - 1] == STACK_SPILL)
				f(state, &state->stack[j].spilled_ptr);
	}
}

void find_good_pkt_pointers(struct bpf_verifier_state *vstate, const struct bpf_reg_state *dst_reg,
			    enum bpf_reg_type type, bool range_right_open)
{
	if (dst_reg->off < 0 || (dst_reg->off == 0 && range_right_open))
		return;
	if (dst_reg->umax_value > MAX_PACKET_OFF || dst_reg->umax_value + u64(dst_reg->off) > MAX_PACKET_OFF)
		return;
	int new_range = dst_reg->off + (range_right_open ? 1 : 0);
	u32 id = dst_reg->id;
	for_each_pointer(vstate, [&](struct bpf_func_state *, struct bpf_reg_state *reg) {
		if (reg->type == type && reg->id == id)
			reg->range = ovrin::max(reg->range, new_range);
	});
}

int release_reference_state(struct bpf_func_state *state, int ptr_id)
{
	int last_idx = state->acquired_refs - 1;
	for (int i = 0; i < state->acquired_refs; i++) {
		if (state->refs[i].id == ptr_id) {
			if (last_idx && i != last_idx)
				state->refs[i] = state->refs[last_idx];
			state->refs[last_idx] = {};
			state->acquired_refs--;
			return 0;
		}
	}
	return -EINVAL;
}

void mark_ptr_or_null_reg(struct bpf_reg_state *reg, u32 id, bool is_null)
{
	if (!reg_type_may_be_null(reg->type) || reg->id != id)
		return;
	if (WARN_ON_ONCE(reg->smin_value || reg->smax_value || !tnum_equals_const(reg->var_off, 0) || reg->off))
		return;
	if (is_null) {
		reg->type = SCALAR_VALUE;
		reg->id = 0;
		reg->ref_obj_id = 0;
		return;
	}
	switch (reg->type) {
	case PTR_TO_MAP_VALUE_OR_NULL: {
		const struct bpf_map *map = reg->map_ptr;
		if (map->inner_map_meta) {
			reg->type = CONST_PTR_TO_MAP;
			reg->map_ptr = map->inner_map_meta;
		} else if (map->map_type == BPF_MAP_TYPE_XSKMAP) {
			reg->type = PTR_TO_XDP_SOCK;
		} else if (map->map_type == BPF_MAP_TYPE_SOCKMAP || map->map_type == BPF_MAP_TYPE_SOCKHASH) {
			reg->type = PTR_TO_SOCKET;
		} else {
			reg->type = PTR_TO_MAP_VALUE;
		}
		break;
	}
	case PTR_TO_SOCKET_OR_NULL:
		reg->type = PTR_TO_SOCKET;
		break;
	case PTR_TO_SOCK_COMMON_OR_NULL:
		reg->type = PTR_TO_SOCK_COMMON;
		break;
	case PTR_TO_TCP_SOCK_OR_NULL:
		reg->type = PTR_TO_TCP_SOCK;
		break;
	case PTR_TO_BTF_ID_OR_NULL:
		reg->type = PTR_TO_BTF_ID;
		break;
	case PTR_TO_MEM_OR_NULL:
		reg->type = PTR_TO_MEM;
		break;
	case PTR_TO_RDONLY_BUF_OR_NULL:
		reg->type = PTR_TO_RDONLY_BUF;
		break;
	case PTR_TO_RDWR_BUF_OR_NULL:
		reg->type = PTR_TO_RDWR_BUF;
		break;
	default:
		break;
	}
	// A map value's id names its lock, if it has one.
	if (reg->type != PTR_TO_MAP_VALUE || !map_value_has_spin_lock(reg->map_ptr))
		reg->id = 0;
}

void mark_ptr_or_null_regs(struct bpf_verifier_state *vstate, u32 regno, bool is_null)
{
	struct bpf_func_state *state = vstate->frame[vstate->curframe];
	struct bpf_reg_state *regs = state->regs;
	u32 ref_obj_id = regs[regno].ref_obj_id;
	u32 id = regs[regno].id;
	// Nothing was acquired where the helper returned null.
	if (ref_obj_id && ref_obj_id == id && is_null)
		WARN_ON_ONCE(release_reference_state(state, int(id)));
	for_each_pointer(vstate, [&](struct bpf_func_state *, struct bpf_reg_state *reg) {
		mark_ptr_or_null_reg(reg, id, is_null);
	});
}

bool reg_is_init_pkt_pointer(const struct bpf_reg_state *reg, enum bpf_reg_type which)
{
	return reg->type == which && reg->id == 0 && reg->off == 0 && tnum_equals_const(reg->var_off, 0);
}

// Where pkt < end holds, the readable range grows (right-open); where
// pkt <= end holds, likewise but closed; where pkt >= end or pkt > end
// holds, the pointer is at or beyond the end.
bool try_match_pkt_pointers(const struct bpf_insn *insn, struct bpf_reg_state *dst_reg, struct bpf_reg_state *src_reg,
			    struct bpf_verifier_state *this_branch, struct bpf_verifier_state *other_branch)
{
	if (BPF_SRC(insn->code) != BPF_X || BPF_CLASS(insn->code) == BPF_JMP32)
		return false;
	// Which operand is the pointer compared, and which the bound.
	auto is_pair = [](const struct bpf_reg_state *p, const struct bpf_reg_state *end) {
		return (p->type == PTR_TO_PACKET && end->type == PTR_TO_PACKET_END) ||
		       (p->type == PTR_TO_PACKET_META && reg_is_init_pkt_pointer(end, PTR_TO_PACKET));
	};
	u8 opcode = BPF_OP(insn->code);
	struct bpf_reg_state *p;
	if (is_pair(dst_reg, src_reg)) {
		p = dst_reg;
	} else if (is_pair(src_reg, dst_reg)) {
		p = src_reg;
		opcode = flip_opcode(opcode);
	} else {
		return false;
	}
	bool meta = p->type == PTR_TO_PACKET_META;
	struct bpf_verifier_state *lt_or_le = nullptr, *ge_or_gt = nullptr;
	bool open;
	switch (opcode) {
	case BPF_JGT:
		// p > end: the fall-through has p <= end.
		lt_or_le = this_branch;
		ge_or_gt = other_branch;
		open = false;
		break;
	case BPF_JLT:
		lt_or_le = other_branch;
		ge_or_gt = this_branch;
		open = true;
		break;
	case BPF_JGE:
		lt_or_le = this_branch;
		ge_or_gt = other_branch;
		open = true;
		break;
	case BPF_JLE:
		lt_or_le = other_branch;
		ge_or_gt = this_branch;
		open = false;
		break;
	default:
		return false;
	}
	find_good_pkt_pointers(lt_or_le, p, p->type, open);
	if (!meta) {
		// The same register in the other state is at or beyond the end.
		struct bpf_reg_state *q =
			&ge_or_gt->frame[ge_or_gt->curframe]->regs[p == dst_reg ? insn->dst_reg : insn->src_reg];
		q->range = open ? AT_PKT_END : BEYOND_PKT_END;
	}
	return true;
}

struct bpf_verifier_state *sanitize_speculative_path(struct bpf_verifier_env *env, const struct bpf_insn *insn,
						     u32 next_idx, u32 curr_idx)
{
	struct bpf_verifier_state *branch = push_stack(env, int(next_idx), int(curr_idx), true);
	if (branch && insn) {
		struct bpf_reg_state *regs = branch->frame[branch->curframe]->regs;
		if (BPF_SRC(insn->code) == BPF_K) {
			__mark_reg_unknown(env, &regs[insn->dst_reg]);
		} else {
			__mark_reg_unknown(env, &regs[insn->dst_reg]);
			__mark_reg_unknown(env, &regs[insn->src_reg]);
		}
	}
	return branch;
}

} // namespace

extern "C" {

int is_branch_taken(const struct bpf_reg_state *reg, u64 val, u8 opcode, bool is_jmp32)
{
	if (reg->type != SCALAR_VALUE) {
		if (!reg_never_null(reg->type) || val != 0)
			return -1;
		if (opcode == BPF_JEQ)
			return 0;
		if (opcode == BPF_JNE)
			return 1;
		return -1;
	}
	if (is_jmp32)
		return is_branch32_taken(reg, u32(val), opcode);
	return is_branch64_taken(reg, val, opcode);
}

int check_cond_jmp_op(struct bpf_verifier_env *env, struct bpf_insn *insn, int *insn_idx)
{
	struct bpf_verifier_state *this_branch = env->cur_state;
	struct bpf_func_state *cur = this_branch->frame[this_branch->curframe];
	struct bpf_reg_state *regs = cur->regs, *dst_reg, *src_reg = nullptr;
	u8 opcode = BPF_OP(insn->code);
	bool is_jmp32 = BPF_CLASS(insn->code) == BPF_JMP32;
	int pred = -1;
	int err;

	if (opcode == BPF_JA || opcode > BPF_JSLE) {
		verbose(env, "invalid BPF_JMP/JMP32 opcode %x\n", opcode);
		return -EINVAL;
	}
	if (BPF_SRC(insn->code) == BPF_X) {
		if (insn->imm != 0) {
			verbose(env, "BPF_JMP/JMP32 uses reserved fields\n");
			return -EINVAL;
		}
		err = check_reg_read(env, insn->src_reg);
		if (err)
			return err;
		if (is_pointer_value(env, insn->src_reg)) {
			verbose(env, "R%d pointer comparison prohibited\n", insn->src_reg);
			return -EACCES;
		}
		src_reg = &regs[insn->src_reg];
	} else if (insn->src_reg != BPF_REG_0) {
		verbose(env, "BPF_JMP/JMP32 uses reserved fields\n");
		return -EINVAL;
	}
	err = check_reg_read(env, insn->dst_reg);
	if (err)
		return err;
	dst_reg = &regs[insn->dst_reg];

	if (BPF_SRC(insn->code) == BPF_K) {
		pred = is_branch_taken(dst_reg, u64(s64(insn->imm)), opcode, is_jmp32);
	} else if (src_reg->type == SCALAR_VALUE && is_jmp32 && tnum_is_const(tnum_subreg(src_reg->var_off))) {
		pred = is_branch_taken(dst_reg, tnum_subreg(src_reg->var_off).value, opcode, is_jmp32);
	} else if (src_reg->type == SCALAR_VALUE && !is_jmp32 && tnum_is_const(src_reg->var_off)) {
		pred = is_branch_taken(dst_reg, src_reg->var_off.value, opcode, is_jmp32);
	} else if (reg_is_pkt_pointer_any(dst_reg) && reg_is_pkt_pointer_any(src_reg) && !is_jmp32) {
		pred = is_pkt_ptr_branch_taken(dst_reg, src_reg, opcode);
	}

	if (pred >= 0) {
		// The decision rests on these exact values.
		if (dst_reg->type == SCALAR_VALUE)
			err = mark_chain_precision(env, insn->dst_reg);
		if (!err && src_reg && src_reg->type == SCALAR_VALUE)
			err = mark_chain_precision(env, insn->src_reg);
		if (err)
			return err;
	}
	if (pred == 1) {
		// The way never taken may still run speculatively.
		if (!env->bypass_spec_v1 && !sanitize_speculative_path(env, insn, u32(*insn_idx + 1), u32(*insn_idx)))
			return -EFAULT;
		*insn_idx += insn->off;
		return 0;
	}
	if (pred == 0) {
		if (!env->bypass_spec_v1 &&
		    !sanitize_speculative_path(env, insn, u32(*insn_idx + insn->off + 1), u32(*insn_idx)))
			return -EFAULT;
		return 0;
	}

	struct bpf_verifier_state *other_branch = push_stack(env, *insn_idx + insn->off + 1, *insn_idx, false);
	if (!other_branch)
		return -EFAULT;
	// push_stack may have left the current state where it was.
	regs = this_branch->frame[this_branch->curframe]->regs;
	dst_reg = &regs[insn->dst_reg];
	struct bpf_reg_state *other_regs = other_branch->frame[other_branch->curframe]->regs;

	if (BPF_SRC(insn->code) == BPF_X) {
		src_reg = &regs[insn->src_reg];
		if (dst_reg->type == SCALAR_VALUE && src_reg->type == SCALAR_VALUE) {
			if (tnum_is_const(src_reg->var_off) ||
			    (is_jmp32 && tnum_is_const(tnum_subreg(src_reg->var_off))))
				reg_set_min_max(&other_regs[insn->dst_reg], dst_reg, src_reg->var_off.value,
						u32(tnum_subreg(src_reg->var_off).value), opcode, is_jmp32);
			else if (tnum_is_const(dst_reg->var_off) ||
				 (is_jmp32 && tnum_is_const(tnum_subreg(dst_reg->var_off))))
				reg_set_min_max_inv(&other_regs[insn->src_reg], src_reg, dst_reg->var_off.value,
						    u32(tnum_subreg(dst_reg->var_off).value), opcode, is_jmp32);
			else if (!is_jmp32 && (opcode == BPF_JEQ || opcode == BPF_JNE))
				reg_combine_min_max(&other_regs[insn->src_reg], &other_regs[insn->dst_reg], src_reg,
						    dst_reg, opcode);
			if (src_reg->id && !WARN_ON_ONCE(src_reg->id != other_regs[insn->src_reg].id)) {
				find_equal_scalars(this_branch, src_reg);
				find_equal_scalars(other_branch, &other_regs[insn->src_reg]);
			}
		}
	} else if (dst_reg->type == SCALAR_VALUE) {
		reg_set_min_max(&other_regs[insn->dst_reg], dst_reg, u64(s64(insn->imm)), u32(insn->imm), opcode,
				is_jmp32);
	}
	if (dst_reg->type == SCALAR_VALUE && dst_reg->id &&
	    !WARN_ON_ONCE(dst_reg->id != other_regs[insn->dst_reg].id)) {
		find_equal_scalars(this_branch, dst_reg);
		find_equal_scalars(other_branch, &other_regs[insn->dst_reg]);
	}

	if (!is_jmp32 && BPF_SRC(insn->code) == BPF_K && insn->imm == 0 && (opcode == BPF_JEQ || opcode == BPF_JNE) &&
	    reg_type_may_be_null(dst_reg->type)) {
		// A null check: null in one way, the pointer in the other.
		mark_ptr_or_null_regs(this_branch, insn->dst_reg, opcode == BPF_JNE);
		mark_ptr_or_null_regs(other_branch, insn->dst_reg, opcode == BPF_JEQ);
	} else if (!try_match_pkt_pointers(insn, dst_reg, &regs[insn->src_reg], this_branch, other_branch) &&
		   is_pointer_value(env, insn->dst_reg)) {
		verbose(env, "R%d pointer comparison prohibited\n", insn->dst_reg);
		return -EACCES;
	}
	if (env->log.level & BPF_LOG_LEVEL)
		print_verifier_state(env, this_branch->frame[this_branch->curframe]);
	return 0;
}

} // extern "C"
