// Helper calls in the verifier: the arguments in R1-R5 checked against
// the helper's prototype, the rules particular to some helpers (maps a
// helper may take, spin locks, references that must be released, tail
// calls), the caller-saved registers clobbered and R0 given the value
// the prototype promises.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/limits.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "disasm.h"

namespace {

// Helper numbers with rules of their own.
enum : int {
	FN_map_lookup_elem = 1,
	FN_map_update_elem = 2,
	FN_map_delete_elem = 3,
	FN_tail_call = 12,
	FN_perf_event_read = 22,
	FN_redirect = 23,
	FN_perf_event_output = 25,
	FN_get_stackid = 27,
	FN_skb_under_cgroup = 33,
	FN_current_task_under_cgroup = 37,
	FN_probe_read_str = 45,
	FN_redirect_map = 51,
	FN_sk_redirect_map = 52,
	FN_sock_map_update = 53,
	FN_perf_event_read_value = 55,
	FN_msg_redirect_map = 60,
	FN_get_stack = 67,
	FN_sock_hash_update = 70,
	FN_msg_redirect_hash = 71,
	FN_sk_redirect_hash = 72,
	FN_get_local_storage = 81,
	FN_sk_select_reuseport = 82,
	FN_sk_lookup_tcp = 84,
	FN_sk_lookup_udp = 85,
	FN_sk_release = 86,
	FN_map_push_elem = 87,
	FN_map_pop_elem = 88,
	FN_map_peek_elem = 89,
	FN_spin_lock = 93,
	FN_spin_unlock = 94,
	FN_sk_fullsock = 95,
	FN_tcp_sock = 96,
	FN_skc_lookup_tcp = 99,
	FN_sk_storage_get = 107,
	FN_sk_storage_delete = 108,
	FN_skb_output = 111,
	FN_probe_read_user_str = 114,
	FN_probe_read_kernel_str = 115,
	FN_xdp_output = 121,
	FN_ringbuf_output = 130,
	FN_ringbuf_reserve = 131,
	FN_ringbuf_submit = 132,
	FN_ringbuf_discard = 133,
	FN_ringbuf_query = 134,
};

constexpr unsigned long map_ptr_poison = BPF_MAP_PTR_POISON;
constexpr unsigned long map_ptr_unpriv = BPF_MAP_PTR_UNPRIV;
constexpr u64 key_poison = 1ULL << 63;

bool arg_type_may_be_null(int type)
{
	return type == ARG_PTR_TO_MAP_VALUE_OR_NULL || type == ARG_PTR_TO_MEM_OR_NULL ||
	       type == ARG_PTR_TO_CTX_OR_NULL || type == ARG_PTR_TO_SOCKET_OR_NULL ||
	       type == ARG_PTR_TO_ALLOC_MEM_OR_NULL;
}

bool arg_type_is_mem_ptr(int type)
{
	return type == ARG_PTR_TO_MEM || type == ARG_PTR_TO_MEM_OR_NULL || type == ARG_PTR_TO_UNINIT_MEM;
}

bool arg_type_is_mem_size(int type)
{
	return type == ARG_CONST_SIZE || type == ARG_CONST_SIZE_OR_ZERO;
}

bool arg_type_is_int_ptr(int type)
{
	return type == ARG_PTR_TO_INT || type == ARG_PTR_TO_LONG;
}

bool is_acquire_function(int func_id, const struct bpf_map *map)
{
	if (func_id == FN_sk_lookup_tcp || func_id == FN_sk_lookup_udp || func_id == FN_skc_lookup_tcp ||
	    func_id == FN_ringbuf_reserve)
		return true;
	return func_id == FN_map_lookup_elem && map &&
	       (map->map_type == BPF_MAP_TYPE_SOCKMAP || map->map_type == BPF_MAP_TYPE_SOCKHASH);
}

bool is_release_function(int func_id)
{
	return func_id == FN_sk_release || func_id == FN_ringbuf_submit || func_id == FN_ringbuf_discard;
}

bool is_ptr_cast_function(int func_id)
{
	// The socket casts of type information (136 to 140) are offered by
	// no program type here.
	return func_id == FN_sk_fullsock || func_id == FN_tcp_sock || (func_id >= 136 && func_id <= 140);
}

// The register kinds each argument kind accepts.
struct reg_types {
	enum bpf_reg_type types[8];
	u32 n;
};

const struct reg_types map_key_value_types = {{PTR_TO_STACK, PTR_TO_PACKET, PTR_TO_PACKET_META, PTR_TO_MAP_VALUE}, 4};
const struct reg_types mem_types = {{PTR_TO_STACK, PTR_TO_PACKET, PTR_TO_PACKET_META, PTR_TO_MAP_VALUE, PTR_TO_MEM,
				     PTR_TO_RDONLY_BUF, PTR_TO_RDWR_BUF},
				    7};
const struct reg_types scalar_types = {{SCALAR_VALUE}, 1};
const struct reg_types ctx_types = {{PTR_TO_CTX}, 1};
const struct reg_types map_ptr_types = {{CONST_PTR_TO_MAP}, 1};
const struct reg_types spin_lock_types = {{PTR_TO_MAP_VALUE}, 1};
const struct reg_types sock_common_types = {{PTR_TO_SOCK_COMMON, PTR_TO_SOCKET, PTR_TO_TCP_SOCK, PTR_TO_XDP_SOCK}, 4};
const struct reg_types socket_types = {{PTR_TO_SOCKET}, 1};
const struct reg_types alloc_mem_types = {{PTR_TO_MEM}, 1};

const struct reg_types *compatible_reg_types(int arg_type)
{
	switch (arg_type) {
	case ARG_CONST_MAP_PTR:
		return &map_ptr_types;
	case ARG_PTR_TO_MAP_KEY:
	case ARG_PTR_TO_MAP_VALUE:
	case ARG_PTR_TO_UNINIT_MAP_VALUE:
	case ARG_PTR_TO_MAP_VALUE_OR_NULL:
	case ARG_PTR_TO_INT:
	case ARG_PTR_TO_LONG:
		return &map_key_value_types;
	case ARG_PTR_TO_MEM:
	case ARG_PTR_TO_MEM_OR_NULL:
	case ARG_PTR_TO_UNINIT_MEM:
		return &mem_types;
	case ARG_CONST_SIZE:
	case ARG_CONST_SIZE_OR_ZERO:
	case ARG_CONST_ALLOC_SIZE_OR_ZERO:
		return &scalar_types;
	case ARG_PTR_TO_CTX:
	case ARG_PTR_TO_CTX_OR_NULL:
		return &ctx_types;
	case ARG_PTR_TO_SPIN_LOCK:
		return &spin_lock_types;
	case ARG_PTR_TO_SOCK_COMMON:
		return &sock_common_types;
	case ARG_PTR_TO_SOCKET:
	case ARG_PTR_TO_SOCKET_OR_NULL:
		return &socket_types;
	case ARG_PTR_TO_ALLOC_MEM:
	case ARG_PTR_TO_ALLOC_MEM_OR_NULL:
		return &alloc_mem_types;
	default:
		// The kinds described by type information: no object of theirs
		// can be checked without it.
		return nullptr;
	}
}

int check_reg_type(struct bpf_verifier_env *env, u32 regno, int arg_type)
{
	const struct bpf_reg_state *reg = cur_regs(env) + regno;
	const struct reg_types *compatible = compatible_reg_types(arg_type);
	if (!compatible) {
		verbose(env, "verifier internal error: unsupported arg type %d\n", arg_type);
		return -EFAULT;
	}
	for (u32 i = 0; i < compatible->n; i++)
		if (reg->type == compatible->types[i])
			return 0;
	verbose(env, "R%d type=%s expected=", regno, reg_type_str[reg->type]);
	for (u32 i = 0; i + 1 < compatible->n; i++)
		verbose(env, "%s, ", reg_type_str[compatible->types[i]]);
	verbose(env, "%s\n", reg_type_str[compatible->types[compatible->n - 1]]);
	return -EACCES;
}

int process_spin_lock(struct bpf_verifier_env *env, int regno, bool is_lock)
{
	const struct bpf_reg_state *reg = cur_regs(env) + regno;
	struct bpf_verifier_state *cur = env->cur_state;
	bool is_const = tnum_is_const(reg->var_off);
	const struct bpf_map *map = reg->map_ptr;
	u64 val = reg->var_off.value;
	if (!is_const) {
		verbose(env, "R%d doesn't have constant offset. bpf_spin_lock has to be at the constant offset\n",
			regno);
		return -EINVAL;
	}
	if (!map->btf) {
		verbose(env, "map '%s' has to have BTF in order to use bpf_spin_lock\n", map->name);
		return -EINVAL;
	}
	if (!map_value_has_spin_lock(map)) {
		if (map->spin_lock_off == -E2BIG)
			verbose(env, "map '%s' has more than one 'struct bpf_spin_lock'\n", map->name);
		else if (map->spin_lock_off == -ENOENT)
			verbose(env, "map '%s' doesn't have 'struct bpf_spin_lock'\n", map->name);
		else
			verbose(env, "map '%s' is not a struct type or bpf_spin_lock is mangled\n", map->name);
		return -EINVAL;
	}
	if (map->spin_lock_off != s64(val) + reg->off) {
		verbose(env, "off %lld doesn't point to 'struct bpf_spin_lock'\n", s64(val) + reg->off);
		return -EINVAL;
	}
	if (is_lock) {
		if (cur->active_spin_lock) {
			verbose(env, "Locking two bpf_spin_locks are not allowed\n");
			return -EINVAL;
		}
		cur->active_spin_lock = reg->id;
	} else {
		if (!cur->active_spin_lock) {
			verbose(env, "bpf_spin_unlock without taking a lock\n");
			return -EINVAL;
		}
		if (cur->active_spin_lock != reg->id) {
			verbose(env, "bpf_spin_unlock of different lock\n");
			return -EINVAL;
		}
		cur->active_spin_lock = 0;
	}
	return 0;
}

int check_func_arg(struct bpf_verifier_env *env, u32 arg, struct bpf_call_arg_meta *meta,
		   const struct bpf_func_proto *fn)
{
	u32 regno = BPF_REG_1 + arg;
	struct bpf_reg_state *regs = cur_regs(env), *reg = &regs[regno];
	int arg_type = fn->arg_type[arg];
	int err;
	if (arg_type == ARG_DONTCARE)
		return 0;
	err = check_reg_read(env, regno);
	if (err)
		return err;
	if (arg_type == ARG_ANYTHING) {
		if (is_pointer_value(env, int(regno))) {
			verbose(env, "R%d leaks addr into helper function\n", regno);
			return -EACCES;
		}
		return 0;
	}
	if (reg_is_pkt_pointer(reg) && !may_access_direct_pkt_data(env, meta, BPF_READ)) {
		verbose(env, "helper access to the packet is not allowed\n");
		return -EACCES;
	}
	if (arg_type == ARG_PTR_TO_MAP_VALUE || arg_type == ARG_PTR_TO_UNINIT_MAP_VALUE ||
	    arg_type == ARG_PTR_TO_MAP_VALUE_OR_NULL) {
		if (!meta->map_ptr) {
			verbose(env, "invalid map_ptr to access map->type\n");
			return -EACCES;
		}
		if (meta->map_ptr->map_type == BPF_MAP_TYPE_SOCKMAP ||
		    meta->map_ptr->map_type == BPF_MAP_TYPE_SOCKHASH) {
			verbose(env, "invalid arg_type for sockmap/sockhash\n");
			return -EINVAL;
		}
	}
	if (!(register_is_null(reg) && arg_type_may_be_null(arg_type))) {
		err = check_reg_type(env, regno, arg_type);
		if (err)
			return err;
		if (reg->type == PTR_TO_CTX) {
			err = check_ctx_reg(env, reg, int(regno));
			if (err < 0)
				return err;
		}
	}
	if (reg->ref_obj_id) {
		if (meta->ref_obj_id) {
			verbose(env, "verifier internal error: more than one arg with ref_obj_id R%d %u %u\n", regno,
				reg->ref_obj_id, meta->ref_obj_id);
			return -EFAULT;
		}
		meta->ref_obj_id = int(reg->ref_obj_id);
	}

	if (arg_type == ARG_CONST_MAP_PTR) {
		meta->map_ptr = reg->map_ptr;
	} else if (arg_type == ARG_PTR_TO_MAP_KEY) {
		if (!meta->map_ptr) {
			verbose(env, "invalid map_ptr to access map->key\n");
			return -EACCES;
		}
		err = check_helper_mem_access(env, int(regno), int(meta->map_ptr->key_size), false, nullptr);
	} else if (arg_type == ARG_PTR_TO_MAP_VALUE || arg_type == ARG_PTR_TO_UNINIT_MAP_VALUE ||
		   (arg_type == ARG_PTR_TO_MAP_VALUE_OR_NULL && !register_is_null(reg))) {
		if (!meta->map_ptr) {
			verbose(env, "invalid map_ptr to access map->value\n");
			return -EACCES;
		}
		meta->raw_mode = arg_type == ARG_PTR_TO_UNINIT_MAP_VALUE;
		err = check_helper_mem_access(env, int(regno), int(meta->map_ptr->value_size), false, meta);
	} else if (arg_type == ARG_PTR_TO_SPIN_LOCK) {
		if (meta->func_id == FN_spin_lock) {
			if (process_spin_lock(env, int(regno), true))
				return -EACCES;
		} else if (meta->func_id == FN_spin_unlock) {
			if (process_spin_lock(env, int(regno), false))
				return -EACCES;
		} else {
			verbose(env, "verifier internal error\n");
			return -EFAULT;
		}
	} else if (arg_type_is_mem_ptr(arg_type)) {
		// Checked with the size that follows.
		meta->raw_mode = arg_type == ARG_PTR_TO_UNINIT_MEM;
	} else if (arg_type_is_mem_size(arg_type)) {
		bool zero_size_allowed = arg_type == ARG_CONST_SIZE_OR_ZERO;
		meta->msize_max_value = reg->umax_value;
		// Which bytes a size not known exactly writes is unknown: the
		// memory must be initialised already.
		if (!tnum_is_const(reg->var_off))
			meta = nullptr;
		if (reg->smin_value < 0) {
			verbose(env, "R%d min value is negative, either use unsigned or 'var &= const'\n", regno);
			return -EACCES;
		}
		if (reg->umin_value == 0) {
			err = check_helper_mem_access(env, int(regno - 1), 0, zero_size_allowed, meta);
			if (err)
				return err;
		}
		if (reg->umax_value >= BPF_MAX_VAR_SIZ) {
			verbose(env, "R%d unbounded memory access, use 'var &= const' or 'if (var < const)'\n", regno);
			return -EACCES;
		}
		err = check_helper_mem_access(env, int(regno - 1), int(reg->umax_value), zero_size_allowed, meta);
		if (!err)
			err = mark_chain_precision(env, int(regno));
	} else if (arg_type == ARG_CONST_ALLOC_SIZE_OR_ZERO) {
		if (!tnum_is_const(reg->var_off)) {
			verbose(env, "R%d unbounded size, use 'var &= const' or 'if (var < const)'\n", regno);
			return -EACCES;
		}
		meta->mem_size = int(reg->var_off.value);
		// The size of the memory handed back rests on it.
		err = mark_chain_precision(env, int(regno));
	} else if (arg_type_is_int_ptr(arg_type)) {
		int size = arg_type == ARG_PTR_TO_INT ? 4 : 8;
		err = check_helper_mem_access(env, int(regno), size, false, meta);
		if (err)
			return err;
		if (!tnum_is_aligned(tnum_add(reg->var_off, tnum_const(u64(s64(reg->off)))), u64(size))) {
			verbose(env, "R%d misaligned %s argument\n", regno,
				arg_type == ARG_PTR_TO_INT ? "int" : "long");
			return -EACCES;
		}
	}
	return err;
}

bool check_args_pair_invalid(int arg_curr, int arg_next)
{
	return (arg_type_is_mem_ptr(arg_curr) && !arg_type_is_mem_size(arg_next)) ||
	       (!arg_type_is_mem_ptr(arg_curr) && arg_type_is_mem_size(arg_next));
}

bool check_func_proto(const struct bpf_func_proto *fn, int func_id)
{
	u32 uninit = 0, sock_common = 0;
	for (int i = 0; i < 5; i++) {
		uninit += fn->arg_type[i] == ARG_PTR_TO_UNINIT_MEM;
		sock_common += fn->arg_type[i] == ARG_PTR_TO_SOCK_COMMON;
	}
	if (uninit > 1 || sock_common > 1 || (sock_common && is_acquire_function(func_id, nullptr)) ||
	    (sock_common && func_id == FN_map_lookup_elem))
		return false;
	if (arg_type_is_mem_size(fn->arg_type[0]) || arg_type_is_mem_ptr(fn->arg_type[4]))
		return false;
	for (int i = 0; i < 4; i++)
		if (check_args_pair_invalid(fn->arg_type[i], fn->arg_type[i + 1]) &&
		    (arg_type_is_mem_ptr(fn->arg_type[i]) || arg_type_is_mem_size(fn->arg_type[i + 1])))
			return false;
	return true;
}

int record_func_map(struct bpf_verifier_env *env, const struct bpf_call_arg_meta *meta, int func_id, int insn_idx)
{
	struct bpf_insn_aux_data *aux = &env->insn_aux_data[insn_idx];
	struct bpf_map *map = meta->map_ptr;
	if (func_id != FN_tail_call && func_id != FN_map_lookup_elem && func_id != FN_map_update_elem &&
	    func_id != FN_map_delete_elem && func_id != FN_map_push_elem && func_id != FN_map_pop_elem &&
	    func_id != FN_map_peek_elem)
		return 0;
	if (!map) {
		verbose(env, "kernel subsystem misconfigured verifier\n");
		return -EINVAL;
	}
	if ((map->map_flags & BPF_F_RDONLY_PROG) && (func_id == FN_map_delete_elem || func_id == FN_map_update_elem ||
						     func_id == FN_map_push_elem || func_id == FN_map_pop_elem)) {
		verbose(env, "write into map forbidden\n");
		return -EACCES;
	}
	unsigned long state = reinterpret_cast<unsigned long>(map) | (env->bypass_spec_v1 ? 0 : map_ptr_unpriv);
	if (!aux->map_ptr_state)
		aux->map_ptr_state = state;
	else if ((aux->map_ptr_state & ~map_ptr_unpriv) != reinterpret_cast<unsigned long>(map))
		aux->map_ptr_state = map_ptr_poison | (aux->map_ptr_state & map_ptr_unpriv) |
				     (env->bypass_spec_v1 ? 0 : map_ptr_unpriv);
	if (func_id != FN_tail_call)
		return 0;
	if (map->map_type != BPF_MAP_TYPE_PROG_ARRAY) {
		verbose(env, "kernel subsystem misconfigured verifier\n");
		return -EINVAL;
	}
	struct bpf_reg_state *r3 = cur_regs(env) + BPF_REG_3;
	u64 val = r3->var_off.value;
	if (r3->type != SCALAR_VALUE || !tnum_is_const(r3->var_off) || val >= map->max_entries) {
		aux->map_key_state = key_poison;
		return 0;
	}
	int err = mark_chain_precision(env, BPF_REG_3);
	if (err)
		return err;
	// The first index is kept; another one poisons it.
	if (!aux->map_key_state)
		aux->map_key_state = val | (1ULL << 62);
	else if (aux->map_key_state != (val | (1ULL << 62)))
		aux->map_key_state = key_poison;
	return 0;
}

int check_map_func_compatibility(struct bpf_verifier_env *env, const struct bpf_map *map, int func_id)
{
	if (!map)
		return 0;
	bool ok = true;
	switch (map->map_type) {
	case BPF_MAP_TYPE_PROG_ARRAY:
		ok = func_id == FN_tail_call;
		break;
	case BPF_MAP_TYPE_PERF_EVENT_ARRAY:
		ok = func_id == FN_perf_event_read || func_id == FN_perf_event_output || func_id == FN_skb_output ||
		     func_id == FN_perf_event_read_value || func_id == FN_xdp_output;
		break;
	case BPF_MAP_TYPE_RINGBUF:
		ok = func_id == FN_ringbuf_output || func_id == FN_ringbuf_reserve || func_id == FN_ringbuf_query;
		break;
	case BPF_MAP_TYPE_STACK_TRACE:
		ok = func_id == FN_get_stackid;
		break;
	case BPF_MAP_TYPE_CGROUP_ARRAY:
		ok = func_id == FN_skb_under_cgroup || func_id == FN_current_task_under_cgroup;
		break;
	case BPF_MAP_TYPE_CGROUP_STORAGE:
	case BPF_MAP_TYPE_PERCPU_CGROUP_STORAGE:
		ok = func_id == FN_get_local_storage;
		break;
	case BPF_MAP_TYPE_DEVMAP:
	case BPF_MAP_TYPE_DEVMAP_HASH:
	case BPF_MAP_TYPE_XSKMAP:
		ok = func_id == FN_redirect_map || func_id == FN_map_lookup_elem;
		break;
	case BPF_MAP_TYPE_CPUMAP:
		ok = func_id == FN_redirect_map;
		break;
	case BPF_MAP_TYPE_ARRAY_OF_MAPS:
	case BPF_MAP_TYPE_HASH_OF_MAPS:
		ok = func_id == FN_map_lookup_elem;
		break;
	case BPF_MAP_TYPE_SOCKMAP:
	case BPF_MAP_TYPE_SOCKHASH: {
		bool hash = map->map_type == BPF_MAP_TYPE_SOCKHASH;
		ok = func_id == (hash ? FN_sk_redirect_hash : FN_sk_redirect_map) ||
		     func_id == (hash ? FN_sock_hash_update : FN_sock_map_update) ||
		     func_id == (hash ? FN_msg_redirect_hash : FN_msg_redirect_map) ||
		     func_id == FN_sk_select_reuseport || func_id == FN_map_lookup_elem;
		break;
	}
	case BPF_MAP_TYPE_REUSEPORT_SOCKARRAY:
		ok = func_id == FN_sk_select_reuseport;
		break;
	case BPF_MAP_TYPE_QUEUE:
	case BPF_MAP_TYPE_STACK:
		ok = func_id == FN_map_peek_elem || func_id == FN_map_pop_elem || func_id == FN_map_push_elem;
		break;
	case BPF_MAP_TYPE_SK_STORAGE:
		ok = func_id == FN_sk_storage_get || func_id == FN_sk_storage_delete;
		break;
	case BPF_MAP_TYPE_INODE_STORAGE:
		// Its helpers are offered by no program type here.
		ok = false;
		break;
	default:
		break;
	}
	if (ok) {
		u32 t = map->map_type;
		switch (func_id) {
		case FN_tail_call:
			if (t != BPF_MAP_TYPE_PROG_ARRAY)
				ok = false;
			else if (env->subprog_cnt > 1) {
				verbose(env,
					"tail_calls are not allowed in non-JITed programs with bpf-to-bpf calls\n");
				return -EINVAL;
			}
			break;
		case FN_perf_event_read:
		case FN_perf_event_output:
		case FN_perf_event_read_value:
		case FN_skb_output:
		case FN_xdp_output:
			ok = t == BPF_MAP_TYPE_PERF_EVENT_ARRAY;
			break;
		case FN_ringbuf_output:
		case FN_ringbuf_reserve:
		case FN_ringbuf_query:
			ok = t == BPF_MAP_TYPE_RINGBUF;
			break;
		case FN_get_stackid:
			ok = t == BPF_MAP_TYPE_STACK_TRACE;
			break;
		case FN_current_task_under_cgroup:
		case FN_skb_under_cgroup:
			ok = t == BPF_MAP_TYPE_CGROUP_ARRAY;
			break;
		case FN_redirect_map:
			ok = t == BPF_MAP_TYPE_DEVMAP || t == BPF_MAP_TYPE_DEVMAP_HASH || t == BPF_MAP_TYPE_CPUMAP ||
			     t == BPF_MAP_TYPE_XSKMAP;
			break;
		case FN_sk_redirect_map:
		case FN_msg_redirect_map:
		case FN_sock_map_update:
			ok = t == BPF_MAP_TYPE_SOCKMAP;
			break;
		case FN_sk_redirect_hash:
		case FN_msg_redirect_hash:
		case FN_sock_hash_update:
			ok = t == BPF_MAP_TYPE_SOCKHASH;
			break;
		case FN_get_local_storage:
			ok = t == BPF_MAP_TYPE_CGROUP_STORAGE || t == BPF_MAP_TYPE_PERCPU_CGROUP_STORAGE;
			break;
		case FN_sk_select_reuseport:
			ok = t == BPF_MAP_TYPE_REUSEPORT_SOCKARRAY || t == BPF_MAP_TYPE_SOCKMAP ||
			     t == BPF_MAP_TYPE_SOCKHASH;
			break;
		case FN_map_peek_elem:
		case FN_map_pop_elem:
		case FN_map_push_elem:
			ok = t == BPF_MAP_TYPE_QUEUE || t == BPF_MAP_TYPE_STACK;
			break;
		case FN_sk_storage_get:
		case FN_sk_storage_delete:
			ok = t == BPF_MAP_TYPE_SK_STORAGE;
			break;
		default:
			break;
		}
	}
	if (ok)
		return 0;
	verbose(env, "cannot pass map_type %d into func %s#%d\n", map->map_type, func_id_name(func_id), func_id);
	return -EINVAL;
}

int acquire_reference_state(struct bpf_verifier_env *env, int insn_idx)
{
	struct bpf_func_state *state = cur_func(env);
	int n = state->acquired_refs;
	auto *refs = static_cast<struct bpf_reference_state *>(
		krealloc(state->refs, sizeof(struct bpf_reference_state) * size_t(n + 1), GFP_KERNEL));
	if (!refs)
		return -ENOMEM;
	state->refs = refs;
	int id = int(++env->id_gen);
	refs[n].id = id;
	refs[n].insn_idx = insn_idx;
	state->acquired_refs = n + 1;
	return id;
}

// Every copy of a released pointer, in every frame, is gone.
int release_reference(struct bpf_verifier_env *env, int ref_obj_id)
{
	struct bpf_func_state *cur = cur_func(env);
	bool found = false;
	for (int i = 0; i < cur->acquired_refs; i++) {
		if (cur->refs[i].id != ref_obj_id)
			continue;
		cur->refs[i] = cur->refs[cur->acquired_refs - 1];
		cur->acquired_refs--;
		found = true;
		break;
	}
	if (!found)
		return -EINVAL;
	struct bpf_verifier_state *vstate = env->cur_state;
	for (u32 f = 0; f <= vstate->curframe; f++) {
		struct bpf_func_state *state = vstate->frame[f];
		for (int j = 0; j < MAX_BPF_REG; j++)
			if (state->regs[j].ref_obj_id == u32(ref_obj_id)) {
				if (env->allow_ptr_leaks)
					__mark_reg_unknown(env, &state->regs[j]);
				else
					__mark_reg_not_init(env, &state->regs[j]);
			}
		for (int j = 0; j < state->allocated_stack / BPF_REG_SIZE; j++) {
			struct bpf_stack_state *slot = &state->stack[j];
			if (slot->slot_type[0] == STACK_SPILL && slot->spilled_ptr.ref_obj_id == u32(ref_obj_id)) {
				if (env->allow_ptr_leaks)
					__mark_reg_unknown(env, &slot->spilled_ptr);
				else
					__mark_reg_not_init(env, &slot->spilled_ptr);
			}
		}
	}
	return 0;
}

// After a helper that may move the packet, no old pointer into it holds.
void clear_all_pkt_pointers(struct bpf_verifier_env *env)
{
	struct bpf_verifier_state *vstate = env->cur_state;
	for (u32 f = 0; f <= vstate->curframe; f++) {
		struct bpf_func_state *state = vstate->frame[f];
		for (int j = 0; j < MAX_BPF_REG; j++)
			if (reg_is_pkt_pointer_any(&state->regs[j]))
				__mark_reg_unknown(env, &state->regs[j]);
		for (int j = 0; j < state->allocated_stack / BPF_REG_SIZE; j++) {
			struct bpf_stack_state *slot = &state->stack[j];
			if (slot->slot_type[0] == STACK_SPILL && reg_is_pkt_pointer_any(&slot->spilled_ptr))
				__mark_reg_unknown(env, &slot->spilled_ptr);
		}
	}
}

} // namespace

