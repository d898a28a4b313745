// The generic helpers called from programs run by the interpreter: text
// to number, the task's name into a short buffer, namespace numbers
// with a wrong size, per-CPU pointers, map access; and which helpers the
// shared table offers with and without rights.
#include "bpf_fixture.h"
#include "bpf_maps.h"

#include <ovrin/cgroup_subsys.h>
#include <ovrin/filter.h>
#include <ovrin/irqflags.h>
#include <ovrin/kernfs.h>
#include <ovrin/sched.h>

namespace {

using bpf_helper = u64 (*)(u64, u64, u64, u64, u64);

// Calls fn from a program with the four arguments in R1-R4: R0.
s64 call(bpf_helper fn, u64 r1, u64 r2 = 0, u64 r3 = 0, u64 r4 = 0)
{
	const struct bpf_insn prog[] = {BPF_EMIT_CALL(fn), BPF_EXIT_INSN()};
	u64 regs[MAX_BPF_EXT_REG] = {};
	u64 stack[8] = {};
	regs[1] = r1;
	regs[2] = r2;
	regs[3] = r3;
	regs[4] = r4;
	regs[BPF_REG_FP] = reinterpret_cast<unsigned long>(&stack[8]);
	return s64(___bpf_prog_run(regs, prog));
}

u64 addr(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

} // namespace

OVTEST(bpf_helpers, text_to_number)
{
	static const struct {
		const char *text;
		bool is_unsigned;
		u64 flags;
		s64 ret;
		s64 value;
	} cases[] = {
		{"  -42", false, 0, 5, -42},
		{"0x1f", false, 0, 4, 31},
		{"017", false, 0, 3, 15},
		{"1f", false, 16, 2, 31},
		{"0x1f", false, 16, 4, 31},
		{"12ab", false, 10, 2, 12},
		{"", false, 0, -EINVAL, 0},
		{"-", false, 0, -EINVAL, 0},
		{"  ", false, 0, -EINVAL, 0},
		{"x", false, 0, -EINVAL, 0},
		{"4294967296", false, 0, -ERANGE, 0},
		{"2147483647", false, 0, 10, 2147483647},
		{"-2147483648", false, 0, 11, -2147483648LL},
		{"2147483648", false, 0, -ERANGE, 0},
		{"99999999999999999999", false, 0, -ERANGE, 0},
		{"101", false, 2, -EINVAL, 0},
		{"1", false, 0x20, -EINVAL, 0},
		{"-1", true, 0, -EINVAL, 0},
		{"4294967295", true, 0, 10, 4294967295LL},
		{"4294967296", true, 0, -ERANGE, 0},
	};
	for (const auto &c : cases) {
		s64 value = 0;
		s64 ret = call(c.is_unsigned ? bpf_strtoul : bpf_strtol, addr(c.text), strlen(c.text), c.flags,
			       addr(&value));
		EXPECT_EQ(ret, c.ret);
		EXPECT_EQ(value, c.value);
		if (ret != c.ret || value != c.value)
			ovtest_fail(t, __FILE__, __LINE__, c.text, c.is_unsigned ? "strtoul" : "strtol");
	}

	// Only 63 bytes after the sign count: 62 zeros and a 7 parse as 7,
	// one more zero hides the 7.
	char text[80];
	memset(text, '0', sizeof(text));
	text[0] = '-';
	text[63] = '7';
	s64 value = 0;
	EXPECT_EQ(call(bpf_strtol, addr(text), 64, 0, addr(&value)), 64);
	EXPECT_EQ(value, -7);
	text[63] = '0';
	text[64] = '7';
	value = 1;
	EXPECT_EQ(call(bpf_strtol, addr(text), 65, 0, addr(&value)), 64);
	EXPECT_EQ(value, 0);
}

OVTEST(bpf_helpers, the_task_name_and_namespace_numbers)
{
	char comm[4] = {'x', 'x', 'x', 'x'};
	EXPECT_EQ(call(bpf_get_current_comm, addr(comm), sizeof(comm)), 0);
	EXPECT_EQ(memcmp(comm, current->comm, 3), 0);
	EXPECT_EQ(comm[3], 0);

	u8 info[16];
	memset(info, 0xa5, sizeof(info));
	EXPECT_EQ(call(bpf_get_ns_current_pid_tgid, 0, 0, addr(info), sizeof(info)), -EINVAL);
	for (u8 b : info)
		EXPECT_EQ(b, 0);
	// A device number wider than 32 bits.
	memset(info, 0xa5, 8);
	EXPECT_EQ(call(bpf_get_ns_current_pid_tgid, 1ULL << 32, 0, addr(info), 8), -EINVAL);
	EXPECT_EQ(info[0], 0);

	u64 ids = u64(call(bpf_get_current_pid_tgid, 0));
	EXPECT_EQ(u32(ids), u32(current->pid));
	EXPECT_EQ(u32(ids >> 32), u32(current->tgid));
}

// A task in cgroup "b" of the chain root - a - b, whose directories have
// the node IDs 1, 7 and 9.
OVTEST(bpf_helpers, the_current_cgroup_and_its_ancestors)
{
	static struct kernfs_node kn[3];
	static struct cgroup cg[3];
	static struct css_set set;
	static const u64 ids[3] = {1, 7, 9};
	for (int i = 0; i < 3; i++) {
		kn[i].id = ids[i];
		cg[i].kn = &kn[i];
		cg[i].level = i;
		cg[i].self.parent = i ? &cg[i - 1].self : nullptr;
	}
	set.dfl_cgrp = &cg[2];
	struct css_set *saved = current->cgroups;
	current->cgroups = &set;
	EXPECT_EQ(call(bpf_get_current_cgroup_id, 0), 9);
	static const struct {
		u64 level;
		s64 id;
	} rows[] = {{0, 1}, {1, 7}, {2, 9}, {3, 0}, {u64(-1), 0}};
	for (const auto &row : rows)
		EXPECT_EQ(call(bpf_get_current_ancestor_cgroup_id, row.level), row.id);
	current->cgroups = saved;
}

// Flags above the index are refused; the rest reaches the core's output,
// which perf events do not take yet.
OVTEST(bpf_helpers, event_output_flags)
{
	char data[8] = {};
	EXPECT_EQ(call(bpf_event_output_data, 0, 0, 1ULL << 32, addr(data)), -EINVAL);
	EXPECT_EQ(call(bpf_event_output_data, 0, 0, BPF_F_CURRENT_CPU, addr(data)), -ENOTSUPP);
}

OVTEST(bpf_helpers, per_cpu_pointers)
{
	static u32 counter;
	EXPECT_EQ(call(bpf_per_cpu_ptr, addr(&counter), 0), s64(addr(&counter)));
	EXPECT_EQ(call(bpf_per_cpu_ptr, addr(&counter), 1), 0);
	EXPECT_EQ(call(bpf_this_cpu_ptr, addr(&counter)), s64(addr(&counter)));
}

OVTEST(bpf_helpers, map_access_goes_to_the_maps_operations)
{
	bpftest::map_fd m(BPF_MAP_TYPE_ARRAY, 8, 2);
	ASSERT_TRUE(m.fd >= 0);
	u64 map = addr(m.map());
	u32 key = 1;
	u64 value = 0x1122334455667788ULL;
	EXPECT_EQ(call(bpf_map_update_elem, map, addr(&key), addr(&value), BPF_ANY), 0);
	EXPECT_EQ(call(bpf_map_update_elem, map, addr(&key), addr(&value), BPF_NOEXIST), -EEXIST);
	auto *got = reinterpret_cast<u64 *>(uintptr_t(call(bpf_map_lookup_elem, map, addr(&key))));
	ASSERT_TRUE(got != nullptr);
	EXPECT_EQ(*got, value);
	key = 2;
	EXPECT_EQ(call(bpf_map_lookup_elem, map, addr(&key)), 0);
	EXPECT_EQ(call(bpf_map_update_elem, map, addr(&key), addr(&value), BPF_ANY), -E2BIG);
	// Arrays keep every element.
	key = 0;
	EXPECT_EQ(call(bpf_map_delete_elem, map, addr(&key)), -EINVAL);
}

// A program popping or peeking an empty queue or stack gets zeros, not
// what its buffer held.
OVTEST(bpf_helpers, an_empty_store_zeroes_the_output)
{
	static const u32 types[] = {BPF_MAP_TYPE_QUEUE, BPF_MAP_TYPE_STACK};
	for (u32 type : types) {
		union bpf_attr attr = {};
		attr.map_type = type;
		attr.value_size = 8;
		attr.max_entries = 2;
		long fd = bpftest::bpf(BPF_MAP_CREATE, &attr);
		ASSERT_TRUE(fd >= 0);
		struct file *f = fget(unsigned(fd));
		u64 map = addr(f->private_data);
		fput(f);
		u64 value = 0x55;
		EXPECT_EQ(call(bpf_map_push_elem, map, addr(&value), BPF_ANY), 0);
		value = 0;
		EXPECT_EQ(call(bpf_map_pop_elem, map, addr(&value)), 0);
		EXPECT_EQ(value, 0x55u);
		value = 0x77;
		EXPECT_EQ(call(bpf_map_peek_elem, map, addr(&value)), -ENOENT);
		EXPECT_EQ(value, 0u);
		value = 0x77;
		EXPECT_EQ(call(bpf_map_pop_elem, map, addr(&value)), -ENOENT);
		EXPECT_EQ(value, 0u);
		close_fd(unsigned(fd));
		bpftest::settle();
	}
}

OVTEST(bpf_helpers, the_shared_table_by_right)
{
	static const struct {
		int id;
		bool ordinary;
	} rows[] = {
		{BPF_FUNC_map_lookup_elem, true}, {BPF_FUNC_map_pop_elem, true},
		{BPF_FUNC_get_prandom_u32, true}, {BPF_FUNC_get_smp_processor_id, true},
		{BPF_FUNC_tail_call, true},	  {BPF_FUNC_ktime_get_boot_ns, true},
		{BPF_FUNC_spin_lock, false},	  {BPF_FUNC_jiffies64, false},
		{BPF_FUNC_per_cpu_ptr, false},
	};
	for (const auto &r : rows) {
		EXPECT_TRUE(bpf_base_func_proto(r.id) != nullptr);
		bpftest::unprivileged user;
		EXPECT_EQ(r.id * 2 + (bpf_base_func_proto(r.id) != nullptr), r.id * 2 + r.ordinary);
	}
	// The tracing reads take perfmon: the right to load programs alone
	// does not give them.
	{
		bpftest::unprivileged bpf_only(1ULL << CAP_BPF);
		EXPECT_TRUE(bpf_base_func_proto(BPF_FUNC_jiffies64) != nullptr);
		EXPECT_TRUE(bpf_base_func_proto(112) == nullptr);
	}
	// Program-type helpers are not the shared table's; tracing reads are
	// offered without a function (refused as unknown by the verifier).
	EXPECT_TRUE(bpf_base_func_proto(BPF_FUNC_get_current_pid_tgid) == nullptr);
	const struct bpf_func_proto *read = bpf_base_func_proto(112);
	ASSERT_TRUE(read != nullptr);
	EXPECT_TRUE(read->func == nullptr);
	// The raw processor number serves the shared table.
	EXPECT_TRUE(bpf_base_func_proto(BPF_FUNC_get_smp_processor_id) == &bpf_get_raw_smp_processor_id_proto);
}

// A held value lock keeps interrupts off until its unlock gives back the
// state the lock found.
OVTEST(bpf_helpers, value_locks_hold_off_interrupts)
{
	u32 value[2] = {0, 0x5a};
	ASSERT_TRUE(!irqs_disabled());
	EXPECT_EQ(call(bpf_spin_lock, addr(&value[0])), 0);
	EXPECT_EQ(value[0], 1u);
	EXPECT_TRUE(irqs_disabled());
	EXPECT_EQ(call(bpf_spin_unlock, addr(&value[0])), 0);
	EXPECT_EQ(value[0], 0u);
	EXPECT_EQ(value[1], 0x5au);
	EXPECT_TRUE(!irqs_disabled());
}
