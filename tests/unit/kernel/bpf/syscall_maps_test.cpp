// Maps through bpf() as a caller meets them: creation and its errors, the
// memory charged to the locked limit, array slots and what a program's
// look-up reaches, the generic element commands, batches, freezing,
// descriptors that only read or only write, and program arrays.
#include "bpf_maps.h"
#include "syscall_fixture.h"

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
using bpftest::loaded_prog;
using bpftest::map_fd;
using bpftest::memlock_limit;
using bpftest::settle;
using bpftest::unprivileged;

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

// Program arrays as user space sees them: descriptors in, IDs out, only
// programs of the first one's type, and every slot emptied once user
// space lets go of the array while a program still holds it.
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
