// What process creation does with the descriptor table and the root and
// working directory: a process gets copies, CF_SHARE_FILES and CF_SHARE_FS
// share them both ways, an exec holding the record refuses new sharers,
// and a creation that fails at any step leaves no reference behind.
//
// The children run as themselves (their own current), so what they close,
// duplicate and look up goes through their own table.
#include "../image/image.h"
#include "ovtest.h"
#include "ofs.h"
#include "../kernel/deferred.h"
#include "../mm/slab_hooks.h"

#include <ovrin/delayacct.h>
#include <ovrin/clone_args.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs_struct.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/task_work.h>

using ofs::session;

namespace {

// What the child does once it runs, and what it saw.
struct script {
	long close_fd = -1;
	long probe_fd = -1;
	long dup_from = -1;
	// Entered by fchdir, then a name entered from there by chdir.
	long fchdir_fd = -1;
	const char *chdir_to = nullptr;

	bool ran = false;
	long close_ret = 0;
	bool probe_open = false;
	long dup_ret = 0;
	long chdir_ret = 0;
} plan;

int child_body(void *)
{
	plan.ran = true;
	if (plan.close_fd >= 0)
		plan.close_ret = sys_close(unsigned(plan.close_fd));
	if (plan.probe_fd >= 0)
		plan.probe_open = session::file(plan.probe_fd) != nullptr;
	if (plan.dup_from >= 0)
		plan.dup_ret = sys_dup(unsigned(plan.dup_from));
	if (plan.fchdir_fd >= 0)
		plan.chdir_ret = sys_fchdir(unsigned(plan.fchdir_fd));
	if (plan.chdir_to && !plan.chdir_ret)
		plan.chdir_ret = sys_chdir(ovtest_user(plan.chdir_to));
	task_work_run();
	do_exit(0);
}

struct task_struct *fork_child(u64 flags)
{
	struct kernel_clone_args args = {};
	args.flags = flags;
	// The runner ignores SIGCHLD: its children are reaped as they end.
	args.exit_signal = SIGCHLD;
	args.stack = reinterpret_cast<unsigned long>(&child_body);
	// The session makes the test a user task; its children are kernel
	// threads running child_body all the same.
	unsigned int flags_now = current->flags;
	current->flags |= PF_KTHREAD;
	struct task_struct *p = copy_process(nullptr, 0, -1, &args);
	current->flags = flags_now;
	return p;
}

// Lets the child run to its end.
void run(struct task_struct *p)
{
	wake_up_new_task(p);
	schedule();
}

bool named(const struct dentry *d, const char *name)
{
	return !strcmp(reinterpret_cast<const char *>(d->d_name.name), name);
}

long refs(struct file *f)
{
	return atomic_long_read(&f->f_count);
}

// The root and working directory as they are now, put back at the end.
struct saved_dirs {
	struct path root, pwd;
	saved_dirs()
	{
		get_fs_root(current->fs, &root);
		get_fs_pwd(current->fs, &pwd);
	}
	~saved_dirs()
	{
		set_fs_root(current->fs, &root);
		set_fs_pwd(current->fs, &pwd);
		path_put(&root);
		path_put(&pwd);
	}
	saved_dirs(const saved_dirs &) = delete;
};

} // namespace

OVTEST(fork_files, a_process_gets_a_copy_of_the_table)
{
	session s;
	ASSERT_EQ(session::open("file", O_RDONLY), 0L);
	struct file *f = session::file(0);
	struct files_struct *mine = current->files;
	int users = atomic_read(&mine->count);

	plan = {};
	plan.close_fd = 0;
	plan.dup_from = ofs::ROOTFD;
	struct task_struct *p = fork_child(0);
	ASSERT_TRUE(!IS_ERR(p));
	EXPECT_TRUE(p->files != mine);
	EXPECT_EQ(atomic_read(&mine->count), users);
	EXPECT_EQ(atomic_read(&p->files->count), 1);
	EXPECT_TRUE(files_fdtable(p->files)->fd[0] == f);
	EXPECT_EQ(refs(f), 2L);
	// Opened after the fork: the child's table does not have it.
	long later = sys_dup(0);
	ASSERT_EQ(later, 1L);
	EXPECT_TRUE(files_fdtable(p->files)->fd[later] == nullptr);
	plan.probe_fd = later;

	run(p);
	EXPECT_TRUE(plan.ran);
	EXPECT_EQ(plan.close_ret, 0L);
	EXPECT_FALSE(plan.probe_open);
	// The child's lowest free descriptor was the 0 it closed.
	EXPECT_EQ(plan.dup_ret, 0L);
	// Its close and dup changed nothing here, and its exit dropped every
	// reference its copy held.
	EXPECT_TRUE(session::file(0) == f);
	EXPECT_TRUE(session::file(later) == f);
	EXPECT_EQ(refs(f), 2L);
	EXPECT_EQ(refs(session::file(ofs::ROOTFD)), 1L);
}

