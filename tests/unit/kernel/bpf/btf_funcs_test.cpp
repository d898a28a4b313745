// Type information for programs: function and line records loaded with a
// program of two functions, and global functions checked against their
// prototypes.
#include "btf_blob.h"

#include <ovrin/btf.h>
#include <ovrin/err.h>
#include <ovrin/filter.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/idr.h>
#include <ovrin/interrupt.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/vmalloc.h>

using bpftest::base;
using bpftest::blob;
using bpftest::bpf;
using bpftest::loaded;
using bpftest::settle;
using bpftest::unprivileged;

namespace {

// A program of two functions (a call at 0 into the one at 2) loaded with
// function and line records over a blob that describes both.
struct two_funcs {
	blob b;
	long btf_fd;
	struct bpf_insn insns[4] = {BPF_RAW_INSN(BPF_JMP | BPF_CALL, 0, BPF_PSEUDO_CALL, 0, 1), BPF_EXIT_INSN(),
				    BPF_MOV64_IMM(0, 1), BPF_EXIT_INSN()};
	u32 funcs[2][3] = {{0, 3, 0}, {2, 4, 0}}; // insn_off, type_id, a tail word
	u32 lines[3][4];
	u32 file, line;
	char log[1024];

	two_funcs()
	{
		u32 i = base(b);
		b.t(0, BTF_KIND_FUNC_PROTO, 0, i);	 // 2
		b.t(b.str("main"), BTF_KIND_FUNC, 0, 2); // 3
		b.t(b.str("sub"), BTF_KIND_FUNC, 0, 2);	 // 4
		file = b.str("a.c");
		line = b.str("return 1;");
		b.build();
		union bpf_attr attr = {};
		attr.btf = reinterpret_cast<unsigned long>(b.out);
		attr.btf_size = b.size;
		btf_fd = bpf(BPF_BTF_LOAD, &attr);
		const u32 at[3] = {0, 1, 2};
		for (u32 k = 0; k < 3; k++) {
			lines[k][0] = at[k];
			lines[k][1] = file;
			lines[k][2] = line;
			lines[k][3] = 7 << 10;
		}
	}
	~two_funcs()
	{
		if (btf_fd >= 0)
			close_fd(unsigned(btf_fd));
		settle();
	}
	two_funcs(const two_funcs &) = delete;
	two_funcs &operator=(const two_funcs &) = delete;

	// func_rec 0: no function records; line_cnt 0: no line records.
	long load(u32 func_rec, u32 func_cnt, u32 line_cnt, union bpf_attr *out = nullptr)
	{
		union bpf_attr attr = {};
		attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
		attr.insn_cnt = 4;
		attr.insns = reinterpret_cast<unsigned long>(insns);
		attr.license = reinterpret_cast<unsigned long>("GPL");
		attr.log_level = 1;
		attr.log_size = sizeof(log);
		attr.log_buf = reinterpret_cast<unsigned long>(log);
		attr.prog_btf_fd = u32(btf_fd);
		attr.func_info_rec_size = func_rec;
		attr.func_info_cnt = func_cnt;
		attr.func_info = reinterpret_cast<unsigned long>(funcs);
		attr.line_info_rec_size = 16;
		attr.line_info_cnt = line_cnt;
		attr.line_info = reinterpret_cast<unsigned long>(lines);
		log[0] = 0;
		long fd = bpf(BPF_PROG_LOAD, &attr);
		if (out)
			*out = attr;
		if (fd >= 0)
			close_fd(unsigned(fd));
		settle();
		return fd;
	}
	bool logged(const char *text) const { return strstr(log, text) != nullptr; }
};

} // namespace

