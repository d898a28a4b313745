// Program execution: kernel_execve of a static program whose pages the
// page cache already holds, replacing a small image, as a freshly forked
// child's exec would; and a process's life as a shell starts a program,
// in two figures that add up to it: fork, exit and wait of a child
// between two kernel tasks (the process side: task, pid, files, handlers,
// credentials; neither task has an image), then the copy and teardown of
// the program's image (the memory side of the fork and the exit) with the
// exec and the teardown of the image it made.  The exec runs in the entry
// harness on the runner's own task; the program's own instructions are
// not run.
#include "bench.h"
#include "../unit/fs/exec_session.h"

#include <ovrin/err.h>
#include <ovrin/mm_fault.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/task.h>

using namespace exec_run;

namespace {

programs &exec_programs()
{
	efs::formats_registered();
	static programs p;
	return p;
}

// The test program on its file system, and the harness that runs exec.
struct exec_stage {
	efs::scene s{exec_programs().files};
	machine m;
	exec_session session{m};
	const char *argv[3] = {"/exec", "one", nullptr};
	const char *envp[2] = {"HOME=/", nullptr};

	int exec() { return session.exec("/exec", argv, envp); }
};

} // namespace

OVTEST(bench, exec_static_program)
{
	exec_stage stage;
	// Once to fill the page cache with the program.
	if (stage.exec())
		return;
	stage.session.end();
	ovbench_start();
	int ret = stage.exec();
	ovbench_stop("exec.static_program", 1, "exec");
	ovbench_keep(ret);
}

namespace {

struct shell_state {
	bool go, done;
	long waited;
	pid_t child;
};
shell_state shell;

int child_exits(void *)
{
	do_exit(0);
}

// Forks a child and waits for it once the runner says go.
int shell_main(void *)
{
	current->sighand->action[SIGCHLD - 1].sa.sa_handler = SIG_DFL;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (READ_ONCE(shell.go))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	struct kernel_clone_args args = {};
	args.exit_signal = SIGCHLD;
	args.stack = reinterpret_cast<unsigned long>(&child_exits);
	// The child starts in child_exits, as a kernel thread would, instead
	// of returning to a user image the shell does not have.
	unsigned int flags = current->flags;
	current->flags |= PF_KTHREAD;
	struct task_struct *c = copy_process(nullptr, 0, -1, &args);
	current->flags = flags;
	if (!IS_ERR(c)) {
		shell.child = c->pid;
		wake_up_new_task(c);
		shell.waited = kernel_wait4(shell.child, user_ptr<int>(), 0, nullptr);
	}
	WRITE_ONCE(shell.done, true);
	return 0;
}

} // namespace

OVTEST(bench, fork_exec_exit_wait)
{
	// The tasks do not switch while the harness holds the processor, so
	// the fork, exit and wait come first, in a bracket of their own.
	shell = {};
	struct task_struct *sh = unit_thread_create(shell_main, nullptr, 0);
	if (IS_ERR(sh))
		return;
	schedule(); // the shell waits for go
	ovbench_start();
	WRITE_ONCE(shell.go, true);
	wake_up_process(sh);
	while (!READ_ONCE(shell.done))
		schedule();
	ovbench_stop("process.fork_exit_wait", 1, "program");
	EXPECT_EQ(shell.waited, long(shell.child));

	exec_stage stage;
	// Once to fill the page cache with the program; its image is the one
	// the fork copies.
	int ret = stage.exec();
	struct mm_struct *image = stage.session.program();
	if (ret || !image) {
		EXPECT_EQ(ret, 0);
		return;
	}
	ovbench_start();
	// The copy is not run on, so it needs none of the harness's sections.
	unit_pgd_hook = nullptr;
	struct mm_struct *copy = dup_mm(nullptr, image);
	unit_pgd_hook = identity_sections;
	if (copy)
		mmput(copy);
	ret = stage.exec();
	stage.session.end();
	ovbench_stop("process.image_copy_exec", 1, "program");
	ovbench_keep(ret);
	EXPECT_TRUE(copy);
	EXPECT_EQ(ret, 0);
}
