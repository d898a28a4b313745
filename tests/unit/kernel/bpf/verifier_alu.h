// What the verifier's bounds and branch tests share: one path state and
// the records an ALU or jump check reads, set up without a program to
// run.
#pragma once

#include "bpf_fixture.h"

namespace bpftest {

// One path state and the records an ALU check reads, without a program
// to run.
struct alu_env {
	struct bpf_verifier_env *env;
	struct bpf_verifier_state *st;

	explicit alu_env(bool priv)
	{
		env = static_cast<struct bpf_verifier_env *>(kzalloc(sizeof(*env), GFP_KERNEL));
		env->prog = static_cast<struct bpf_prog *>(kzalloc(bpf_prog_size(1), GFP_KERNEL));
		env->prog->aux = static_cast<struct bpf_prog_aux *>(kzalloc(sizeof(struct bpf_prog_aux), GFP_KERNEL));
		env->insn_aux_data =
			static_cast<struct bpf_insn_aux_data *>(kzalloc(sizeof(struct bpf_insn_aux_data), GFP_KERNEL));
		st = static_cast<struct bpf_verifier_state *>(kzalloc(sizeof(*st), GFP_KERNEL));
		st->frame[0] = static_cast<struct bpf_func_state *>(kzalloc(sizeof(struct bpf_func_state), GFP_KERNEL));
		env->cur_state = st;
		env->bpf_capable = env->bypass_spec_v1 = env->allow_ptr_leaks = priv;
	}
	~alu_env()
	{
		kfree(st->frame[0]);
		kfree(st);
		kfree(env->insn_aux_data);
		kfree(env->prog->aux);
		kfree(env->prog);
		kfree(env);
	}
	alu_env(const alu_env &) = delete;
	alu_env &operator=(const alu_env &) = delete;

	struct bpf_reg_state *reg(int r) { return &st->frame[0]->regs[r]; }
	// A scalar known only to lie in [lo, hi] (signed), as a load and a
	// comparison would leave it.
	void set_range(int r, s64 lo, s64 hi)
	{
		struct bpf_reg_state *x = reg(r);
		__mark_reg_unknown(env, x);
		x->smin_value = lo;
		x->smax_value = hi;
		if (lo >= 0) {
			x->umin_value = u64(lo);
			x->umax_value = u64(hi);
		}
		__reg_combine_64_into_32(x);
		if (lo == hi)
			__mark_reg_known(x, u64(lo));
	}
	int alu(struct bpf_insn insn)
	{
		env->insn_aux_data[0] = {};
		return adjust_reg_min_max_vals(env, &insn);
	}
};

} // namespace bpftest
