// Type information a map or a reader puts to use: map values with a lock
// described by their blob (and the maps refused for it), and values printed
// as their types say.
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
		b.t(b.str("v"), BTF_KIND_STRUCT, 3, 16)
			.w(b.str("a"))
			.w(i)
			.w(0)
			.w(b.str("l"))
			.w(2)
			.w(32)
			.w(b.str("b"))
			.w(i)
			.w(64);										  // 3
		b.t(b.str("n"), BTF_KIND_STRUCT, 1, 16).w(b.str("a")).w(i).w(0);			  // 4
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
	int create(u32 value_type, u32 flags = 0, u32 type = BPF_MAP_TYPE_ARRAY) const
	{
		union bpf_attr attr = {};
		attr.map_type = type;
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

// Key 0 of the map FD read or written through bpf().
long map_elem(int cmd, int fd, void *value, u64 flags)
{
	u32 key = 0;
	union bpf_attr attr = {};
	attr.map_fd = u32(fd);
	attr.key = reinterpret_cast<unsigned long>(&key);
	attr.value = reinterpret_cast<unsigned long>(value);
	attr.flags = flags;
	return bpf(cmd, &attr);
}

// A value of map WHICH looked up at key 0 into register R (the program
// ends with 0 where there is none).
#define VALUE(R, WHICH)                                                                                   \
	BPF_ST_MEM(BPF_W, 10, -4, 0), BPF_MOV64_REG(2, 10), BPF_ALU64_IMM(BPF_ADD, 2, -4),                \
		BPF_LD_IMM64_RAW(1, BPF_PSEUDO_MAP_FD, WHICH), BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem), \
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
		{"a second lock",
		 {VALUE(6, 0), VALUE(7, 1), LOCK(6, 4, 93), LOCK(7, 4, 93), RET0},
		 28,
		 -EINVAL,
		 "function calls are not allowed while holding a lock\n",
		 USER_REFUSED},
		{"unlock without a lock",
		 {VALUE(6, 0), LOCK(6, 4, 94), RET0},
		 15,
		 -EACCES,
		 "bpf_spin_unlock without taking a lock\n",
		 USER_REFUSED},
		{"unlock of another value's lock",
		 {VALUE(6, 0), VALUE(7, 1), LOCK(6, 4, 93), LOCK(7, 4, 94), RET0},
		 28,
		 -EACCES,
		 "bpf_spin_unlock of different lock\n",
		 USER_REFUSED},
		{"exit holding the lock",
		 {VALUE(6, 0), LOCK(6, 4, 93), RET0},
		 15,
		 -EINVAL,
		 "bpf_spin_unlock is missing\n",
		 USER_REFUSED},
		{"a call under the lock",
		 {VALUE(6, 0), LOCK(6, 4, 93), BPF_ST_MEM(BPF_W, 10, -4, 0), BPF_MOV64_REG(2, 10),
		  BPF_ALU64_IMM(BPF_ADD, 2, -4), BPF_LD_IMM64_RAW(1, BPF_PSEUDO_MAP_FD, 0),
		  BPF_CALL_HELPER(BPF_FUNC_map_lookup_elem), LOCK(6, 4, 94), RET0},
		 24,
		 -EINVAL,
		 "function calls are not allowed while holding a lock\n",
		 USER_REFUSED},
		{"not at the lock",
		 {VALUE(6, 0), LOCK(6, 0, 93), RET0},
		 15,
		 -EACCES,
		 "off 0 doesn't point to 'struct bpf_spin_lock'\n",
		 -EACCES,
		 "off 0 doesn't point to 'struct bpf_spin_lock'\n"},
		{"a value without a lock",
		 {VALUE(6, 2), LOCK(6, 0, 93), RET0},
		 15,
		 -EACCES,
		 "doesn't have 'struct bpf_spin_lock'\n",
		 -EACCES,
		 "doesn't have 'struct bpf_spin_lock'\n"},
		{"a value with two locks",
		 {VALUE(6, 3), LOCK(6, 0, 93), RET0},
		 15,
		 -EACCES,
		 "has more than one 'struct bpf_spin_lock'\n",
		 -EACCES,
		 "has more than one 'struct bpf_spin_lock'\n"},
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

