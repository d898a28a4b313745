// What the BPF tests share: a caller without capabilities, programs
// checked by the verifier as a program type of the test's own, and the
// loader's log.
#pragma once

#include "ovtest.h"

#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace bpftest {

// The caller as user 1000 without capabilities, for as long as it lasts;
// unprivileged use is allowed meanwhile.
struct unprivileged {
	const struct cred *old;
	int disabled = sysctl_unprivileged_bpf_disabled;

	// With the capabilities given (none: an ordinary user).
	explicit unprivileged(u64 caps = 0)
	{
		struct cred *c = prepare_creds();
		BUG_ON(!c);
		c->uid = c->euid = c->suid = c->fsuid = make_kuid(&init_user_ns, 1000);
		c->gid = c->egid = c->sgid = c->fsgid = make_kgid(&init_user_ns, 1000);
		c->cap_effective = kernel_cap_t{caps};
		old = override_creds(c);
		put_cred(c);
		sysctl_unprivileged_bpf_disabled = 0;
	}
	~unprivileged()
	{
		revert_creds(old);
		sysctl_unprivileged_bpf_disabled = disabled;
	}
	unprivileged(const unprivileged &) = delete;
	unprivileged &operator=(const unprivileged &) = delete;
};

// The test type's helpers: a map look-up that runs, and prototypes of a
// socket look-up and release, spin locks and a redirect that are only
// checked, never run; bpf_trace_printk's has no function (a helper not
// built here).
inline u64 fake_map_lookup(u64 map, u64 key, u64, u64, u64)
{
	auto *m = reinterpret_cast<struct bpf_map *>(uintptr_t(map));
	return reinterpret_cast<uintptr_t>(m->ops->map_lookup_elem(m, reinterpret_cast<void *>(uintptr_t(key))));
}

inline u64 fake_never_run(u64, u64, u64, u64, u64)
{
	BUG();
}

inline const struct bpf_func_proto *fake_func_proto(int func_id, const struct bpf_prog *)
{
	static const struct bpf_func_proto lookup = {.func = fake_map_lookup,
						     .ret_type = RET_PTR_TO_MAP_VALUE_OR_NULL,
						     .arg_type = {ARG_CONST_MAP_PTR, ARG_PTR_TO_MAP_KEY}};
	static const struct bpf_func_proto sk_lookup = {
		.func = fake_never_run,
		.ret_type = RET_PTR_TO_SOCKET_OR_NULL,
		.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_MEM, ARG_CONST_SIZE, ARG_ANYTHING, ARG_ANYTHING}};
	static const struct bpf_func_proto release = {
		.func = fake_never_run, .ret_type = RET_INTEGER, .arg_type = {ARG_PTR_TO_SOCK_COMMON}};
	static const struct bpf_func_proto spin = {
		.func = fake_never_run, .ret_type = RET_VOID, .arg_type = {ARG_PTR_TO_SPIN_LOCK}};
	static const struct bpf_func_proto redirect_map = {.func = fake_never_run,
							   .ret_type = RET_INTEGER,
							   .arg_type = {ARG_CONST_MAP_PTR, ARG_ANYTHING, ARG_ANYTHING}};
	static const struct bpf_func_proto unbuilt = {};
	switch (func_id) {
	case BPF_FUNC_map_lookup_elem:
		return &lookup;
	case BPF_FUNC_tail_call:
		return &bpf_tail_call_proto;
	case 6:
		return &unbuilt;
	case 51:
		return &redirect_map;
	case 84:
		return &sk_lookup;
	case 86:
		return &release;
	case 93:
	case 94:
		return &spin;
	default:
		return nullptr;
	}
}

// The test type's context: the packet's start and end, its length, a
// mark the program may write, and a socket the program holds no
// reference to.
struct fake_ctx {
	u32 data;
	u32 data_end;
	u32 len;
	u32 mark;
	u32 sk;
};

inline bool fake_is_valid_access(int off, int size, enum bpf_access_type type, const struct bpf_prog *,
				 struct bpf_insn_access_aux *info)
{
	if (off < 0 || off + size > int(sizeof(struct fake_ctx)) || off % size)
		return false;
	if (type == BPF_WRITE)
		return off == offsetof(struct fake_ctx, mark) && size == 4;
	info->ctx_field_size = 4;
	switch (off & ~3) {
	case offsetof(struct fake_ctx, data):
		info->reg_type = PTR_TO_PACKET;
		return size == 4;
	case offsetof(struct fake_ctx, data_end):
		info->reg_type = PTR_TO_PACKET_END;
		return size == 4;
	case offsetof(struct fake_ctx, len):
		return true;
	case offsetof(struct fake_ctx, sk):
		info->reg_type = PTR_TO_SOCK_COMMON_OR_NULL;
		return size == 4;
	default:
		return size == 4;
	}
}

// The fields are where the program sees them.
inline u32 fake_convert_ctx_access(enum bpf_access_type, const struct bpf_insn *si, struct bpf_insn *insn_buf,
				   struct bpf_prog *, u32 *target_size)
{
	insn_buf[0] = *si;
	*target_size = 4;
	return 1;
}

// The test's program type, in the slot of type 0 (which no load has).
inline constinit const struct bpf_verifier_ops fake_ops = {.get_func_proto = fake_func_proto,
							   .is_valid_access = fake_is_valid_access,
							   .convert_ctx_access = fake_convert_ctx_access};

// A program checked by bpf_check with the loader's log (off the stack,
// which several of them would overflow).
struct checked {
	char *log;
	struct bpf_prog *prog = nullptr;
	int ret = 0;

	// level 0: no log; prog_flags as a load gives them.
	checked(const struct bpf_insn *insns, u32 n, u32 level = 1, enum bpf_prog_type type = BPF_PROG_TYPE_UNSPEC,
		u32 log_size = 2048, u32 prog_flags = 0)
	{
		const struct bpf_verifier_ops *saved = bpf_verifier_ops_table[0];
		bpf_verifier_ops_table[0] = &fake_ops;
		// Room for a full log of up to 16 KiB; a larger size given is
		// only a limit the program never reaches.
		log = static_cast<char *>(kzalloc(log_size > 2048 && log_size <= 16384 ? log_size : 2048, GFP_KERNEL));
		// As a load allocates it, so that rewrites may grow it.
		prog = bpf_prog_alloc(unsigned(bpf_prog_size(n)), 0);
		BUG_ON(!prog);
		prog->type = type;
		prog->len = n;
		memcpy(prog->insnsi, insns, n * sizeof(*insns));
		union bpf_attr attr = {};
		attr.prog_flags = prog_flags;
		if (level) {
			attr.log_level = level;
			attr.log_size = log_size;
			attr.log_buf = reinterpret_cast<unsigned long>(log);
		}
		ret = bpf_check(&prog, &attr, ovtest_user(&attr));
		bpf_verifier_ops_table[0] = saved;
	}
	~checked()
	{
		kfree(log);
		__bpf_free_used_maps(prog->aux, prog->aux->used_maps, prog->aux->used_map_cnt);
		kfree(prog->aux->used_maps);
		__bpf_prog_free(prog);
	}
	checked(const checked &) = delete;
	checked &operator=(const checked &) = delete;

	bool logged(const char *text) const { return strstr(log, text) != nullptr; }
};

} // namespace bpftest
