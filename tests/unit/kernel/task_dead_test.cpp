// The end of a task after an oops: an exit with the oops's signal, counted,
// until the count reaches the limit, where the kernel gives up.
#include "ovtest.h"
#include "child_fixture.h"
#include "panic_fixture.h"

#include <ovrin/panic.h>
#include <ovrin/signal.h>
#include <ovrin/sprintf.h>
#include <ovrin/task.h>

namespace {

struct dead_case {
	const char *name;
	unsigned int limit, count;
	bool panics;
};

// One row per call: the caught panic returns into this frame.
noinline void check_row(struct ovtest *t, const dead_case &c)
{
	t->context = c.name;
	oops_limit = c.limit;
	oops_count = c.count;
	if (c.panics) {
		ovtest_capture_start();
		EXPECT_PANIC(make_task_dead(SIGBUS));
		ovtest_capture_stop();
		char line[64];
		snprintf(line, sizeof line, "Oopsed too often (kernel.oops_limit is %u)", c.limit);
		EXPECT_LOGGED(line);
		EXPECT_EQ(oops_count, c.count + 1);
	} else {
		const child_end end = in_child([] { make_task_dead(SIGBUS); });
		EXPECT_EQ(end.exit_code, long(SIGBUS));
		EXPECT_EQ(end.oopses, 1u);
	}
}

} // namespace

OVTEST(task_dead, exit_or_panic_by_the_count)
{
	static const dead_case cases[] = {
		{"below the limit", 3, 1, false},    {"reaching the limit", 3, 2, true},
		{"beyond the limit", 3, 7, true},    {"a limit of one: the first oops", 1, 0, true},
		{"no limit", 0, 0xfffffff0u, false},
	};
	panic_state keep;
	const unsigned int saved_count = oops_count, saved_limit = oops_limit;
	for (const auto &c : cases)
		check_row(t, c);
	t->context = nullptr;
	oops_count = saved_count;
	oops_limit = saved_limit;
}