// Updates from user space of values holding a lock: with the lock flag
// the same modes hold as without it, and a refused update leaves the
// value as it was; on an array, whose slots all exist, "only a new key"
// is refused whatever else the flags ask.
OVTEST(bpf_btf, locked_updates_keep_the_update_modes)
{
	lock_maps maps;
	ASSERT_TRUE(maps.btf_fd >= 0 && maps.fds[0] >= 0);
	int hash = maps.create(3, 0, BPF_MAP_TYPE_HASH);
	ASSERT_TRUE(hash >= 0);
	// Words: a, the lock, b, padding.
	u32 old_value[4] = {11, 0, 12, 0}, new_value[4] = {21, 0, 22, 0}, got[4];
	EXPECT_EQ(map_elem(BPF_MAP_UPDATE_ELEM, hash, new_value, BPF_F_LOCK | BPF_EXIST), -ENOENT);
	EXPECT_EQ(map_elem(BPF_MAP_LOOKUP_ELEM, hash, got, 0), -ENOENT);
	static const struct {
		const char *what;
		u64 flags;
		long ret;
	} rows[] = {
		{"only a new key", BPF_F_LOCK | BPF_NOEXIST, -EEXIST},
		{"an unknown mode", BPF_F_LOCK | 3, -EINVAL},
		{"only an existing key", BPF_F_LOCK | BPF_EXIST, 0},
		{"any", BPF_F_LOCK, 0},
	};
	const int fds[] = {maps.fds[0], hash};
	for (int fd : fds) {
		for (const auto &r : rows) {
			t->context = r.what;
			ASSERT_EQ(map_elem(BPF_MAP_UPDATE_ELEM, fd, old_value, BPF_ANY), 0);
			EXPECT_EQ(map_elem(BPF_MAP_UPDATE_ELEM, fd, new_value, r.flags), r.ret);
			memset(got, 0xff, sizeof got);
			EXPECT_EQ(map_elem(BPF_MAP_LOOKUP_ELEM, fd, got, BPF_F_LOCK), 0);
			const u32 *want = r.ret ? old_value : new_value;
			EXPECT_EQ(got[0], want[0]);
			EXPECT_EQ(got[2], want[2]);
		}
	}
	t->context = nullptr;
	close_fd(unsigned(hash));
}

// Values printed as their types say: compact and named forms, zeroes
// left out with nested aggregates found empty by a dry run, char arrays
// to their NUL, union members, bitfields, enumerators, pointer chains
// too long to name, and a buffer too small for the text.
OVTEST(bpf_btf, printing_values)
{
	blob b;
	u32 i = base(b);									       // 1
	b.int_t(b.str("char"), 1, 8, BTF_INT_CHAR);						       // 2
	b.t(0, BTF_KIND_ARRAY, 0, 0).w(2).w(i).w(4);						       // 3 char[4]
	b.t(b.str("only"), BTF_KIND_STRUCT, 1, 4).w(b.str("x")).w(i).w(0);			       // 4
	b.t(b.str("inner"), BTF_KIND_STRUCT, 2, 8).w(b.str("a")).w(i).w(0).w(b.str("b")).w(i).w(32);   // 5
	b.t(b.str("outer"), BTF_KIND_STRUCT, 2, 12).w(b.str("n")).w(i).w(0).w(b.str("in")).w(5).w(32); // 6
	b.t(b.str("u"), BTF_KIND_UNION, 2, 4).w(b.str("a")).w(i).w(0).w(b.str("b")).w(i).w(0);	       // 7
	b.t(b.str("bf"), BTF_KIND_STRUCT, 2, 4, true)
		.w(b.str("a"))
		.w(i)
		.w(3u << 24)
		.w(b.str("b"))
		.w(i)
		.w(5u << 24 | 3);							  // 8
	b.t(b.str("e"), BTF_KIND_ENUM, 2, 4).w(b.str("X")).w(u32(-3)).w(b.str("Y")).w(2); // 9
	b.t(0, BTF_KIND_PTR, 0, i);							  // 10: int *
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
		{"nested names",
		 6,
		 {1, 0, 0, 0, 2},
		 BTF_SHOW_UNSAFE,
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
