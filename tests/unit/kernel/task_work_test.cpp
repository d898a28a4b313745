// Task work: the order works run in, works added or cancelled while a run
// is under way, the list an exiting task closes, the two ways a task hears
// of new work, and the personality word.
//
// Most cases queue work on the test's own task (the boot task) and run it
// there; one hands work to a sleeping thread, whose own context runs it.
#include "ovtest.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/syscalls.h>
#include <ovrin/task_work.h>
#include "../image/image.h"

namespace {

struct job {
	struct callback_head head;
	char name;
};

// The names of the works run so far, in order, and the task that ran them.
char ran[16];
unsigned nran;
struct task_struct *ran_on;

void record(struct callback_head *h)
{
	if (nran < sizeof ran - 1)
		ran[nran++] = container_of(h, struct job, head)->name;
	ran[nran] = 0;
	ran_on = get_current();
}

struct job jobs[4];

// Each case starts from an empty list and no record.
struct fresh {
	fresh()
	{
		nran = 0;
		ran[0] = 0;
		ran_on = nullptr;
		for (unsigned i = 0; i < 4; i++) {
			init_task_work(&jobs[i].head, record);
			jobs[i].name = char('A' + i);
		}
		get_current()->task_works = nullptr;
	}
	~fresh() { get_current()->task_works = nullptr; }
};

// Run as work A: B was taken off the list with A, so it can no longer be
// cancelled (and still runs); C, queued now, runs in a second pass.
bool cancelled_taken;
int late_add;
void cancel_and_add(struct callback_head *h)
{
	record(h);
	cancelled_taken = task_work_cancel(get_current(), &jobs[1].head);
	late_add = task_work_add(get_current(), &jobs[2].head, TWA_NONE);
}

} // namespace

OVTEST(task_work, newest_runs_first_and_late_work_gets_a_second_pass)
{
	fresh f;
	struct task_struct *me = get_current();
	EXPECT_FALSE(task_work_pending(me));
	EXPECT_EQ(task_work_add(me, &jobs[0].head, TWA_NONE), 0);
	EXPECT_EQ(task_work_add(me, &jobs[1].head, TWA_NONE), 0);
	EXPECT_TRUE(task_work_pending(me));
	task_work_run();
	EXPECT_STREQ(ran, "BA");
	EXPECT_FALSE(task_work_pending(me));

	nran = 0;
	cancelled_taken = true;
	jobs[0].head.func = cancel_and_add;
	EXPECT_EQ(task_work_add(me, &jobs[1].head, TWA_NONE), 0);
	EXPECT_EQ(task_work_add(me, &jobs[0].head, TWA_NONE), 0);
	task_work_run();
	EXPECT_STREQ(ran, "ABC");
	EXPECT_EQ(late_add, 0);
	EXPECT_FALSE(cancelled_taken);
	EXPECT_FALSE(task_work_pending(me));
}

OVTEST(task_work, cancel_removes_the_newest_match_only)
{
	fresh f;
	struct task_struct *me = get_current();
	EXPECT_TRUE(task_work_cancel_func(me, record) == nullptr); // empty list
	jobs[1].head.func = [](struct callback_head *h) { record(h); };
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(task_work_add(me, &jobs[i].head, TWA_NONE), 0);
	// Newest first: D, C, B (another function), A.
	EXPECT_TRUE(task_work_cancel_func(me, record) == &jobs[3].head);
	EXPECT_TRUE(task_work_cancel(me, &jobs[0].head));  // the oldest, at the end
	EXPECT_FALSE(task_work_cancel(me, &jobs[0].head)); // no longer there
	EXPECT_TRUE(task_work_cancel_func(me, record) == &jobs[2].head);
	EXPECT_TRUE(task_work_cancel_func(me, record) == nullptr);
	task_work_run();
	EXPECT_STREQ(ran, "B");
}

