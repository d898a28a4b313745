// The tables the per-process directories are built from: the process's
// and the thread's from one list with a scope column, and the security
// attributes'; their order is the listing order.
#include "pid_entry.h"

#include <ovrin/cgroup.h>
#include <ovrin/mount.h>

namespace {

// Where an entry appears: in a process's directory (/proc/N), in a
// thread's (/proc/N/task/T), or in both.
enum class scope : unsigned char { both, process, thread };

struct scoped_entry {
	enum scope scope;
	struct pid_entry entry;
};

// The one list of both directories, in their listing order.  Where the
// two differ in an entry of the same name, the process's row comes first.
constexpr scoped_entry pid_entries[] = {
	{scope::process, DIR("task", S_IRUGO | S_IXUGO, proc_task_inode_operations, proc_task_operations)},
	{scope::both, DIR("fd", S_IRUSR | S_IXUSR, proc_fd_inode_operations, proc_fd_operations)},
	{scope::process,
	 DIR("map_files", S_IRUSR | S_IXUSR, proc_map_files_inode_operations, proc_map_files_operations)},
	{scope::both, DIR("fdinfo", S_IRUSR | S_IXUSR, proc_fdinfo_inode_operations, proc_fdinfo_operations)},
	{scope::both, DIR("ns", S_IRUSR | S_IXUGO, proc_ns_dir_inode_operations, proc_ns_dir_operations)},
	{scope::both, DIR("net", S_IRUGO | S_IXUGO, proc_net_inode_operations, proc_net_operations)},
	{scope::both, REG("environ", S_IRUSR, proc_environ_operations)},
	{scope::both, REG("auxv", S_IRUSR, proc_auxv_operations)},
	{scope::both, ONE("status", S_IRUGO, proc_pid_status)},
	{scope::both, ONE("personality", S_IRUSR, proc_pid_personality)},
	{scope::both, ONE("limits", S_IRUGO, proc_pid_limits)},
	{scope::both, REG("sched", S_IRUGO | S_IWUSR, proc_pid_sched_operations)},
	{scope::process, REG("autogroup", S_IRUGO | S_IWUSR, proc_pid_sched_autogroup_operations)},
	{scope::process, REG("comm", S_IRUGO | S_IWUSR, proc_pid_set_comm_operations)},
	{scope::thread,
	 NOD("comm", S_IFREG | S_IRUGO | S_IWUSR, &proc_tid_comm_inode_operations, &proc_pid_set_comm_operations, {})},
	{scope::both, ONE("syscall", S_IRUSR, proc_pid_syscall)},
	{scope::both, REG("cmdline", S_IRUGO, proc_pid_cmdline_ops)},
	{scope::process, ONE("stat", S_IRUGO, proc_tgid_stat)},
	{scope::thread, ONE("stat", S_IRUGO, proc_tid_stat)},
	{scope::both, ONE("statm", S_IRUGO, proc_pid_statm)},
	{scope::both, REG("maps", S_IRUGO, proc_pid_maps_operations)},
	{scope::both, REG("mem", S_IRUSR | S_IWUSR, proc_mem_operations)},
	{scope::both, LNK("cwd", proc_cwd_link)},
	{scope::both, LNK("root", proc_root_link)},
	{scope::both, LNK("exe", proc_exe_link)},
	{scope::both, REG("mounts", S_IRUGO, proc_mounts_operations)},
	{scope::both, REG("mountinfo", S_IRUGO, proc_mountinfo_operations)},
	{scope::process, REG("mountstats", S_IRUSR, proc_mountstats_operations)},
	{scope::both, REG("clear_refs", S_IWUSR, proc_clear_refs_operations)},
	{scope::both, REG("smaps", S_IRUGO, proc_pid_smaps_operations)},
	{scope::both, REG("smaps_rollup", S_IRUGO, proc_pid_smaps_rollup_operations)},
	{scope::both, REG("pagemap", S_IRUSR, proc_pagemap_operations)},
	{scope::both, DIR("attr", S_IRUGO | S_IXUGO, proc_attr_dir_inode_operations, proc_attr_dir_operations)},
	{scope::both, ONE("wchan", S_IRUGO, proc_pid_wchan)},
	{scope::both, ONE("stack", S_IRUSR, proc_pid_stack)},
	{scope::both, ONE("schedstat", S_IRUGO, proc_pid_schedstat)},
	{scope::both, ONE("cgroup", S_IRUGO, proc_cgroup_show)},
	{scope::both, ONE("oom_score", S_IRUGO, proc_oom_score)},
	{scope::both, REG("oom_adj", S_IRUGO | S_IWUSR, proc_oom_adj_operations)},
	{scope::both, REG("oom_score_adj", S_IRUGO | S_IWUSR, proc_oom_score_adj_operations)},
	{scope::both, REG("loginuid", S_IWUSR | S_IRUGO, proc_loginuid_operations)},
	{scope::both, REG("sessionid", S_IRUGO, proc_sessionid_operations)},
	{scope::process, REG("coredump_filter", S_IRUGO | S_IWUSR, proc_coredump_filter_operations)},
	{scope::process, ONE("io", S_IRUSR, proc_tgid_io_accounting)},
	{scope::thread, ONE("io", S_IRUSR, proc_tid_io_accounting)},
	{scope::both, REG("uid_map", S_IRUGO | S_IWUSR, proc_uid_map_operations)},
	{scope::both, REG("gid_map", S_IRUGO | S_IWUSR, proc_gid_map_operations)},
	{scope::both, REG("projid_map", S_IRUGO | S_IWUSR, proc_projid_map_operations)},
	{scope::both, REG("setgroups", S_IRUGO | S_IWUSR, proc_setgroups_operations)},
	{scope::process, REG("timerslack_ns", S_IRUGO | S_IWUGO, proc_pid_set_timerslack_ns_operations)},
};

constexpr bool in(enum scope row, enum scope dir)
{
	return row == scope::both || row == dir;
}

constexpr unsigned int count_in(enum scope dir)
{
	unsigned int n = 0;
	for (const scoped_entry &e : pid_entries)
		n += in(e.scope, dir);
	return n;
}

// One directory's rows, taken from the list when the image is built.
template <enum scope Dir>
struct table {
	struct pid_entry rows[count_in(Dir)];
};

template <enum scope Dir>
constexpr table<Dir> rows_of()
{
	table<Dir> t = {};
	unsigned int i = 0;
	for (const scoped_entry &e : pid_entries)
		if (in(e.scope, Dir))
			t.rows[i++] = e.entry;
	return t;
}

constinit const table<scope::process> process_rows = rows_of<scope::process>();
constinit const table<scope::thread> thread_rows = rows_of<scope::thread>();

} // namespace

