// The end of an io_uring instance the test's runner submitted to: the
// runner is one of its tasks, and a teardown whose round ends before the
// last reference goes asks it, by a task work, to drop its part, and
// waits.  The teardown is run to its end here, the task work run as the
// return to user space would, so that the runner keeps no pending work
// that reads as a signal to every later wait.
#pragma once

#include "../kernel/deferred.h"
#include "../kernel/time/pass_time.h"

#include <ovrin/jiffies.h>
#include <ovrin/task_work.h>

namespace io_uring_test {

inline void settle_teardown()
{
	for (int i = 0; i < 40; i++) {
		rcu_test::grace_period();
		rcu_test::run_workers();
		task_work_run();
		time_test::pass_jiffies(HZ / 20);
		rcu_test::run_workers();
	}
}

} // namespace io_uring_test
