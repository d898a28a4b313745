// Type information through bpf(BPF_BTF_LOAD) as a loader meets it: each
// refusal with its errno and log line, the resolve pass's depth and loop
// limits, the log's own limits, and the object a load leaves: its ID,
// descriptors, information record and look-ups (maps' values:
// btf_values_test.cpp; programs' records: btf_funcs_test.cpp).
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

// Every object made is gone again.
bool no_btf_left()
{
	int id = 0;
	spin_lock_bh(&btf_idr_lock);
	void *p = idr_get_next(&btf_idr, &id);
	spin_unlock_bh(&btf_idr_lock);
	return !p;
}

struct refusal {
	const char *name;
	void (*make)(blob &b);
	long err;
	const char *logged;
};

constexpr char name128[] = "a234567890123456789012345678901234567890123456789012345678901234"
			   "5678901234567890123456789012345678901234567890123456789012345678";
static_assert(sizeof(name128) == 129);

const refusal refusals[] = {
	// The header and the sections.
	{"short blob",
	 [](blob &b) {
		 base(b);
		 b.build();
		 b.size = 4;
	 },
	 -EINVAL, "hdr_len not found"},
	{"header past the end",
	 [](blob &b) {
		 base(b);
		 b.build()->hdr_len = 4096;
	 },
	 -EINVAL, "btf_header not found"},
	{"magic",
	 [](blob &b) {
		 base(b);
		 b.build()->magic = 0x9feb;
	 },
	 -EINVAL, "Invalid magic"},
	{"version",
	 [](blob &b) {
		 base(b);
		 b.build()->version = 2;
	 },
	 -ENOTSUPP, "Unsupported version"},
	{"flags",
	 [](blob &b) {
		 base(b);
		 b.build()->flags = 1;
	 },
	 -ENOTSUPP, "Unsupported flags"},
	{"no data",
	 [](blob &b) {
		 base(b);
		 b.build();
		 b.size = 24;
	 },
	 -EINVAL, "No data"},
	{"gap between sections",
	 [](blob &b) {
		 base(b);
		 b.build()->str_off += 4;
	 },
	 -EINVAL, "Unsupported section found"},
	{"overlapping sections",
	 [](blob &b) {
		 base(b);
		 b.build()->str_off -= 4;
	 },
	 -EINVAL, "Section overlap found"},
	{"section beyond the blob",
	 [](blob &b) {
		 base(b);
		 b.build()->str_off = 4096;
	 },
	 -EINVAL, "Invalid section offset"},
	{"section too long",
	 [](blob &b) {
		 base(b);
		 b.build()->str_len += 1;
	 },
	 -EINVAL, "Total section length too long"},
	{"bytes after the sections",
	 [](blob &b) {
		 base(b);
		 b.build(4)->str_len -= 4;
	 },
	 -EINVAL, "Unsupported section found"},
	{"names first",
	 [](blob &b) {
		 base(b);
		 struct btf_header *h = b.build();
		 // The same bytes with the names ahead of the records.
		 u8 types[16];
		 memcpy(types, b.out + 24, 16);
		 memcpy(b.out + 24, b.strs, b.slen);
		 memcpy(b.out + 24 + b.slen, types, 16);
		 h->str_off = 0;
		 h->type_off = b.slen;
	 },
	 -EINVAL, "String section is not at the end"},
	{"names not starting with NUL",
	 [](blob &b) {
		 base(b);
		 b.build();
		 b.out[24 + 16] = 'x';
	 },
	 -EINVAL, "Invalid string section"},
	{"unaligned records",
	 [](blob &b) {
		 // Two NULs of names, then an empty type section at offset 2.
		 struct btf_header *h = b.build(1);
		 h->type_off = 2;
	 },
	 -EINVAL, "Unaligned type_off"},
	{"no records", [](blob &b) { b.build(); }, -EINVAL, "No type found"},
	// Records on their own.
	{"record cut short",
	 [](blob &b) {
		 base(b);
		 b.w(0);
		 b.build();
	 },
	 -EINVAL, "[2] meta_left:4 meta_needed:12"},
	{"info bits",
	 [](blob &b) {
		 base(b);
		 b.t(0, BTF_KIND_PTR, 0, 1);
		 b.words[5] |= 0x00010000;
		 b.build();
	 },
	 -EINVAL, "[2] Invalid btf_info:2010000"},
	{"kind 0",
	 [](blob &b) {
		 b.t(0, 0, 0, 0);
		 b.build();
	 },
	 -EINVAL, "[1] Invalid kind:0"},
	{"name outside the names",
	 [](blob &b) {
		 base(b);
		 b.words[0] = 4096;
		 b.build();
	 },
	 -EINVAL, "[1] Invalid name_offset:4096"},
	{"int data cut short",
	 [](blob &b) {
		 b.t(b.str("int"), BTF_KIND_INT, 0, 4);
		 b.build();
	 },
	 -EINVAL, "[1] INT int meta_left:0 meta_needed:4"},
	{"int encoding",
	 [](blob &b) {
		 b.int_t(b.str("int"), 4, 32, 8);
		 b.build();
	 },
	 -ENOTSUPP, "Unsupported encoding"},
	{"int of 129 bits",
	 [](blob &b) {
		 b.int_t(b.str("i"), 16, 129, 0);
		 b.build();
	 },
	 -EINVAL, "nr_bits exceeds 128"},
	{"int wider than its size",
	 [](blob &b) {
		 b.int_t(b.str("i"), 4, 33, 0);
		 b.build();
	 },
	 -EINVAL, "nr_bits exceeds type_size"},
	{"int data high bits",
	 [](blob &b) {
		 b.t(b.str("i"), BTF_KIND_INT, 0, 4).w(0x10000020);
		 b.build();
	 },
	 -EINVAL, "[1] INT i Invalid int_data:10000020"},
	{"named pointer",
	 [](blob &b) {
		 base(b);
		 b.t(b.str("p"), BTF_KIND_PTR, 0, 1);
		 b.build();
	 },
	 -EINVAL, "[2] PTR p type_id=1 Invalid name"},
	{"typedef name of 129",
	 [](blob &b) {
		 base(b);
		 char n[130];
		 memcpy(n, name128, 128);
		 n[128] = 'x';
		 n[129] = 0;
		 b.t(b.str(n), BTF_KIND_TYPEDEF, 0, 1);
		 b.build();
	 },
	 -EINVAL, "Invalid name"},
	{"typedef name with a dash",
	 [](blob &b) {
		 base(b);
		 b.t(b.str("a-b"), BTF_KIND_TYPEDEF, 0, 1);
		 b.build();
	 },
	 -EINVAL, "Invalid name"},
	{"array size",
	 [](blob &b) {
		 base(b);
		 b.t(0, BTF_KIND_ARRAY, 0, 4).w(1).w(1).w(2);
		 b.build();
	 },
	 -EINVAL, "size != 0"},
	{"members out of order",
	 [](blob &b) {
		 u32 i = base(b);
		 b.t(b.str("s"), BTF_KIND_STRUCT, 2, 8).w(b.str("a")).w(i).w(32).w(b.str("b")).w(i).w(0);
		 b.build();
	 },
	 -EINVAL, "\tb type_id=1 bits_offset=0 Invalid member bits_offset"},
	{"union member not at 0",
	 [](blob &b) {
		 u32 i = base(b);
		 b.t(b.str("u"), BTF_KIND_UNION, 1, 8).w(b.str("a")).w(i).w(32);
		 b.build();
	 },
	 -EINVAL, "Invalid member bits_offset"},
	{"member beyond its struct",
	 [](blob &b) {
		 u32 i = base(b);
		 b.t(b.str("s"), BTF_KIND_STRUCT, 1, 4).w(b.str("a")).w(i).w(33);
		 b.build();
	 },
	 -EINVAL, "Member bits_offset exceeds its struct size"},
	{"member overrunning its struct",
	 [](blob &b) {
		 u32 i = base(b);
		 b.t(b.str("s"), BTF_KIND_STRUCT, 1, 5).w(b.str("a")).w(i).w(16);
		 b.build();
	 },
	 -EINVAL, "[2] STRUCT s size=5 vlen=1\n\ta type_id=1 bits_offset=16 Member exceeds struct_size"},
	{"enum of 3 bytes",
	 [](blob &b) {
		 b.t(b.str("e"), BTF_KIND_ENUM, 1, 3).w(b.str("A")).w(1);
		 b.build();
	 },
	 -EINVAL, "Unexpected size"},
	{"extern function",
	 [](blob &b) {
		 base(b);
		 b.t(0, BTF_KIND_FUNC_PROTO, 0, 1);
		 b.t(b.str("f"), BTF_KIND_FUNC, BTF_FUNC_EXTERN, 2);
		 b.build();
	 },
	 -EINVAL, "Invalid func linkage"},
	{"extern variable",
	 [](blob &b) {
		 base(b);
		 b.t(b.str("v"), BTF_KIND_VAR, 0, 1).w(BTF_VAR_GLOBAL_EXTERN);
		 b.build();
	 },
	 -EINVAL, "Linkage not supported"},
	{"section entry past its end",
	 [](blob &b) {
		 base(b);
		 b.t(b.str("v"), BTF_KIND_VAR, 0, 1).w(0);
		 b.t(b.str(".data"), BTF_KIND_DATASEC, 1, 4).w(2).w(2).w(4);
		 b.build();
	 },
	 -EINVAL, "\t type_id=2 offset=2 size=4 Invalid offset+size"},
	// References between records.
	{"pointer to a variable",
	 [](blob &b) {
		 base(b);
		 b.t(b.str("v"), BTF_KIND_VAR, 0, 1).w(0);
		 b.t(0, BTF_KIND_PTR, 0, 2);
		 b.build();
	 },
	 -EINVAL, "[3] PTR (anon) type_id=2 Invalid type_id"},
	{"struct containing an array of itself",
	 [](blob &b) {
		 u32 i = base(b);
		 b.t(0, BTF_KIND_ARRAY, 0, 0).w(3).w(i).w(2);
		 b.t(b.str("s"), BTF_KIND_STRUCT, 1, 8).w(b.str("a")).w(2).w(0);
		 b.build();
	 },
	 -EEXIST, "Loop detected"},
	{"array index not an int",
	 [](blob &b) {
		 u32 i = base(b);
		 b.t(b.str("s"), BTF_KIND_STRUCT, 0, 4);
		 b.t(0, BTF_KIND_ARRAY, 0, 0).w(i).w(2).w(2);
		 b.build();
	 },
	 -EINVAL, "Invalid index"},
	{"array of a bitfield int",
	 [](blob &b) {
		 u32 i = base(b);
		 b.int_t(b.str("bits"), 1, 3, 0);
		 b.t(0, BTF_KIND_ARRAY, 0, 0).w(2).w(i).w(2);
		 b.build();
	 },
	 -EINVAL, "Invalid array of int"},
	{"array over 4 GiB",
	 [](blob &b) {
		 u32 i = base(b);
		 b.t(0, BTF_KIND_ARRAY, 0, 0).w(i).w(i).w(0x40000000);
		 b.build();
	 },
	 -EINVAL, "Array size overflows U32_MAX"},
	{"function with an unnamed typed argument",
	 [](blob &b) {
		 u32 i = base(b);
		 b.t(0, BTF_KIND_FUNC_PROTO, 1, i).w(0).w(i);
		 b.t(b.str("f"), BTF_KIND_FUNC, 0, 2);
		 b.build();
	 },
	 -EINVAL, "[3] FUNC f type_id=2 Invalid arg#1"},
	{"variadic marker not last",
	 [](blob &b) {
		 u32 i = base(b);
		 b.t(0, BTF_KIND_FUNC_PROTO, 2, i).w(0).w(0).w(b.str("x")).w(i);
		 b.build();
	 },
	 -EINVAL, "Invalid arg#1"},
	{"bitfield wider than its int",
	 [](blob &b) {
		 u32 i = base(b);
		 b.t(b.str("s"), BTF_KIND_STRUCT, 1, 8, true).w(b.str("a")).w(i).w(33u << 24);
		 b.build();
	 },
	 -EINVAL, "\ta type_id=1 bitfield_size=33 bits_offset=0 Invalid member bitfield_size"},
};

} // namespace

