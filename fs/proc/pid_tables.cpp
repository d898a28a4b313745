// The tables the per-process directories are built from; their order is
// the listing order.
#include "pid_entry.h"

#include <ovrin/cgroup.h>
#include <ovrin/mount.h>

extern "C" {

constinit const struct pid_entry tgid_base_stuff[] = {
	DIR("task", S_IRUGO | S_IXUGO, proc_task_inode_operations, proc_task_operations),
	DIR("fd", S_IRUSR | S_IXUSR, proc_fd_inode_operations, proc_fd_operations),
	DIR("map_files", S_IRUSR | S_IXUSR, proc_map_files_inode_operations, proc_map_files_operations),
	DIR("fdinfo", S_IRUSR | S_IXUSR, proc_fdinfo_inode_operations, proc_fdinfo_operations),
	DIR("ns", S_IRUSR | S_IXUGO, proc_ns_dir_inode_operations, proc_ns_dir_operations),
	DIR("net", S_IRUGO | S_IXUGO, proc_net_inode_operations, proc_net_operations),
	REG("environ", S_IRUSR, proc_environ_operations),
	REG("auxv", S_IRUSR, proc_auxv_operations),
	ONE("status", S_IRUGO, proc_pid_status),
	ONE("personality", S_IRUSR, proc_pid_personality),
	ONE("limits", S_IRUGO, proc_pid_limits),
	REG("sched", S_IRUGO | S_IWUSR, proc_pid_sched_operations),
	REG("autogroup", S_IRUGO | S_IWUSR, proc_pid_sched_autogroup_operations),
	REG("comm", S_IRUGO | S_IWUSR, proc_pid_set_comm_operations),
	ONE("syscall", S_IRUSR, proc_pid_syscall),
	REG("cmdline", S_IRUGO, proc_pid_cmdline_ops),
	ONE("stat", S_IRUGO, proc_tgid_stat),
	ONE("statm", S_IRUGO, proc_pid_statm),
	REG("maps", S_IRUGO, proc_pid_maps_operations),
	REG("mem", S_IRUSR | S_IWUSR, proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", S_IRUGO, proc_mounts_operations),
	REG("mountinfo", S_IRUGO, proc_mountinfo_operations),
	REG("mountstats", S_IRUSR, proc_mountstats_operations),
	REG("clear_refs", S_IWUSR, proc_clear_refs_operations),
	REG("smaps", S_IRUGO, proc_pid_smaps_operations),
	REG("smaps_rollup", S_IRUGO, proc_pid_smaps_rollup_operations),
	REG("pagemap", S_IRUSR, proc_pagemap_operations),
	DIR("attr", S_IRUGO | S_IXUGO, proc_attr_dir_inode_operations, proc_attr_dir_operations),
	ONE("wchan", S_IRUGO, proc_pid_wchan),
	ONE("stack", S_IRUSR, proc_pid_stack),
	ONE("schedstat", S_IRUGO, proc_pid_schedstat),
	ONE("cgroup", S_IRUGO, proc_cgroup_show),
	ONE("oom_score", S_IRUGO, proc_oom_score),
	REG("oom_adj", S_IRUGO | S_IWUSR, proc_oom_adj_operations),
	REG("oom_score_adj", S_IRUGO | S_IWUSR, proc_oom_score_adj_operations),
	REG("loginuid", S_IWUSR | S_IRUGO, proc_loginuid_operations),
	REG("sessionid", S_IRUGO, proc_sessionid_operations),
	REG("coredump_filter", S_IRUGO | S_IWUSR, proc_coredump_filter_operations),
	ONE("io", S_IRUSR, proc_tgid_io_accounting),
	REG("uid_map", S_IRUGO | S_IWUSR, proc_uid_map_operations),
	REG("gid_map", S_IRUGO | S_IWUSR, proc_gid_map_operations),
	REG("projid_map", S_IRUGO | S_IWUSR, proc_projid_map_operations),
	REG("setgroups", S_IRUGO | S_IWUSR, proc_setgroups_operations),
	REG("timerslack_ns", S_IRUGO | S_IWUGO, proc_pid_set_timerslack_ns_operations),
};
constinit const unsigned int tgid_base_count = sizeof(tgid_base_stuff) / sizeof(tgid_base_stuff[0]);

constinit const struct pid_entry tid_base_stuff[] = {
	DIR("fd", S_IRUSR | S_IXUSR, proc_fd_inode_operations, proc_fd_operations),
	DIR("fdinfo", S_IRUSR | S_IXUSR, proc_fdinfo_inode_operations, proc_fdinfo_operations),
	DIR("ns", S_IRUSR | S_IXUGO, proc_ns_dir_inode_operations, proc_ns_dir_operations),
	DIR("net", S_IRUGO | S_IXUGO, proc_net_inode_operations, proc_net_operations),
	REG("environ", S_IRUSR, proc_environ_operations),
	REG("auxv", S_IRUSR, proc_auxv_operations),
	ONE("status", S_IRUGO, proc_pid_status),
	ONE("personality", S_IRUSR, proc_pid_personality),
	ONE("limits", S_IRUGO, proc_pid_limits),
	REG("sched", S_IRUGO | S_IWUSR, proc_pid_sched_operations),
	NOD("comm", S_IFREG | S_IRUGO | S_IWUSR, &proc_tid_comm_inode_operations, &proc_pid_set_comm_operations,
	    {}),
	ONE("syscall", S_IRUSR, proc_pid_syscall),
	REG("cmdline", S_IRUGO, proc_pid_cmdline_ops),
	ONE("stat", S_IRUGO, proc_tid_stat),
	ONE("statm", S_IRUGO, proc_pid_statm),
	REG("maps", S_IRUGO, proc_pid_maps_operations),
	REG("mem", S_IRUSR | S_IWUSR, proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", S_IRUGO, proc_mounts_operations),
	REG("mountinfo", S_IRUGO, proc_mountinfo_operations),
	REG("clear_refs", S_IWUSR, proc_clear_refs_operations),
	REG("smaps", S_IRUGO, proc_pid_smaps_operations),
	REG("smaps_rollup", S_IRUGO, proc_pid_smaps_rollup_operations),
	REG("pagemap", S_IRUSR, proc_pagemap_operations),
	DIR("attr", S_IRUGO | S_IXUGO, proc_attr_dir_inode_operations, proc_attr_dir_operations),
	ONE("wchan", S_IRUGO, proc_pid_wchan),
	ONE("stack", S_IRUSR, proc_pid_stack),
	ONE("schedstat", S_IRUGO, proc_pid_schedstat),
	ONE("cgroup", S_IRUGO, proc_cgroup_show),
	ONE("oom_score", S_IRUGO, proc_oom_score),
	REG("oom_adj", S_IRUGO | S_IWUSR, proc_oom_adj_operations),
	REG("oom_score_adj", S_IRUGO | S_IWUSR, proc_oom_score_adj_operations),
	REG("loginuid", S_IWUSR | S_IRUGO, proc_loginuid_operations),
	REG("sessionid", S_IRUGO, proc_sessionid_operations),
	ONE("io", S_IRUSR, proc_tid_io_accounting),
	REG("uid_map", S_IRUGO | S_IWUSR, proc_uid_map_operations),
	REG("gid_map", S_IRUGO | S_IWUSR, proc_gid_map_operations),
	REG("projid_map", S_IRUGO | S_IWUSR, proc_projid_map_operations),
	REG("setgroups", S_IRUGO | S_IWUSR, proc_setgroups_operations),
};
constinit const unsigned int tid_base_count = sizeof(tid_base_stuff) / sizeof(tid_base_stuff[0]);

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
