// The verifier's checks of memory accesses: every load, store and atomic
// add of a program, and every memory argument a helper is given, against
// the kind of pointer used: the region it may touch, its alignment,
// whether it may be written, whether a pointer may be stored there, and
// what a load yields.  Stack accesses are checked in verifier_stack.cpp.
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

bool log_states(const struct bpf_verifier_env *env)
{
	return env->log.level & BPF_LOG_LEVEL;
}

int check_generic_ptr_alignment(struct bpf_verifier_env *env, const struct bpf_reg_state *reg, const char *pointer_desc,
				int off, int size, bool strict)
{
	if (!strict || size == 1)
		return 0;
	struct tnum reg_off = tnum_add(reg->var_off, tnum_const(u64(s64(reg->off) + off)));
	if (!tnum_is_aligned(reg_off, u64(size))) {
		char tn_buf[48];
		tnum_strn(tn_buf, sizeof(tn_buf), reg->var_off);
		verbose(env, "misaligned %saccess off %s+%d+%d size %d\n", pointer_desc, tn_buf, reg->off, off, size);
		return -EACCES;
	}
	return 0;
}

int check_pkt_ptr_alignment(struct bpf_verifier_env *env, const struct bpf_reg_state *reg, int off, int size,
			    bool strict)
{
	// The packet starts two bytes into a word, so that the network
	// header after a 14-byte link header is aligned.
	constexpr int ip_align = 2;
	if (!strict || size == 1)
		return 0;
	struct tnum reg_off = tnum_add(reg->var_off, tnum_const(u64(s64(ip_align) + reg->off + off)));
	if (!tnum_is_aligned(reg_off, u64(size))) {
		char tn_buf[48];
		tnum_strn(tn_buf, sizeof(tn_buf), reg->var_off);
		verbose(env, "misaligned packet access off %d+%s+%d+%d size %d\n", ip_align, tn_buf, reg->off, off,
			size);
		return -EACCES;
	}
	return 0;
}

int check_ptr_alignment(struct bpf_verifier_env *env, const struct bpf_reg_state *reg, int off, int size,
			bool strict_alignment_once)
{
	bool strict = env->strict_alignment || strict_alignment_once;
	const char *pointer_desc = "";
	switch (reg->type) {
	case PTR_TO_PACKET:
	case PTR_TO_PACKET_META:
		return check_pkt_ptr_alignment(env, reg, off, size, strict);
	case PTR_TO_FLOW_KEYS:
		pointer_desc = "flow keys ";
		break;
	case PTR_TO_MAP_VALUE:
		pointer_desc = "value ";
		break;
	case PTR_TO_CTX:
		pointer_desc = "context ";
		break;
	case PTR_TO_STACK:
		pointer_desc = "stack ";
		// Spills and fills rely on whole slots.
		strict = true;
		break;
	case PTR_TO_SOCKET:
		pointer_desc = "sock ";
		break;
	case PTR_TO_SOCK_COMMON:
		pointer_desc = "sock_common ";
		break;
	case PTR_TO_TCP_SOCK:
		pointer_desc = "tcp_sock ";
		break;
	case PTR_TO_XDP_SOCK:
		pointer_desc = "xdp_sock ";
		break;
	default:
		break;
	}
	return check_generic_ptr_alignment(env, reg, pointer_desc, off, size, strict);
}

int __check_mem_access(struct bpf_verifier_env *env, int regno, int off, int size, u32 mem_size, bool zero_size_allowed)
{
	bool size_ok = size > 0 || (size == 0 && zero_size_allowed);
	if (size_ok && off >= 0 && u64(s64(off)) + u64(s64(size)) <= mem_size)
		return 0;
	const struct bpf_reg_state *reg = reg_state(env, u32(regno));
	switch (reg->type) {
	case PTR_TO_MAP_VALUE:
		verbose(env, "invalid access to map value, value_size=%d off=%d size=%d\n", mem_size, off, size);
		break;
	case PTR_TO_PACKET:
	case PTR_TO_PACKET_META:
	case PTR_TO_PACKET_END:
		verbose(env, "invalid access to packet, off=%d size=%d, R%d(id=%d,off=%d,r=%d)\n", off, size, regno,
			reg->id, off, mem_size);
		break;
	default:
		verbose(env, "invalid access to memory, mem_size=%u off=%d size=%d\n", mem_size, off, size);
		break;
	}
	return -EACCES;
}