// Each refusal with its errno and its line, and nothing left behind.
OVTEST(bpf_btf, refusals_and_their_log_lines)
{
	for (const refusal &r : refusals) {
		t->context = r.name;
		blob b;
		r.make(b);
		loaded l(b);
		EXPECT_EQ(l.ret, r.err);
		if (!l.logged(r.logged))
			ovtest_fail(t, __FILE__, __LINE__, r.logged, l.log);
	}
	t->context = nullptr;
	EXPECT_TRUE(no_btf_left());
}

// The accepting twins of the limits: a longer but empty header, a single
// NUL of names, 128-character names with dots, member order and
// self-reference through a pointer.
OVTEST(bpf_btf, accepted_edges)
{
	{
		blob b;
		base(b);
		b.build();
		// A header 8 bytes longer than this kernel's, all zero.
		u8 *longer = static_cast<u8 *>(kvzalloc(b.size + 8, GFP_KERNEL));
		memcpy(longer, b.out, 24);
		memcpy(longer + 32, b.out + 24, b.size - 24);
		reinterpret_cast<struct btf_header *>(longer)->hdr_len = 32;
		{
			loaded l(longer, b.size + 8);
			EXPECT_GE(l.ret, 0);
		}
		longer[30] = 1;
		{
			loaded l(longer, b.size + 8);
			EXPECT_EQ(l.ret, -E2BIG);
			EXPECT_TRUE(l.logged("Unsupported btf_header"));
		}
		kvfree(longer);
	}
	{
		// Names: only the empty one.
		blob b;
		b.t(0, BTF_KIND_PTR, 0, 0);
		b.build();
		loaded l(b);
		EXPECT_GE(l.ret, 0);
		EXPECT_EQ(l.object()->hdr.str_len, 1u);
	}
	{
		blob b;
		u32 i = base(b);
		b.t(b.str(name128), BTF_KIND_TYPEDEF, 0, i);
		b.t(b.str(".rodata.x_1"), BTF_KIND_TYPEDEF, 0, i);
		// Members at equal offsets are in order; a struct may point at itself.
		b.t(0, BTF_KIND_PTR, 0, 5);
		b.t(b.str("node"), BTF_KIND_STRUCT, 3, 8)
			.w(b.str("a"))
			.w(i)
			.w(0)
			.w(b.str("b"))
			.w(i)
			.w(0)
			.w(b.str("next"))
			.w(4)
			.w(32);
		b.build();
		loaded l(b);
		EXPECT_GE(l.ret, 0);
		if (l.ret < 0)
			ovtest_fail(t, __FILE__, __LINE__, "log", l.log);
	}
	settle();
	EXPECT_TRUE(no_btf_left());
}

