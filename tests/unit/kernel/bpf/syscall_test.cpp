// bpf() as a caller meets it: the attribute block's size and zero tails,
// the command numbers, privileges and the two sysctls, IDs, the load
// command's limits, information records, and maps with the generic
// element commands, batches, freezing and descriptors that only read or
// only write.
#include "bpf_fixture.h"
#include "bpf_maps.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/idr.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/sysctl.h>
#include <ovrin/workqueue.h>

#include "kernel/bpf/bpf_internal.h"

using bpftest::bpf;
using bpftest::files_ready;
using bpftest::map_fd;
using bpftest::settle;
using bpftest::unprivileged;

namespace {

// The locked-memory limit for as long as it lasts.
struct memlock_limit {
	unsigned long saved = current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur;
	explicit memlock_limit(unsigned long bytes) { current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = bytes; }
	~memlock_limit() { current->signal->rlim[RLIMIT_MEMLOCK].rlim_cur = saved; }
	memlock_limit(const memlock_limit &) = delete;
	memlock_limit &operator=(const memlock_limit &) = delete;
};

int write_sysctl(proc_handler_fn *handler, int *var, void *lo, void *hi, const char *text)
{
	struct ctl_table table = {
		.procname = "t", .data = var, .maxlen = sizeof(int), .mode = 0644, .extra1 = lo, .extra2 = hi};
	char buf[16];
	strcpy(buf, text);
	size_t len = strlen(buf);
	loff_t pos = 0;
	return handler(&table, 1, buf, &len, &pos);
}

} // namespace

OVTEST(bpf_syscall, attribute_block_size)
{
	memlock_limit unlimited(RLIM_INFINITY);
	files_ready();
	union {
		union bpf_attr attr;
		u8 bytes[200];
	} big = {};
	big.attr.map_type = BPF_MAP_TYPE_ARRAY;
	big.attr.key_size = 4;
	big.attr.value_size = 4;
	big.attr.max_entries = 1;
	// Zero bytes past the block are as good as a short call.
	long fd = sys_bpf(BPF_MAP_CREATE, ovtest_user(&big.attr), 200);
	EXPECT_GE(fd, 0);
	if (fd >= 0)
		close_fd(unsigned(fd));
	big.bytes[199] = 1;
	EXPECT_EQ(sys_bpf(BPF_MAP_CREATE, ovtest_user(&big.attr), 200), -E2BIG);
	EXPECT_EQ(sys_bpf(BPF_MAP_CREATE, ovtest_user(&big.attr), 4097), -E2BIG);
	// A short block is zero-extended: the missing max_entries is 0.
	EXPECT_EQ(sys_bpf(BPF_MAP_CREATE, ovtest_user(&big.attr), 12), -EINVAL);
	settle();
}

OVTEST(bpf_syscall, each_commands_zero_tail)
{
	static const u8 zero_from[] = {64, 32, 32, 16, 24, 116, 16, 16, 20, 12, 72, 8,	8, 4, 12, 16, 28, 12,
				       28, 4,  48, 24, 4,  8,	56, 56, 56, 56, 28, 16, 4, 8, 4,  8,  4,  12};
	static_assert(sizeof(zero_from) == 36, "a tail per command");
	for (int cmd = 0; cmd < 36; cmd++) {
		union bpf_attr attr = {};
		reinterpret_cast<u8 *>(&attr)[zero_from[cmd]] = 1;
		EXPECT_EQ(bpf(cmd, &attr), -EINVAL);
		// The last field before the tail is the command's own.
		if (cmd == BPF_MAP_FREEZE || cmd == BPF_PROG_GET_FD_BY_ID) {
			union bpf_attr bad_fd = {};
			reinterpret_cast<u8 *>(&bad_fd)[zero_from[cmd] - 1] = 0x7f;
			EXPECT_NE(bpf(cmd, &bad_fd), -EINVAL);
		}
	}
	union bpf_attr attr = {};
	EXPECT_EQ(bpf(36, &attr), -EINVAL);
	EXPECT_EQ(bpf(-1, &attr), -EINVAL);
	// The query's privilege comes before its block.
	unprivileged u;
	reinterpret_cast<u8 *>(&attr)[28] = 1;
	EXPECT_EQ(bpf(BPF_PROG_QUERY, &attr), -EPERM);
}

OVTEST(bpf_syscall, unprivileged_use_and_its_sysctl)
{
	memlock_limit unlimited(RLIM_INFINITY);
	int value = 2;
	// 2 can go back to 0; 1 stays 1.
	EXPECT_EQ(write_sysctl(bpf_unpriv_handler, &value, SYSCTL_ZERO, SYSCTL_TWO, "0"), 0);
	EXPECT_EQ(value, 0);
	EXPECT_EQ(write_sysctl(bpf_unpriv_handler, &value, SYSCTL_ZERO, SYSCTL_TWO, "3"), -EINVAL);
	EXPECT_EQ(write_sysctl(bpf_unpriv_handler, &value, SYSCTL_ZERO, SYSCTL_TWO, "1"), 0);
	EXPECT_EQ(write_sysctl(bpf_unpriv_handler, &value, SYSCTL_ZERO, SYSCTL_TWO, "0"), -EPERM);
	EXPECT_EQ(write_sysctl(bpf_unpriv_handler, &value, SYSCTL_ZERO, SYSCTL_TWO, "2"), -EPERM);
	EXPECT_EQ(write_sysctl(bpf_unpriv_handler, &value, SYSCTL_ZERO, SYSCTL_TWO, "1"), 0);
	EXPECT_EQ(value, 1);
	EXPECT_EQ(sysctl_unprivileged_bpf_disabled, 2);

	union bpf_attr attr = {};
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = 4;
	attr.max_entries = 1;
	{
		unprivileged u;
		int v = 0;
		EXPECT_EQ(write_sysctl(bpf_unpriv_handler, &v, SYSCTL_ZERO, SYSCTL_TWO, "1"), -EPERM);
		// Allowed (0): maps, but type information only for BPF
		// administrators.
		long fd = bpf(BPF_MAP_CREATE, &attr);
		EXPECT_GE(fd, 0);
		if (fd >= 0)
			close_fd(unsigned(fd));
		union bpf_attr btf = {};
		EXPECT_EQ(bpf(BPF_BTF_LOAD, &btf), -EPERM);
		// Refused (non-zero): every command.
		sysctl_unprivileged_bpf_disabled = 1;
		EXPECT_EQ(bpf(BPF_MAP_CREATE, &attr), -EPERM);
		EXPECT_EQ(bpf(36, &attr), -EPERM);
	}
	// A BPF administrator gets past the check: an empty blob has no header.
	union bpf_attr btf = {};
	EXPECT_EQ(bpf(BPF_BTF_LOAD, &btf), -EINVAL);
	settle();
}