extern "C" {

constinit const struct pid_entry *const tgid_base_stuff = process_rows.rows;
constinit const unsigned int tgid_base_count = count_in(scope::process);
constinit const struct pid_entry *const tid_base_stuff = thread_rows.rows;
constinit const unsigned int tid_base_count = count_in(scope::thread);

// The first security module that handles an attribute answers it; a
// module named in its own directory answers only there.
constinit const struct pid_entry attr_dir_stuff[] = {
	ATTR(nullptr, "current", 0666),
	ATTR(nullptr, "prev", 0444),
	ATTR(nullptr, "exec", 0666),
	ATTR(nullptr, "fscreate", 0666),
	ATTR(nullptr, "keycreate", 0666),
	ATTR(nullptr, "sockcreate", 0666),
	DIR("apparmor", S_IRUGO | S_IXUGO, proc_apparmor_attr_dir_inode_ops, proc_apparmor_attr_dir_ops),
};
constinit const unsigned int attr_dir_count = sizeof(attr_dir_stuff) / sizeof(attr_dir_stuff[0]);

constinit const struct pid_entry apparmor_attr_dir_stuff[] = {
	ATTR("apparmor", "current", 0666),
	ATTR("apparmor", "prev", 0444),
	ATTR("apparmor", "exec", 0666),
};
constinit const unsigned int apparmor_attr_dir_count =
	sizeof(apparmor_attr_dir_stuff) / sizeof(apparmor_attr_dir_stuff[0]);

} // extern "C"
