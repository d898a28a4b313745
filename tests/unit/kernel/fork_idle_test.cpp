// A processor's idle task as fork_idle makes it: a copy of the caller that
// shares its memory, known by the boot task's pid in every link, handed
// to the run queue as its idle task; a failed copy leaves the queue alone.
//
// This board has one processor: the case makes the idle task of CPU 0,
// looks at it and the run queue, and gives the queue its own idle task
// back at once.  The copy is left parked (it never runs): an idle task has
// no exit.
#include "ovtest.h"
#include "../mm/slab_hooks.h"

#include "../../../kernel/sched/sched.h"

#include <ovrin/cgroup.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/task.h>

namespace {

// What fork_idle left in the run queue, read and undone with interrupts
// off so that no switch meets the queue's stand-in.
struct queue_seen {
	struct task_struct *curr, *idle;
};

queue_seen restore(struct rq *rq, struct task_struct *curr, struct task_struct *idle)
{
	ovrin::irq_save_guard irq;
	queue_seen seen = {rq->curr, rq->idle};
	if (rq->idle != idle)
		rq->idle->on_rq = 0;
	rq->curr = curr;
	rq->idle = idle;
	return seen;
}

} // namespace

OVTEST(fork_idle, the_copy_becomes_the_processors_idle_task)
{
	struct rq *rq = cpu_rq(0);
	struct task_struct *curr = rq->curr, *idle = rq->idle;
	const int threads = nr_threads;
	struct task_struct *p = fork_idle(0);
	queue_seen seen = restore(rq, curr, idle);
	ASSERT_TRUE(!IS_ERR(p));
	EXPECT_TRUE(seen.idle == p && seen.curr == p);
	EXPECT_TRUE(p->thread_pid == &init_struct_pid);
	static const enum pid_type group_links[] = {PIDTYPE_TGID, PIDTYPE_PGID, PIDTYPE_SID};
	for (enum pid_type type : group_links)
		EXPECT_TRUE(p->signal->pids[type] == &init_struct_pid);
	EXPECT_EQ(task_pid_nr(p), 0);
	EXPECT_TRUE(p->flags & PF_IDLE);
	EXPECT_TRUE(p->sched_class == &idle_sched_class);
	EXPECT_EQ(p->state, TASK_RUNNING);
	EXPECT_TRUE(p->mm == current->mm);
	// Not one of the tasks the system counts or lists.
	EXPECT_EQ(nr_threads, threads);
	cgroup_exit(p);
	cgroup_release(p);

	// A copy that fails: its error, and the queue as it was.
	stub_slab_fail_next(1);
	p = fork_idle(0);
	stub_slab_fail_next(0);
	seen = restore(rq, curr, idle);
	EXPECT_TRUE(IS_ERR(p) && PTR_ERR(p) == -ENOMEM);
	EXPECT_TRUE(seen.idle == idle && seen.curr == curr);
}
