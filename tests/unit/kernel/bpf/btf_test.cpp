// Type information through bpf(BPF_BTF_LOAD) as a loader meets it: each
// refusal with its errno and log line, the resolve pass's depth and loop
// limits, the log's own limits, and the object a load leaves: its ID,
// descriptors, information record and look-ups.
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

// The int every fixture starts with: type 1, "int", 4 bytes, signed.
u32 base(blob &b)
{
	b.int_t(b.str("int"), 4, 32);
	return 1;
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
	{"short blob", [](blob &b) { base(b); b.build(); b.size = 4; }, -EINVAL, "hdr_len not found"},
	{"header past the end", [](blob &b) { base(b); b.build()->hdr_len = 4096; }, -EINVAL, "btf_header not found"},
	{"magic", [](blob &b) { base(b); b.build()->magic = 0x9feb; }, -EINVAL, "Invalid magic"},
	{"version", [](blob &b) { base(b); b.build()->version = 2; }, -ENOTSUPP, "Unsupported version"},
	{"flags", [](blob &b) { base(b); b.build()->flags = 1; }, -ENOTSUPP, "Unsupported flags"},
	{"no data", [](blob &b) { base(b); b.build(); b.size = 24; }, -EINVAL, "No data"},
	{"gap between sections", [](blob &b) { base(b); b.build()->str_off += 4; }, -EINVAL,
	 "Unsupported section found"},
	{"overlapping sections", [](blob &b) { base(b); b.build()->str_off -= 4; }, -EINVAL, "Section overlap found"},
	{"section beyond the blob", [](blob &b) { base(b); b.build()->str_off = 4096; }, -EINVAL,
	 "Invalid section offset"},
	{"section too long", [](blob &b) { base(b); b.build()->str_len += 1; }, -EINVAL,
	 "Total section length too long"},
	{"bytes after the sections", [](blob &b) { base(b); b.build(4)->str_len -= 4; }, -EINVAL,
	 "Unsupported section found"},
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
	{"names not starting with NUL", [](blob &b) { base(b); b.build(); b.out[24 + 16] = 'x'; }, -EINVAL,
	 "Invalid string section"},
	{"unaligned records",
	 [](blob &b) {
		 // Two NULs of names, then an empty type section at offset 2.
		 struct btf_header *h = b.build(1);
		 h->type_off = 2;
	 },
	 -EINVAL, "Unaligned type_off"},
	{"no records", [](blob &b) { b.build(); }, -EINVAL, "No type found"},
	// Records on their own.
	{"record cut short", [](blob &b) { base(b); b.w(0); b.build(); }, -EINVAL, "[2] meta_left:4 meta_needed:12"},
	{"info bits", [](blob &b) { base(b); b.t(0, BTF_KIND_PTR, 0, 1); b.words[5] |= 0x00010000; b.build(); },
	 -EINVAL, "[2] Invalid btf_info:2010000"},
	{"kind 0", [](blob &b) { b.t(0, 0, 0, 0); b.build(); }, -EINVAL, "[1] Invalid kind:0"},
	{"name outside the names", [](blob &b) { base(b); b.words[0] = 4096; b.build(); }, -EINVAL,
	 "[1] Invalid name_offset:4096"},
	{"int data cut short", [](blob &b) { b.t(b.str("int"), BTF_KIND_INT, 0, 4); b.build(); }, -EINVAL,
	 "[1] INT int meta_left:0 meta_needed:4"},
	{"int encoding", [](blob &b) { b.int_t(b.str("int"), 4, 32, 8); b.build(); }, -ENOTSUPP, "Unsupported encoding"},
	{"int of 129 bits", [](blob &b) { b.int_t(b.str("i"), 16, 129, 0); b.build(); }, -EINVAL,
	 "nr_bits exceeds 128"},
	{"int wider than its size", [](blob &b) { b.int_t(b.str("i"), 4, 33, 0); b.build(); }, -EINVAL,
	 "nr_bits exceeds type_size"},
	{"int data high bits", [](blob &b) { b.t(b.str("i"), BTF_KIND_INT, 0, 4).w(0x10000020); b.build(); }, -EINVAL,
	 "[1] INT i Invalid int_data:10000020"},
	{"named pointer", [](blob &b) { base(b); b.t(b.str("p"), BTF_KIND_PTR, 0, 1); b.build(); }, -EINVAL,
	 "[2] PTR p type_id=1 Invalid name"},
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
	{"typedef name with a dash", [](blob &b) { base(b); b.t(b.str("a-b"), BTF_KIND_TYPEDEF, 0, 1); b.build(); },
	 -EINVAL, "Invalid name"},
	{"array size", [](blob &b) { base(b); b.t(0, BTF_KIND_ARRAY, 0, 4).w(1).w(1).w(2); b.build(); }, -EINVAL,
	 "size != 0"},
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
	{"enum of 3 bytes", [](blob &b) { b.t(b.str("e"), BTF_KIND_ENUM, 1, 3).w(b.str("A")).w(1); b.build(); }, -EINVAL,
	 "Unexpected size"},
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
			.w(b.str("a")).w(i).w(0)
			.w(b.str("b")).w(i).w(0)
			.w(b.str("next")).w(4).w(32);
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
	const bad_log bad[] = {{127, 1, true}, {0x40000000, 1, true}, {4096, 0, true}, {4096, 8, true},
			       {4096, 1, false}};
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
	u32 i = base(b);                                          // 1 int
	u32 lock = b.str("bpf_spin_lock");
	b.t(lock, BTF_KIND_STRUCT, 1, 4).w(b.str("val")).w(i).w(0); // 2 lock
	b.t(b.str("lock_t"), BTF_KIND_TYPEDEF, 0, 2);             // 3 typedef of the lock
	b.t(0, BTF_KIND_CONST, 0, 3);                             // 4 const lock_t
	b.t(0, BTF_KIND_PTR, 0, 4);                               // 5 pointer to it
	b.t(0, BTF_KIND_ARRAY, 0, 0).w(i).w(i).w(3);              // 6 int[3]
	b.t(0, BTF_KIND_ARRAY, 0, 0).w(6).w(i).w(2);              // 7 int[2][3]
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
		t->context = k == 0 ? "lock at 4" : k == 1 ? "kflag lock at 0" : k == 2 ? "two locks" : k == 3 ? "lock at 2"
			     : k == 4 ? "kflag lock at byte 6" : k == 5 ? "union" : "typedef of a lock";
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

namespace {

// Values described by type information: 16 bytes with a lock at 4, with
// none, and with two.
struct lock_maps {
	blob b;
	long btf_fd = -1;
	int fds[3] = {-1, -1, -1};
	int fds_two = -1;

	lock_maps()
	{
		u32 i = base(b);
		b.t(b.str("bpf_spin_lock"), BTF_KIND_STRUCT, 1, 4).w(b.str("val")).w(i).w(0); // 2
		b.t(b.str("v"), BTF_KIND_STRUCT, 3, 16).w(b.str("a")).w(i).w(0).w(b.str("l")).w(2).w(32)
			.w(b.str("b")).w(i).w(64); // 3
		b.t(b.str("n"), BTF_KIND_STRUCT, 1, 16).w(b.str("a")).w(i).w(0); // 4
		b.t(b.str("w"), BTF_KIND_STRUCT, 2, 16).w(b.str("l")).w(2).w(0).w(b.str("m")).w(2).w(32); // 5
		b.build();
		union bpf_attr attr = {};
		attr.btf = reinterpret_cast<unsigned long>(b.out);
		attr.btf_size = b.size;
		btf_fd = bpf(BPF_BTF_LOAD, &attr);
		fds[0] = create(3);
		fds[1] = create(3);
		fds[2] = create(4);
		fds_two = create(5);
	}
	int create(u32 value_type, u32 flags = 0) const
	{
		union bpf_attr attr = {};
		attr.map_type = BPF_MAP_TYPE_ARRAY;
		attr.key_size = 4;
		attr.value_size = 16;
		attr.max_entries = 1;
		attr.map_flags = flags;
		attr.btf_fd = u32(btf_fd);
		attr.btf_key_type_id = 1;
		attr.btf_value_type_id = value_type;
		return int(bpf(BPF_MAP_CREATE, &attr));
	}
	~lock_maps()
	{
		for (int fd : fds)
			if (fd >= 0)
				close_fd(unsigned(fd));
		if (fds_two >= 0)
			close_fd(unsigned(fds_two));
		if (btf_fd >= 0)
			close_fd(unsigned(btf_fd));
		settle();
	}
	lock_maps(const lock_maps &) = delete;
	lock_maps &operator=(const lock_maps &) = delete;

	// Map operands 0 and 1: two maps with a lock; 2: none; 3: two locks.
	void bind(struct bpf_insn *insns, u32 len) const
	{
		for (u32 k = 0; k + 1 < len; k++) {
			if (insns[k].code != (BPF_LD | BPF_IMM | BPF_DW))
				continue;
			s32 which = insns[k].imm;
			insns[k].imm = which == 3 ? fds_two : fds[which];
			k++;
		}
	}
};

// A value of map WHICH looked up at key 0 into register R (the program
// ends with 0 where there is none).
#define VALUE(R, WHICH)                                                                                       \
	BPF_ST_MEM(BPF_W, 10, -4, 0), BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -4),                    \
		BPF_LD_IMM64_RAW(1, BPF_PSEUDO_MAP_FD, WHICH), BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem),      \
		BPF_JMP_IMM(BPF_JNE, 0, 0, 2), BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN(), BPF_MOV64_REG(R, 0)
