// Subprogram prototypes against the verifier's registers: a call's
// arguments must match the callee's declared parameters, and a global
// function is checked once, alone, with registers made from its
// prototype.  Only scalars and the context pointer can be described, and
// without the kernel's own type information no context struct is ever
// found, so a pointer parameter always fails the match.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/btf.h>
#include <ovrin/errno.h>

namespace {

constexpr u32 max_bpf_func_args = 5;

bool is_scalar_type(const struct btf_type *t)
{
	return btf_type_is_int(t) || btf_type_is_enum(t);
}

} // namespace

extern "C" {

const struct btf_member *btf_get_prog_ctx_type(struct bpf_verifier_log *log, const struct btf *, const struct btf_type *,
					       enum bpf_prog_type, int)
{
	// The table relating program types to their context structs comes
	// from the kernel's own type information, which this build lacks.
	bpf_log(log, "btf_vmovrin is malformed\n");
	return nullptr;
}

int btf_check_func_arg_match(struct bpf_verifier_env *env, int subprog, struct bpf_reg_state *regs)
{
	struct bpf_verifier_log *log = &env->log;
	struct bpf_prog *prog = env->prog;
	const struct btf *btf = prog->aux->btf;
	if (!prog->aux->func_info)
		return -EINVAL;
	u32 btf_id = prog->aux->func_info[subprog].type_id;
	if (!btf_id)
		return -EFAULT;
	// Already found not to match: the caller checks the body instead.
	if (prog->aux->func_info_aux[subprog].unreliable)
		return -EINVAL;
	const struct btf_type *t = btf_type_by_id(btf, btf_id);
	if (!t || !btf_type_is_func(t)) {
		bpf_log(log, "BTF of func#%d doesn't point to KIND_FUNC\n", subprog);
		return -EFAULT;
	}
	const char *tname = btf_name_by_offset(btf, t->name_off);
	t = btf_type_by_id(btf, t->type);
	if (!t || !btf_type_is_func_proto(t)) {
		bpf_log(log, "Invalid BTF of func %s\n", tname);
		return -EFAULT;
	}
	const struct btf_param *args = btf_type_params(t);
	u32 nargs = btf_type_vlen(t);
	if (nargs > max_bpf_func_args) {
		bpf_log(log, "Function %s has %d > %d args\n", tname, int(nargs), int(max_bpf_func_args));
		goto out;
	}
	for (u32 i = 0; i < nargs; i++) {
		t = btf_type_skip_modifiers(btf, args[i].type, nullptr);
		struct bpf_reg_state *reg = &regs[i + 1];
		if (!t)
			goto out;
		if (is_scalar_type(t)) {
			if (reg->type == SCALAR_VALUE)
				continue;
			bpf_log(log, "R%d is not a scalar\n", int(i + 1));
			goto out;
		}
		if (btf_type_is_ptr(t)) {
			if (reg->type == SCALAR_VALUE) {
				bpf_log(log, "R%d is not a pointer\n", int(i + 1));
				goto out;
			}
			if (btf_get_prog_ctx_type(log, btf, t, prog->type, int(i))) {
				if (reg->type != PTR_TO_CTX) {
					bpf_log(log, "arg#%d expected pointer to ctx, but got %s\n", int(i),
						btf_type_str(t));
					goto out;
				}
				if (check_ctx_reg(env, reg, int(i + 1)))
					goto out;
				continue;
			}
		}
		bpf_log(log, "Unrecognized arg#%d type %s\n", int(i), btf_type_str(t));
		goto out;
	}
	return 0;
out:
	// Later calls skip straight to the refusal, with no repeated log.
	prog->aux->func_info_aux[subprog].unreliable = true;
	return -EINVAL;
}

int btf_prepare_func_args(struct bpf_verifier_env *env, int subprog, struct bpf_reg_state *regs)
{
	struct bpf_verifier_log *log = &env->log;
	struct bpf_prog *prog = env->prog;
	const struct btf *btf = prog->aux->btf;
	if (!prog->aux->func_info || prog->aux->func_info_aux[subprog].linkage != BTF_FUNC_GLOBAL) {
		bpf_log(log, "Verifier bug\n");
		return -EFAULT;
	}
	u32 btf_id = prog->aux->func_info[subprog].type_id;
	if (!btf_id) {
		bpf_log(log, "Global functions need valid BTF\n");
		return -EFAULT;
	}
	const struct btf_type *t = btf_type_by_id(btf, btf_id);
	if (!t || !btf_type_is_func(t)) {
		bpf_log(log, "BTF of func#%d doesn't point to KIND_FUNC\n", subprog);
		return -EFAULT;
	}
	const char *tname = btf_name_by_offset(btf, t->name_off);
	if (log->level & BPF_LOG_LEVEL)
		bpf_log(log, "Validating %s() func#%d...\n", tname, subprog);
	if (prog->aux->func_info_aux[subprog].unreliable) {
		bpf_log(log, "Verifier bug in function %s()\n", tname);
		return -EFAULT;
	}
	enum bpf_prog_type prog_type = resolve_prog_type(prog);
	t = btf_type_by_id(btf, t->type);
	if (!t || !btf_type_is_func_proto(t)) {
		bpf_log(log, "Invalid type of function %s()\n", tname);
		return -EFAULT;
	}
	const struct btf_param *args = btf_type_params(t);
	u32 nargs = btf_type_vlen(t);
	if (nargs > max_bpf_func_args) {
		bpf_log(log, "Global function %s() with %d > %d args. Buggy compiler.\n", tname, int(nargs),
			int(max_bpf_func_args));
		return -EINVAL;
	}
	t = btf_type_skip_modifiers(btf, t->type, nullptr);
	if (!t || !is_scalar_type(t)) {
		bpf_log(log, "Global function %s() doesn't return scalar. Only those are supported.\n", tname);
		return -EINVAL;
	}
	for (u32 i = 0; i < nargs; i++) {
		t = btf_type_skip_modifiers(btf, args[i].type, nullptr);
		if (t && is_scalar_type(t)) {
			regs[i + 1].type = SCALAR_VALUE;
			continue;
		}
		if (t && btf_type_is_ptr(t) && btf_get_prog_ctx_type(log, btf, t, prog_type, int(i))) {
			regs[i + 1].type = PTR_TO_CTX;
			continue;
		}
		bpf_log(log, "Arg#%d type %s in %s() is not supported yet.\n", int(i), t ? btf_type_str(t) : "UNKNOWN",
			tname);
		return -EINVAL;
	}
	return 0;
}

} // extern "C"