// Function and line records against the program's functions and its type
// information.
OVTEST(bpf_btf, function_and_line_records)
{
	two_funcs p;
	ASSERT_TRUE(p.btf_fd >= 0);
	// Records of 8 bytes, and 12 with a zero tail; lines at each start.
	p.lines[1][0] = 2;
	EXPECT_GE(p.load(12, 2, 2), 0);
	if (!p.logged("processed"))
		printk("%s\n", p.log);
	const u32 packed[6] = {0, 3, 2, 4};
	memcpy(p.funcs, packed, sizeof(p.funcs));
	EXPECT_GE(p.load(8, 2, 2), 0);
	const u32 spaced[6] = {0, 3, 0, 2, 4, 0};
	memcpy(p.funcs, spaced, sizeof(p.funcs));

	// A tail that is not zero: the loader is told the size read here.
	p.funcs[1][2] = 1;
	union bpf_attr out;
	EXPECT_EQ(p.load(12, 2, 0, &out), -E2BIG);
	EXPECT_TRUE(p.logged("nonzero tailing record in func info"));
	EXPECT_EQ(out.func_info_rec_size, 8u);
	p.funcs[1][2] = 0;

	struct row {
		const char *what;
		u32 func_rec, func_cnt, line_cnt;
		const char *msg;
	};
	const row rows[] = {
		{"one record for two functions", 12, 1, 0,
		 "number of funcs in func_info doesn't match number of subprogs"},
		{"records of 6 bytes", 6, 2, 0, "invalid func info rec size 6"},
	};
	for (const row &r : rows) {
		t->context = r.what;
		EXPECT_EQ(p.load(r.func_rec, r.func_cnt, r.line_cnt), -EINVAL);
		EXPECT_TRUE(p.logged(r.msg));
	}
	t->context = nullptr;

	// The second function's record at the wrong instruction, or not a
	// function.
	p.funcs[1][0] = 1;
	EXPECT_EQ(p.load(12, 2, 0), -EINVAL);
	EXPECT_TRUE(p.logged("func_info BTF section doesn't match subprog layout in BPF program"));
	p.funcs[1][0] = 2;
	p.funcs[1][1] = 2;
	EXPECT_EQ(p.load(12, 2, 0), -EINVAL);
	EXPECT_TRUE(p.logged("invalid type id 2 in func info"));
	p.funcs[1][1] = 4;

	// Lines: the second function's first line after its start, lines that
	// end before it starts, a name outside the strings, going backwards.
	p.lines[1][0] = 3;
	EXPECT_EQ(p.load(12, 2, 2), -EINVAL);
	EXPECT_TRUE(p.logged("missing bpf_line_info for func#1\n"));
	EXPECT_EQ(p.load(12, 2, 1), -EINVAL);
	EXPECT_TRUE(p.logged("missing bpf_line_info for 1 funcs starting from func#1\n"));
	p.lines[1][0] = 2;
	p.lines[1][2] = p.b.slen;
	EXPECT_EQ(p.load(12, 2, 2), -EINVAL);
	EXPECT_TRUE(p.logged("Invalid line_info[1].line_off or .file_name_off\n"));
	p.lines[1][2] = p.line;
	p.lines[1][0] = 0;
	EXPECT_EQ(p.load(12, 2, 2), -EINVAL);
	EXPECT_TRUE(p.logged("Invalid line_info[1].insn_off:0 (prev_offset:0 prog->len:4)\n"));
	p.lines[1][0] = 2;

	// Without function records a second function may not hold a packet
	// load; with none it loads.
	EXPECT_GE(p.load(0, 0, 0), 0);
	p.insns[2] = BPF_LD_ABS(BPF_B, 0);
	EXPECT_EQ(p.load(0, 0, 0), -EINVAL);
	EXPECT_TRUE(p.logged("LD_ABS is not allowed in subprogs without BTF\n"));
}

namespace {

// main calls sub twice with R1 set up the same way; sub returns 0 when
// R1 is 5 and otherwise runs its second instruction, which reads
// uninitialised stack unless the row makes it safe.  The blob describes
// int main(void) and sub with the row's linkage, parameters and return.
struct global_call {
	enum arg { scalar_5, ctx };
	enum body { reads_stack, safe };
	static constexpr u32 int_id = 1, ptr_id = 2;

	blob b;
	long btf_fd = -1;
	char *log;

