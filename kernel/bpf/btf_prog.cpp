// Subprogram prototypes against the verifier's registers: a call's
// arguments must match the callee's declared parameters, and a global
// function is checked once, alone, with registers made from its
// prototype.  Only scalars and the context pointer can be described, and
// without the kernel's own type information no context struct is ever
// found, so a pointer parameter always fails the match.  An extension
// program's function is compared with the global function it replaces.
#include <ovrin/bpf.h>
#include <ovrin/bpf_verifier.h>
#include <ovrin/btf.h>
#include <ovrin/errno.h>
#include <ovrin/string.h>

namespace {

constexpr u32 max_bpf_func_args = 5;

bool is_scalar_type(const struct btf_type *t)
{
	return btf_type_is_int(t) || btf_type_is_enum(t);
}

bool type_has_size(const struct btf_type *t)
{
	return btf_type_is_int(t) || btf_type_is_struct(t) || btf_type_is_enum(t) || btf_type_is_datasec(t);
}

const char *kind_str(const struct btf_type *t)
{
	return t ? btf_type_str(t) : "UNKNOWN";
}

// Two global functions' prototypes, as the verifier checked the target
// (scalars and pointers to its context only): the same parameter count,
// the same kinds of result and parameters, the same sizes, and
// pointers to structs of the same name.
int btf_check_func_type_match(struct bpf_verifier_log *log, const struct btf *btf1, const struct btf_type *t1,
			      const struct btf *btf2, const struct btf_type *t2)
{
	const char *fn1 = btf_name_by_offset(btf1, t1->name_off);
	const char *fn2 = btf_name_by_offset(btf2, t2->name_off);
	if (btf_type_vlen(t1) != BTF_FUNC_GLOBAL) {
		bpf_log(log, "%s() is not a global function\n", fn1);
		return -EINVAL;
	}
	if (btf_type_vlen(t2) != BTF_FUNC_GLOBAL) {
		bpf_log(log, "%s() is not a global function\n", fn2);
		return -EINVAL;
	}
	t1 = btf_type_by_id(btf1, t1->type);
	if (!t1 || !btf_type_is_func_proto(t1))
		return -EFAULT;
	t2 = btf_type_by_id(btf2, t2->type);
	if (!t2 || !btf_type_is_func_proto(t2))
		return -EFAULT;
	const struct btf_param *args1 = btf_type_params(t1), *args2 = btf_type_params(t2);
	u32 nargs1 = btf_type_vlen(t1), nargs2 = btf_type_vlen(t2);
	if (nargs1 != nargs2) {
		bpf_log(log, "%s() has %d args while %s() has %d args\n", fn1, int(nargs1), fn2, int(nargs2));
		return -EINVAL;
	}
	const struct btf_type *r1 = btf_type_skip_modifiers(btf1, t1->type, nullptr);
	const struct btf_type *r2 = btf_type_skip_modifiers(btf2, t2->type, nullptr);
	if (!r1 || !r2 || r1->info != r2->info) {
		bpf_log(log, "Return type %s of %s() doesn't match type %s of %s()\n", kind_str(r1), fn1, kind_str(r2),
			fn2);
		return -EINVAL;
	}
	for (u32 i = 0; i < nargs1; i++) {
		const struct btf_type *a1 = btf_type_skip_modifiers(btf1, args1[i].type, nullptr);
		const struct btf_type *a2 = btf_type_skip_modifiers(btf2, args2[i].type, nullptr);
		if (!a1 || !a2 || a1->info != a2->info) {
			bpf_log(log, "arg%d in %s() is %s while %s() has %s\n", int(i), fn1, kind_str(a1), fn2,
				kind_str(a2));
			return -EINVAL;
		}
		if (type_has_size(a1) && a1->size != a2->size) {
			bpf_log(log, "arg%d in %s() has size %d while %s() has %d\n", int(i), fn1, int(a1->size), fn2,
				int(a2->size));
			return -EINVAL;
		}
		if (is_scalar_type(a1))
			continue;
		if (!btf_type_is_ptr(a1)) {
			bpf_log(log, "arg%d in %s() has unrecognized type\n", int(i), fn1);
			return -EINVAL;
		}
		a1 = btf_type_skip_modifiers(btf1, a1->type, nullptr);
		a2 = btf_type_skip_modifiers(btf2, a2->type, nullptr);
		if (!a1 || !btf_type_is_struct(a1)) {
			bpf_log(log, "arg%d in %s() is not a pointer to context\n", int(i), fn1);
			return -EINVAL;
		}
		if (!a2 || !btf_type_is_struct(a2)) {
			bpf_log(log, "arg%d in %s() is not a pointer to context\n", int(i), fn2);
			return -EINVAL;
		}
		// Both are context structs by the time either runs; the names
		// tell a program's writer early which one was meant.
		const char *s1 = btf_name_by_offset(btf1, a1->name_off);
		const char *s2 = btf_name_by_offset(btf2, a2->name_off);
		if (strcmp(s1, s2)) {
			bpf_log(log, "arg%d %s(struct %s *) doesn't match %s(struct %s *)\n", int(i), fn1, s1, fn2, s2);
			return -EINVAL;
		}
	}
	return 0;
}

} // namespace

extern "C" {

const struct btf_member *btf_get_prog_ctx_type(struct bpf_verifier_log *log, const struct btf *,
					       const struct btf_type *, enum bpf_prog_type, int)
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

int btf_check_type_match(struct bpf_verifier_log *log, const struct bpf_prog *prog, const struct btf *btf2,
			 const struct btf_type *t2)
{
	const struct btf *btf1 = prog->aux->btf;
	if (!prog->aux->func_info) {
		bpf_log(log, "Program extension requires BTF\n");
		return -EINVAL;
	}
	u32 btf_id = prog->aux->func_info[0].type_id;
	if (!btf_id)
		return -EFAULT;
	const struct btf_type *t1 = btf_type_by_id(btf1, btf_id);
	if (!t1 || !btf_type_is_func(t1))
		return -EFAULT;
	return btf_check_func_type_match(log, btf1, t1, btf2, t2);
}

} // extern "C"