// 32 references in a row resolve; a 33rd overflows the resolve stack and
// is reported on the first.  In the other order each is one push.
OVTEST(bpf_btf, resolve_depth)
{
	struct row {
		u32 consts;
		bool ascending;
		long err;
	};
	const row rows[] = {{32, true, 0}, {33, true, -E2BIG}, {33, false, 0}, {40, false, 0}};
	for (const row &r : rows) {
		blob b;
		if (r.ascending) {
			// CONST k refers to k + 1; the last to the int after them.
			for (u32 k = 1; k <= r.consts; k++)
				b.t(0, BTF_KIND_CONST, 0, k + 1);
			b.int_t(b.str("int"), 4, 32);
		} else {
			b.int_t(b.str("int"), 4, 32);
			for (u32 k = 2; k <= r.consts + 1; k++)
				b.t(0, BTF_KIND_CONST, 0, k - 1);
		}
		b.build();
		loaded l(b);
		EXPECT_EQ(l.ret >= 0 ? 0 : l.ret, r.err);
		if (r.err)
			EXPECT_TRUE(l.logged("[1] CONST (anon) type_id=2 Exceeded max resolving depth:32\n"));
	}
	EXPECT_TRUE(no_btf_left());
}

// The log's own rules: its size and level are checked, a valid blob whose
// log fills up is refused, and the lines say what was read.
OVTEST(bpf_btf, log)
{
	blob b;
	u32 i = base(b);
	b.t(0, BTF_KIND_FUNC_PROTO, 2, i).w(b.str("a")).w(i).w(0).w(0);
	b.t(b.str("f"), BTF_KIND_FUNC, BTF_FUNC_GLOBAL, 2);
	b.t(b.str("e"), BTF_KIND_ENUM, 1, 4).w(b.str("X")).w(u32(-3));
	b.build();
	{
		loaded l(b);
		ASSERT_TRUE(l.ret >= 0);
		char want[512];
		snprintf(want, sizeof want,
			 "magic: 0xeb9f\nversion: 1\nflags: 0x0\nhdr_len: 24\ntype_off: 0\ntype_len: %u\n"
			 "str_off: %u\nstr_len: %u\nbtf_total_size: %u\n"
			 "[1] INT int size=4 bits_offset=0 nr_bits=32 encoding=SIGNED\n"
			 "[2] FUNC_PROTO (anon) return=1 args=(1 a, vararg)\n"
			 "[3] FUNC f type_id=2\n"
			 "[4] ENUM e size=4 vlen=1\n\tX val=-3\n",
			 b.nwords * 4, b.nwords * 4, b.slen, b.size);
		EXPECT_STREQ(l.log, want);
	}
	{
		// The same blob with a log too small for it.
		loaded l(b.out, b.size, 128);
		EXPECT_EQ(l.ret, -ENOSPC);
	}
	struct bad_log {
		u32 size, level;
		bool buffer;
	};
	const bad_log bad[] = {
		{127, 1, true}, {0x40000000, 1, true}, {4096, 0, true}, {4096, 8, true}, {4096, 1, false}};
	for (const bad_log &r : bad) {
		union bpf_attr attr = {};
		char buf[4];
		attr.btf = reinterpret_cast<unsigned long>(b.out);
		attr.btf_size = b.size;
		attr.btf_log_size = r.size;
		attr.btf_log_level = r.level;
		attr.btf_log_buf = r.buffer ? reinterpret_cast<unsigned long>(buf) : 0;
		EXPECT_EQ(bpf(BPF_BTF_LOAD, &attr), -EINVAL);
	}
	settle();
	EXPECT_TRUE(no_btf_left());
}