int check_mem_region_access(struct bpf_verifier_env *env, u32 regno, int off, int size, u32 mem_size,
			    bool zero_size_allowed)
{
	const struct bpf_reg_state *reg = reg_state(env, regno);
	if (log_states(env))
		print_verifier_state(env, cur_func(env));
	// The lowest address is the fixed offset plus the smallest the
	// variable part may be.
	if (reg->smin_value < 0 &&
	    (reg->smin_value == S64_MIN || s64(off) + reg->smin_value != s64(s32(s64(off) + reg->smin_value)) ||
	     reg->smin_value + off < 0)) {
		verbose(env, "R%d min value is negative, either use unsigned index or do a if (index >=0) check.\n",
			regno);
		return -EACCES;
	}
	int err = __check_mem_access(env, int(regno), int(reg->smin_value + off), size, mem_size, zero_size_allowed);
	if (err) {
		verbose(env, "R%d min value is outside of the allowed memory range\n", regno);
		return err;
	}
	if (reg->umax_value >= BPF_MAX_VAR_OFF) {
		verbose(env, "R%d unbounded memory access, make sure to bounds check any such access\n", regno);
		return -EACCES;
	}
	err = __check_mem_access(env, int(regno), int(reg->umax_value + u64(s64(off))), size, mem_size,
				 zero_size_allowed);
	if (err) {
		verbose(env, "R%d max value is outside of the allowed memory range\n", regno);
		return err;
	}
	return 0;
}

int check_map_access_type(struct bpf_verifier_env *env, u32 regno, int off, int size, enum bpf_access_type type)
{
	const struct bpf_map *map = reg_state(env, regno)->map_ptr;
	if (type == BPF_WRITE && (map->map_flags & BPF_F_RDONLY_PROG)) {
		verbose(env, "write into map forbidden, value_size=%d off=%d size=%d\n", map->value_size, off, size);
		return -EACCES;
	}
	if (type == BPF_READ && (map->map_flags & BPF_F_WRONLY_PROG)) {
		verbose(env, "read from map forbidden, value_size=%d off=%d size=%d\n", map->value_size, off, size);
		return -EACCES;
	}
	return 0;
}

int check_packet_access(struct bpf_verifier_env *env, u32 regno, int off, int size, bool zero_size_allowed)
{
	const struct bpf_reg_state *reg = reg_state(env, regno);
	if (reg->smin_value < 0) {
		verbose(env, "R%d min value is negative, either use unsigned index or do a if (index >=0) check.\n",
			regno);
		return -EACCES;
	}
	int err = reg->range < 0 ? -EINVAL
				 : __check_mem_access(env, int(regno), off, size, u32(reg->range), zero_size_allowed);
	if (err) {
		verbose(env, "R%d offset is outside of the packet\n", regno);
		return err;
	}
	// The run-time check of the packet's length must cover this much.
	struct bpf_prog_aux *aux = env->prog->aux;
	aux->max_pkt_offset = ovrin::max(aux->max_pkt_offset, u32(s64(off) + s64(reg->umax_value) + size - 1));
	return 0;
}

int check_ctx_access(struct bpf_verifier_env *env, int insn_idx, int off, int size, enum bpf_access_type t,
		     enum bpf_reg_type *reg_type, u32 *btf_id)
{
	struct bpf_insn_access_aux info = {.reg_type = SCALAR_VALUE, .ctx_field_size = 0};
	if (env->ops->is_valid_access && env->ops->is_valid_access(off, size, t, env->prog, &info)) {
		*reg_type = static_cast<enum bpf_reg_type>(info.reg_type);
		*btf_id = 0;
		env->insn_aux_data[insn_idx].ctx_field_size = info.ctx_field_size;
		struct bpf_prog_aux *aux = env->prog->aux;
		if (u32(off + size) > aux->max_ctx_offset)
			aux->max_ctx_offset = u32(off + size);
		return 0;
	}
	verbose_linfo(env, u32(insn_idx), "; ");
	verbose(env, "invalid bpf_context access off=%d size=%d\n", off, size);
	return -EACCES;
}