// Helper HELPER (93 lock, 94 unlock) on the value in R at OFF.
#define LOCK(R, OFF, HELPER) BPF_MOV64_REG(1, R), BPF_ALU64_IMM(BPF_ADD, 1, OFF), BPF_CALL_HELPER(HELPER)
#define RET0 BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()

} // namespace

// Spin locks in map values found through their type information, and the
// rules the verifier holds a program to with them, as root and as a user.
// A value with a lock cannot be the template of a map of maps; the same
// value without one can.
OVTEST(bpf_btf, no_inner_maps_with_locks)
{
	lock_maps maps;
	ASSERT_TRUE(maps.fds[0] >= 0 && maps.fds[2] >= 0);
	static const u32 outer_types[] = {BPF_MAP_TYPE_ARRAY_OF_MAPS, BPF_MAP_TYPE_HASH_OF_MAPS};
	for (u32 type : outer_types) {
		union bpf_attr attr = {};
		attr.map_type = type;
		attr.key_size = 4;
		attr.value_size = 4;
		attr.max_entries = 2;
		attr.inner_map_fd = u32(maps.fds[0]);
		EXPECT_EQ(bpf(BPF_MAP_CREATE, &attr), -ENOTSUPP);
		attr.inner_map_fd = u32(maps.fds[2]);
		long fd = bpf(BPF_MAP_CREATE, &attr);
		EXPECT_TRUE(fd >= 0);
		if (fd >= 0)
			close_fd(unsigned(fd));
	}
}

