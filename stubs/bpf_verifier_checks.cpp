// Stand-ins for the verifier checks not built yet: matching a global
// function's arguments against its prototype, and the zero-extension pass.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/errno.h>

extern "C" {

// Without function records no prototype exists to match.
int btf_check_func_arg_match(struct bpf_verifier_env *env, int subprog, struct bpf_reg_state *regs)
{
	return env->prog->aux->func_info ? 0 : -EINVAL;
}

int btf_prepare_func_args(struct bpf_verifier_env *env, int subprog, struct bpf_reg_state *regs)
{
	return -EINVAL;
}

// The interpreter needs no zero-extension instructions.
int opt_subreg_zext_lo32_rnd_hi32(struct bpf_verifier_env *env, const union bpf_attr *attr)
{
	return 0;
}

} // extern "C"