OVTEST(bpf_syscall, statistics_switch)
{
	int value = 0;
	int key = bpf_stats_enabled_key;
	EXPECT_EQ(write_sysctl(bpf_stats_handler, &value, SYSCTL_ZERO, SYSCTL_ONE, "1"), 0);
	EXPECT_EQ(write_sysctl(bpf_stats_handler, &value, SYSCTL_ZERO, SYSCTL_ONE, "1"), 0);
	EXPECT_EQ(bpf_stats_enabled_key, key + 1);
	union bpf_attr attr = {};
	long fd = bpf(BPF_ENABLE_STATS, &attr);
	ASSERT_TRUE(fd >= 0);
	EXPECT_EQ(bpf_stats_enabled_key, key + 2);
	EXPECT_EQ(write_sysctl(bpf_stats_handler, &value, SYSCTL_ZERO, SYSCTL_ONE, "0"), 0);
	EXPECT_EQ(bpf_stats_enabled_key, key + 1);
	close_fd(unsigned(fd));
	settle();
	EXPECT_EQ(bpf_stats_enabled_key, key);
	attr.enable_stats.type = 1;
	EXPECT_EQ(bpf(BPF_ENABLE_STATS, &attr), -EINVAL);
	unprivileged u;
	EXPECT_EQ(write_sysctl(bpf_stats_handler, &value, SYSCTL_ZERO, SYSCTL_ONE, "1"), -EPERM);
	attr.enable_stats.type = 0;
	EXPECT_EQ(bpf(BPF_ENABLE_STATS, &attr), -EPERM);
}

OVTEST(bpf_syscall, ids_are_cyclic)
{
	memlock_limit unlimited(RLIM_INFINITY);
	union bpf_attr attr = {};
	{
		// The newest map has the largest ID: nothing comes after it.
		map_fd a(BPF_MAP_TYPE_ARRAY, 4, 1);
		map_fd b(BPF_MAP_TYPE_ARRAY, 4, 1);
		ASSERT_TRUE(a.id() && b.id() > a.id());
		attr.start_id = a.id();
		EXPECT_EQ(bpf(BPF_MAP_GET_NEXT_ID, &attr), 0);
		EXPECT_EQ(attr.next_id, b.id());
		attr.start_id = b.id();
		EXPECT_EQ(bpf(BPF_MAP_GET_NEXT_ID, &attr), -ENOENT);
		unprivileged u;
		attr.start_id = 0;
		EXPECT_EQ(bpf(BPF_MAP_GET_NEXT_ID, &attr), -EPERM);
	}
	unsigned int cursor = idr_get_cursor(&map_idr);
	idr_set_cursor(&map_idr, INT_MAX);
	{
		map_fd last(BPF_MAP_TYPE_ARRAY, 4, 1);
		map_fd wrapped(BPF_MAP_TYPE_ARRAY, 4, 1);
		EXPECT_EQ(last.id(), u32(INT_MAX));
		EXPECT_GT(wrapped.id(), 0u);
		EXPECT_LT(wrapped.id(), u32(INT_MAX));
		attr.start_id = INT_MAX;
		EXPECT_EQ(bpf(BPF_MAP_GET_NEXT_ID, &attr), -EINVAL);
		attr.start_id = INT_MAX - 1;
		EXPECT_EQ(bpf(BPF_MAP_GET_NEXT_ID, &attr), 0);
		EXPECT_EQ(attr.next_id, u32(INT_MAX));

		// A map opened by its ID, read-only.
		union bpf_attr by_id = {};
		by_id.map_id = INT_MAX;
		by_id.open_flags = BPF_F_RDONLY;
		long fd = bpf(BPF_MAP_GET_FD_BY_ID, &by_id);
		ASSERT_TRUE(fd >= 0);
		u32 value = 1, key = 0;
		union bpf_attr up = {};
		up.map_fd = u32(fd);
		up.key = reinterpret_cast<unsigned long>(&key);
		up.value = reinterpret_cast<unsigned long>(&value);
		EXPECT_EQ(bpf(BPF_MAP_UPDATE_ELEM, &up), -EPERM);
		EXPECT_EQ(last.update(0, &value), 0);
		close_fd(unsigned(fd));
		by_id.open_flags = BPF_F_RDONLY | BPF_F_WRONLY;
		EXPECT_EQ(bpf(BPF_MAP_GET_FD_BY_ID, &by_id), -EINVAL);
		by_id.open_flags = 0;
		by_id.map_id = 0;
		EXPECT_EQ(bpf(BPF_MAP_GET_FD_BY_ID, &by_id), -ENOENT);
	}
	idr_set_cursor(&map_idr, cursor);
	// An ID disappears with its map.
	attr.start_id = INT_MAX - 1;
	EXPECT_EQ(bpf(BPF_MAP_GET_NEXT_ID, &attr), -ENOENT);
	union bpf_attr progs = {};
	progs.prog_id = 0;
	EXPECT_EQ(bpf(BPF_PROG_GET_FD_BY_ID, &progs), -ENOENT);
}