	global_call(u32 linkage, u32 ret_id, const u32 *params, u32 nparams)
	{
		u32 i = base(b);			      // 1
		b.t(0, BTF_KIND_PTR, 0, i);		      // 2
		b.t(0, BTF_KIND_FUNC_PROTO, 0, i);	      // 3
		b.t(b.str("main"), BTF_KIND_FUNC, 0, 3);      // 4
		b.t(0, BTF_KIND_FUNC_PROTO, nparams, ret_id); // 5
		for (u32 k = 0; k < nparams; k++)
			b.w(b.str(k ? "b" : "a")).w(params[k]);
		b.t(b.str("sub"), BTF_KIND_FUNC, linkage, 5); // 6
		b.build();
		union bpf_attr attr = {};
		attr.btf = reinterpret_cast<unsigned long>(b.out);
		attr.btf_size = b.size;
		btf_fd = bpf(BPF_BTF_LOAD, &attr);
		log = static_cast<char *>(kzalloc(16384, GFP_KERNEL));
		BUG_ON(!log);
	}
	~global_call()
	{
		if (btf_fd >= 0)
			close_fd(unsigned(btf_fd));
		kfree(log);
		settle();
	}
	global_call(const global_call &) = delete;
	global_call &operator=(const global_call &) = delete;

	long load(arg a, body bd)
	{
		const struct bpf_insn setup = a == ctx ? BPF_MOV64_REG(1, 6) : BPF_MOV64_IMM(1, 5);
		const struct bpf_insn second = bd == safe ? BPF_MOV64_IMM(0, 2) : BPF_LDX_MEM(BPF_W, 0, 10, -8);
		const struct bpf_insn insns[] = {
			BPF_MOV64_REG(6, 1),
			setup,
			BPF_RAW_INSN(BPF_JMP | BPF_CALL, 0, BPF_PSEUDO_CALL, 0, 3),
			setup,
			BPF_RAW_INSN(BPF_JMP | BPF_CALL, 0, BPF_PSEUDO_CALL, 0, 1),
			BPF_EXIT_INSN(),
			BPF_JMP_IMM(BPF_JEQ, 1, 5, 2), // sub
			second,
			BPF_EXIT_INSN(),
			BPF_MOV64_IMM(0, 0),
			BPF_EXIT_INSN(),
		};
		const u32 funcs[2][2] = {{0, 4}, {6, 6}};
		union bpf_attr attr = {};
		attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
		attr.insn_cnt = ARRAY_SIZE(insns);
		attr.insns = reinterpret_cast<unsigned long>(insns);
		attr.license = reinterpret_cast<unsigned long>("GPL");
		attr.log_level = 2;
		attr.log_size = 16384;
		attr.log_buf = reinterpret_cast<unsigned long>(log);
		attr.prog_btf_fd = u32(btf_fd);
		attr.func_info_rec_size = 8;
		attr.func_info_cnt = 2;
		attr.func_info = reinterpret_cast<unsigned long>(funcs);
		log[0] = 0;
		long fd = bpf(BPF_PROG_LOAD, &attr);
		if (fd >= 0)
			close_fd(unsigned(fd));
		settle();
		return fd;
	}
	u32 count(const char *text) const
	{
		u32 n = 0;
		for (const char *p = strstr(log, text); p; p = strstr(p + 1, text))
			n++;
		return n;
	}
};

} // namespace

