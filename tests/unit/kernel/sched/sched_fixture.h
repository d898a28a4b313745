// Scheduler test aids: the run queue's internals, the tick as a timer
// interrupt would give it, and CPU hogs: threads that burn simulated
// processor time (they move the scheduler clock while they run, a step at a
// time, ticking after each step) and record the slices they get.
#pragma once

#include "ovtest.h"
#include "../actors.h"

#include "../../../../kernel/sched/sched.h"

#include <ovrin/irqflags.h>

namespace schedtest {

// What else a test lets happen at every tick (a timer it drives by hand).
inline void (*tick_hook)();

// One tick of the timer interrupt: interrupts are disabled in it.
inline void tick()
{
	unsigned long flags = arch_local_irq_save();
	scheduler_tick();
	if (tick_hook)
		tick_hook();
	arch_local_irq_restore(flags);
}

struct hog {
	struct task_struct *task;
	// Time this hog may not run past.
	u64 until;
	u64 step_ns;
	unsigned n_slices;
	u64 slices[32];
	u64 first_slice;
	bool go;
};

// Runs until the clock passes its deadline; records how long it ran each
// time the tick asked it to give way.
inline int hog_main(void *arg)
{
	struct hog *h = static_cast<struct hog *>(arg);
	// Creating the others may let this one run early: wait for all.
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(h->go))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	u64 start = unit_sched_clock_ns;
	while (unit_sched_clock_ns < h->until) {
		unit_sched_clock_ns += h->step_ns;
		tick();
		if (need_resched()) {
			u64 ran = unit_sched_clock_ns - start;
			if (!h->first_slice)
				h->first_slice = ran;
			if (h->n_slices < ARRAY_SIZE(h->slices))
				h->slices[h->n_slices++] = ran;
			schedule();
			start = unit_sched_clock_ns;
		}
	}
	return 0;
}

// Hogs that all stop at until; the test holds a reference on each.
template <unsigned N>
struct hogs {
	struct hog h[N];

	u64 run_ns;

	hogs(u64 run, u64 step_ns) : run_ns(run)
	{
		for (struct hog &x : h) {
			x = {};
			x.step_ns = step_ns;
			x.task = unit_thread_create(hog_main, &x, 0);
			BUG_ON(IS_ERR(x.task));
			get_task_struct(x.task);
		}
	}

	~hogs()
	{
		actors::settle();
		for (struct hog &x : h)
			put_task_struct(x.task);
	}

	hogs(const hogs &) = delete;
	hogs &operator=(const hogs &) = delete;

	// Runs them all to their end.
	void run()
	{
		u64 until = unit_sched_clock_ns + run_ns;
		for (struct hog &x : h) {
			x.until = until;
			WRITE_ONCE(x.go, true);
			wake_up_process(x.task);
		}
		actors::settle();
	}
};

// Restores a global when the test ends.
template <class T>
class keep {
public:
	explicit keep(T &v) : v_(v), saved_(v) {}
	~keep() { v_ = saved_; }
	keep(const keep &) = delete;
	keep &operator=(const keep &) = delete;

private:
	T &v_;
	T saved_;
};

} // namespace schedtest
