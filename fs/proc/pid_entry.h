// The rows of the per-process directory tables and the operations their
// files and directories are made of.
#pragma once

#include "internal.h"

#include <ovrin/sched.h>

// One row of a per-process directory table.
struct pid_entry {
	const char *name;
	unsigned int len;
	umode_t mode;
	const struct inode_operations *iop;
	const struct file_operations *fop;
	union proc_op op;
};

#define NOD(NAME, MODE, IOP, FOP, OP)                               \
	{                                                           \
		NAME, sizeof(NAME) - 1, umode_t(MODE), IOP, FOP, OP \
	}
#define DIR(NAME, MODE, iops, fops) NOD(NAME, (S_IFDIR | (MODE)), &iops, &fops, {})
#define LNK(NAME, get_link) \
	NOD(NAME, (S_IFLNK | S_IRWXUGO), &proc_pid_link_inode_operations, nullptr, {.proc_get_link = get_link})
#define REG(NAME, MODE, fops) NOD(NAME, (S_IFREG | (MODE)), nullptr, &fops, {})
#define ONE(NAME, MODE, show) NOD(NAME, (S_IFREG | (MODE)), nullptr, &proc_single_file_operations, {.proc_show = show})
#define ATTR(LSM, NAME, MODE) NOD(NAME, (S_IFREG | (MODE)), nullptr, &proc_pid_attr_operations, {.lsm = LSM})

__BEGIN_DECLS
extern const struct pid_entry *const tgid_base_stuff;
extern const unsigned int tgid_base_count;
extern const struct pid_entry *const tid_base_stuff;
extern const unsigned int tid_base_count;
extern const struct pid_entry attr_dir_stuff[];
extern const unsigned int attr_dir_count;
extern const struct pid_entry apparmor_attr_dir_stuff[];
extern const unsigned int apparmor_attr_dir_count;

extern const struct inode_operations proc_tgid_base_inode_operations;
extern const struct file_operations proc_tgid_base_operations;
extern const struct inode_operations proc_tid_base_inode_operations;
extern const struct file_operations proc_tid_base_operations;
extern const struct inode_operations proc_task_inode_operations;
extern const struct file_operations proc_task_operations;
extern const struct inode_operations proc_attr_dir_inode_operations;
extern const struct file_operations proc_attr_dir_operations;
extern const struct inode_operations proc_apparmor_attr_dir_inode_ops;
extern const struct file_operations proc_apparmor_attr_dir_ops;

// The files of pid_files.cpp and pid_links.cpp.
extern const struct file_operations proc_single_file_operations;
extern const struct file_operations proc_environ_operations;
extern const struct file_operations proc_auxv_operations;
extern const struct file_operations proc_pid_cmdline_ops;
extern const struct file_operations proc_pid_set_comm_operations;
extern const struct inode_operations proc_tid_comm_inode_operations;
extern const struct file_operations proc_oom_adj_operations;
extern const struct file_operations proc_oom_score_adj_operations;
extern const struct file_operations proc_pid_set_timerslack_ns_operations;
extern const struct file_operations proc_pid_attr_operations;
extern const struct file_operations proc_map_files_operations;
extern const struct inode_operations proc_map_files_inode_operations;
// The user-namespace files of id_maps.cpp.
extern const struct file_operations proc_uid_map_operations;
extern const struct file_operations proc_gid_map_operations;
extern const struct file_operations proc_projid_map_operations;
extern const struct file_operations proc_setgroups_operations;
int proc_pid_personality(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_limits(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_wchan(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_schedstat(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tgid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_tid_io_accounting(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_syscall(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_pid_stack(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
int proc_oom_score(struct seq_file *m, struct pid_namespace *ns, struct pid *pid, struct task_struct *task);
extern const struct file_operations proc_pid_sched_operations;
extern const struct file_operations proc_pid_sched_autogroup_operations;
// Of pid_ids.cpp.
extern const struct file_operations proc_loginuid_operations;
extern const struct file_operations proc_sessionid_operations;
extern const struct file_operations proc_coredump_filter_operations;
int proc_cwd_link(struct dentry *dentry, struct path *path);
// The generic check, or access to one's own process whatever the owner
// rules made of it (the descriptor and mapping directories).
int proc_fd_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask);
// The signed number (any base) in the first 12 bytes of a write, white
// space trimmed; *count is cut to what was taken.
int proc_parse_small_number(user_ptr<const char> buf, size_t *count, int *value);
// Unpins the address space a memory file was opened on.
int mem_release(struct inode *inode, struct file *file);

// /proc/N/mem (pid_mem.cpp) and whether its access may override the
// mappings' protection ("proc_mem.force_override", fixed after start-up).
enum proc_mem_force {
	PROC_MEM_FORCE_ALWAYS,
	PROC_MEM_FORCE_PTRACE,
	PROC_MEM_FORCE_NEVER,
};
extern enum proc_mem_force proc_mem_force_override;
extern const struct file_operations proc_mem_operations;
int proc_root_link(struct dentry *dentry, struct path *path);
int proc_exe_link(struct dentry *dentry, struct path *path);
__END_DECLS

// The directory rows of a table, plus "." and "..".
constexpr unsigned int pid_entry_count_dirs(const struct pid_entry *entries, unsigned int n)
{
	unsigned int count = 2;
	for (unsigned int i = 0; i < n; i++)
		if (S_ISDIR(entries[i].mode))
			count++;
	return count;
}

// Whether the task still has its pid (it has not been released).
inline bool pid_alive_task(const struct task_struct *p)
{
	return p->thread_pid != nullptr;
}