// A global function is checked once, alone, against its prototype, and
// each call only matches its arguments; a static function's call that
// does not match its prototype is noted once and its body is checked with
// the caller's registers instead.
OVTEST(bpf_btf, functions_against_their_prototypes)
{
	using gc = global_call;
	constexpr u32 I = gc::int_id, P = gc::ptr_id;
	static const u32 one_int[] = {I}, one_ptr[] = {P}, six_ints[] = {I, I, I, I, I, I};
	static const struct {
		const char *what;
		u32 linkage, ret;
		const u32 *params;
		u32 nparams;
		gc::arg arg;
		gc::body body;
		long err; // 0: loads
		const char *logged[2];
		const char *once; // logged exactly once over both calls
	} rows[] = {
		{"global, scalar: checked alone, then skipped at each call",
		 BTF_FUNC_GLOBAL,
		 I,
		 one_int,
		 1,
		 gc::scalar_5,
		 gc::safe,
		 0,
		 {"Validating sub() func#1...\n", "Func#1 is safe for any args that match its prototype\n"},
		 "Func#1 is global and valid. Skipping.\n"},
		{"global: its argument is any scalar, not the caller's 5",
		 BTF_FUNC_GLOBAL,
		 I,
		 one_int,
		 1,
		 gc::scalar_5,
		 gc::reads_stack,
		 -EACCES,
		 {"invalid read from stack R10 off=-8 size=4\n"},
		 nullptr},
		{"static: checked with the caller's 5",
		 BTF_FUNC_STATIC,
		 I,
		 one_int,
		 1,
		 gc::scalar_5,
		 gc::reads_stack,
		 0,
		 {},
		 nullptr},
		{"global given a pointer for an int",
		 BTF_FUNC_GLOBAL,
		 I,
		 one_int,
		 1,
		 gc::ctx,
		 gc::safe,
		 -EINVAL,
		 {"R1 is not a scalar\n", "Caller passes invalid args into func#1\n"},
		 nullptr},
		{"global with a pointer parameter",
		 BTF_FUNC_GLOBAL,
		 I,
		 one_ptr,
		 1,
		 gc::scalar_5,
		 gc::safe,
		 -EINVAL,
		 {"btf_vmovrin is malformed\n", "Arg#0 type PTR in sub() is not supported yet.\n"},
		 nullptr},
		{"global with six parameters",
		 BTF_FUNC_GLOBAL,
		 I,
		 six_ints,
		 6,
		 gc::scalar_5,
		 gc::safe,
		 -EINVAL,
		 {"Global function sub() with 6 > 5 args. Buggy compiler.\n"},
		 nullptr},
		{"global returning a pointer",
		 BTF_FUNC_GLOBAL,
		 P,
		 one_int,
		 1,
		 gc::scalar_5,
		 gc::safe,
		 -EINVAL,
		 {"Global function sub() doesn't return scalar. Only those are supported.\n"},
		 nullptr},
		{"static given a pointer for an int",
		 BTF_FUNC_STATIC,
		 I,
		 one_int,
		 1,
		 gc::ctx,
		 gc::safe,
		 0,
		 {},
		 "R1 is not a scalar\n"},
		{"static given a scalar for a pointer",
		 BTF_FUNC_STATIC,
		 I,
		 one_ptr,
		 1,
		 gc::scalar_5,
		 gc::safe,
		 0,
		 {},
		 "R1 is not a pointer\n"},
		{"static given the context for a pointer",
		 BTF_FUNC_STATIC,
		 I,
		 one_ptr,
		 1,
		 gc::ctx,
		 gc::safe,
		 0,
		 {"btf_vmovrin is malformed\n"},
		 "Unrecognized arg#0 type PTR\n"},
		{"static with six parameters",
		 BTF_FUNC_STATIC,
		 I,
		 six_ints,
		 6,
		 gc::scalar_5,
		 gc::safe,
		 0,
		 {},
		 "Function sub has 6 > 5 args\n"},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		gc p(r.linkage, r.ret, r.params, r.nparams);
		ASSERT_TRUE(p.btf_fd >= 0);
		long ret = p.load(r.arg, r.body);
		if (r.err)
			EXPECT_EQ(ret, r.err);
		else
			EXPECT_GE(ret, 0);
		bool as_expected = r.err ? ret == r.err : ret >= 0;
		for (const char *msg : r.logged) {
			if (msg && !p.count(msg)) {
				EXPECT_TRUE(p.count(msg) > 0);
				as_expected = false;
			}
		}
		if (r.once && p.count(r.once) != (r.linkage == BTF_FUNC_GLOBAL ? 2u : 1u)) {
			EXPECT_EQ(p.count(r.once), r.linkage == BTF_FUNC_GLOBAL ? 2u : 1u);
			as_expected = false;
		}
		if (!as_expected)
			printk("%s\n", p.log);
	}
	t->context = "unprivileged";
	{
		gc p(BTF_FUNC_GLOBAL, I, one_int, 1);
		bpftest::unprivileged u;
		EXPECT_EQ(p.load(gc::scalar_5, gc::safe), -EPERM);
		EXPECT_TRUE(
			p.count("function calls to other bpf functions are allowed for CAP_BPF and CAP_SYS_ADMIN\n"));
	}
	t->context = nullptr;
}