OVTEST(fork_files, share_files_works_both_ways)
{
	session s;
	ASSERT_EQ(session::open("file", O_RDONLY), 0L);
	struct file *f = session::file(0);
	struct files_struct *mine = current->files;
	int users = atomic_read(&mine->count);

	plan = {};
	plan.close_fd = 0;
	plan.dup_from = ofs::ROOTFD;
	struct task_struct *p = fork_child(CF_SHARE_FILES);
	ASSERT_TRUE(!IS_ERR(p));
	EXPECT_TRUE(p->files == mine);
	EXPECT_EQ(atomic_read(&mine->count), users + 1);
	EXPECT_EQ(refs(f), 1L);
	long later = sys_dup(0);
	ASSERT_EQ(later, 1L);
	plan.probe_fd = later;

	run(p);
	EXPECT_TRUE(plan.probe_open);
	EXPECT_EQ(plan.close_ret, 0L);
	EXPECT_EQ(plan.dup_ret, 0L);
	// The child's close and dup are ours.
	EXPECT_TRUE(session::file(0) == session::file(ofs::ROOTFD));
	EXPECT_TRUE(session::file(later) == f);
	EXPECT_EQ(refs(f), 1L);
	EXPECT_EQ(atomic_read(&mine->count), users);
}

OVTEST(fork_files, share_fs_sees_the_child_chdir_a_copy_does_not)
{
	static const struct {
		const char *name;
		u64 flags;
		bool shared;
	} cases[] = {
		{"shared", CF_SHARE_FS, true},
		{"copied", 0, false},
	};
	session s;
	for (const auto &c : cases) {
		t->context = c.name;
		saved_dirs saved;
		struct fs_struct *mine = current->fs;
		int users = mine->users;
		current->fs->umask = 027;
		plan = {};
		plan.fchdir_fd = ofs::ROOTFD;
		plan.chdir_to = "dir";
		struct task_struct *p = fork_child(c.flags);
		ASSERT_TRUE(!IS_ERR(p));
		EXPECT_TRUE((p->fs == mine) == c.shared);
		EXPECT_EQ(mine->users, users + (c.shared ? 1 : 0));
		EXPECT_EQ(p->fs->umask, 027);
		EXPECT_TRUE(p->fs->pwd.dentry == saved.pwd.dentry && p->fs->root.dentry == mine->root.dentry);
		run(p);
		EXPECT_EQ(plan.chdir_ret, 0L);
		EXPECT_TRUE((mine->pwd.mnt == s.mnt && named(mine->pwd.dentry, "dir")) == c.shared);
		EXPECT_TRUE((mine->pwd.dentry == saved.pwd.dentry) != c.shared);
		EXPECT_EQ(mine->users, users);
		current->fs->umask = 022;
	}
	t->context = nullptr;
}

OVTEST(fork_files, an_exec_in_progress_refuses_a_new_sharer_and_the_copy_is_undone)
{
	session s;
	ASSERT_EQ(session::open("file", O_RDONLY), 0L);
	struct file *f = session::file(0);
	struct fs_struct *fs = current->fs;
	int users = fs->users;
	rcu_test::grace_period();
	long objects = stub_slab_outstanding();
	fs->in_exec = 1;
	// The table is copied before the record is refused: the copy goes.
	struct task_struct *p = fork_child(CF_SHARE_FS);
	EXPECT_EQ(PTR_ERR(p), long(-EAGAIN));
	EXPECT_EQ(fs->users, users);
	EXPECT_EQ(refs(f), 1L);
	rcu_test::run_workers();
	rcu_test::grace_period();
	EXPECT_EQ(stub_slab_outstanding(), objects);
	// A copy of the record is still allowed.
	plan = {};
	p = fork_child(0);
	fs->in_exec = 0;
	ASSERT_TRUE(!IS_ERR(p));
	run(p);
	EXPECT_TRUE(plan.ran);
}