extern "C" {

int check_helper_call(struct bpf_verifier_env *env, int func_id, int insn_idx)
{
	const struct bpf_func_proto *fn = nullptr;
	struct bpf_call_arg_meta meta = {};
	struct bpf_reg_state *regs;
	int err;

	if (func_id < 0 || func_id >= __BPF_FUNC_MAX_ID) {
		verbose(env, "invalid func %s#%d\n", func_id_name(func_id), func_id);
		return -EINVAL;
	}
	if (env->ops->get_func_proto)
		fn = env->ops->get_func_proto(func_id, env->prog);
	if (!fn || (!fn->func && fn != &bpf_tail_call_proto)) {
		// A prototype without a function stands for a helper whose
		// subsystem is not here: nothing could run it.  The tail call
		// alone runs as the interpreter's own instruction.
		verbose(env, "unknown func %s#%d\n", func_id_name(func_id), func_id);
		return -EINVAL;
	}
	bool changes_data = bpf_helper_changes_pkt_data(reinterpret_cast<void *>(fn->func));
	if (changes_data && fn->arg_type[0] != ARG_PTR_TO_CTX) {
		verbose(env, "kernel subsystem misconfigured func %s#%d: r1 != ctx\n", func_id_name(func_id), func_id);
		return -EINVAL;
	}
	if (!check_func_proto(fn, func_id)) {
		verbose(env, "kernel subsystem misconfigured func %s#%d\n", func_id_name(func_id), func_id);
		return -EINVAL;
	}
	meta.pkt_access = fn->pkt_access;
	meta.func_id = func_id;
	for (u32 i = 0; i < 5; i++) {
		err = check_func_arg(env, i, &meta, fn);
		if (err)
			return err;
	}
	err = record_func_map(env, &meta, func_id, insn_idx);
	if (err)
		return err;

	// What the helper writes counts as written.
	for (int i = 0; i < meta.access_size; i++) {
		err = check_mem_access(env, insn_idx, u32(meta.regno), i, BPF_B, BPF_WRITE, -1, false);
		if (err)
			return err;
	}

	if (func_id == FN_tail_call) {
		struct bpf_func_state *state = cur_func(env);
		if (state->acquired_refs) {
			for (int i = 0; i < state->acquired_refs; i++)
				verbose(env, "Unreleased reference id=%d alloc_insn=%d\n", state->refs[i].id,
					state->refs[i].insn_idx);
			verbose(env, "tail_call would lead to reference leak\n");
			return -EINVAL;
		}
	} else if (is_release_function(func_id)) {
		err = release_reference(env, meta.ref_obj_id);
		if (err) {
			verbose(env, "func %s#%d reference has not been acquired before\n", func_id_name(func_id),
				func_id);
			return err;
		}
	}

	regs = cur_regs(env);
	if (func_id == FN_get_local_storage && !register_is_null(&regs[BPF_REG_2])) {
		verbose(env, "get_local_storage() doesn't support non-zero flags\n");
		return -EINVAL;
	}

	// The caller-saved registers hold nothing after the call.
	for (u32 r = BPF_REG_0; r <= BPF_REG_5; r++) {
		mark_reg_not_init(env, regs, r);
		regs[r].live = static_cast<enum bpf_reg_liveness>(regs[r].live | REG_LIVE_WRITTEN);
		regs[r].subreg_def = def_not_subreg;
	}

	struct bpf_reg_state *r0 = &regs[BPF_REG_0];
	switch (fn->ret_type) {
	case RET_INTEGER:
		mark_reg_unknown(env, regs, BPF_REG_0);
		break;
	case RET_VOID:
		break;
	case RET_PTR_TO_MAP_VALUE:
	case RET_PTR_TO_MAP_VALUE_OR_NULL:
		mark_reg_known_zero(env, regs, BPF_REG_0);
		if (!meta.map_ptr) {
			verbose(env, "kernel subsystem misconfigured verifier\n");
			return -EINVAL;
		}
		r0->map_ptr = meta.map_ptr;
		if (fn->ret_type == RET_PTR_TO_MAP_VALUE) {
			r0->type = PTR_TO_MAP_VALUE;
			if (map_value_has_spin_lock(meta.map_ptr))
				r0->id = ++env->id_gen;
		} else {
			r0->type = PTR_TO_MAP_VALUE_OR_NULL;
		}
		break;
	case RET_PTR_TO_SOCKET_OR_NULL:
		mark_reg_known_zero(env, regs, BPF_REG_0);
		r0->type = PTR_TO_SOCKET_OR_NULL;
		break;
	case RET_PTR_TO_SOCK_COMMON_OR_NULL:
		mark_reg_known_zero(env, regs, BPF_REG_0);
		r0->type = PTR_TO_SOCK_COMMON_OR_NULL;
		break;
	case RET_PTR_TO_TCP_SOCK_OR_NULL:
		mark_reg_known_zero(env, regs, BPF_REG_0);
		r0->type = PTR_TO_TCP_SOCK_OR_NULL;
		break;
	case RET_PTR_TO_ALLOC_MEM_OR_NULL:
		mark_reg_known_zero(env, regs, BPF_REG_0);
		r0->type = PTR_TO_MEM_OR_NULL;
		r0->mem_size = u32(meta.mem_size);
		break;
	case RET_PTR_TO_BTF_ID_OR_NULL:
		// No prototype here names a type to return.
		verbose(env, "invalid return type %d of func %s#%d\n", fn->ret_type, func_id_name(func_id), func_id);
		return -EINVAL;
	default:
		verbose(env, "unknown return type %d of func %s#%d\n", fn->ret_type, func_id_name(func_id), func_id);
		return -EINVAL;
	}
	if (reg_type_may_be_null(r0->type))
		r0->id = ++env->id_gen;

	if (is_ptr_cast_function(func_id)) {
		r0->ref_obj_id = u32(meta.ref_obj_id);
	} else if (is_acquire_function(func_id, meta.map_ptr)) {
		int id = acquire_reference_state(env, insn_idx);
		if (id < 0)
			return id;
		r0->id = u32(id);
		r0->ref_obj_id = u32(id);
	}

	if (fn->ret_type == RET_INTEGER && (func_id == FN_get_stack || func_id == FN_probe_read_str ||
					    func_id == FN_probe_read_user_str || func_id == FN_probe_read_kernel_str)) {
		r0->smax_value = s64(meta.msize_max_value);
		r0->s32_max_value = s32(meta.msize_max_value);
		r0->smin_value = -4095;
		r0->s32_min_value = -4095;
		reg_bounds_sync(r0);
	}

	err = check_map_func_compatibility(env, meta.map_ptr, func_id);
	if (err)
		return err;
	if (changes_data)
		clear_all_pkt_pointers(env);
	return 0;
}

} // extern "C"