OVTEST(bpf_syscall, array_map_creation_errors)
{
	memlock_limit unlimited(RLIM_INFINITY);
	static const struct {
		const char *what;
		u32 type, key, value, max, flags;
		const char *name;
		long ret;
	} cases[] = {
		{"a fine array", BPF_MAP_TYPE_ARRAY, 4, 8, 4, 0, "array_15_chars.", 0},
		{"a 16-character name", BPF_MAP_TYPE_ARRAY, 4, 8, 4, 0, "array_16_chars..", -EINVAL},
		{"a name with a blank", BPF_MAP_TYPE_ARRAY, 4, 8, 4, 0, "a b", -EINVAL},
		{"read-only and write-only", BPF_MAP_TYPE_ARRAY, 4, 8, 4, BPF_F_RDONLY | BPF_F_WRONLY, "", -EINVAL},
		{"no entries", BPF_MAP_TYPE_ARRAY, 4, 8, 0, 0, "", -EINVAL},
		{"an 8-byte key", BPF_MAP_TYPE_ARRAY, 8, 8, 4, 0, "", -EINVAL},
		{"no value", BPF_MAP_TYPE_ARRAY, 4, 0, 4, 0, "", -EINVAL},
		{"a value of 4 MiB", BPF_MAP_TYPE_ARRAY, 4, 4u << 20, 1, 0, "", 0},
		{"a value above 4 MiB", BPF_MAP_TYPE_ARRAY, 4, (4u << 20) + 1, 4, 0, "", -E2BIG},
		{"a per-CPU value of 32 KiB", BPF_MAP_TYPE_PERCPU_ARRAY, 4, 32768, 1, 0, "", 0},
		{"a per-CPU value above 32 KiB rounded", BPF_MAP_TYPE_PERCPU_ARRAY, 4, 32769, 1, 0, "", -E2BIG},
		{"no preallocation", BPF_MAP_TYPE_ARRAY, 4, 8, 4, BPF_F_NO_PREALLOC, "", -EINVAL},
		{"programs may only read and only write", BPF_MAP_TYPE_ARRAY, 4, 8, 4,
		 BPF_F_RDONLY_PROG | BPF_F_WRONLY_PROG, "", -EINVAL},
		{"a mappable per-CPU array", BPF_MAP_TYPE_PERCPU_ARRAY, 4, 8, 4, BPF_F_MMAPABLE, "", -EINVAL},
		{"a per-CPU array on a node", BPF_MAP_TYPE_PERCPU_ARRAY, 4, 8, 4, BPF_F_NUMA_NODE, "", -EINVAL},
		{"keeping elements (perf-event arrays only)", BPF_MAP_TYPE_ARRAY, 4, 8, 4, BPF_F_PRESERVE_ELEMS, "",
		 -EINVAL},
		{"a type without maps here", BPF_MAP_TYPE_SOCKMAP, 4, 8, 4, 0, "", -EINVAL},
		{"type 0", 0, 4, 8, 4, 0, "", -EINVAL},
		{"type 28", 28, 4, 8, 4, 0, "", -EINVAL},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		union bpf_attr attr = {};
		attr.map_type = c.type;
		attr.key_size = c.key;
		attr.value_size = c.value;
		attr.max_entries = c.max;
		attr.map_flags = c.flags;
		memcpy(attr.map_name, c.name, strlen(c.name));
		long fd = bpf(BPF_MAP_CREATE, &attr);
		if (c.ret == 0) {
			EXPECT_GE(fd, 0);
			if (fd >= 0)
				close_fd(unsigned(fd));
		} else {
			EXPECT_EQ(fd, c.ret);
		}
	}
	union bpf_attr attr = {};
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = 4;
	attr.max_entries = 1;
	attr.map_flags = BPF_F_NUMA_NODE;
	attr.numa_node = 1;
	EXPECT_EQ(bpf(BPF_MAP_CREATE, &attr), -EINVAL);
	attr.map_flags = 0;
	attr.btf_key_type_id = 1;
	EXPECT_EQ(bpf(BPF_MAP_CREATE, &attr), -EINVAL);
	// With type information, a descriptor that is none.
	attr.btf_value_type_id = 2;
	attr.btf_fd = 9999;
	EXPECT_EQ(bpf(BPF_MAP_CREATE, &attr), -EBADF);
	settle();
}

OVTEST(bpf_syscall, map_memory_is_charged_to_the_locked_limit)
{
	union bpf_attr attr = {};
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = 1024;
	attr.max_entries = 8;
	struct user_struct *user = current_cred()->user;
	long before = atomic_long_read(&user->locked_vm);
	{
		memlock_limit none(0);
		EXPECT_EQ(bpf(BPF_MAP_CREATE, &attr), -EPERM);
		EXPECT_EQ(atomic_long_read(&user->locked_vm), before);
	}
	memlock_limit unlimited(RLIM_INFINITY);
	long fd = bpf(BPF_MAP_CREATE, &attr);
	ASSERT_TRUE(fd >= 0);
	// Header and 8 KiB of values: three pages.
	EXPECT_EQ(atomic_long_read(&user->locked_vm), before + 3);
	close_fd(unsigned(fd));
	settle();
	EXPECT_EQ(atomic_long_read(&user->locked_vm), before);
}

// Without the right to bypass speculation hardening the array is sized to
// its index mask, but only indexes below max_entries are taken.
OVTEST(bpf_syscall, array_slots_and_keys)
{
	memlock_limit unlimited(RLIM_INFINITY);
	unprivileged u;
	map_fd m(BPF_MAP_TYPE_ARRAY, 8, 5);
	ASSERT_TRUE(m.fd >= 0);
	auto *array = bpf_array_of(m.map());
	EXPECT_EQ(array->index_mask, 7u);
	EXPECT_FALSE(array->map.bypass_spec_v1);
	for (u32 i = 0; i < 5; i++) {
		u64 v = 100 + i;
		EXPECT_EQ(m.update(i, &v), 0);
	}
	for (u32 i = 0; i < 9; i++) {
		u64 v = 0;
		if (i < 5) {
			EXPECT_EQ(m.lookup(i, &v), 0);
			EXPECT_EQ(v, 100ULL + i);
		} else {
			EXPECT_EQ(m.lookup(i, &v), -ENOENT);
			EXPECT_EQ(m.update(i, &v), -E2BIG);
		}
	}
	u64 v = 1;
	EXPECT_EQ(m.update(1, &v, BPF_NOEXIST), -EEXIST);
	EXPECT_EQ(m.update(1, &v, BPF_EXIST), 0);
	EXPECT_EQ(m.update(1, &v, 3), -EINVAL);
	// No spin lock in the value: the locked forms are refused.
	EXPECT_EQ(m.update(1, &v, BPF_F_LOCK), -EINVAL);
	EXPECT_EQ(m.lookup(1, &v, BPF_F_LOCK), -EINVAL);
	EXPECT_EQ(m.lookup(1, &v, 8), -EINVAL);
	u32 key = 1;
	EXPECT_EQ(m.simple(BPF_MAP_DELETE_ELEM, &key), -EINVAL);
	EXPECT_EQ(m.simple(BPF_MAP_LOOKUP_AND_DELETE_ELEM, &key), -ENOTSUPP);

	static const struct {
		bool has_key;
		u32 key;
		long ret;
		u32 next;
	} keys[] = {{false, 0, 0, 0},	   {true, 0, 0, 1}, {true, 3, 0, 4},
		    {true, 4, -ENOENT, 0}, {true, 5, 0, 0}, {true, 9, 0, 0}};
	for (const auto &k : keys) {
		u32 next = 77;
		EXPECT_EQ(m.next_key(k.has_key ? &k.key : nullptr, &next), k.ret);
		if (!k.ret)
			EXPECT_EQ(next, k.next);
	}
}

