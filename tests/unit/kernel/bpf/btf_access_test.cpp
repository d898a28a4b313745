// Accesses through pointers typed by BTF, walked in a small BTF of the
// test's own: which member an access lands in, through nested structs,
// arrays, pointers and a flexible array of structs; whether a pointer at
// an offset is a wanted struct; and the argument sizes of prototypes.
#include "btf_blob.h"

#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/string.h>

using bpftest::blob;
using bpftest::loaded;

namespace {

// The test's types, by ID.
enum : u32 {
	INT = 1,
	INNER,
	INNER_PTR,
	INT_ARRAY2,
	OUTER,
	FLEX,
	INNER_ARRAY0,
	GAPPY,
	PROTO_INT_PTR,
	PROTO_VARARGS,
	PROTO_RET_STRUCT,
	PROTO_ARG_STRUCT,
};

// struct inner { int a, b; };
// struct outer { int x; struct inner in; struct inner *p; int arr[2]; };
// struct flex { int n; struct inner items[]; };
// struct gappy { int a; int pad_hole_; int b; } without the middle member.
void build(blob &b)
{
	b.int_t(b.str("int"), 4, 32);
	b.t(b.str("inner"), BTF_KIND_STRUCT, 2, 8).w(b.str("a")).w(INT).w(0).w(b.str("b")).w(INT).w(32);
	b.t(0, BTF_KIND_PTR, 0, INNER);
	b.t(0, BTF_KIND_ARRAY, 0, 0).w(INT).w(INT).w(2);
	b.t(b.str("outer"), BTF_KIND_STRUCT, 4, 24)
		.w(b.str("x"))
		.w(INT)
		.w(0)
		.w(b.str("in"))
		.w(INNER)
		.w(32)
		.w(b.str("p"))
		.w(INNER_PTR)
		.w(96)
		.w(b.str("arr"))
		.w(INT_ARRAY2)
		.w(128);
	b.t(b.str("flex"), BTF_KIND_STRUCT, 2, 4).w(b.str("n")).w(INT).w(0).w(b.str("items")).w(INNER_ARRAY0).w(32);
	b.t(0, BTF_KIND_ARRAY, 0, 0).w(INNER).w(INT).w(0);
	b.t(b.str("gappy"), BTF_KIND_STRUCT, 2, 12).w(b.str("a")).w(INT).w(0).w(b.str("b")).w(INT).w(64);
	b.t(0, BTF_KIND_FUNC_PROTO, 2, INT).w(b.str("n")).w(INT).w(b.str("s")).w(INNER_PTR);
	b.t(0, BTF_KIND_FUNC_PROTO, 2, 0).w(b.str("n")).w(INT).w(0).w(0);
	b.t(0, BTF_KIND_FUNC_PROTO, 0, INNER);
	b.t(0, BTF_KIND_FUNC_PROTO, 1, INT).w(b.str("s")).w(INNER);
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

} // namespace

OVTEST(btf_access, struct_members)
{
	blob b;
	build(b);
	loaded l(b);
	ASSERT_TRUE(l.ret >= 0);
	const struct btf *btf = l.object();
	static const struct {
		const char *what;
		u32 type;
		int off, size;
		int ret;
		u32 btf_id;
		const char *msg;
	} cases[] = {
		{"a number", OUTER, 0, 4, SCALAR_VALUE, 0, ""},
		{"the start of a nested struct", OUTER, 4, 4, SCALAR_VALUE, 0, ""},
		{"inside a nested struct", OUTER, 8, 4, SCALAR_VALUE, 0, ""},
		{"a pointer to a struct", OUTER, 12, 4, PTR_TO_BTF_ID, INNER, ""},
		{"half a pointer", OUTER, 12, 2, -EACCES, 0,
		 "cannot access ptr member p with moff 12 in struct outer with off 12 size 2\n"},
		{"the second element of an array", OUTER, 20, 4, SCALAR_VALUE, 0, ""},
		{"across two elements of an array", OUTER, 18, 4, -EACCES, 0,
		 "access beyond the end of member arr (mend:20) in struct outer with off 18 size 4\n"},
		{"past the end", OUTER, 22, 4, -EACCES, 0, "access beyond struct outer at off 22 size 4\n"},
		{"the second item of a flexible array", FLEX, 4 + 8 + 4, 4, SCALAR_VALUE, 0, ""},
		{"a hole between members", GAPPY, 4, 4, -EINVAL, 0, "struct gappy doesn't have field at offset 4\n"},
		{"not a struct", INT, 0, 4, -EINVAL, 0, "Type 'int' is not a struct\n"},
	};
	log_buf lb;
	for (const auto &c : cases) {
		t->context = c.what;
		lb.reset();
		u32 id = 0;
		EXPECT_EQ(btf_struct_access(&lb.log, btf, btf_type_by_id(btf, c.type), c.off, c.size, BPF_READ, &id),
			  c.ret);
		EXPECT_EQ(id, c.btf_id);
		EXPECT_TRUE(strstr(lb.text, c.msg) != nullptr);
	}
}

OVTEST(btf_access, nested_struct_ids)
{
	blob b;
	build(b);
	loaded l(b);
	ASSERT_TRUE(l.ret >= 0);
	const struct btf *btf = l.object();
	log_buf lb;
	EXPECT_TRUE(btf_struct_ids_match(&lb.log, btf, 0, INNER, INNER));
	// outer.in starts at 4; at 0 is a number, at 8 the inside of in.
	EXPECT_TRUE(btf_struct_ids_match(&lb.log, btf, 4, OUTER, INNER));
	EXPECT_FALSE(btf_struct_ids_match(&lb.log, btf, 0, OUTER, INNER));
	EXPECT_FALSE(btf_struct_ids_match(&lb.log, btf, 8, OUTER, INNER));
	EXPECT_FALSE(btf_struct_ids_match(&lb.log, btf, 4, OUTER, OUTER));
}

OVTEST(btf_access, prototypes)
{
	blob b;
	build(b);
	loaded l(b);
	ASSERT_TRUE(l.ret >= 0);
	const struct btf *btf = l.object();
	log_buf lb;
	struct btf_func_model m = {};
	ASSERT_EQ(btf_distill_func_proto(&lb.log, btf, btf_type_by_id(btf, PROTO_INT_PTR), "f", &m), 0);
	EXPECT_EQ(m.ret_size, 4);
	EXPECT_EQ(m.nr_args, 2);
	EXPECT_EQ(m.arg_size[0], 4);
	EXPECT_EQ(m.arg_size[1], 4);
	// Without a prototype: five 8-byte arguments and an 8-byte result.
	m = {};
	ASSERT_EQ(btf_distill_func_proto(&lb.log, btf, nullptr, "f", &m), 0);
	EXPECT_EQ(m.nr_args, 5);
	EXPECT_EQ(m.ret_size, 8);
	EXPECT_EQ(m.arg_size[4], 8);
	static const struct {
		u32 type;
		const char *msg;
	} refused[] = {
		{PROTO_VARARGS, "The function f with variable args is unsupported.\n"},
		{PROTO_RET_STRUCT, "The function f return type STRUCT is unsupported.\n"},
		{PROTO_ARG_STRUCT, "The function f arg0 type STRUCT is unsupported.\n"},
	};
	for (const auto &r : refused) {
		t->context = r.msg;
		lb.reset();
		EXPECT_EQ(btf_distill_func_proto(&lb.log, btf, btf_type_by_id(btf, r.type), "f", &m), -EINVAL);
		EXPECT_TRUE(strstr(lb.text, r.msg) != nullptr);
	}
}