// The blob's size limit is checked before anything is read.
OVTEST(bpf_btf, larger_than_sixteen_mebibytes)
{
	union bpf_attr attr = {};
	attr.btf = 0;
	attr.btf_size = BTF_MAX_SIZE + 1;
	EXPECT_EQ(bpf(BPF_BTF_LOAD, &attr), -E2BIG);
}

// A blob of exactly 16 MiB (its names padded with empty ones) loads; the
// same blob with one more NUL is refused for its size.  The test image
// uses vmalloc addresses as RAM: freed areas are purged before and after,
// so that the 32 MiB this takes do not push later cases' areas past it.
OVTEST(bpf_btf, sixteen_mebibytes_exactly)
{
	vm_unmap_aliases();
	blob b;
	base(b);
	b.build();
	const u32 pad = BTF_MAX_SIZE - b.size;
	b.build(pad);
	ASSERT_EQ(b.size, u32(BTF_MAX_SIZE));
	{
		loaded l(b.out, b.size, 0, 0);
		EXPECT_GE(l.ret, 0);
		if (l.ret >= 0)
			EXPECT_EQ(l.object()->data_size, u32(BTF_MAX_SIZE));
	}
	b.build(pad + 1);
	{
		loaded l(b.out, b.size, 0, 0);
		EXPECT_EQ(l.ret, -E2BIG);
	}
	kvfree(b.out);
	b.out = nullptr;
	settle();
	EXPECT_TRUE(no_btf_left());
	vm_unmap_aliases();
}