// What a program's lookup reaches: the last slot, never the first one
// past it (four slots, so the index mask alone would let slot 4 alias
// slot 0).
OVTEST(bpf_syscall, program_lookups_stop_at_the_last_slot)
{
	memlock_limit unlimited(RLIM_INFINITY);
	map_fd inner(BPF_MAP_TYPE_ARRAY, 8, 1), plain(BPF_MAP_TYPE_ARRAY, 8, 4),
		per_cpu(BPF_MAP_TYPE_PERCPU_ARRAY, 8, 4);
	ASSERT_TRUE(inner.fd >= 0 && plain.fd >= 0 && per_cpu.fd >= 0);
	union bpf_attr attr = {};
	attr.map_type = BPF_MAP_TYPE_ARRAY_OF_MAPS;
	attr.key_size = 4;
	attr.value_size = 4;
	attr.max_entries = 4;
	attr.inner_map_fd = u32(inner.fd);
	int outer_fd = int(bpf(BPF_MAP_CREATE, &attr));
	ASSERT_TRUE(outer_fd >= 0);
	struct file *outer_file = fget(unsigned(outer_fd));
	ASSERT_TRUE(outer_file != nullptr);
	auto *outer = static_cast<struct bpf_map *>(outer_file->private_data);
	fput(outer_file);
	u32 stored = u32(inner.fd), key = 0;
	attr = {};
	attr.map_fd = u32(outer_fd);
	attr.key = reinterpret_cast<unsigned long>(&key);
	attr.value = reinterpret_cast<unsigned long>(&stored);
	ASSERT_EQ(bpf(BPF_MAP_UPDATE_ELEM, &attr), 0);
	// Every slot but the fourth is filled in the array of maps.
	for (key = 1; key < 3; key++)
		ASSERT_EQ(bpf(BPF_MAP_UPDATE_ELEM, &attr), 0);
	struct bpf_map *maps[] = {plain.map(), per_cpu.map(), outer};
	for (struct bpf_map *m : maps) {
		for (u32 k = 0; k < 6; k++) {
			rcu_read_lock();
			void *found = m->ops->map_lookup_elem(m, &k);
			rcu_read_unlock();
			bool want = m == outer ? k < 3 : k < 4;
			EXPECT_EQ(found != nullptr, want);
		}
	}
	close_fd(unsigned(outer_fd));
	settle();
}

OVTEST(bpf_syscall, per_cpu_arrays)
{
	memlock_limit unlimited(RLIM_INFINITY);
	map_fd m(BPF_MAP_TYPE_PERCPU_ARRAY, 12, 3);
	ASSERT_TRUE(m.fd >= 0);
	// The value buffer is the value rounded to 8, once per processor.
	u8 in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xee, 0xee, 0xee, 0xee};
	u8 out[16];
	memset(out, 0x55, sizeof(out));
	EXPECT_EQ(m.update(2, in), 0);
	EXPECT_EQ(m.lookup(2, out), 0);
	EXPECT_EQ(memcmp(out, in, 16), 0);
	EXPECT_EQ(m.lookup(3, out), -ENOENT);
	EXPECT_EQ(m.update(3, in), -E2BIG);
	EXPECT_EQ(m.update(0, in, BPF_NOEXIST), -EEXIST);
}

OVTEST(bpf_syscall, batches)
{
	memlock_limit unlimited(RLIM_INFINITY);
	map_fd m(BPF_MAP_TYPE_ARRAY, 4, 5);
	ASSERT_TRUE(m.fd >= 0);
	u32 keys[10] = {0, 1, 2, 3, 4};
	u32 values[10] = {10, 11, 12, 13, 14};
	union bpf_attr attr = {};
	attr.batch.map_fd = u32(m.fd);
	attr.batch.keys = reinterpret_cast<unsigned long>(keys);
	attr.batch.values = reinterpret_cast<unsigned long>(values);
	attr.batch.count = 5;
	EXPECT_EQ(bpf(BPF_MAP_UPDATE_BATCH, &attr), 0);
	EXPECT_EQ(attr.batch.count, 5u);
	// An update that stops at an index out of range counts what it did.
	keys[2] = 7;
	attr.batch.count = 4;
	EXPECT_EQ(bpf(BPF_MAP_UPDATE_BATCH, &attr), -E2BIG);
	EXPECT_EQ(attr.batch.count, 2u);

	// Fewer elements than asked for: all of them, the count, the last
	// key to go on after, and -ENOENT.
	memset(keys, 0xff, sizeof(keys));
	memset(values, 0xff, sizeof(values));
	u32 out_batch = 99;
	attr.batch.count = 10;
	attr.batch.in_batch = 0;
	attr.batch.out_batch = reinterpret_cast<unsigned long>(&out_batch);
	EXPECT_EQ(bpf(BPF_MAP_LOOKUP_BATCH, &attr), -ENOENT);
	EXPECT_EQ(attr.batch.count, 5u);
	EXPECT_EQ(out_batch, 4u);
	for (u32 i = 0; i < 5; i++) {
		EXPECT_EQ(keys[i], i);
		EXPECT_EQ(values[i], 10 + i);
	}
	EXPECT_EQ(keys[5], 0xffffffffu);
	// Going on after key 1, two at a time.
	u32 in_batch = 1;
	attr.batch.in_batch = reinterpret_cast<unsigned long>(&in_batch);
	attr.batch.count = 2;
	EXPECT_EQ(bpf(BPF_MAP_LOOKUP_BATCH, &attr), 0);
	EXPECT_EQ(attr.batch.count, 2u);
	EXPECT_EQ(keys[0], 2u);
	EXPECT_EQ(keys[1], 3u);
	EXPECT_EQ(out_batch, 3u);
	// Nothing asked, nothing done.
	attr.batch.count = 0;
	EXPECT_EQ(bpf(BPF_MAP_LOOKUP_BATCH, &attr), 0);
	// Of the element flags only the lock's, and only for values with one.
	static const u64 bad_elem_flags[] = {BPF_F_LOCK, BPF_EXIST, 1ull << 32};
	for (u64 f : bad_elem_flags) {
		attr.batch.count = 1;
		attr.batch.elem_flags = f;
		EXPECT_EQ(bpf(BPF_MAP_LOOKUP_BATCH, &attr), -EINVAL);
	}
	attr.batch.elem_flags = 0;
	// Arrays delete nothing, in batches neither.
	EXPECT_EQ(bpf(BPF_MAP_DELETE_BATCH, &attr), -ENOTSUPP);
	EXPECT_EQ(bpf(BPF_MAP_LOOKUP_AND_DELETE_BATCH, &attr), -ENOTSUPP);
}

