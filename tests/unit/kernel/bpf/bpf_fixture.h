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

	unprivileged()
	{
		struct cred *c = prepare_creds();
		BUG_ON(!c);
		c->uid = c->euid = c->suid = c->fsuid = make_kuid(&init_user_ns, 1000);
		c->gid = c->egid = c->sgid = c->fsgid = make_kgid(&init_user_ns, 1000);
		c->cap_effective = kernel_cap_t{0};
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

inline const struct bpf_func_proto *fake_func_proto(int func_id, const struct bpf_prog *)
{
	static const struct bpf_func_proto proto = {};
	return func_id == BPF_FUNC_map_lookup_elem ? &proto : nullptr;
}

// The test's program type, in the slot of type 0 (which no load has).
inline constinit const struct bpf_verifier_ops fake_ops = {.get_func_proto = fake_func_proto};

// A program checked by bpf_check with the loader's log (off the stack,
// which several of them would overflow).
struct checked {
	char *log;
	struct bpf_prog *prog = nullptr;
	int ret = 0;

	// level 0: no log.
	checked(const struct bpf_insn *insns, u32 n, u32 level = 1, enum bpf_prog_type type = BPF_PROG_TYPE_UNSPEC,
		u32 log_size = 2048)
	{
		const struct bpf_verifier_ops *saved = bpf_verifier_ops_table[0];
		bpf_verifier_ops_table[0] = &fake_ops;
		log = static_cast<char *>(kzalloc(2048, GFP_KERNEL));
		prog = static_cast<struct bpf_prog *>(kzalloc(bpf_prog_size(n), GFP_KERNEL));
		auto *aux = static_cast<struct bpf_prog_aux *>(kzalloc(sizeof(struct bpf_prog_aux), GFP_KERNEL));
		mutex_init(&aux->used_maps_mutex);
		mutex_init(&aux->dst_mutex);
		prog->aux = aux;
		aux->prog = prog;
		prog->type = type;
		prog->len = n;
		memcpy(prog->insnsi, insns, n * sizeof(*insns));
		union bpf_attr attr = {};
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
		kfree(prog->aux->used_maps);
		kfree(prog->aux);
		kfree(prog);
	}
	checked(const checked &) = delete;
	checked &operator=(const checked &) = delete;

	bool logged(const char *text) const { return strstr(log, text) != nullptr; }
};

} // namespace bpftest
