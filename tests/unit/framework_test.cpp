// The test framework's own promises: a BUG site resumes an expecting test,
// console output can be checked, a suite that leaves a switch changed
// is told so, and a log line a case left open is ended before the next.
#include "ovtest.h"

#include <ovrin/bug.h>
#include <ovrin/jump_label.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "image/image.h"
#include "kernel/printk/log_fixture.h"
#include "../../mm/slab.h"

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
	EXPECT_BUG({
		bug_if(5);
		reached = 1;
	});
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

namespace {

DEFINE_STATIC_KEY_FALSE(framework_test_key);

noinline bool framework_test_key_site()
{
	return static_branch_unlikely(&framework_test_key);
}

int refuse_all(struct kmem_cache *, gfp_t)
{
	return 1;
}

} // namespace

// The check after each suite names a static key, a slab fault hook or a
// test hook it left changed, and nothing once they are back.  (The
// suite's own notes are taken afresh here and at the end, so that the
// check of this suite itself sees it as it began.)
OVTEST(ovtest, a_switch_left_changed_is_named_after_the_suite)
{
	char key_named[64];
	snprintf(key_named, sizeof key_named, "static key %ps from 0 to 1", &framework_test_key.key);
	const struct {
		const char *name;
		const char *named;
	} cases[] = {
		{"a static key left on", key_named},
		{"a slab fault hook left in place", "failslab_hook"},
		{"a random-bytes hook left set", "unit_random_hook"},
	};
	for (unsigned i = 0; i < ARRAY_SIZE(cases); i++) {
		t->context = cases[i].name;
		ovtest_platform_suite_start();
		EXPECT_TRUE(ovtest_platform_suite_end() == nullptr);
		if (i == 0)
			static_branch_enable(&framework_test_key);
		else if (i == 1)
			failslab_hook = refuse_all;
		else
			unit_random_hook = [](void *buf, int n) { memset(buf, 0, size_t(n)); };
		const char *left = ovtest_platform_suite_end();
		EXPECT_TRUE(left && strstr(left, cases[i].named));
		if (i == 0)
			static_branch_disable(&framework_test_key);
		else if (i == 1)
			failslab_hook = nullptr;
		else
			unit_random_hook = nullptr;
		EXPECT_TRUE(ovtest_platform_suite_end() == nullptr);
	}
	t->context = nullptr;
	EXPECT_FALSE(framework_test_key_site());
	ovtest_platform_suite_start();
}

// A message without its newline: its record stays open for this caller
// to extend, as a kernel message that forgot its newline leaves it.
OVTEST(ovtest, a_case_leaves_a_log_line_open)
{
	u64 seq = prb_next_seq(prb);
	pr_info("ovtest: a line left open");
	struct printk_info info;
	char text[64];
	EXPECT_FALSE(logtest::read_record(prb, seq, &info, text, sizeof text));
}

// The next record after the log's next number is the case's own, and the
// line the last case left open was ended, not joined to this one.
OVTEST(ovtest, the_next_case_reads_its_own_log_record)
{
	u64 seq = prb_next_seq(prb);
	pr_info("ovtest: this case's line\n");
	struct printk_info info = {};
	char text[64] = "";
	EXPECT_TRUE(logtest::read_record(prb, seq, &info, text, sizeof text));
	EXPECT_STREQ(text, "ovtest: this case's line");
	EXPECT_EQ(int(info.level), LOGLEVEL_INFO);
}
