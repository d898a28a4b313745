// bpf() as a caller meets it: the attribute block's size and zero tails,
// the command numbers, privileges and the two sysctls, IDs, the load
// command's limits and information records (the map commands are
// syscall_maps_test.cpp's).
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
using bpftest::files_ready;
using bpftest::loaded_prog;
using bpftest::map_fd;
using bpftest::memlock_limit;
using bpftest::settle;
using bpftest::unprivileged;

namespace {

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