// A hash map's batches take no element flag but the lock's, and that
// only for values with a lock, nor any batch flag: a refused batch
// deletes nothing.
OVTEST(bpf_syscall, hash_batch_flags)
{
	memlock_limit unlimited(RLIM_INFINITY);
	map_fd m(BPF_MAP_TYPE_HASH, 4, 4);
	ASSERT_TRUE(m.fd >= 0);
	u32 v = 5;
	ASSERT_EQ(m.update(1, &v), 0);
	static const struct {
		u64 elem_flags, flags;
	} rows[] = {{BPF_F_LOCK, 0}, {BPF_EXIST, 0}, {1ull << 32, 0}, {0, 1}};
	static const int cmds[] = {BPF_MAP_LOOKUP_BATCH, BPF_MAP_LOOKUP_AND_DELETE_BATCH};
	for (const auto &r : rows) {
		for (int cmd : cmds) {
			u32 keys[4], values[4], out_batch = 0;
			union bpf_attr attr = {};
			attr.batch.map_fd = u32(m.fd);
			attr.batch.keys = reinterpret_cast<unsigned long>(keys);
			attr.batch.values = reinterpret_cast<unsigned long>(values);
			attr.batch.out_batch = reinterpret_cast<unsigned long>(&out_batch);
			attr.batch.count = 4;
			attr.batch.elem_flags = r.elem_flags;
			attr.batch.flags = r.flags;
			EXPECT_EQ(bpf(cmd, &attr), -EINVAL);
		}
	}
	u32 out = 0;
	EXPECT_EQ(m.lookup(1, &out), 0);
	EXPECT_EQ(out, 5u);
}

OVTEST(bpf_syscall, freezing)
{
	memlock_limit unlimited(RLIM_INFINITY);
	map_fd m(BPF_MAP_TYPE_ARRAY, 4, 2);
	ASSERT_TRUE(m.fd >= 0);
	u32 v = 5, key = 0;
	EXPECT_EQ(m.update(0, &v), 0);
	{
		unprivileged u;
		EXPECT_EQ(m.simple(BPF_MAP_FREEZE), -EPERM);
	}
	// A write under way holds it off.
	bpf_map_write_active_inc(m.map());
	EXPECT_EQ(m.simple(BPF_MAP_FREEZE), -EBUSY);
	bpf_map_write_active_dec(m.map());
	EXPECT_EQ(m.simple(BPF_MAP_FREEZE), 0);
	EXPECT_EQ(m.simple(BPF_MAP_FREEZE), -EBUSY);
	EXPECT_EQ(m.update(0, &v), -EPERM);
	EXPECT_EQ(m.simple(BPF_MAP_DELETE_ELEM, &key), -EPERM);
	u32 out = 0;
	EXPECT_EQ(m.lookup(0, &out), 0);
	EXPECT_EQ(out, 5u);
	u32 keys[1] = {1}, values[1] = {1};
	union bpf_attr attr = {};
	attr.batch.map_fd = u32(m.fd);
	attr.batch.keys = reinterpret_cast<unsigned long>(keys);
	attr.batch.values = reinterpret_cast<unsigned long>(values);
	attr.batch.count = 1;
	EXPECT_EQ(bpf(BPF_MAP_UPDATE_BATCH, &attr), -EPERM);
	EXPECT_EQ(bpf(BPF_MAP_LOOKUP_BATCH, &attr), 0);
}

// A map opened again by its ID for reading only or writing only: each
// element command, one by one and in batches, needs the right it uses,
// and the open takes no flag but those two.
OVTEST(bpf_syscall, descriptors_read_only_and_write_only)
{
	memlock_limit unlimited(RLIM_INFINITY);
	map_fd m(BPF_MAP_TYPE_HASH, 4, 4);
	ASSERT_TRUE(m.fd >= 0);
	u32 v = 5;
	ASSERT_EQ(m.update(1, &v), 0);
	union bpf_attr by_id = {};
	by_id.map_id = m.id();
	static const u32 bad_open_flags[] = {BPF_F_NO_PREALLOC, BPF_F_RDONLY_PROG, BPF_F_RDONLY | BPF_F_WRONLY};
	for (u32 f : bad_open_flags) {
		by_id.open_flags = f;
		EXPECT_EQ(bpf(BPF_MAP_GET_FD_BY_ID, &by_id), -EINVAL);
	}
	by_id.open_flags = BPF_F_RDONLY;
	long rfd = bpf(BPF_MAP_GET_FD_BY_ID, &by_id);
	by_id.open_flags = BPF_F_WRONLY;
	long wfd = bpf(BPF_MAP_GET_FD_BY_ID, &by_id);
	ASSERT_TRUE(rfd >= 0 && wfd >= 0);
	static const struct {
		const char *what;
		int cmd;
		bool batch;
		long read_only, write_only;
	} rows[] = {
		{"lookup", BPF_MAP_LOOKUP_ELEM, false, 0, -EPERM},
		{"next key", BPF_MAP_GET_NEXT_KEY, false, 0, -EPERM},
		{"update", BPF_MAP_UPDATE_ELEM, false, -EPERM, 0},
		{"delete", BPF_MAP_DELETE_ELEM, false, -EPERM, 0},
		{"lookup and delete", BPF_MAP_LOOKUP_AND_DELETE_ELEM, false, -EPERM, -EPERM},
		{"lookup batch", BPF_MAP_LOOKUP_BATCH, true, -ENOENT, -EPERM},
		{"update batch", BPF_MAP_UPDATE_BATCH, true, -EPERM, 0},
		{"lookup and delete batch", BPF_MAP_LOOKUP_AND_DELETE_BATCH, true, -EPERM, -EPERM},
	};
	const long fds[] = {rfd, wfd};
	for (const auto &r : rows) {
		t->context = r.what;
		for (long fd : fds) {
			u32 key = 1, next = 0, value = 7, count_keys[4] = {1}, values[4] = {7}, out_batch = 0;
			union bpf_attr attr = {};
			if (r.batch) {
				attr.batch.map_fd = u32(fd);
				attr.batch.keys = reinterpret_cast<unsigned long>(count_keys);
				attr.batch.values = reinterpret_cast<unsigned long>(values);
				attr.batch.out_batch = reinterpret_cast<unsigned long>(&out_batch);
				attr.batch.count = r.cmd == BPF_MAP_UPDATE_BATCH ? 1 : 4;
			} else {
				// Each command's own fields only: the rest must be zero.
				attr.map_fd = u32(fd);
				if (r.cmd == BPF_MAP_GET_NEXT_KEY)
					attr.next_key = reinterpret_cast<unsigned long>(&next);
				else
					attr.key = reinterpret_cast<unsigned long>(&key);
				if (r.cmd != BPF_MAP_DELETE_ELEM && r.cmd != BPF_MAP_GET_NEXT_KEY)
					attr.value = reinterpret_cast<unsigned long>(&value);
			}
			EXPECT_EQ(bpf(r.cmd, &attr), fd == rfd ? r.read_only : r.write_only);
			// Whatever a descriptor did, key 1 is there again.
			EXPECT_EQ(m.update(1, &v), 0);
		}
	}
	t->context = nullptr;
	close_fd(unsigned(rfd));
	close_fd(unsigned(wfd));
}