// The object behind a load: its ID finds it while a descriptor holds it
// and never after; its information record reports the whole blob.
OVTEST(bpf_btf, objects_ids_and_information)
{
	blob b;
	base(b);
	b.build();
	u32 id;
	{
		loaded l(b);
		ASSERT_TRUE(l.ret >= 0);
		struct btf *btf = l.object();
		id = btf_obj_id(btf);
		EXPECT_GT(id, 0u);

		union bpf_attr attr = {};
		attr.btf_id = id;
		long fd = bpf(BPF_BTF_GET_FD_BY_ID, &attr);
		ASSERT_TRUE(fd >= 0);
		struct btf *again = btf_get_by_fd(int(fd));
		EXPECT_EQ(again, btf);
		btf_put(again);

		// A short buffer gets its part and learns the whole size; a
		// longer record than the kernel's gets 16 bytes back.
		struct {
			struct bpf_btf_info info;
			u8 more[8];
		} rec = {};
		u8 copy[64];
		memset(copy, 0x5a, sizeof copy);
		rec.info.btf = reinterpret_cast<unsigned long>(copy);
		rec.info.btf_size = 0;
		attr = {};
		attr.info.bpf_fd = u32(fd);
		attr.info.info_len = sizeof(rec);
		attr.info.info = reinterpret_cast<unsigned long>(&rec);
		EXPECT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), 0);
		EXPECT_EQ(attr.info.info_len, 16u);
		EXPECT_EQ(rec.info.id, id);
		EXPECT_EQ(rec.info.btf_size, b.size);
		EXPECT_EQ(copy[0], 0x5a);
		rec.info.btf_size = 8;
		EXPECT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), 0);
		EXPECT_EQ(memcmp(copy, b.out, 8), 0);
		EXPECT_EQ(copy[8], 0x5a);
		close_fd(unsigned(fd));

		// Neither a closed descriptor nor another kind of file.
		EXPECT_EQ(PTR_ERR(btf_get_by_fd(999)), -EBADF);
		bpftest::map_fd m(BPF_MAP_TYPE_ARRAY, 4, 1);
		EXPECT_EQ(PTR_ERR(btf_get_by_fd(m.fd)), -EINVAL);
	}
	settle();
	union bpf_attr attr = {};
	attr.btf_id = id;
	EXPECT_EQ(bpf(BPF_BTF_GET_FD_BY_ID, &attr), -ENOENT);
	EXPECT_TRUE(no_btf_left());
}

