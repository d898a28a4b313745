// Typed contexts and replaced functions, against a small BTF of the
// test's own standing in for the kernel's: what each 8-byte slot of an
// attach function's arguments reads as (a number, a typed pointer, a
// buffer an iterator hands over, the result), and whether an extension
// program's function has the prototype of the function it replaces.
#include "btf_blob.h"

#include <ovrin/bpf_verifier.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/string.h>

using bpftest::blob;
using bpftest::loaded;

namespace {

// The test's types, by ID.
enum : u32 {
	INT = 1,
	CHAR,
	CONST_CHAR,
	STR,
	TASK,
	TASK_PTR,
	CONST_TASK,
	CONST_TASK_PTR,
	VOID_PTR,
	LLONG,
	INT128,
	INT_PTR,
	OTHER,
	OTHER_PTR,
	// attach(int n, struct task *t, const char *s, void *p, long long x,
	//        int *ip, __int128 big, struct task byval, const struct task *ct)
	PROTO_ATTACH,
	PROTO_VOID,    // void (int n)
	PROTO_PTR_RET, // struct task *(int n)
	// The replaced function and its candidates.
	PROTO_F,
	FUNC_F, // int f(int a, struct task *t), global
	FUNC_G, // the same prototype, global
	FUNC_H, // the same prototype, static
	PROTO_K,
	FUNC_K, // int k(int a)
	PROTO_R,
	FUNC_R, // struct task *r(int a, struct task *t)
	PROTO_S,
	FUNC_S, // int s(long long a, struct task *t)
	PROTO_U,
	FUNC_U, // int u(int a, struct other *t)
	PROTO_V,
	FUNC_V, // int v(int a, int *t)
	PROTO_W,
	FUNC_W, // int w(int a, struct task t)
};

void build(blob &b)
{
	u32 a = b.str("a"), t = b.str("t");
	b.int_t(b.str("int"), 4, 32);
	b.int_t(b.str("char"), 1, 8);
	b.t(0, BTF_KIND_CONST, 0, CHAR);
	b.t(0, BTF_KIND_PTR, 0, CONST_CHAR);
	b.t(b.str("task"), BTF_KIND_STRUCT, 2, 8).w(b.str("pid")).w(INT).w(0).w(b.str("tgid")).w(INT).w(32);
	b.t(0, BTF_KIND_PTR, 0, TASK);
	b.t(0, BTF_KIND_CONST, 0, TASK);
	b.t(0, BTF_KIND_PTR, 0, CONST_TASK);
	b.t(0, BTF_KIND_PTR, 0, 0);
	b.int_t(b.str("long long"), 8, 64);
	b.int_t(b.str("__int128"), 16, 128);
	b.t(0, BTF_KIND_PTR, 0, INT);
	b.t(b.str("other"), BTF_KIND_STRUCT, 1, 4).w(b.str("x")).w(INT).w(0);
	b.t(0, BTF_KIND_PTR, 0, OTHER);
	b.t(0, BTF_KIND_FUNC_PROTO, 9, INT)
		.w(b.str("n"))
		.w(INT)
		.w(t)
		.w(TASK_PTR)
		.w(b.str("s"))
		.w(STR)
		.w(b.str("p"))
		.w(VOID_PTR)
		.w(b.str("x"))
		.w(LLONG)
		.w(b.str("ip"))
		.w(INT_PTR)
		.w(b.str("big"))
		.w(INT128)
		.w(b.str("byval"))
		.w(TASK)
		.w(b.str("ct"))
		.w(CONST_TASK_PTR);
	b.t(0, BTF_KIND_FUNC_PROTO, 1, 0).w(b.str("n")).w(INT);
	b.t(0, BTF_KIND_FUNC_PROTO, 1, TASK_PTR).w(b.str("n")).w(INT);
	b.t(0, BTF_KIND_FUNC_PROTO, 2, INT).w(a).w(INT).w(t).w(TASK_PTR);
	b.t(b.str("f"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO_F);
	b.t(b.str("g"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO_F);
	b.t(b.str("h"), BTF_KIND_FUNC, BTF_FUNC_STATIC, PROTO_F);
	b.t(0, BTF_KIND_FUNC_PROTO, 1, INT).w(a).w(INT);
	b.t(b.str("k"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO_K);
	b.t(0, BTF_KIND_FUNC_PROTO, 2, TASK_PTR).w(a).w(INT).w(t).w(TASK_PTR);
	b.t(b.str("r"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO_R);
	b.t(0, BTF_KIND_FUNC_PROTO, 2, INT).w(a).w(LLONG).w(t).w(TASK_PTR);
	b.t(b.str("s"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO_S);
	b.t(0, BTF_KIND_FUNC_PROTO, 2, INT).w(a).w(INT).w(t).w(OTHER_PTR);
	b.t(b.str("u"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO_U);
	b.t(0, BTF_KIND_FUNC_PROTO, 2, INT).w(a).w(INT).w(t).w(INT_PTR);
	b.t(b.str("v"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO_V);
	b.t(0, BTF_KIND_FUNC_PROTO, 2, INT).w(a).w(INT).w(t).w(TASK);
	b.t(b.str("w"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, PROTO_W);
	b.build();
}

// The verifier's log into a buffer of the test's.
struct log_buf {
	char text[256];
	struct bpf_verifier_log log = {};
	log_buf() { reset(); }
	void reset()
	{
		memset(text, 0, sizeof(text));
		log = {};
		log.level = BPF_LOG_LEVEL1;
		log.ubuf = ovtest_user(text);
		log.len_total = sizeof(text);
	}
};

// A program with a typed context, attached to a function of the test's
// BTF, which stands in for the kernel's for as long as it lives.
struct typed_prog {
	struct bpf_prog_aux aux = {};
	struct bpf_prog prog = {};
	struct btf *saved = btf_vmovrin;

	typed_prog(struct btf *btf, u32 proto, enum bpf_attach_type attach)
	{
		btf_vmovrin = btf;
		prog.aux = &aux;
		prog.type = BPF_PROG_TYPE_TRACING;
		prog.expected_attach_type = attach;
		aux.prog = &prog;
		aux.attach_func_proto = proto ? btf_type_by_id(btf, proto) : nullptr;
		aux.attach_func_name = "fn";
	}
	~typed_prog() { btf_vmovrin = saved; }
	typed_prog(const typed_prog &) = delete;
	typed_prog &operator=(const typed_prog &) = delete;
};

} // namespace

// Each argument slot of fn(int n, struct task *t, const char *s, void *p,
// long long x, int *ip, __int128 big, struct task byval,
// const struct task *ct), and the result's slot after them.
OVTEST(btf_ctx, argument_slots)
{
	blob b;
	build(b);
	loaded l(b);
	ASSERT_TRUE(l.ret >= 0);
	struct btf *btf = l.object();
	static const struct {
		const char *what;
		enum bpf_attach_type attach;
		int off;
		bool ok;
		int reg_type;
		u32 btf_id;
		const char *msg;
	} cases[] = {
		{"an int", BPF_TRACE_FENTRY, 0, true, SCALAR_VALUE, 0, ""},
		{"a pointer to a struct", BPF_TRACE_FENTRY, 8, true, PTR_TO_BTF_ID, TASK,
		 "func 'fn' arg1 has btf_id 5 type STRUCT 'task'\n"},
		{"a string", BPF_TRACE_FENTRY, 16, true, SCALAR_VALUE, 0, ""},
		{"a pointer to void", BPF_TRACE_FENTRY, 24, true, SCALAR_VALUE, 0, ""},
		{"a 64-bit int", BPF_TRACE_FENTRY, 32, true, SCALAR_VALUE, 0, ""},
		{"a pointer to an int", BPF_TRACE_FENTRY, 40, false, PTR_TO_BTF_ID, 0,
		 "func 'fn' arg5 type INT is not a struct\n"},
		{"an int wider than a slot", BPF_TRACE_FENTRY, 48, false, SCALAR_VALUE, 0,
		 "func 'fn' arg6 '__int128' has type INT. Only pointer access is allowed\n"},
		{"a struct by value", BPF_TRACE_FENTRY, 56, false, SCALAR_VALUE, 0,
		 "func 'fn' arg7 'task' has type STRUCT. Only pointer access is allowed\n"},
		{"a pointer to a const struct", BPF_TRACE_FENTRY, 64, true, PTR_TO_BTF_ID, TASK,
		 "func 'fn' arg8 has btf_id 5 type STRUCT 'task'\n"},
		{"inside a slot", BPF_TRACE_FENTRY, 4, false, SCALAR_VALUE, 0,
		 "func 'fn' offset 4 is not multiple of 8\n"},
		{"the result on entry", BPF_TRACE_FENTRY, 72, false, SCALAR_VALUE, 0,
		 "func 'fn' doesn't have 10-th argument\n"},
		{"the result on exit", BPF_TRACE_FEXIT, 72, true, SCALAR_VALUE, 0, ""},
		{"the result to replace", BPF_MODIFY_RETURN, 72, true, SCALAR_VALUE, 0, ""},
		{"past the result", BPF_TRACE_FEXIT, 80, false, SCALAR_VALUE, 0,
		 "func 'fn' doesn't have 11-th argument\n"},
	};
	log_buf lb;
	for (const auto &c : cases) {
		t->context = c.what;
		typed_prog p(btf, PROTO_ATTACH, c.attach);
		lb.reset();
		struct bpf_insn_access_aux info = {.reg_type = SCALAR_VALUE, .log = &lb.log};
		EXPECT_EQ(btf_ctx_access(c.off, 8, BPF_READ, &p.prog, &info), c.ok);
		if (c.ok) {
			EXPECT_EQ(info.reg_type, c.reg_type);
			EXPECT_EQ(info.btf_id, c.btf_id);
		}
		EXPECT_TRUE(strstr(lb.text, c.msg) != nullptr);
	}
}

// The result's slot by the kind of program and the function's result;
// a raw tracepoint does not see its first parameter; without a prototype
// five slots read freely.
OVTEST(btf_ctx, results_tracepoints_and_no_prototype)
{
	blob b;
	build(b);
	loaded l(b);
	ASSERT_TRUE(l.ret >= 0);
	struct btf *btf = l.object();
	static const struct {
		const char *what;
		u32 proto;
		enum bpf_attach_type attach;
		bool raw_tp;
		int off;
		bool ok;
		const char *msg;
	} cases[] = {
		{"a void result on exit", PROTO_VOID, BPF_TRACE_FEXIT, false, 8, false,
		 "func 'fn' arg1 '(anon)' has type UNKNOWN. Only pointer access is allowed\n"},
		{"a pointer result replaced", PROTO_PTR_RET, BPF_MODIFY_RETURN, false, 8, false,
		 "ret type PTR not allowed for fmod_ret\n"},
		{"a pointer result on exit", PROTO_PTR_RET, BPF_TRACE_FEXIT, false, 8, true,
		 "func 'fn' arg1 has btf_id 5 type STRUCT 'task'\n"},
		{"a security hook's result", PROTO_PTR_RET, BPF_QFX_MAC, false, 8, true, ""},
		// The tracepoint's data is n: t is the first slot the program sees.
		{"a tracepoint's first slot", PROTO_ATTACH, BPF_TRACE_RAW_TP, true, 0, true,
		 "func 'fn' arg0 has btf_id 5 type STRUCT 'task'\n"},
		{"a tracepoint's result", PROTO_ATTACH, BPF_TRACE_RAW_TP, true, 64, false,
		 "func 'fn' doesn't have 9-th argument\n"},
		{"no prototype: the fifth slot", 0, BPF_TRACE_FENTRY, false, 32, true, ""},
		{"no prototype: the result on exit", 0, BPF_TRACE_FEXIT, false, 40, true, ""},
		{"no prototype: the result replaced", 0, BPF_MODIFY_RETURN, false, 40, false, ""},
		{"no prototype: past the result", 0, BPF_TRACE_FEXIT, false, 48, false,
		 "func 'fn' doesn't have 7-th argument\n"},
	};
	log_buf lb;
	for (const auto &c : cases) {
		t->context = c.what;
		typed_prog p(btf, c.proto, c.attach);
		p.aux.attach_btf_trace = c.raw_tp;
		lb.reset();
		struct bpf_insn_access_aux info = {.reg_type = SCALAR_VALUE, .log = &lb.log};
		EXPECT_EQ(btf_ctx_access(c.off, 8, BPF_READ, &p.prog, &info), c.ok);
		EXPECT_TRUE(strstr(lb.text, c.msg) != nullptr);
	}
}

// What an iterator target says of a slot wins over the prototype: a
// buffer keeps its kind, a typed pointer takes the target's ID.  A
// program attached to another program finds no context type to map the
// pointer to in this build, and is refused.
OVTEST(btf_ctx, iterator_slots_and_target_programs)
{
	blob b;
	build(b);
	loaded l(b);
	ASSERT_TRUE(l.ret >= 0);
	struct btf *btf = l.object();
	log_buf lb;
	{
		typed_prog p(btf, PROTO_ATTACH, BPF_TRACE_ITER);
		static const struct bpf_ctx_arg_aux given[] = {
			{.offset = 8, .reg_type = PTR_TO_BTF_ID_OR_NULL, .btf_id = 77},
			{.offset = 40, .reg_type = PTR_TO_RDONLY_BUF_OR_NULL, .btf_id = 0},
		};
		p.aux.ctx_arg_info = given;
		p.aux.ctx_arg_info_size = 2;
		struct bpf_insn_access_aux info = {.reg_type = SCALAR_VALUE, .log = &lb.log};
		EXPECT_TRUE(btf_ctx_access(8, 8, BPF_READ, &p.prog, &info));
		EXPECT_EQ(info.reg_type, int(PTR_TO_BTF_ID_OR_NULL));
		EXPECT_EQ(info.btf_id, 77u);
		info = {.reg_type = SCALAR_VALUE, .log = &lb.log};
		// int *ip alone is refused (not a struct); as a buffer it reads.
		EXPECT_TRUE(btf_ctx_access(40, 8, BPF_READ, &p.prog, &info));
		EXPECT_EQ(info.reg_type, int(PTR_TO_RDONLY_BUF_OR_NULL));
		// A string stays a number whatever the target says of others.
		info = {.reg_type = SCALAR_VALUE, .log = &lb.log};
		EXPECT_TRUE(btf_ctx_access(16, 8, BPF_READ, &p.prog, &info));
		EXPECT_EQ(info.reg_type, int(SCALAR_VALUE));
	}
	{
		struct bpf_prog_aux tgt_aux = {};
		struct bpf_prog tgt = {};
		tgt.aux = &tgt_aux;
		tgt.type = BPF_PROG_TYPE_SCHED_CLS;
		tgt_aux.btf = btf;
		typed_prog p(nullptr, 0, BPF_TRACE_FENTRY);
		p.aux.attach_func_proto = btf_type_by_id(btf, PROTO_ATTACH);
		p.aux.dst_prog = &tgt;
		lb.reset();
		struct bpf_insn_access_aux info = {.reg_type = SCALAR_VALUE, .log = &lb.log};
		// Numbers still read from the target's prototype.
		EXPECT_TRUE(btf_ctx_access(0, 8, BPF_READ, &p.prog, &info));
		EXPECT_FALSE(btf_ctx_access(8, 8, BPF_READ, &p.prog, &info));
		EXPECT_TRUE(strstr(lb.text, "btf_vmovrin is malformed\n") != nullptr);
	}
}

// An extension program's function f against the function it would
// replace: only global functions, with the same counts, kinds, sizes and
// context struct names.
OVTEST(btf_ctx, replaced_function_prototypes)
{
	blob b;
	build(b);
	loaded l(b);
	ASSERT_TRUE(l.ret >= 0);
	struct btf *btf = l.object();
	static const struct {
		u32 func_id; // of the extension program's function
		u32 target;
		int ret;
		const char *msg;
	} cases[] = {
		{FUNC_F, FUNC_G, 0, ""},
		{FUNC_F, FUNC_H, -EINVAL, "h() is not a global function\n"},
		{FUNC_H, FUNC_F, -EINVAL, "h() is not a global function\n"},
		{FUNC_F, FUNC_K, -EINVAL, "f() has 2 args while k() has 1 args\n"},
		{FUNC_F, FUNC_R, -EINVAL, "Return type INT of f() doesn't match type PTR of r()\n"},
		{FUNC_F, FUNC_S, -EINVAL, "arg0 in f() has size 4 while s() has 8\n"},
		{FUNC_F, FUNC_U, -EINVAL, "arg1 f(struct task *) doesn't match u(struct other *)\n"},
		{FUNC_F, FUNC_V, -EINVAL, "arg1 in v() is not a pointer to context\n"},
		{FUNC_V, FUNC_F, -EINVAL, "arg1 in v() is not a pointer to context\n"},
		{FUNC_F, FUNC_W, -EINVAL, "arg1 in f() is PTR while w() has STRUCT\n"},
		{FUNC_W, FUNC_W, -EINVAL, "arg1 in w() has unrecognized type\n"},
		{0, FUNC_G, -EFAULT, ""},
		{PROTO_F, FUNC_G, -EFAULT, ""},
	};
	log_buf lb;
	struct bpf_prog_aux aux = {};
	struct bpf_prog prog = {};
	prog.aux = &aux;
	aux.btf = btf;
	struct bpf_func_info info = {};
	for (const auto &c : cases) {
		t->context = c.msg;
		lb.reset();
		aux.func_info = &info;
		info.type_id = c.func_id;
		EXPECT_EQ(btf_check_type_match(&lb.log, &prog, btf, btf_type_by_id(btf, c.target)), c.ret);
		EXPECT_TRUE(strstr(lb.text, c.msg) != nullptr);
	}
	lb.reset();
	aux.func_info = nullptr;
	EXPECT_EQ(btf_check_type_match(&lb.log, &prog, btf, btf_type_by_id(btf, FUNC_G)), -EINVAL);
	EXPECT_STREQ(lb.text, "Program extension requires BTF\n");
}