int check_flow_keys_access(struct bpf_verifier_env *env, int off, int size)
{
	if (size < 0 || off < 0 || u64(s64(off)) + u64(s64(size)) > sizeof(struct bpf_flow_keys)) {
		verbose(env, "invalid access to flow keys off=%d size=%d\n", off, size);
		return -EACCES;
	}
	return 0;
}

int check_sock_access(struct bpf_verifier_env *env, int insn_idx, u32 regno, int off, int size, enum bpf_access_type t)
{
	const struct bpf_reg_state *reg = reg_state(env, regno);
	struct bpf_insn_access_aux info = {};
	bool valid;
	if (reg->smin_value < 0) {
		verbose(env, "R%d min value is negative, either use unsigned index or do a if (index >=0) check.\n",
			regno);
		return -EACCES;
	}
	switch (reg->type) {
	case PTR_TO_SOCK_COMMON:
		valid = bpf_sock_common_is_valid_access(off, size, t, &info);
		break;
	case PTR_TO_SOCKET:
		valid = bpf_sock_is_valid_access(off, size, t, &info);
		break;
	case PTR_TO_TCP_SOCK:
		valid = bpf_tcp_sock_is_valid_access(off, size, t, &info);
		break;
	case PTR_TO_XDP_SOCK:
		valid = bpf_xdp_sock_is_valid_access(off, size, t, &info);
		break;
	default:
		valid = false;
		break;
	}
	if (valid) {
		env->insn_aux_data[insn_idx].ctx_field_size = info.ctx_field_size;
		return 0;
	}
	verbose(env, "R%d invalid %s access off=%d size=%d\n", regno, reg_type_str[reg->type], off, size);
	return -EACCES;
}

int check_buffer_access(struct bpf_verifier_env *env, const struct bpf_reg_state *reg, u32 regno, int off, int size,
			bool zero_size_allowed, const char *buf_info, u32 *max_access)
{
	if (off < 0) {
		verbose(env, "R%d invalid %s buffer access: off=%d, size=%d\n", regno, buf_info, off, size);
		return -EACCES;
	}
	if (!tnum_is_const(reg->var_off) || reg->var_off.value) {
		char tn_buf[48];
		tnum_strn(tn_buf, sizeof(tn_buf), reg->var_off);
		verbose(env, "R%d invalid variable buffer offset: off=%d, var_off=%s\n", regno, off, tn_buf);
		return -EACCES;
	}
	if (u32(off + size) > *max_access)
		*max_access = u32(off + size);
	return 0;
}

// A load of fewer than 8 bytes yields only those bytes.
void coerce_reg_to_size(struct bpf_reg_state *reg, int size)
{
	reg->var_off = tnum_cast(reg->var_off, u8(size));
	u64 mask = (1ULL << (size * 8)) - 1;
	if ((reg->umin_value & ~mask) == (reg->umax_value & ~mask)) {
		reg->umin_value &= mask;
		reg->umax_value &= mask;
	} else {
		reg->umin_value = 0;
		reg->umax_value = mask;
	}
	reg->smin_value = s64(reg->umin_value);
	reg->smax_value = s64(reg->umax_value);
	if (size >= 4)
		return;
	__reg_combine_64_into_32(reg);
}

