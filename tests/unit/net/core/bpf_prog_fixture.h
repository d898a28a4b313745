// Networking programs for the helper tests: a program of a real type
// loaded through bpf() (so the verifier checks its helper calls), held
// for the case and run on a context; and the usual shape of such a
// program, one helper call on the context with constant arguments.
#pragma once

#include "ovtest.h"
#include "../../kernel/bpf/bpf_fixture.h"
#include "../../kernel/bpf/bpf_maps.h"

#include <ovrin/bpf.h>
#include <ovrin/file.h>
#include <ovrin/filter.h>
#include <ovrin/rcupdate.h>

namespace bpfnet {

struct loaded {
	long fd;
	struct bpf_prog *prog = nullptr;

	loaded(u32 type, const struct bpf_insn *insns, u32 cnt, u32 attach_type = 0)
	{
		union bpf_attr attr = {};
		attr.prog_type = type;
		attr.expected_attach_type = attach_type;
		attr.insn_cnt = cnt;
		attr.insns = reinterpret_cast<unsigned long>(insns);
		attr.license = reinterpret_cast<unsigned long>("GPL");
		static char log[2048];
		log[0] = 0;
		attr.log_level = 1;
		attr.log_size = sizeof log;
		attr.log_buf = reinterpret_cast<unsigned long>(log);
		fd = bpftest::bpf(BPF_PROG_LOAD, &attr);
		if (fd >= 0)
			prog = bpf_prog_get(u32(fd));
		else if (fd != -EPERM)
			ovtest_printf("  load: %ld\n%s\n", fd, log);
	}
	template <unsigned N>
	loaded(u32 type, const struct bpf_insn (&insns)[N], u32 attach_type = 0) : loaded(type, insns, N, attach_type)
	{
	}
	~loaded()
	{
		if (prog)
			bpf_prog_put(prog);
		if (fd >= 0)
			close_fd(unsigned(fd));
		bpftest::settle();
	}
	loaded(const loaded &) = delete;
	loaded &operator=(const loaded &) = delete;

	// The program's answer on ctx, run as its hook runs it (under RCU).
	u32 run(const void *ctx) const
	{
		rcu_read_lock();
		u32 r = bpf_prog_run(prog, ctx);
		rcu_read_unlock();
		return r;
	}
};

// r1 = ctx (as given); r2..r5 = a..d; call helper; return its result.
// For a helper that takes no context (no_ctx), a..d go in r1..r4.
struct call_prog {
	struct bpf_insn insns[6];
	call_prog(int helper, s32 a, s32 b = 0, s32 c = 0, s32 d = 0, bool no_ctx = false)
	    : insns{BPF_MOV64_IMM(no_ctx ? BPF_REG_1 : BPF_REG_2, a),
		    BPF_MOV64_IMM(no_ctx ? BPF_REG_2 : BPF_REG_3, b),
		    BPF_MOV64_IMM(no_ctx ? BPF_REG_3 : BPF_REG_4, c),
		    BPF_MOV64_IMM(no_ctx ? BPF_REG_4 : BPF_REG_5, d),
		    BPF_CALL_HELPER(helper),
		    BPF_EXIT_INSN()}
	{
	}
};

// The result of one such call by a program of type on ctx, as the int
// the helper answered; a refused load gives its error (a helper refused
// by the verifier: -EINVAL).
inline s32 call_once(u32 type, const void *ctx, int helper, s32 a, s32 b = 0, s32 c = 0, s32 d = 0, bool no_ctx = false)
{
	call_prog p(helper, a, b, c, d, no_ctx);
	loaded l(type, p.insns);
	if (!l.prog)
		return s32(l.fd);
	return s32(l.run(ctx));
}

} // namespace bpfnet
