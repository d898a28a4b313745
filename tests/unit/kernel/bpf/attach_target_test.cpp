// The resolution of a tracing, extension or security program's target:
// a function of a program loaded with BTF, or (given the kernel's BTF, lent
// here by the test) a kernel function or raw tracepoint, with each refusal
// and what a resolved target carries.
#include "btf_blob.h"

#include <ovrin/bpf_verifier.h>
#include <ovrin/btf.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

using bpftest::blob;
using bpftest::loaded;

namespace {

// The test's types, by ID.
enum : u32 {
	INT = 1,
	PROTO,
	SECURITY_BPF,
	KFREE,
	ABSENT,
	PROTO_PTR,
	TRACE_EV,
	WRONG_EV,
	MAIN_FN,
	SUB_STATIC,
	EXT_FN,
	SUB_GLOBAL,
};

void build(blob &b)
{
	b.int_t(b.str("int"), 4, 32);
	b.t(0, BTF_KIND_FUNC_PROTO, 1, INT).w(b.str("x")).w(INT);
	b.t(b.str("security_bpf"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO);
	b.t(b.str("kfree"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO);
	b.t(b.str("absent_function"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO);
	b.t(0, BTF_KIND_PTR, 0, PROTO);
	b.t(b.str("btf_trace_ev"), BTF_KIND_TYPEDEF, 0, PROTO_PTR);
	b.t(b.str("wrong_ev"), BTF_KIND_TYPEDEF, 0, PROTO_PTR);
	b.t(b.str("main_fn"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO);
	b.t(b.str("sub_static"), BTF_KIND_FUNC, BTF_FUNC_STATIC, PROTO);
	b.t(b.str("ext_fn"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO);
	b.t(b.str("sub_global"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO);
	b.build();
}

unsigned int main_body(const void *, const struct bpf_insn *)
{
	return 0;
}
unsigned int sub_static_body(const void *, const struct bpf_insn *)
{
	return 0;
}
unsigned int sub_global_body(const void *, const struct bpf_insn *)
{
	return 0;
}

// A program record as the attach commands see one, with its function
// records when it has BTF.
struct fake_prog {
	struct bpf_prog *prog;
	struct bpf_func_info info[3] = {{0, MAIN_FN}, {4, SUB_STATIC}, {8, SUB_GLOBAL}};
	struct bpf_func_info_aux info_aux[3] = {
		{BTF_FUNC_GLOBAL, false}, {BTF_FUNC_STATIC, true}, {BTF_FUNC_GLOBAL, false}};
	struct bpf_prog *subs[3] = {};

	fake_prog(enum bpf_prog_type type, enum bpf_attach_type attach, const struct btf *btf)
	{
		prog = static_cast<struct bpf_prog *>(kzalloc(sizeof(*prog), GFP_KERNEL));
		BUG_ON(!prog);
		prog->aux = static_cast<struct bpf_prog_aux *>(kzalloc(sizeof(*prog->aux), GFP_KERNEL));
		BUG_ON(!prog->aux);
		prog->type = type;
		prog->expected_attach_type = attach;
		prog->jited = 1;
		prog->jit_requested = 1;
		prog->aux->btf = const_cast<struct btf *>(btf);
	}
	// Three functions: the main one, a static and a global subprogram.
	void with_functions()
	{
		prog->aux->func_info = info;
		prog->aux->func_info_aux = info_aux;
		prog->aux->func_info_cnt = 3;
		for (auto *&s : subs) {
			s = static_cast<struct bpf_prog *>(kzalloc(sizeof(*s), GFP_KERNEL));
			BUG_ON(!s);
		}
		subs[0] = prog;
		prog->bpf_func = main_body;
		subs[1]->bpf_func = sub_static_body;
		subs[2]->bpf_func = sub_global_body;
		prog->aux->func = subs;
		prog->aux->func_cnt = 3;
	}
	~fake_prog()
	{
		for (unsigned i = 1; i < 3; i++)
			kfree(subs[i]);
		kfree(prog->aux);
		kfree(prog);
	}
	fake_prog(const fake_prog &) = delete;
	fake_prog &operator=(const fake_prog &) = delete;
};

struct log_buf {
	char text[256];
	struct bpf_verifier_log log = {};
	void reset()
	{
		memset(text, 0, sizeof(text));
		log = {};
		log.level = BPF_LOG_LEVEL1;
		log.ubuf = ovtest_user(text);
		log.len_total = sizeof(text);
	}
};

// The kernel's BTF for as long as a case needs one.
struct kernel_btf {
	struct btf *saved = btf_vmovrin;
	explicit kernel_btf(struct btf *btf) { btf_vmovrin = btf; }
	~kernel_btf() { btf_vmovrin = saved; }
	kernel_btf(const kernel_btf &) = delete;
	kernel_btf &operator=(const kernel_btf &) = delete;
};

} // namespace

OVTEST(bpf_attach_target, refusals_and_resolved_targets)
{
	blob b;
	build(b);
	loaded l(b);
	ASSERT_TRUE(l.ret >= 0);
	struct btf *btf = l.object();

	fake_prog fentry(BPF_PROG_TYPE_TRACING, BPF_TRACE_FENTRY, nullptr);
	fake_prog fmodret(BPF_PROG_TYPE_TRACING, BPF_MODIFY_RETURN, nullptr);
	fake_prog sleepy(BPF_PROG_TYPE_TRACING, BPF_TRACE_FENTRY, nullptr);
	sleepy.prog->aux->sleepable = true;
	fake_prog qfx(BPF_PROG_TYPE_QFX, BPF_QFX_MAC, nullptr);
	qfx.prog->aux->sleepable = true;
	fake_prog rawtp(BPF_PROG_TYPE_TRACING, BPF_TRACE_RAW_TP, nullptr);
	fake_prog xdp(BPF_PROG_TYPE_XDP, BPF_XDP, nullptr);
	// An extension whose own function has the target's prototype.
	fake_prog ext(BPF_PROG_TYPE_EXT, BPF_CGROUP_INET_INGRESS, btf);
	static struct bpf_func_info ext_info[1] = {{0, EXT_FN}};
	ext.prog->aux->func_info = ext_info;
	ext.prog->aux->func_info_cnt = 1;
	fake_prog ext_nojit(BPF_PROG_TYPE_EXT, BPF_CGROUP_INET_INGRESS, btf);
	ext_nojit.prog->jit_requested = 0;

	fake_prog target(BPF_PROG_TYPE_XDP, BPF_XDP, btf);
	target.with_functions();
	fake_prog unjited(BPF_PROG_TYPE_XDP, BPF_XDP, btf);
	unjited.with_functions();
	unjited.prog->jited = 0;
	fake_prog no_btf(BPF_PROG_TYPE_XDP, BPF_XDP, nullptr);
	fake_prog fentry_target(BPF_PROG_TYPE_TRACING, BPF_TRACE_FENTRY, btf);
	fentry_target.with_functions();

	enum class in { program_only, kernel };
	static const struct {
		const char *what;
		fake_prog *prog, *tgt;
		in where;
		u32 btf_id;
		int ret;
		const char *msg;    // logged; on success the target's name
		unsigned long addr; // on success, when not 0
	} cases[] = {
		{"no id", &fentry, &target, in::kernel, 0, -EINVAL, "Tracing programs must provide btf_id\n", 0},
		{"a kernel function, the kernel having no BTF", &fentry, nullptr, in::program_only, KFREE, -EINVAL,
		 "FENTRY/FEXIT program can only be attached to another program annotated with BTF\n", 0},
		{"a program without BTF", &fentry, &no_btf, in::kernel, MAIN_FN, -EINVAL,
		 "FENTRY/FEXIT program can only be attached to another program annotated with BTF\n", 0},
		{"an id past the types", &fentry, &target, in::kernel, 99, -EINVAL, "attach_btf_id 99 is invalid\n", 0},
		{"an anonymous type", &fentry, &target, in::kernel, PROTO_PTR, -EINVAL,
		 "attach_btf_id 6 doesn't have a name\n", 0},
		{"a function the program has no record of", &fentry, &target, in::kernel, KFREE, -EINVAL,
		 "Subprog kfree doesn't exist\n", 0},
		{"an extension of a static function", &ext, &target, in::kernel, SUB_STATIC, -EINVAL,
		 "Cannot replace static functions\n", 0},
		{"an extension not asking for the JIT", &ext_nojit, &target, in::kernel, SUB_GLOBAL, -EINVAL,
		 "Extension programs should be JITed\n", 0},
		{"an interpreted target", &fentry, &unjited, in::kernel, MAIN_FN, -EINVAL,
		 "Can attach to only JITed progs\n", 0},
		{"a target of the program's own type", &fentry, &fentry_target, in::kernel, MAIN_FN, -EINVAL,
		 "Cannot recursively attach\n", 0},
		{"an extension of an entry program", &ext, &fentry_target, in::kernel, SUB_GLOBAL, -EINVAL,
		 "Cannot extend fentry/fexit\n", 0},
		{"an extension of a kernel function", &ext, nullptr, in::kernel, KFREE, -EINVAL,
		 "Cannot replace kernel functions\n", 0},
		{"a raw tracepoint on a program", &rawtp, &target, in::kernel, MAIN_FN, -EINVAL,
		 "Only FENTRY/FEXIT progs are attachable to another BPF prog\n", 0},
		{"a raw tracepoint named by a function", &rawtp, nullptr, in::kernel, KFREE, -EINVAL,
		 "attach_btf_id 4 is not a typedef\n", 0},
		{"a raw tracepoint of the wrong name", &rawtp, nullptr, in::kernel, WRONG_EV, -EINVAL,
		 "attach_btf_id 8 points to wrong type name wrong_ev\n", 0},
		{"an entry program named by a typedef", &fentry, nullptr, in::kernel, TRACE_EV, -EINVAL,
		 "attach_btf_id 7 is not a function\n", 0},
		{"a kernel function without an address", &fentry, nullptr, in::kernel, ABSENT, -ENOENT,
		 "The address of function absent_function cannot be found\n", 0},
		{"the return of a program's function", &fmodret, &target, in::kernel, MAIN_FN, -EINVAL,
		 "can't modify return codes of BPF programs\n", 0},
		{"the return of a function outside the hooks", &fmodret, nullptr, in::kernel, KFREE, -EINVAL,
		 "kfree() is not modifiable\n", 0},
		{"a sleepable program outside the hooks", &sleepy, nullptr, in::kernel, KFREE, -EINVAL,
		 "kfree is not sleepable\n", 0},
		{"a sleepable program on a program", &sleepy, &target, in::kernel, MAIN_FN, -EINVAL,
		 "main_fn is not sleepable\n", 0},
		{"a type that attaches to no function", &xdp, nullptr, in::kernel, KFREE, -EINVAL, "", 0},

		{"a raw tracepoint", &rawtp, nullptr, in::kernel, TRACE_EV, 0, "ev", 0},
		{"a kernel function", &fentry, nullptr, in::kernel, KFREE, 0, "kfree",
		 reinterpret_cast<unsigned long>(&kfree)},
		{"the return of a security hook", &fmodret, nullptr, in::kernel, SECURITY_BPF, 0, "security_bpf",
		 reinterpret_cast<unsigned long>(&security_bpf)},
		{"a sleepable security program on its hook", &qfx, nullptr, in::kernel, SECURITY_BPF, 0, "security_bpf",
		 0},
		{"a program's main function", &fentry, &target, in::kernel, MAIN_FN, 0, "main_fn", 0},
		{"a program's global subprogram", &fentry, &target, in::kernel, SUB_GLOBAL, 0, "sub_global",
		 reinterpret_cast<unsigned long>(&sub_global_body)},
		{"a program's static subprogram", &fentry, &target, in::kernel, SUB_STATIC, 0, "sub_static",
		 reinterpret_cast<unsigned long>(&sub_static_body)},
		{"an extension of a global subprogram", &ext, &target, in::kernel, SUB_GLOBAL, 0, "sub_global",
		 reinterpret_cast<unsigned long>(&sub_global_body)},
	};
	log_buf lb;
	for (const auto &c : cases) {
		t->context = c.what;
		kernel_btf k(c.where == in::kernel ? btf : nullptr);
		lb.reset();
		struct bpf_attach_target_info info = {};
		int ret =
			bpf_check_attach_target(&lb.log, c.prog->prog, c.tgt ? c.tgt->prog : nullptr, c.btf_id, &info);
		EXPECT_EQ(ret, c.ret);
		if (c.ret) {
			EXPECT_STREQ(lb.text, c.msg);
			continue;
		}
		ASSERT_TRUE(info.tgt_name != nullptr);
		EXPECT_STREQ(info.tgt_name, c.msg);
		EXPECT_TRUE(info.tgt_type != nullptr && btf_type_is_func_proto(info.tgt_type));
		if (c.addr)
			EXPECT_EQ(static_cast<unsigned long>(info.tgt_addr), c.addr);
	}

	// The models: a function's prototype, except where a static one's
	// may differ from its record and the widest call is assumed.
	struct bpf_attach_target_info info = {};
	lb.reset();
	ASSERT_EQ(bpf_check_attach_target(&lb.log, fentry.prog, target.prog, SUB_GLOBAL, &info), 0);
	EXPECT_EQ(info.fmodel.nr_args, 1u);
	EXPECT_EQ(info.fmodel.arg_size[0], 4u);
	EXPECT_EQ(info.fmodel.ret_size, 4u);
	ASSERT_EQ(bpf_check_attach_target(&lb.log, fentry.prog, target.prog, SUB_STATIC, &info), 0);
	EXPECT_EQ(info.fmodel.nr_args, 5u);
	EXPECT_EQ(info.fmodel.arg_size[0], 8u);
	// The main function is the program itself.
	ASSERT_EQ(bpf_check_attach_target(&lb.log, fentry.prog, target.prog, MAIN_FN, &info), 0);
	EXPECT_EQ(info.tgt_addr, reinterpret_cast<long>(&main_body));

	// An extension attached once stays with targets like its first.
	ext.prog->aux->saved_dst_prog_type = BPF_PROG_TYPE_SCHED_CLS;
	EXPECT_EQ(bpf_check_attach_target(&lb.log, ext.prog, target.prog, SUB_GLOBAL, &info), -EINVAL);
	ext.prog->aux->saved_dst_prog_type = BPF_PROG_TYPE_XDP;
	ext.prog->aux->saved_dst_attach_type = BPF_XDP;
	EXPECT_EQ(bpf_check_attach_target(&lb.log, ext.prog, target.prog, SUB_GLOBAL, &info), 0);
}