// Loading and getting by ID are refused without the rights, and leave
// nothing behind.
OVTEST(bpf_btf, refused_without_rights)
{
	blob b;
	base(b);
	b.build();
	loaded owned(b);
	ASSERT_TRUE(owned.ret >= 0);
	u32 id = btf_obj_id(owned.object());
	{
		unprivileged nobody;
		loaded l(b);
		EXPECT_EQ(l.ret, -EPERM);
		union bpf_attr attr = {};
		attr.btf_id = id;
		EXPECT_EQ(bpf(BPF_BTF_GET_FD_BY_ID, &attr), -EPERM);
	}
	int next = int(id) + 1;
	spin_lock_bh(&btf_idr_lock);
	EXPECT_EQ(idr_get_next(&btf_idr, &next), nullptr);
	spin_unlock_bh(&btf_idr_lock);
}

// Look-ups in a checked object: by ID, by name and kind, through
// modifiers and pointers, sizes, and where a value's spin lock is.
OVTEST(bpf_btf, lookups)
{
	blob b;
	u32 i = base(b); // 1 int
	u32 lock = b.str("bpf_spin_lock");
	b.t(lock, BTF_KIND_STRUCT, 1, 4).w(b.str("val")).w(i).w(0); // 2 lock
	b.t(b.str("lock_t"), BTF_KIND_TYPEDEF, 0, 2);		    // 3 typedef of the lock
	b.t(0, BTF_KIND_CONST, 0, 3);				    // 4 const lock_t
	b.t(0, BTF_KIND_PTR, 0, 4);				    // 5 pointer to it
	b.t(0, BTF_KIND_ARRAY, 0, 0).w(i).w(i).w(3);		    // 6 int[3]
	b.t(0, BTF_KIND_ARRAY, 0, 0).w(6).w(i).w(2);		    // 7 int[2][3]
	struct member {
		const char *name;
		u32 type, bits;
	};
	struct value {
		u32 kind, size;
		bool kflag;
		member m[2];
		u32 n;
		int lock_off;
	};
	const value values[] = {
		{BTF_KIND_STRUCT, 8, false, {{"a", i, 0}, {"l", 2, 32}}, 2, 4},
		{BTF_KIND_STRUCT, 8, true, {{"l", 2, 0}, {"a", i, 32}}, 2, 0},
		{BTF_KIND_STRUCT, 8, false, {{"l", 2, 0}, {"m", 2, 32}}, 2, -E2BIG},
		{BTF_KIND_STRUCT, 8, false, {{"a", i, 0}, {"l", 2, 16}}, 2, -EINVAL},
		{BTF_KIND_STRUCT, 12, true, {{"a", i, 0}, {"l", 2, 48}}, 2, -EINVAL},
		{BTF_KIND_UNION, 4, false, {{"l", 2, 0}, {"a", i, 0}}, 2, -EINVAL},
		{BTF_KIND_STRUCT, 8, false, {{"a", i, 0}, {"l", 3, 32}}, 2, -ENOENT},
	};
	u32 first_value = 8;
	for (const value &v : values) {
		b.t(b.str("v"), v.kind, v.n, v.size, v.kflag);
		for (u32 k = 0; k < v.n; k++)
			b.w(b.str(v.m[k].name)).w(v.m[k].type).w(v.m[k].bits);
	}
	b.build();
	loaded l(b);
	if (l.ret < 0)
		ovtest_fail(t, __FILE__, __LINE__, "load", l.log);
	ASSERT_TRUE(l.ret >= 0);
	const struct btf *btf = l.object();

	EXPECT_EQ(btf->nr_types, first_value + u32(ARRAY_SIZE(values)) - 1);
	EXPECT_EQ(btf_type_by_id(btf, btf->nr_types + 1), nullptr);
	EXPECT_TRUE(btf_type_is_void(btf_type_by_id(btf, 0)));
	EXPECT_EQ(btf_find_by_name_kind(btf, "bpf_spin_lock", BTF_KIND_STRUCT), 2);
	EXPECT_EQ(btf_find_by_name_kind(btf, "v", BTF_KIND_UNION), s32(first_value + 5));
	EXPECT_EQ(btf_find_by_name_kind(btf, "bpf_spin_lock", BTF_KIND_UNION), -ENOENT);
	EXPECT_EQ(btf_name_by_offset(btf, btf->hdr.str_len), nullptr);
	EXPECT_STREQ(__btf_name_by_offset(btf, 0), "(anon)");
	EXPECT_STREQ(__btf_name_by_offset(btf, btf->hdr.str_len), "(invalid-name-offset)");

	u32 id = 0;
	EXPECT_EQ(btf_type_skip_modifiers(btf, 4, &id), btf_type_by_id(btf, 2));
	EXPECT_EQ(id, 2u);
	EXPECT_EQ(btf_type_resolve_ptr(btf, 5, &id), btf_type_by_id(btf, 2));
	EXPECT_EQ(btf_type_resolve_ptr(btf, 4, nullptr), nullptr);
	EXPECT_EQ(btf_type_resolve_func_ptr(btf, 5, nullptr), nullptr);

	// Sizes: a modifier by what it names, a pointer 4, arrays whole.
	u32 size = 0;
	id = 4;
	EXPECT_EQ(btf_type_id_size(btf, &id, &size), btf_type_by_id(btf, 2));
	EXPECT_EQ(id, 2u);
	EXPECT_EQ(size, 4u);
	id = 5;
	btf_type_id_size(btf, &id, &size);
	EXPECT_EQ(size, 4u);
	id = 7;
	btf_type_id_size(btf, &id, &size);
	EXPECT_EQ(size, 24u);
	u32 nelems = 0;
	const struct btf_type *elem = nullptr;
	EXPECT_EQ(__btf_resolve_size(btf, btf_type_by_id(btf, 7), &size, &elem, nullptr, &nelems, nullptr),
		  btf_type_by_id(btf, 7));
	EXPECT_EQ(size, 24u);
	EXPECT_EQ(nelems, 6u);
	EXPECT_EQ(elem, btf_type_by_id(btf, 1));

	for (u32 k = 0; k < ARRAY_SIZE(values); k++) {
		t->context = k == 0   ? "lock at 4"
			     : k == 1 ? "kflag lock at 0"
			     : k == 2 ? "two locks"
			     : k == 3 ? "lock at 2"
			     : k == 4 ? "kflag lock at byte 6"
			     : k == 5 ? "union"
				      : "typedef of a lock";
		EXPECT_EQ(btf_find_spin_lock(btf, btf_type_by_id(btf, first_value + k)), values[k].lock_off);
	}
	t->context = nullptr;
	EXPECT_EQ(btf_find_spin_lock(btf, btf_type_by_id(btf, 1)), -EINVAL);

	const u32 set_ids[] = {3, 9, 40, 1000};
	auto *set = static_cast<struct btf_id_set *>(kmalloc(sizeof(struct btf_id_set) + sizeof(set_ids), GFP_KERNEL));
	set->cnt = ARRAY_SIZE(set_ids);
	memcpy(set->ids, set_ids, sizeof(set_ids));
	EXPECT_TRUE(btf_id_set_contains(set, 40));
	EXPECT_TRUE(btf_id_set_contains(set, 1000));
	EXPECT_FALSE(btf_id_set_contains(set, 10));
	kfree(set);
}
