// The test framework's own promises: a BUG site resumes an expecting test,
// and console output can be checked.
#include "ovtest.h"

#include <ovrin/bug.h>
#include <ovrin/printk.h>

namespace {

noinline void bug_if(int x)
{
	BUG_ON(x > 2);
}

} // namespace

OVTEST(ovtest, bug_resumes_expecting_test)
{
	volatile int reached = 0;
	EXPECT_BUG(bug_if(3));
	EXPECT_BUG({ bug_if(5); reached = 1; });
	EXPECT_EQ(int(reached), 0);
	bug_if(1); // not a BUG: returns normally
}

OVTEST(ovtest, captures_console_output)
{
	ovtest_capture_start();
	printk(KERN_ERR "value %d at %s\n", -42, "place");
	ovtest_capture_stop();
	EXPECT_LOGGED("value -42 at place");
	EXPECT_FALSE(ovtest_captured_contains("\001"));
}