// What a load from a frozen map the program may not write yields: the
// bytes stored there, as a constant.
int bpf_map_direct_read(struct bpf_map *map, int off, int size, u64 *val)
{
	u64 addr;
	int err = map->ops->map_direct_value_addr(map, &addr, u32(off));
	if (err)
		return err;
	const void *ptr = reinterpret_cast<const void *>(uintptr_t(addr) + uintptr_t(off));
	switch (size) {
	case 1:
		*val = *static_cast<const u8 *>(ptr);
		break;
	case 2:
		*val = *static_cast<const u16 *>(ptr);
		break;
	case 4:
		*val = *static_cast<const u32 *>(ptr);
		break;
	case 8:
		*val = *static_cast<const u64 *>(ptr);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

bool bpf_map_is_rdonly(const struct bpf_map *map)
{
	return (map->map_flags & BPF_F_RDONLY_PROG) && map->frozen && atomic64_read(&map->writecnt) == 0;
}

} // namespace

extern "C" {

bool may_access_direct_pkt_data(struct bpf_verifier_env *env, const struct bpf_call_arg_meta *meta,
				enum bpf_access_type t)
{
	switch (resolve_prog_type(env->prog)) {
	case BPF_PROG_TYPE_LWT_IN:
	case BPF_PROG_TYPE_LWT_OUT:
	case BPF_PROG_TYPE_LWT_SEG6LOCAL:
	case BPF_PROG_TYPE_SK_REUSEPORT:
	case BPF_PROG_TYPE_FLOW_DISSECTOR:
	case BPF_PROG_TYPE_CGROUP_SKB:
		if (t == BPF_WRITE)
			return false;
		[[fallthrough]];
	case BPF_PROG_TYPE_SCHED_CLS:
	case BPF_PROG_TYPE_SCHED_ACT:
	case BPF_PROG_TYPE_XDP:
	case BPF_PROG_TYPE_LWT_XMIT:
	case BPF_PROG_TYPE_SK_SKB:
	case BPF_PROG_TYPE_SK_MSG:
		if (meta)
			return meta->pkt_access;
		env->seen_direct_write = true;
		return true;
	default:
		return false;
	}
}

int check_map_access(struct bpf_verifier_env *env, u32 regno, int off, int size, bool zero_size_allowed)
{
	const struct bpf_reg_state *reg = reg_state(env, regno);
	const struct bpf_map *map = reg->map_ptr;
	int err = check_mem_region_access(env, regno, off, size, map->value_size, zero_size_allowed);
	if (err)
		return err;
	if (map_value_has_spin_lock(map)) {
		u32 lock = u32(map->spin_lock_off);
		// Any byte the access may touch, wherever the variable part is.
		if (reg->smin_value + off < s64(lock) + 4 && s64(lock) < s64(reg->umax_value) + off + size) {
			verbose(env, "bpf_spin_lock cannot be accessed directly by load/store\n");
			return -EACCES;
		}
	}
	return 0;
}

int check_ctx_reg(struct bpf_verifier_env *env, const struct bpf_reg_state *reg, int regno)
{
	if (reg->off) {
		verbose(env, "dereference of modified ctx ptr R%d off=%d disallowed\n", regno, reg->off);
		return -EACCES;
	}
	if (!tnum_is_const(reg->var_off) || reg->var_off.value) {
		char tn_buf[48];
		tnum_strn(tn_buf, sizeof(tn_buf), reg->var_off);
		verbose(env, "variable ctx access var_off=%s disallowed\n", tn_buf);
		return -EACCES;
	}
	return 0;
}

int check_helper_mem_access(struct bpf_verifier_env *env, int regno, int access_size, bool zero_size_allowed,
			    struct bpf_call_arg_meta *meta)
{
	struct bpf_reg_state *regs = cur_regs(env), *reg = &regs[regno];
	switch (reg->type) {
	case PTR_TO_PACKET:
	case PTR_TO_PACKET_META:
		return check_packet_access(env, u32(regno), reg->off, access_size, zero_size_allowed);
	case PTR_TO_MAP_VALUE:
		if (check_map_access_type(env, u32(regno), reg->off, access_size,
					  meta && meta->raw_mode ? BPF_WRITE : BPF_READ))
			return -EACCES;
		return check_map_access(env, u32(regno), reg->off, access_size, zero_size_allowed);
	case PTR_TO_MEM:
		return check_mem_region_access(env, u32(regno), reg->off, access_size, reg->mem_size,
					       zero_size_allowed);
	case PTR_TO_RDONLY_BUF:
		if (meta && meta->raw_mode)
			return -EACCES;
		return check_buffer_access(env, reg, u32(regno), reg->off, access_size, zero_size_allowed, "rdonly",
					   &env->prog->aux->max_rdonly_access);
	case PTR_TO_RDWR_BUF:
		return check_buffer_access(env, reg, u32(regno), reg->off, access_size, zero_size_allowed, "rdwr",
					   &env->prog->aux->max_rdwr_access);
	case PTR_TO_STACK:
		return check_stack_range_initialized(env, regno, reg->off, access_size, zero_size_allowed,
						     ACCESS_HELPER, meta);
	default:
		// A null pointer with nothing to touch.
		if (zero_size_allowed && access_size == 0 && register_is_null(reg))
			return 0;
		verbose(env, "R%d type=%s expected=%s\n", regno, reg_type_str[reg->type], reg_type_str[PTR_TO_STACK]);
		return -EACCES;
	}
}

int check_mem_access(struct bpf_verifier_env *env, int insn_idx, u32 regno, int off, int bpf_size,
		     enum bpf_access_type t, int value_regno, bool strict_alignment_once)
{
	struct bpf_reg_state *regs = cur_regs(env);
	struct bpf_reg_state *reg = regs + regno;
	int size = bpf_size_to_bytes(bpf_size);
	if (size < 0)
		return size;
	int err = check_ptr_alignment(env, reg, off, size, strict_alignment_once);
	if (err)
		return err;
	off += reg->off;
	bool storing_ptr = t == BPF_WRITE && value_regno >= 0 && is_pointer_value(env, value_regno);

	switch (reg->type) {
	case PTR_TO_MAP_VALUE: {
		if (storing_ptr) {
			verbose(env, "R%d leaks addr into map\n", value_regno);
			return -EACCES;
		}
		err = check_map_access_type(env, regno, off, size, t);
		if (err)
			return err;
		err = check_map_access(env, regno, off, size, false);
		if (err || t != BPF_READ || value_regno < 0)
			break;
		struct bpf_map *map = reg->map_ptr;
		if (tnum_is_const(reg->var_off) && bpf_map_is_rdonly(map) && map->ops->map_direct_value_addr) {
			int map_off = off + int(reg->var_off.value);
			u64 val = 0;
			err = bpf_map_direct_read(map, map_off, size, &val);
			if (err)
				return err;
			regs[value_regno].type = SCALAR_VALUE;
			__mark_reg_known(&regs[value_regno], val);
		} else {
			mark_reg_unknown(env, regs, u32(value_regno));
		}
		break;
	}
	case PTR_TO_MEM:
		if (storing_ptr) {
			verbose(env, "R%d leaks addr into mem\n", value_regno);
			return -EACCES;
		}
		err = check_mem_region_access(env, regno, off, size, reg->mem_size, false);
		if (!err && t == BPF_READ && value_regno >= 0)
			mark_reg_unknown(env, regs, u32(value_regno));
		break;
	case PTR_TO_CTX: {
		enum bpf_reg_type reg_type = SCALAR_VALUE;
		u32 btf_id = 0;
		if (storing_ptr) {
			verbose(env, "R%d leaks addr into ctx\n", value_regno);
			return -EACCES;
		}
		err = check_ctx_reg(env, reg, int(regno));
		if (err < 0)
			return err;
		err = check_ctx_access(env, insn_idx, off, size, t, &reg_type, &btf_id);
		if (!err && t == BPF_READ && value_regno >= 0) {
			if (reg_type == SCALAR_VALUE) {
				mark_reg_unknown(env, regs, u32(value_regno));
			} else {
				mark_reg_known_zero(env, regs, u32(value_regno));
				if (reg_type_may_be_null(reg_type))
					regs[value_regno].id = ++env->id_gen;
				// A pointer is 64 bits whatever was read.
				regs[value_regno].subreg_def = def_not_subreg;
				if (reg_type == PTR_TO_BTF_ID || reg_type == PTR_TO_BTF_ID_OR_NULL)
					regs[value_regno].btf_id = btf_id;
			}
			regs[value_regno].type = reg_type;
		}
		break;
	}
	case PTR_TO_STACK:
		err = check_stack_access_within_bounds(env, int(regno), off, size, ACCESS_DIRECT, t);
		if (err)
			return err;
		// The deepest byte the access may touch.
		update_stack_depth(env, func(env, reg),
				   tnum_is_const(reg->var_off) ? off + int(reg->var_off.value)
							       : off + int(reg->smin_value));
		if (t == BPF_READ)
			err = check_stack_read(env, int(regno), off, size, value_regno);
		else
			err = check_stack_write(env, int(regno), off, size, value_regno, insn_idx);
		break;
	case PTR_TO_PACKET:
	case PTR_TO_PACKET_META:
		if (t == BPF_WRITE && !may_access_direct_pkt_data(env, nullptr, t)) {
			verbose(env, "cannot write into packet\n");
			return -EACCES;
		}
		if (storing_ptr) {
			verbose(env, "R%d leaks addr into packet\n", value_regno);
			return -EACCES;
		}
		err = check_packet_access(env, regno, off, size, false);
		if (!err && t == BPF_READ && value_regno >= 0)
			mark_reg_unknown(env, regs, u32(value_regno));
		break;
	case PTR_TO_FLOW_KEYS:
		if (storing_ptr) {
			verbose(env, "R%d leaks addr into flow keys\n", value_regno);
			return -EACCES;
		}
		err = check_flow_keys_access(env, off, size);
		if (!err && t == BPF_READ && value_regno >= 0)
			mark_reg_unknown(env, regs, u32(value_regno));
		break;
	case PTR_TO_SOCKET:
	case PTR_TO_SOCK_COMMON:
	case PTR_TO_TCP_SOCK:
	case PTR_TO_XDP_SOCK:
		if (t == BPF_WRITE) {
			verbose(env, "R%d cannot write into %s\n", regno, reg_type_str[reg->type]);
			return -EACCES;
		}
		err = check_sock_access(env, insn_idx, regno, off, size, t);
		if (!err && value_regno >= 0)
			mark_reg_unknown(env, regs, u32(value_regno));
		break;
	case PTR_TO_TP_BUFFER:
		err = check_buffer_access(env, reg, regno, off, size, false, "tracepoint",
					  &env->prog->aux->max_tp_access);
		if (!err && t == BPF_READ && value_regno >= 0)
			mark_reg_unknown(env, regs, u32(value_regno));
		break;
	case CONST_PTR_TO_MAP:
		verbose(env, "map_ptr access not supported without CONFIG_DEBUG_INFO_BTF\n");
		return -ENOTSUPP;
	case PTR_TO_RDONLY_BUF:
		if (t == BPF_WRITE) {
			verbose(env, "R%d cannot write into %s\n", regno, reg_type_str[reg->type]);
			return -EACCES;
		}
		err = check_buffer_access(env, reg, regno, off, size, false, "rdonly",
					  &env->prog->aux->max_rdonly_access);
		if (!err && value_regno >= 0)
			mark_reg_unknown(env, regs, u32(value_regno));
		break;
	case PTR_TO_RDWR_BUF:
		err = check_buffer_access(env, reg, regno, off, size, false, "rdwr", &env->prog->aux->max_rdwr_access);
		if (!err && t == BPF_READ && value_regno >= 0)
			mark_reg_unknown(env, regs, u32(value_regno));
		break;
	default:
		// Objects described by type information cannot be walked
		// without it.
		verbose(env, "R%d invalid mem access '%s'\n", regno, reg_type_str[reg->type]);
		return -EACCES;
	}
	if (!err && size < BPF_REG_SIZE && value_regno >= 0 && t == BPF_READ && regs[value_regno].type == SCALAR_VALUE)
		coerce_reg_to_size(&regs[value_regno], size);
	return err;
}

} // extern "C"
