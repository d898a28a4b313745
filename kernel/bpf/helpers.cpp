// The helpers every program type may call whatever its kind: map
// access, time, the current task, text to number, spin locks in map
// values, per-CPU pointers and a copy from user memory; and the table
// that hands their prototypes to each type's look-up.
#include <ovrin/bpf.h>
#include <ovrin/cgroup.h>
#include <ovrin/cgroup_subsys.h>
#include <ovrin/kernfs.h>
#include <ovrin/compiler.h>
#include <ovrin/ctype.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/proc_ns.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>

namespace {

template <class T>
T *as_ptr(u64 v)
{
	return reinterpret_cast<T *>(uintptr_t(v));
}

u64 as_u64(const void *p)
{
	return reinterpret_cast<uintptr_t>(p);
}

u64 as_ret(long v)
{
	return u64(s64(v));
}

// The interrupt state a held value lock saved: one processor, one lock
// at a time.
unsigned long irqsave_flags;

// The text to number conversion both helpers share: the bytes used, or
// an error; *res holds the magnitude and *is_negative the sign.
long bpf_strtoull_common(const char *buf, size_t buf_len, u64 flags, unsigned long long *res, bool *is_negative)
{
	unsigned int base = unsigned(flags & 0x1f);
	if (!buf || !buf_len || !res || !is_negative)
		return -EINVAL;
	if (base != 0 && base != 8 && base != 10 && base != 16)
		return -EINVAL;
	if (flags & ~u64(0x1f))
		return -EINVAL;

	const char *cur = buf;
	const char *end = buf + buf_len;
	while (cur < end && isspace(*cur))
		++cur;
	*is_negative = cur < end && *cur == '-';
	if (*is_negative)
		++cur;
	size_t consumed = size_t(cur - buf);
	size_t left = buf_len - consumed;
	if (!left)
		return -EINVAL;

	char str[64];
	left = ovrin::min(left, size_t(sizeof(str) - 1));
	memcpy(str, cur, left);
	str[left] = '\0';

	const char *p = _parse_integer_fixup_radix(str, &base);
	unsigned int val_len = _parse_integer(p, base, res);
	if (val_len & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (val_len == 0)
		return -EINVAL;
	return long(consumed + size_t(p - str) + val_len);
}

} // namespace

extern "C" {

u64 bpf_map_lookup_elem(u64 map, u64 key, u64, u64, u64)
{
	auto *m = as_ptr<struct bpf_map>(map);
	return as_u64(m->ops->map_lookup_elem(m, as_ptr<void>(key)));
}

u64 bpf_map_update_elem(u64 map, u64 key, u64 value, u64 flags, u64)
{
	auto *m = as_ptr<struct bpf_map>(map);
	return as_ret(m->ops->map_update_elem(m, as_ptr<void>(key), as_ptr<void>(value), flags));
}

u64 bpf_map_delete_elem(u64 map, u64 key, u64, u64, u64)
{
	auto *m = as_ptr<struct bpf_map>(map);
	return as_ret(m->ops->map_delete_elem(m, as_ptr<void>(key)));
}

u64 bpf_map_push_elem(u64 map, u64 value, u64 flags, u64, u64)
{
	auto *m = as_ptr<struct bpf_map>(map);
	return as_ret(m->ops->map_push_elem(m, as_ptr<void>(value), flags));
}

u64 bpf_map_pop_elem(u64 map, u64 value, u64, u64, u64)
{
	auto *m = as_ptr<struct bpf_map>(map);
	return as_ret(m->ops->map_pop_elem(m, as_ptr<void>(value)));
}

u64 bpf_map_peek_elem(u64 map, u64 value, u64, u64, u64)
{
	auto *m = as_ptr<struct bpf_map>(map);
	return as_ret(m->ops->map_peek_elem(m, as_ptr<void>(value)));
}

// One processor, one memory node.
u64 bpf_get_smp_processor_id(u64, u64, u64, u64, u64)
{
	return 0;
}

u64 bpf_get_numa_node_id(u64, u64, u64, u64, u64)
{
	return 0;
}

u64 bpf_ktime_get_ns(u64, u64, u64, u64, u64)
{
	return ktime_get_mono_fast_ns();
}

u64 bpf_ktime_get_boot_ns(u64, u64, u64, u64, u64)
{
	return ktime_get_boot_fast_ns();
}

u64 bpf_jiffies64(u64, u64, u64, u64, u64)
{
	return get_jiffies_64();
}

u64 bpf_get_current_pid_tgid(u64, u64, u64, u64, u64)
{
	struct task_struct *task = current;
	if (!task)
		return as_ret(-EINVAL);
	return u64(u32(task->tgid)) << 32 | u32(task->pid);
}

// The ID of the current task's cgroup in the default hierarchy (its
// directory's node ID).
u64 bpf_get_current_cgroup_id(u64, u64, u64, u64, u64)
{
	rcu_read_lock();
	u64 id = task_dfl_cgroup(current)->kn->id;
	rcu_read_unlock();
	return id;
}

// The ID of that cgroup's ancestor at a level (0 the root), 0 below it.
u64 bpf_get_current_ancestor_cgroup_id(u64 level_arg, u64, u64, u64, u64)
{
	int level = int(level_arg);
	u64 id = 0;
	rcu_read_lock();
	struct cgroup *cgrp = task_dfl_cgroup(current);
	if (cgrp->level >= level) {
		while (cgrp && cgrp->level > level)
			cgrp = cgroup_parent(cgrp);
		if (cgrp)
			id = cgrp->kn->id;
	}
	rcu_read_unlock();
	return id;
}

// Output to a perf-event array's event, for the types that offer it: the
// flags above the index are refused, the rest is the core's output.
u64 bpf_event_output_data(u64 ctx, u64 map, u64 flags, u64 data, u64 size)
{
	if (flags & ~u64(BPF_F_INDEX_MASK))
		return as_ret(-EINVAL);
	return bpf_event_output(as_ptr<struct bpf_map>(map), flags, as_ptr<void>(data), size, nullptr, 0, nullptr);
}

u64 bpf_get_current_uid_gid(u64, u64, u64, u64, u64)
{
	if (!current)
		return as_ret(-EINVAL);
	const struct cred *cred = current_cred();
	return u64(from_kgid(&init_user_ns, cred->gid)) << 32 | from_kuid(&init_user_ns, cred->uid);
}

u64 bpf_get_current_comm(u64 buf, u64 size, u64, u64, u64)
{
	struct task_struct *task = current;
	char *dst = as_ptr<char>(buf);
	if (!task) {
		memset(dst, 0, size_t(size));
		return as_ret(-EINVAL);
	}
	// The verifier gives a size of at least one byte.
	strncpy(dst, task->comm, size_t(size));
	dst[size - 1] = '\0';
	return 0;
}

u64 bpf_get_ns_current_pid_tgid(u64 dev, u64 ino, u64 buf, u64 size, u64)
{
	auto *nsdata = as_ptr<struct bpf_pidns_info>(buf);
	struct task_struct *task = current;
	int err = -EINVAL;
	if (size != sizeof(struct bpf_pidns_info) || u64(dev_t(dev)) != dev || !task)
		goto clear;
	{
		struct pid_namespace *pidns = task_active_pid_ns(task);
		if (!pidns) {
			err = -ENOENT;
			goto clear;
		}
		if (!ns_match(&pidns->ns, dev_t(dev), ino_t(ino)))
			goto clear;
		nsdata->pid = u32(__task_pid_nr_ns(task, PIDTYPE_PID, pidns));
		nsdata->tgid = u32(__task_pid_nr_ns(task, PIDTYPE_TGID, pidns));
		return 0;
	}
clear:
	memset(as_ptr<void>(buf), 0, size_t(size));
	return as_ret(err);
}

u64 bpf_strtol(u64 buf, u64 buf_len, u64 flags, u64 res, u64)
{
	unsigned long long val;
	bool neg;
	long err = bpf_strtoull_common(as_ptr<const char>(buf), size_t(buf_len), flags, &val, &neg);
	if (err < 0)
		return as_ret(err);
	s64 v;
	if (neg) {
		if (val > u64(S64_MAX) + 1)
			return as_ret(-ERANGE);
		v = s64(0 - val);
	} else {
		if (val > u64(S64_MAX))
			return as_ret(-ERANGE);
		v = s64(val);
	}
	// Eight bytes are stored, but the value must fit this machine's
	// 32-bit long.
	if (v != s64(s32(v)))
		return as_ret(-ERANGE);
	*as_ptr<s64>(res) = v;
	return as_ret(err);
}

u64 bpf_strtoul(u64 buf, u64 buf_len, u64 flags, u64 res, u64)
{
	unsigned long long val;
	bool neg;
	long err = bpf_strtoull_common(as_ptr<const char>(buf), size_t(buf_len), flags, &val, &neg);
	if (err < 0)
		return as_ret(err);
	if (neg)
		return as_ret(-EINVAL);
	if (val != u64(u32(val)))
		return as_ret(-ERANGE);
	*as_ptr<u64>(res) = val;
	return as_ret(err);
}

// A held value lock keeps interrupts off: with one processor nothing
// else can then take it, and the verifier pairs every lock with its
// unlock, so the word is free whenever it is taken.
notrace u64 bpf_spin_lock(u64 lock, u64, u64, u64, u64)
{
	volatile u32 *word = as_ptr<volatile u32>(lock);
	unsigned long flags;
	local_irq_save(flags);
	while (*word)
		barrier();
	*word = 1;
	irqsave_flags = flags;
	return 0;
}

notrace u64 bpf_spin_unlock(u64 lock, u64, u64, u64, u64)
{
	unsigned long flags = irqsave_flags;
	*as_ptr<volatile u32>(lock) = 0;
	local_irq_restore(flags);
	return 0;
}

u64 bpf_copy_from_user(u64 dst, u64 size, u64 user_ptr_, u64, u64)
{
	void *to = as_ptr<void>(dst);
	if (size > u64(INT_MAX)) {
		pr_warn_once("bpf_copy_from_user: size %llu too large\n", size);
	} else if (!copy_from_user(to, u64_to_user_ptr<const void>(user_ptr_), size_t(size))) {
		return 0;
	}
	memset(to, 0, size_t(size));
	return as_ret(-EFAULT);
}

// The only processor's copy is the pointer itself.
u64 bpf_per_cpu_ptr(u64 ptr, u64 cpu, u64, u64, u64)
{
	return cpu ? 0 : ptr;
}

u64 bpf_this_cpu_ptr(u64 ptr, u64, u64, u64, u64)
{
	return ptr;
}

#define MAP_KEY_ARGS .arg_type = {ARG_CONST_MAP_PTR, ARG_PTR_TO_MAP_KEY}
constinit const struct bpf_func_proto bpf_map_lookup_elem_proto = {
	.func = bpf_map_lookup_elem, .pkt_access = true, .ret_type = RET_PTR_TO_MAP_VALUE_OR_NULL, MAP_KEY_ARGS};
constinit const struct bpf_func_proto bpf_map_update_elem_proto = {
	.func = bpf_map_update_elem,
	.pkt_access = true,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_CONST_MAP_PTR, ARG_PTR_TO_MAP_KEY, ARG_PTR_TO_MAP_VALUE, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_map_delete_elem_proto = {
	.func = bpf_map_delete_elem, .pkt_access = true, .ret_type = RET_INTEGER, MAP_KEY_ARGS};
#undef MAP_KEY_ARGS
constinit const struct bpf_func_proto bpf_map_push_elem_proto = {
	.func = bpf_map_push_elem,
	.pkt_access = true,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_CONST_MAP_PTR, ARG_PTR_TO_MAP_VALUE, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_map_pop_elem_proto = {
	.func = bpf_map_pop_elem,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_CONST_MAP_PTR, ARG_PTR_TO_UNINIT_MAP_VALUE}};
constinit const struct bpf_func_proto bpf_map_peek_elem_proto = {
	.func = bpf_map_peek_elem,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_CONST_MAP_PTR, ARG_PTR_TO_UNINIT_MAP_VALUE}};

#define NO_ARGS_PROTO(name, fn) \
	constinit const struct bpf_func_proto name##_proto = {.func = fn, .ret_type = RET_INTEGER};
NO_ARGS_PROTO(bpf_get_prandom_u32, bpf_user_rnd_u32)
NO_ARGS_PROTO(bpf_get_smp_processor_id, bpf_get_smp_processor_id)
NO_ARGS_PROTO(bpf_get_raw_smp_processor_id, bpf_get_raw_cpu_id)
NO_ARGS_PROTO(bpf_get_numa_node_id, bpf_get_numa_node_id)
NO_ARGS_PROTO(bpf_ktime_get_ns, bpf_ktime_get_ns)
NO_ARGS_PROTO(bpf_ktime_get_boot_ns, bpf_ktime_get_boot_ns)
NO_ARGS_PROTO(bpf_jiffies64, bpf_jiffies64)
NO_ARGS_PROTO(bpf_get_current_pid_tgid, bpf_get_current_pid_tgid)
NO_ARGS_PROTO(bpf_get_current_uid_gid, bpf_get_current_uid_gid)
NO_ARGS_PROTO(bpf_get_current_cgroup_id, bpf_get_current_cgroup_id)
#undef NO_ARGS_PROTO

constinit const struct bpf_func_proto bpf_get_current_ancestor_cgroup_id_proto = {
	.func = bpf_get_current_ancestor_cgroup_id, .ret_type = RET_INTEGER, .arg_type = {ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_event_output_data_proto = {
	.func = bpf_event_output_data,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_CONST_MAP_PTR, ARG_ANYTHING, ARG_PTR_TO_MEM, ARG_CONST_SIZE_OR_ZERO}};
constinit const struct bpf_func_proto bpf_get_current_comm_proto = {
	.func = bpf_get_current_comm, .ret_type = RET_INTEGER, .arg_type = {ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE}};
constinit const struct bpf_func_proto bpf_get_ns_current_pid_tgid_proto = {
	.func = bpf_get_ns_current_pid_tgid,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_ANYTHING, ARG_ANYTHING, ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE}};
constinit const struct bpf_func_proto bpf_spin_lock_proto = {
	.func = bpf_spin_lock, .ret_type = RET_VOID, .arg_type = {ARG_PTR_TO_SPIN_LOCK}};
constinit const struct bpf_func_proto bpf_spin_unlock_proto = {
	.func = bpf_spin_unlock, .ret_type = RET_VOID, .arg_type = {ARG_PTR_TO_SPIN_LOCK}};
#define STRTO_PROTO(fn)                                      \
	constinit const struct bpf_func_proto fn##_proto = { \
		.func = fn,                                  \
		.ret_type = RET_INTEGER,                     \
		.arg_type = {ARG_PTR_TO_MEM, ARG_CONST_SIZE, ARG_ANYTHING, ARG_PTR_TO_LONG}};
STRTO_PROTO(bpf_strtol)
STRTO_PROTO(bpf_strtoul)
#undef STRTO_PROTO
constinit const struct bpf_func_proto bpf_copy_from_user_proto = {
	.func = bpf_copy_from_user,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_UNINIT_MEM, ARG_CONST_SIZE_OR_ZERO, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_per_cpu_ptr_proto = {.func = bpf_per_cpu_ptr,
							       .ret_type = RET_PTR_TO_MEM_OR_BTF_ID_OR_NULL,
							       .arg_type = {ARG_PTR_TO_PERCPU_BTF_ID, ARG_ANYTHING}};
constinit const struct bpf_func_proto bpf_this_cpu_ptr_proto = {
	.func = bpf_this_cpu_ptr, .ret_type = RET_PTR_TO_MEM_OR_BTF_ID, .arg_type = {ARG_PTR_TO_PERCPU_BTF_ID}};

// The tracing types are not built: their helpers have no function, so
// the verifier refuses a call of one as unknown.
constinit const struct bpf_func_proto bpf_get_current_task_proto = {};
constinit const struct bpf_func_proto bpf_probe_read_user_proto = {};
constinit const struct bpf_func_proto bpf_probe_read_user_str_proto = {};
constinit const struct bpf_func_proto bpf_probe_read_kernel_proto = {};
constinit const struct bpf_func_proto bpf_probe_read_kernel_str_proto = {};
constinit const struct bpf_func_proto bpf_snprintf_btf_proto = {};

const struct bpf_func_proto *bpf_base_func_proto(int func_id)
{
	switch (func_id) {
	case BPF_FUNC_map_lookup_elem:
		return &bpf_map_lookup_elem_proto;
	case BPF_FUNC_map_update_elem:
		return &bpf_map_update_elem_proto;
	case BPF_FUNC_map_delete_elem:
		return &bpf_map_delete_elem_proto;
	case 87:
		return &bpf_map_push_elem_proto;
	case 88:
		return &bpf_map_pop_elem_proto;
	case 89:
		return &bpf_map_peek_elem_proto;
	case 7:
		return &bpf_get_prandom_u32_proto;
	case 8:
		return &bpf_get_raw_smp_processor_id_proto;
	case 42:
		return &bpf_get_numa_node_id_proto;
	case BPF_FUNC_tail_call:
		return &bpf_tail_call_proto;
	case 5:
		return &bpf_ktime_get_ns_proto;
	case 125:
		return &bpf_ktime_get_boot_ns_proto;
	case BPF_FUNC_ringbuf_output:
		return &bpf_ringbuf_output_proto;
	case BPF_FUNC_ringbuf_reserve:
		return &bpf_ringbuf_reserve_proto;
	case BPF_FUNC_ringbuf_submit:
		return &bpf_ringbuf_submit_proto;
	case BPF_FUNC_ringbuf_discard:
		return &bpf_ringbuf_discard_proto;
	case BPF_FUNC_ringbuf_query:
		return &bpf_ringbuf_query_proto;
	default:
		break;
	}

	if (!bpf_capable())
		return nullptr;
	switch (func_id) {
	case 93:
		return &bpf_spin_lock_proto;
	case 94:
		return &bpf_spin_unlock_proto;
	case 118:
		return &bpf_jiffies64_proto;
	case 153:
		return &bpf_per_cpu_ptr_proto;
	case 154:
		return &bpf_this_cpu_ptr_proto;
	default:
		break;
	}

	if (!perfmon_capable())
		return nullptr;
	switch (func_id) {
	case 6:
		return bpf_get_trace_printk_proto();
	case 35:
		return &bpf_get_current_task_proto;
	case 112:
		return &bpf_probe_read_user_proto;
	case 114:
		return &bpf_probe_read_user_str_proto;
	case 113:
		return security_locked_down(LOCKDOWN_BPF_READ) < 0 ? nullptr : &bpf_probe_read_kernel_proto;
	case 115:
		return security_locked_down(LOCKDOWN_BPF_READ) < 0 ? nullptr : &bpf_probe_read_kernel_str_proto;
	case 149:
		return &bpf_snprintf_btf_proto;
	default:
		return nullptr;
	}
}

} // extern "C"