OVTEST(bpf_syscall, information_records)
{
	memlock_limit unlimited(RLIM_INFINITY);
	union bpf_attr create = {};
	create.map_type = BPF_MAP_TYPE_ARRAY;
	create.key_size = 4;
	create.value_size = 24;
	create.max_entries = 3;
	create.map_flags = BPF_F_RDONLY_PROG | BPF_F_RDONLY;
	memcpy(create.map_name, "counters", 8);
	long fd = bpf(BPF_MAP_CREATE, &create);
	ASSERT_TRUE(fd >= 0);
	struct {
		struct bpf_map_info info;
		u8 more[8];
	} buf;
	memset(&buf, 0x5a, sizeof(buf));
	union bpf_attr attr = {};
	attr.info.bpf_fd = u32(fd);
	attr.info.info_len = sizeof(buf.info);
	attr.info.info = reinterpret_cast<unsigned long>(&buf);
	EXPECT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), 0);
	EXPECT_EQ(attr.info.info_len, 80u);
	EXPECT_EQ(buf.info.type, u32(BPF_MAP_TYPE_ARRAY));
	EXPECT_EQ(buf.info.value_size, 24u);
	EXPECT_EQ(buf.info.max_entries, 3u);
	// The file's mode is not a map flag.
	EXPECT_EQ(buf.info.map_flags, u32(BPF_F_RDONLY_PROG));
	EXPECT_STREQ(buf.info.name, "counters");
	EXPECT_EQ(buf.info.btf_id, 0u);
	EXPECT_EQ(buf.more[0], 0x5a);
	// A shorter record gets its part; a longer one must be zero beyond.
	memset(&buf, 0x5a, sizeof(buf));
	attr.info.info_len = 8;
	EXPECT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), 0);
	EXPECT_EQ(attr.info.info_len, 8u);
	EXPECT_EQ(buf.info.key_size, 0x5a5a5a5au);
	attr.info.info_len = sizeof(buf);
	EXPECT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), -E2BIG);
	memset(buf.more, 0, sizeof(buf.more));
	EXPECT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), 0);
	EXPECT_EQ(attr.info.info_len, 80u);
	close_fd(unsigned(fd));
	settle();

	// A descriptor that is not open, and a file that is no BPF object.
	attr.info.bpf_fd = 999;
	EXPECT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), -EBADFD);
	static const struct file_operations other_fops = {};
	if (!anon_inode_inode)
		ASSERT_EQ(anon_inode_init(), 0);
	int other = anon_inode_getfd("[other]", &other_fops, nullptr, O_RDWR);
	ASSERT_TRUE(other >= 0);
	attr.info.bpf_fd = u32(other);
	EXPECT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), -EINVAL);
	// Not a map either.
	union bpf_attr lookup = {};
	lookup.map_fd = u32(other);
	EXPECT_EQ(bpf(BPF_MAP_LOOKUP_ELEM, &lookup), -EINVAL);
	lookup.map_fd = 999;
	EXPECT_EQ(bpf(BPF_MAP_LOOKUP_ELEM, &lookup), -EBADF);
	close_fd(unsigned(other));
	settle();
}

// The load command's checks before a program object exists.
OVTEST(bpf_syscall, load_limits)
{
	union bpf_attr attr = {};
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insn_cnt = 1000001;
	EXPECT_EQ(bpf(BPF_PROG_LOAD, &attr), -E2BIG);
	attr.insn_cnt = 0;
	EXPECT_EQ(bpf(BPF_PROG_LOAD, &attr), -E2BIG);
	attr.insn_cnt = 2;
	attr.attach_prog_fd = 3;
	EXPECT_EQ(bpf(BPF_PROG_LOAD, &attr), -EINVAL);
	attr.attach_prog_fd = 0;
	attr.prog_flags = 0x20;
	EXPECT_EQ(bpf(BPF_PROG_LOAD, &attr), -EINVAL);
	attr.prog_flags = 0;
	attr.prog_type = BPF_PROG_TYPE_CGROUP_SOCK_ADDR;
	EXPECT_EQ(bpf(BPF_PROG_LOAD, &attr), -EINVAL);
	// The right to load programs alone: a networking type takes
	// net_admin as well, a tracing one perfmon; a socket filter nothing
	// more.
	{
		unprivileged bpf_only(1ULL << CAP_BPF);
		static const struct bpf_insn ret0[] = {BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()};
		union bpf_attr load = {};
		load.insn_cnt = 2;
		load.insns = reinterpret_cast<unsigned long>(ret0);
		load.license = reinterpret_cast<unsigned long>("GPL");
		static const u32 refused[] = {BPF_PROG_TYPE_XDP, BPF_PROG_TYPE_KPROBE};
		for (u32 type : refused) {
			load.prog_type = type;
			EXPECT_EQ(bpf(BPF_PROG_LOAD, &load), -EPERM);
		}
		load.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
		long fd = bpf(BPF_PROG_LOAD, &load);
		EXPECT_TRUE(fd >= 0);
		if (fd >= 0)
			close_fd(unsigned(fd));
		settle();
	}
	unprivileged u;
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insn_cnt = 4097;
	EXPECT_EQ(bpf(BPF_PROG_LOAD, &attr), -E2BIG);
	attr.insn_cnt = 2;
	attr.prog_type = BPF_PROG_TYPE_XDP;
	EXPECT_EQ(bpf(BPF_PROG_LOAD, &attr), -EPERM);
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.prog_flags = BPF_F_ANY_ALIGNMENT;
	EXPECT_EQ(bpf(BPF_PROG_LOAD, &attr), -EPERM);
}