OVTEST(fork_files, a_failure_at_any_step_leaves_no_reference_behind)
{
	session s;
	ASSERT_EQ(session::open("file", O_RDONLY), 0L);
	// A table past its embedded 32 slots: the copy allocates one of its own.
	ASSERT_EQ(sys_dup2(0, 40), 40L);
	struct file *f = session::file(0);
	struct file *root = session::file(ofs::ROOTFD);
	struct fs_struct *fs = current->fs;
	struct files_struct *files = current->files;
	int users = fs->users, tables = atomic_read(&files->count);
	schedule();
	rcu_test::run_workers();
	rcu_test::grace_period();
	long objects = stub_slab_outstanding();
	unsigned failed = 0;
	// A delay record is optional: a fork goes on without one.
	int delays = delayacct_on;
	delayacct_on = 0;
	for (unsigned skip = 0; skip < 30; skip++) {
		plan = {};
		stub_slab_fail_from(skip, 1);
		struct task_struct *p = fork_child(0);
		stub_slab_fail_next(0);
		if (!IS_ERR(p)) {
			EXPECT_EQ(refs(f), 4L);
			run(p);
			EXPECT_TRUE(plan.ran);
			break;
		}
		failed++;
		EXPECT_EQ(PTR_ERR(p), long(-ENOMEM));
		EXPECT_EQ(refs(f), 2L);
		EXPECT_EQ(refs(root), 1L);
		EXPECT_EQ(fs->users, users);
		EXPECT_EQ(atomic_read(&files->count), tables);
		rcu_test::run_workers();
		rcu_test::grace_period();
		EXPECT_EQ(stub_slab_outstanding(), objects);
	}
	delayacct_on = delays;
	// The table record, its slot array and the record of the root and
	// working directory are among the allocations failed.
	EXPECT_GE(failed, 8U);
	EXPECT_EQ(refs(f), 2L);
}

OVTEST(fork_files, chdir_fchdir_and_chroot_check_what_they_enter)
{
	session s;
	saved_dirs saved;
	ASSERT_EQ(sys_fchdir(ofs::ROOTFD), 0L);
	long file = session::open("file", O_RDONLY);
	ASSERT_TRUE(file >= 0);
	const struct {
		const char *name;
		long got, expect;
	} cases[] = {
		{"chdir to a file", sys_chdir(ovtest_user("file")), -ENOTDIR},
		{"chdir to nothing", sys_chdir(ovtest_user("missing")), -ENOENT},
		{"chdir through a dangling link", sys_chdir(ovtest_user("dangling")), -ENOENT},
		{"fchdir to a file", sys_fchdir(unsigned(file)), -ENOTDIR},
		{"fchdir to no descriptor", sys_fchdir(99), -EBADF},
		{"chroot to a file", sys_chroot(ovtest_user("file")), -ENOTDIR},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		EXPECT_EQ(c.got, c.expect);
	}
	t->context = nullptr;
	// None of the refusals moved the working directory.
	EXPECT_TRUE(current->fs->pwd.dentry == s.root.dentry);

	ASSERT_EQ(sys_chdir(ovtest_user("dir/sub")), 0L);
	EXPECT_TRUE(named(current->fs->pwd.dentry, "sub"));
	// Without the capability the root stays.
	stub_caps_denied = 1ULL << CAP_SYS_CHROOT;
	EXPECT_EQ(sys_chroot(ovtest_user(".")), long(-EPERM));
	stub_caps_denied = 0;
	EXPECT_TRUE(current->fs->root.dentry == saved.root.dentry);
	ASSERT_EQ(sys_chroot(ovtest_user(".")), 0L);
	EXPECT_TRUE(current->fs->root.dentry == current->fs->pwd.dentry);
	// ".." stops at the new root.
	ASSERT_EQ(sys_chdir(ovtest_user("..")), 0L);
	EXPECT_TRUE(named(current->fs->pwd.dentry, "sub"));
}