OVTEST(bpf_btf, spin_lock_maps)
{
	lock_maps maps;
	ASSERT_TRUE(maps.btf_fd >= 0);
	ASSERT_TRUE(maps.fds[0] >= 0 && maps.fds[1] >= 0 && maps.fds[2] >= 0 && maps.fds_two >= 0);
	// A lock the program cannot write is no lock.
	EXPECT_EQ(maps.create(3, BPF_F_RDONLY_PROG), -EACCES);

	struct row {
		const char *what;
		struct bpf_insn insns[32];
		u32 len;
		// Privileged, then unprivileged.
		int ret;
		const char *msg;
		int ret_user;
		const char *msg_user;
	};
	// A user's program may not point into the lock: the speculation limit
	// refuses the step to it before the helper is reached.
#define USER_REFUSED -EACCES, "R1 pointer arithmetic of map value goes out of range, prohibited for !root\n"
	static const row rows[] = {
		{"lock and unlock", {VALUE(6, 0), LOCK(6, 4, 93), LOCK(6, 4, 94), RET0}, 18, 0, "", USER_REFUSED},
		// The helper call itself is refused while a lock is held, ahead
		// of the lock's own check for a second one.
		{"a second lock", {VALUE(6, 0), VALUE(7, 1), LOCK(6, 4, 93), LOCK(7, 4, 93), RET0}, 28, -EINVAL,
		 "function calls are not allowed while holding a lock\n", USER_REFUSED},
		{"unlock without a lock", {VALUE(6, 0), LOCK(6, 4, 94), RET0}, 15, -EACCES,
		 "bpf_spin_unlock without taking a lock\n", USER_REFUSED},
		{"unlock of another value's lock", {VALUE(6, 0), VALUE(7, 1), LOCK(6, 4, 93), LOCK(7, 4, 94), RET0}, 28,
		 -EACCES, "bpf_spin_unlock of different lock\n", USER_REFUSED},
		{"exit holding the lock", {VALUE(6, 0), LOCK(6, 4, 93), RET0}, 15, -EINVAL, "bpf_spin_unlock is missing\n",
		 USER_REFUSED},
		{"a call under the lock",
		 {VALUE(6, 0), LOCK(6, 4, 93), BPF_ST_MEM(BPF_W, 10, -4, 0), BPF_MOV64_REG(2, 10),
		  BPF_ALU64_IMM(BPF_ADD, 2, -4), BPF_LD_IMM64_RAW(1, BPF_PSEUDO_MAP_FD, 0),
		  BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem), LOCK(6, 4, 94), RET0},
		 24, -EINVAL, "function calls are not allowed while holding a lock\n", USER_REFUSED},
		{"not at the lock", {VALUE(6, 0), LOCK(6, 0, 93), RET0}, 15, -EACCES,
		 "off 0 doesn't point to 'struct bpf_spin_lock'\n", -EACCES, "off 0 doesn't point to 'struct bpf_spin_lock'\n"},
		{"a value without a lock", {VALUE(6, 2), LOCK(6, 0, 93), RET0}, 15, -EACCES,
		 "doesn't have 'struct bpf_spin_lock'\n", -EACCES, "doesn't have 'struct bpf_spin_lock'\n"},
		{"a value with two locks", {VALUE(6, 3), LOCK(6, 0, 93), RET0}, 15, -EACCES,
		 "has more than one 'struct bpf_spin_lock'\n", -EACCES, "has more than one 'struct bpf_spin_lock'\n"},
	};