namespace {

// A loaded "r0 = 0; exit" of the given type, closed at the end.
struct loaded_prog {
	long fd;
	explicit loaded_prog(u32 type, const char *license = "GPL")
	{
		static const struct bpf_insn insns[] = {BPF_MOV64_IMM(0, 0), BPF_EXIT_INSN()};
		union bpf_attr attr = {};
		attr.prog_type = type;
		attr.insn_cnt = 2;
		attr.insns = reinterpret_cast<unsigned long>(insns);
		attr.license = reinterpret_cast<unsigned long>(license);
		fd = bpf(BPF_PROG_LOAD, &attr);
	}
	~loaded_prog()
	{
		if (fd >= 0)
			close_fd(unsigned(fd));
		settle();
	}
	loaded_prog(const loaded_prog &) = delete;
	loaded_prog &operator=(const loaded_prog &) = delete;

	struct bpf_prog *prog() const
	{
		struct file *f = fget(unsigned(fd));
		auto *p = static_cast<struct bpf_prog *>(f->private_data);
		fput(f);
		return p;
	}
};

} // namespace

// A program's record shows its code only to the privileged: a user who
// holds the descriptor learns neither its length nor its instructions,
// which may hold addresses the verifier put in.
OVTEST(bpf_syscall, a_programs_code_only_for_the_privileged)
{
	loaded_prog p(BPF_PROG_TYPE_SOCKET_FILTER);
	ASSERT_TRUE(p.fd >= 0);
	auto ask = [&](struct bpf_prog_info *info, struct bpf_insn *insns, u32 room) {
		memset(info, 0, sizeof *info);
		info->xlated_prog_len = room;
		info->xlated_prog_insns = reinterpret_cast<unsigned long>(insns);
		union bpf_attr attr = {};
		attr.info.bpf_fd = u32(p.fd);
		attr.info.info_len = sizeof *info;
		attr.info.info = reinterpret_cast<unsigned long>(info);
		return bpf(BPF_OBJ_GET_INFO_BY_FD, &attr);
	};
	struct bpf_insn insns[4] = {};
	struct bpf_prog_info info;
	ASSERT_EQ(ask(&info, insns, sizeof insns), 0);
	EXPECT_EQ(info.xlated_prog_len, u32(2 * sizeof(struct bpf_insn)));
	EXPECT_EQ(insns[0].code, u8(BPF_ALU64 | BPF_MOV | BPF_K));
	memset(insns, 0, sizeof insns);
	unprivileged u;
	ASSERT_EQ(ask(&info, insns, sizeof insns), 0);
	EXPECT_EQ(info.type, u32(BPF_PROG_TYPE_SOCKET_FILTER));
	EXPECT_EQ(info.xlated_prog_len, 0u);
	EXPECT_EQ(insns[0].code, 0);
}

// The record tells whether the loader's license is one the GPL accepts
// (bit 0 of the word after ifindex, as bpftool reads it); a program
// loaded without a license loads all the same, not GPL-compatible; the
// word's other bits stay as the caller passed them.
OVTEST(bpf_syscall, the_record_tells_a_gpl_compatible_license)
{
	static const struct {
		const char *license;
		u32 gpl;
	} cases[] = {
		{"GPL", 1},
		{"GPL v2", 1},
		{"Dual BSD/GPL", 1},
		{"Dual MIT/GPL", 1},
		{"GPL and additional rights", 1},
		{"Proprietary", 0},
		{"GPL ", 0},
		{"gpl", 0},
		{"", 0},
		{nullptr, 0},
	};
	for (const auto &c : cases) {
		loaded_prog p(BPF_PROG_TYPE_SOCKET_FILTER, c.license);
		ASSERT_TRUE(p.fd >= 0);
		struct bpf_prog_info info = {};
		constexpr size_t word = 84;
		u32 passed = 0xfffffffeu;
		memcpy(reinterpret_cast<u8 *>(&info) + word, &passed, sizeof passed);
		union bpf_attr attr = {};
		attr.info.bpf_fd = u32(p.fd);
		attr.info.info_len = sizeof info;
		attr.info.info = reinterpret_cast<unsigned long>(&info);
		ASSERT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), 0);
		u32 got;
		memcpy(&got, reinterpret_cast<const u8 *>(&info) + word, sizeof got);
		EXPECT_EQ(got, passed | c.gpl);
		EXPECT_EQ(info.gpl_compatible, c.gpl);
	}
}