// An exiting task's run with nothing queued closes its list: adders are
// refused and a later run finds nothing to do.
OVTEST(task_work, an_exited_list_refuses_new_work)
{
	fresh f;
	struct task_struct *me = get_current();
	const unsigned int flags = me->flags;
	EXPECT_EQ(task_work_add(me, &jobs[0].head, TWA_NONE), 0);
	me->flags |= PF_EXITING;
	task_work_run(); // runs A, then closes the list
	EXPECT_STREQ(ran, "A");
	EXPECT_EQ(task_work_add(me, &jobs[1].head, TWA_NONE), -ESRCH);
	EXPECT_EQ(task_work_add(me, &jobs[1].head, TWA_SIGNAL), -ESRCH);
	EXPECT_FALSE(task_work_cancel(me, &jobs[1].head));
	task_work_run(); // a second run leaves it closed and runs nothing
	EXPECT_EQ(task_work_add(me, &jobs[1].head, TWA_NONE), -ESRCH);
	EXPECT_STREQ(ran, "A");
	me->flags = flags;
	EXPECT_EQ(current_thread_info()->flags & _TIF_NOTIFY_SIGNAL, 0ul);
}

namespace {

// Sleeps interruptibly until something ends the sleep like a signal, then
// runs its work as the way back to user space would.
bool sleeper_done;
int sleeper(void *)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (signal_pending(current))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	clear_thread_flag(TIF_NOTIFY_SIGNAL);
	task_work_run();
	sleeper_done = true;
	return 0;
}

} // namespace

OVTEST(task_work, notification_modes)
{
	fresh f;
	static const struct {
		const char *row;
		enum task_work_notify_mode mode;
		unsigned long flag; // the thread flag the add sets
		bool wakes;
	} cases[] = {
		{"none", TWA_NONE, 0, false},
		{"resume", TWA_RESUME, _TIF_NOTIFY_RESUME, false},
		{"signal", TWA_SIGNAL, _TIF_NOTIFY_SIGNAL, true},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		nran = 0;
		sleeper_done = false;
		struct task_struct *p = unit_thread_create(sleeper, nullptr, 0);
		ASSERT_TRUE(!IS_ERR(p));
		get_task_struct(p);
		schedule(); // it runs and falls asleep
		EXPECT_EQ(p->state, long(TASK_INTERRUPTIBLE));
		// Whatever it inherited from the boot task's flags is not ours.
		task_thread_info(p)->flags &= ~(_TIF_NOTIFY_RESUME | _TIF_NOTIFY_SIGNAL);
		EXPECT_EQ(task_work_add(p, &jobs[0].head, c.mode), 0);
		EXPECT_EQ(task_thread_info(p)->flags & (_TIF_NOTIFY_RESUME | _TIF_NOTIFY_SIGNAL), c.flag);
		schedule();
		EXPECT_EQ(sleeper_done, c.wakes);
		if (c.wakes) {
			EXPECT_STREQ(ran, "A");
			EXPECT_TRUE(ran_on == p); // in the woken task's own context
		} else {
			// Still asleep with its work queued: take it back and end it.
			EXPECT_TRUE(task_work_cancel(p, &jobs[0].head));
			EXPECT_EQ(nran, 0u);
			wake_up_state(p, TASK_INTERRUPTIBLE);
			task_thread_info(p)->flags |= _TIF_NOTIFY_SIGNAL;
			schedule();
			EXPECT_TRUE(sleeper_done);
		}
		put_task_struct(p);
	}
	t->context = nullptr;
}

OVTEST(task_work, personality_reads_and_sets_the_word)
{
	struct task_struct *me = get_current();
	const unsigned int saved = me->personality;
	me->personality = 0;
	static const struct {
		unsigned int arg;
		long result;
		unsigned int after;
	} cases[] = {
		{0xffffffff, 0, 0},				   // a query changes nothing
		{8, 0, 8},					   // set: the old word comes back
		{0xffffffff, 8, 8}, {0x0400000 | 8, 8, 0x0400008}, // any word is taken as it is
		{0, 0x0400008, 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(sys_personality(c.arg), c.result);
		EXPECT_EQ(me->personality, c.after);
	}
	me->personality = saved;
}