#undef USER_REFUSED
	static const bool both[] = {true, false};
	static char what[96];
	for (const row &r : rows) {
		struct bpf_insn insns[32];
		memcpy(insns, r.insns, sizeof(insns));
		maps.bind(insns, r.len);
		for (bool priv : both) {
			snprintf(what, sizeof what, "%s (%s)", r.what, priv ? "privileged" : "unprivileged");
			t->context = what;
			int ret = priv ? r.ret : r.ret_user;
			const char *msg = priv ? r.msg : r.msg_user;
			auto check = [&] {
				bpftest::checked p(insns, r.len);
				EXPECT_EQ(p.ret, ret);
				EXPECT_TRUE(p.logged(msg));
				if (p.ret != ret || !p.logged(msg))
					printk("%s\n", p.log);
			};
			if (priv) {
				check();
			} else {
				unprivileged u;
				check();
			}
		}
	}
	t->context = nullptr;
}

// Values printed as their types say: compact and named forms, zeroes
// left out with nested aggregates found empty by a dry run, char arrays
// to their NUL, union members, bitfields, enumerators, pointer chains
// too long to name, and a buffer too small for the text.
OVTEST(bpf_btf, printing_values)
{
	blob b;
	u32 i = base(b);                                                                     // 1
	b.int_t(b.str("char"), 1, 8, BTF_INT_CHAR);                                          // 2
	b.t(0, BTF_KIND_ARRAY, 0, 0).w(2).w(i).w(4);                                         // 3 char[4]
	b.t(b.str("only"), BTF_KIND_STRUCT, 1, 4).w(b.str("x")).w(i).w(0);                   // 4
	b.t(b.str("inner"), BTF_KIND_STRUCT, 2, 8).w(b.str("a")).w(i).w(0).w(b.str("b")).w(i).w(32); // 5
	b.t(b.str("outer"), BTF_KIND_STRUCT, 2, 12).w(b.str("n")).w(i).w(0).w(b.str("in")).w(5).w(32); // 6
	b.t(b.str("u"), BTF_KIND_UNION, 2, 4).w(b.str("a")).w(i).w(0).w(b.str("b")).w(i).w(0); // 7
	b.t(b.str("bf"), BTF_KIND_STRUCT, 2, 4, true).w(b.str("a")).w(i).w(3u << 24).w(b.str("b")).w(i).w(5u << 24 | 3); // 8
	b.t(b.str("e"), BTF_KIND_ENUM, 2, 4).w(b.str("X")).w(u32(-3)).w(b.str("Y")).w(2); // 9
	b.t(0, BTF_KIND_PTR, 0, i); // 10: int *
	for (u32 k = 11; k <= 20; k++)
		b.t(0, BTF_KIND_PTR, 0, k - 1); // 20: eleven levels
	b.build();
	loaded l(b);
	ASSERT_TRUE(l.ret >= 0);
	const struct btf *btf = l.object();

	constexpr u64 seq_flags = BTF_F_COMPACT | BTF_F_NONAME | BTF_F_ZERO | BTF_SHOW_UNSAFE;
	static_assert(seq_flags == 0x1b);
	constexpr u64 nonzero = BTF_F_COMPACT | BTF_F_NONAME | BTF_SHOW_UNSAFE;
	struct row {
		const char *what;
		u32 type;
		u8 value[12];
		u64 flags;
		const char *text;
	};
	static const row rows[] = {
		{"an int", i, {5}, seq_flags, "5"},
		{"a struct of one int", 4, {5}, seq_flags, "{5,}"},
		{"a char array", 3, {'a', 'b', 0, 'c'}, seq_flags, "['a','b',]"},
		{"an empty nested struct", 6, {}, nonzero, "{}"},
		{"a nested struct with one value", 6, {0, 0, 0, 0, 0, 0, 0, 0, 7}, nonzero, "{{7,},}"},
		{"a union", 7, {1}, seq_flags, "{1|1|}"},
		{"bitfields", 8, {5 | 17 << 3}, seq_flags, "{0x5,0x11,}"},
		{"an enumerator", 9, {2}, seq_flags, "Y"},
		{"a number no enumerator has", 9, {7}, seq_flags, "7"},
		{"names", 4, {5}, BTF_SHOW_UNSAFE, "(struct only){\n .x = (int)5,\n}\n"},
		{"nested names", 6, {1, 0, 0, 0, 2}, BTF_SHOW_UNSAFE,
		 "(struct outer){\n .n = (int)1,\n .in = (struct inner){\n  .a = (int)2,\n },\n}\n"},
	};
	char buf[160];
	for (const row &r : rows) {
		t->context = r.what;
		u8 *value = static_cast<u8 *>(kmalloc(sizeof(r.value), GFP_KERNEL));
		memcpy(value, r.value, sizeof(r.value));
		int len = btf_type_snprintf_show(btf, r.type, value, buf, sizeof(buf), r.flags);
		EXPECT_STREQ(buf, r.text);
		EXPECT_EQ(len, int(strlen(r.text)));
		kfree(value);
	}
	t->context = nullptr;

	// Ten pointer marks are named; an eleventh level leaves the name out.
	void *p = nullptr;
	btf_type_snprintf_show(btf, 19, &p, buf, sizeof(buf), BTF_F_ZERO | BTF_SHOW_UNSAFE);
	EXPECT_EQ(strncmp(buf, "(int **********)0x", 18), 0);
	btf_type_snprintf_show(btf, 20, &p, buf, sizeof(buf), BTF_F_ZERO | BTF_SHOW_UNSAFE);
	EXPECT_EQ(strncmp(buf, "0x", 2), 0);

	// Four bytes hold three characters of "{5,}": the whole length is
	// still told.
	u32 five = 5;
	char small[4];
	EXPECT_EQ(btf_type_snprintf_show(btf, 4, &five, small, sizeof(small), seq_flags), 4);
	EXPECT_STREQ(small, "{5,");
}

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
		b.t(0, BTF_KIND_FUNC_PROTO, 0, i);       // 2
		b.t(b.str("main"), BTF_KIND_FUNC, 0, 2); // 3
		b.t(b.str("sub"), BTF_KIND_FUNC, 0, 2);  // 4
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
		{"one record for two functions", 12, 1, 0, "number of funcs in func_info doesn't match number of subprogs"},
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
		u32 i = base(b);                        // 1
		b.t(0, BTF_KIND_PTR, 0, i);             // 2
		b.t(0, BTF_KIND_FUNC_PROTO, 0, i);      // 3
		b.t(b.str("main"), BTF_KIND_FUNC, 0, 3); // 4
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
		{"global, scalar: checked alone, then skipped at each call", BTF_FUNC_GLOBAL, I, one_int, 1, gc::scalar_5,
		 gc::safe, 0, {"Validating sub() func#1...\n", "Func#1 is safe for any args that match its prototype\n"},
		 "Func#1 is global and valid. Skipping.\n"},
		{"global: its argument is any scalar, not the caller's 5", BTF_FUNC_GLOBAL, I, one_int, 1, gc::scalar_5,
		 gc::reads_stack, -EACCES, {"invalid read from stack R10 off=-8 size=4\n"}, nullptr},
		{"static: checked with the caller's 5", BTF_FUNC_STATIC, I, one_int, 1, gc::scalar_5, gc::reads_stack, 0,
		 {}, nullptr},
		{"global given a pointer for an int", BTF_FUNC_GLOBAL, I, one_int, 1, gc::ctx, gc::safe, -EINVAL,
		 {"R1 is not a scalar\n", "Caller passes invalid args into func#1\n"}, nullptr},
		{"global with a pointer parameter", BTF_FUNC_GLOBAL, I, one_ptr, 1, gc::scalar_5, gc::safe, -EINVAL,
		 {"btf_vmovrin is malformed\n", "Arg#0 type PTR in sub() is not supported yet.\n"}, nullptr},
		{"global with six parameters", BTF_FUNC_GLOBAL, I, six_ints, 6, gc::scalar_5, gc::safe, -EINVAL,
		 {"Global function sub() with 6 > 5 args. Buggy compiler.\n"}, nullptr},
		{"global returning a pointer", BTF_FUNC_GLOBAL, P, one_int, 1, gc::scalar_5, gc::safe, -EINVAL,
		 {"Global function sub() doesn't return scalar. Only those are supported.\n"}, nullptr},
		{"static given a pointer for an int", BTF_FUNC_STATIC, I, one_int, 1, gc::ctx, gc::safe, 0, {},
		 "R1 is not a scalar\n"},
		{"static given a scalar for a pointer", BTF_FUNC_STATIC, I, one_ptr, 1, gc::scalar_5, gc::safe, 0, {},
		 "R1 is not a pointer\n"},
		{"static given the context for a pointer", BTF_FUNC_STATIC, I, one_ptr, 1, gc::ctx, gc::safe, 0,
		 {"btf_vmovrin is malformed\n"}, "Unrecognized arg#0 type PTR\n"},
		{"static with six parameters", BTF_FUNC_STATIC, I, six_ints, 6, gc::scalar_5, gc::safe, 0, {},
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
		EXPECT_TRUE(p.count("function calls to other bpf functions are allowed for CAP_BPF and CAP_SYS_ADMIN\n"));
	}
	t->context = nullptr;
}