// Program arrays as user space sees them: descriptors in, IDs out, only
// programs of the first one's type, and every slot emptied once user
// space lets go of the array while a program still holds it.
// The programs a program array patches when a slot changes: each once,
// until it untracks itself (as a freed program does); whatever is left
// goes with the array.
OVTEST(bpf_syscall, program_arrays_track_patched_programs_once)
{
	map_fd m(BPF_MAP_TYPE_PROG_ARRAY, 4, 2);
	ASSERT_TRUE(m.fd >= 0);
	struct bpf_map *map = m.map();
	struct bpf_array_aux *aux = bpf_array_of(map)->aux;
	auto tracked = [&] {
		int n = 0;
		struct prog_poke_elem *e;
		list_for_each_entry(e, &aux->poke_progs, list)
			n++;
		return n;
	};
	static struct bpf_prog_aux a, b;
	EXPECT_EQ(map->ops->map_poke_track(map, &a), 0);
	EXPECT_EQ(map->ops->map_poke_track(map, &a), 0);
	EXPECT_EQ(map->ops->map_poke_track(map, &b), 0);
	EXPECT_EQ(tracked(), 2);
	map->ops->map_poke_untrack(map, &a);
	map->ops->map_poke_untrack(map, &a);
	EXPECT_EQ(tracked(), 1);
	// Deleting an empty slot runs the patching walk under the lock.
	u32 key = 1;
	EXPECT_EQ(m.simple(BPF_MAP_DELETE_ELEM, &key), -ENOENT);
}

OVTEST(bpf_syscall, program_arrays)
{
	static const struct {
		const char *what;
		u32 value, flags;
		long ret;
	} creation[] = {
		{"4-byte slots", 4, 0, 0},
		{"8-byte slots", 8, 0, -EINVAL},
		{"read-only to programs", 4, BPF_F_RDONLY_PROG, -EINVAL},
		{"write-only to programs", 4, BPF_F_WRONLY_PROG, -EINVAL},
		{"mappable", 4, BPF_F_MMAPABLE, -EINVAL},
	};
	static const bool both[] = {true, false};
	for (bool priv : both) {
		for (const auto &c : creation) {
			t->context = c.what;
			if (priv) {
				map_fd m(BPF_MAP_TYPE_PROG_ARRAY, c.value, 2, c.flags);
				EXPECT_EQ(m.fd < 0 ? long(m.fd) : 0, c.ret);
			} else {
				unprivileged u;
				map_fd m(BPF_MAP_TYPE_PROG_ARRAY, c.value, 2, c.flags);
				EXPECT_EQ(m.fd < 0 ? long(m.fd) : 0, c.ret);
			}
		}
	}

	auto slots = [&](bool priv) {
		map_fd m(BPF_MAP_TYPE_PROG_ARRAY, 4, 2);
		map_fd values(BPF_MAP_TYPE_ARRAY, 4, 2);
		loaded_prog filter(BPF_PROG_TYPE_SOCKET_FILTER);
		ASSERT_TRUE(m.fd >= 0 && values.fd >= 0 && filter.fd >= 0);
		u32 id = 0;
		EXPECT_EQ(m.lookup(0, &id), -ENOENT);
		const u32 zero = 0, two = 2;
		EXPECT_EQ(m.simple(BPF_MAP_DELETE_ELEM, &zero), -ENOENT);
		EXPECT_EQ(m.simple(BPF_MAP_DELETE_ELEM, &two), -E2BIG);
		const u32 fd = u32(filter.fd), map_fd_value = u32(values.fd), bad = 9999;
		static const struct {
			const char *what;
			u32 key;
			int which; // 0: the program, 1: a map, 2: no descriptor
			u64 flags;
			long ret;
		} updates[] = {
			{"only if absent", 0, 0, BPF_NOEXIST, -EINVAL}, {"only if present", 0, 0, BPF_EXIST, -EINVAL},
			{"past the end", 2, 0, BPF_ANY, -E2BIG},	{"a map", 0, 1, BPF_ANY, -EINVAL},
			{"no descriptor", 0, 2, BPF_ANY, -EBADF},	{"the program", 0, 0, BPF_ANY, 0},
		};
		for (const auto &u : updates) {
			t->context = u.what;
			const u32 *value = u.which == 0 ? &fd : u.which == 1 ? &map_fd_value : &bad;
			EXPECT_EQ(m.update(u.key, value, u.flags), u.ret);
		}
		t->context = priv ? "privileged" : "unprivileged";
		struct bpf_prog_info info = {};
		union bpf_attr attr = {};
		attr.info.bpf_fd = fd;
		attr.info.info_len = sizeof(info);
		attr.info.info = reinterpret_cast<unsigned long>(&info);
		ASSERT_EQ(bpf(BPF_OBJ_GET_INFO_BY_FD, &attr), 0);
		EXPECT_EQ(m.lookup(0, &id), 0);
		EXPECT_EQ(id, info.id);
		EXPECT_EQ(m.lookup(1, &id), -ENOENT);
		EXPECT_EQ(m.lookup(2, &id), -ENOENT);
		EXPECT_EQ(m.simple(BPF_MAP_DELETE_ELEM, &zero), 0);
		EXPECT_EQ(m.lookup(0, &id), -ENOENT);
	};
	slots(true);
	{
		unprivileged u;
		slots(false);
	}
	t->context = nullptr;

	// The first program stored fixes the type.
	{
		map_fd m(BPF_MAP_TYPE_PROG_ARRAY, 4, 2);
		loaded_prog filter(BPF_PROG_TYPE_SOCKET_FILTER), classifier(BPF_PROG_TYPE_SCHED_CLS);
		ASSERT_TRUE(filter.fd >= 0 && classifier.fd >= 0);
		const u32 f = u32(filter.fd), c = u32(classifier.fd);
		EXPECT_EQ(m.update(0, &f), 0);
		EXPECT_EQ(m.update(1, &c), -EINVAL);
		EXPECT_EQ(m.update(1, &f), 0);
	}

	// A holder other than user space keeps the map; the slots go with
	// the last descriptor, and with them the program's reference.
	loaded_prog filter(BPF_PROG_TYPE_SOCKET_FILTER);
	ASSERT_TRUE(filter.fd >= 0);
	struct bpf_prog *prog = filter.prog();
	struct bpf_map *held;
	{
		map_fd m(BPF_MAP_TYPE_PROG_ARRAY, 4, 2);
		const u32 f = u32(filter.fd);
		ASSERT_EQ(m.update(0, &f), 0);
		ASSERT_EQ(m.update(1, &f), 0);
		EXPECT_EQ(atomic64_read(&prog->aux->refcnt), 3);
		held = m.map();
		bpf_map_inc(held);
	}
	auto *array = reinterpret_cast<struct bpf_array *>(held);
	EXPECT_TRUE(!array->ptrs[0]);
	EXPECT_TRUE(!array->ptrs[1]);
	EXPECT_EQ(atomic64_read(&prog->aux->refcnt), 1);
	bpf_map_put(held);
	settle();
}
