// Running a step in a child of the boot task and seeing how the child
// ended: for code that ends the task it runs on (an oops, an exit); and a
// child that holds still while the test acts on it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/completion.h>
#include <ovrin/err.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/task.h>

#include "../image/image.h"

namespace child_fixture {

// How a child ended: its pid, its exit code (what a wait reports: the
// signal for a task an oops ended, the step's 0 shifted up for one that
// came back) and the oopses counted while it ran.
struct child_end {
	int pid;
	long exit_code;
	unsigned int oopses;
};

template <class F>
int run_step(void *step)
{
	(*static_cast<F *>(step))();
	return 0;
}

// Runs step in a child and waits for its end (the boot task, the idle
// task, gets the processor back only when the child cannot run).
template <class F>
child_end in_child(F step)
{
	const unsigned int before = oops_count;
	// A caller posing as a user task (to take signals with their
	// information) would hand its child a user frame: the step runs in
	// a kernel thread all the same.
	const unsigned int flags = current->flags;
	current->flags |= PF_KTHREAD;
	struct task_struct *p = unit_thread_create(run_step<F>, &step, 0);
	current->flags = flags;
	if (IS_ERR(p))
		return {0, -1, 0};
	get_task_struct(p);
	while (!READ_ONCE(p->exit_state))
		schedule();
	child_end e = {p->pid, p->exit_code, oops_count - before};
	put_task_struct(p);
	return e;
}

// A child that holds still (asleep) until released, after running its
// own step first.
struct held_child {
	struct completion go;
	void (*first)(held_child *);
	long first_result = 0;
	struct task_struct *p = nullptr;

	static int main(void *arg)
	{
		auto *h = static_cast<held_child *>(arg);
		if (h->first)
			h->first(h);
		wait_for_completion(&h->go);
		return 0;
	}

	explicit held_child(void (*step)(held_child *) = nullptr) : first(step)
	{
		init_completion(&go);
		const unsigned int flags = current->flags;
		current->flags |= PF_KTHREAD;
		p = unit_thread_create(main, this, 0);
		current->flags = flags;
		if (IS_ERR(p)) {
			p = nullptr;
			return;
		}
		get_task_struct(p);
		while (task_is_running(p))
			schedule();
	}
	~held_child()
	{
		if (!p)
			return;
		complete(&go);
		while (!READ_ONCE(p->exit_state))
			schedule();
		put_task_struct(p);
	}
	pid_t pid() const { return task_pid_vnr(p); }
	held_child(const held_child &) = delete;
	held_child &operator=(const held_child &) = delete;
};

} // namespace child_fixture

using namespace child_fixture;
