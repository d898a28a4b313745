// Panic, the oops end marker, WARN reports and the taint mask.  A panic is
// caught at its end (restart or final loop) through panic_end_hook and the
// test resumes there, like EXPECT_BUG does for BUG sites.
#include "ovtest.h"
#include "panic_fixture.h"

#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

OVTEST(panic, halts_after_the_end_line_when_no_timeout)
{
	panic_state keep;
	panic_timeout = 0;
	ovtest_capture_start();
	EXPECT_PANIC(panic("disk %s gone %d", "sda", 3));
	ovtest_capture_stop();
	EXPECT_FALSE(ended_with_restart);
	// The stack dump comes between the two lines.
	EXPECT_LOGGED("Kernel panic - not syncing: disk sda gone 3\n");
	EXPECT_LOGGED("\n---[ end Kernel panic - not syncing: disk sda gone 3 ]---\n");
	EXPECT_FALSE(ovtest_captured_contains("Rebooting"));
}

OVTEST(panic, trailing_newline_is_not_doubled)
{
	panic_state keep;
	panic_timeout = 0;
	ovtest_capture_start();
	EXPECT_PANIC(panic("with newline\n"));
	ovtest_capture_stop();
	EXPECT_LOGGED("not syncing: with newline\n");
	EXPECT_FALSE(ovtest_captured_contains("with newline\n\n"));
	EXPECT_LOGGED("\n---[ end Kernel panic - not syncing: with newline ]---\n");
}

namespace {
int blinks;
int blink_states[64];
long count_blink(int state)
{
	if (blinks < 64)
		blink_states[blinks] = state;
	blinks++;
	return 0;
}
} // namespace

OVTEST(panic, negative_timeout_restarts_at_once)
{
	panic_state keep;
	panic_timeout = -1;
	blinks = 0;
	ovtest_capture_start();
	EXPECT_PANIC((panic_blink = count_blink, panic("now")));
	ovtest_capture_stop();
	EXPECT_TRUE(ended_with_restart);
	EXPECT_EQ(blinks, 0);
	EXPECT_FALSE(ovtest_captured_contains("Rebooting"));
	EXPECT_FALSE(ovtest_captured_contains("---[ end Kernel panic"));
}

OVTEST(panic, positive_timeout_waits_blinking_then_restarts)
{
	panic_state keep;
	panic_timeout = 5;
	blinks = 0;
	ovtest_capture_start();
	EXPECT_PANIC((panic_blink = count_blink, panic("later")));
	ovtest_capture_stop();
	EXPECT_TRUE(ended_with_restart);
	EXPECT_LOGGED("Kernel panic - not syncing: later\n");
	EXPECT_LOGGED("\nRebooting in 5 seconds..\n");
	EXPECT_FALSE(ovtest_captured_contains("---[ end Kernel panic"));
	// 50 steps of 100 ms, a blink every 200 ms starting at once.
	EXPECT_EQ(blinks, 25);
	EXPECT_EQ(blink_states[0], 1);
	EXPECT_EQ(blink_states[1], 0);
	EXPECT_EQ(blink_states[24], 1);
}

namespace {
char panic_seen[8][32];
int panic_seen_n;

int panic_note(struct notifier_block *nb, unsigned long event, void *data)
{
	if (panic_seen_n < 8)
		snprintf(panic_seen[panic_seen_n++], 32, "%d:%lu:%s", nb->priority, event,
			 static_cast<const char *>(data));
	return NOTIFY_DONE;
}
} // namespace

OVTEST(panic, notifiers_run_in_priority_order_with_the_message)
{
	panic_state keep;
	panic_timeout = 0;
	struct notifier_block low = {panic_note, nullptr, -1};
	struct notifier_block high = {panic_note, nullptr, 200};
	struct notifier_block mid = {panic_note, nullptr, 0};
	atomic_notifier_chain_register(&panic_notifier_list, &low);
	atomic_notifier_chain_register(&panic_notifier_list, &high);
	atomic_notifier_chain_register(&panic_notifier_list, &mid);
	panic_seen_n = 0;
	EXPECT_PANIC(panic("fatal %d\n", 7));
	atomic_notifier_chain_unregister(&panic_notifier_list, &low);
	atomic_notifier_chain_unregister(&panic_notifier_list, &high);
	atomic_notifier_chain_unregister(&panic_notifier_list, &mid);
	ASSERT_EQ(panic_seen_n, 3);
	EXPECT_STREQ(panic_seen[0], "200:0:fatal 7");
	EXPECT_STREQ(panic_seen[1], "0:0:fatal 7");
	EXPECT_STREQ(panic_seen[2], "-1:0:fatal 7");
}

OVTEST(panic, a_second_panic_on_the_same_cpu_goes_on)
{
	panic_state keep;
	panic_timeout = 0;
	panic_cpu = 0;
	ovtest_capture_start();
	EXPECT_PANIC(panic("again"));
	ovtest_capture_stop();
	EXPECT_LOGGED("---[ end Kernel panic - not syncing: again ]---");
}

OVTEST(panic, nmi_panic_becomes_a_panic)
{
	panic_state keep;
	panic_timeout = 0;
	ovtest_capture_start();
	EXPECT_PANIC(nmi_panic(nullptr, "watchdog %d"));
	ovtest_capture_stop();
	// The message is data, not a format.
	EXPECT_LOGGED("Kernel panic - not syncing: watchdog %d\n");
}

OVTEST(taint, letters_in_bit_order)
{
	panic_state keep;
	tainted_mask = 0;
	EXPECT_STREQ(print_tainted(), "Not tainted");
	tainted_mask = (1UL << TAINT_WARN) | (1UL << TAINT_OOT_MODULE);
	EXPECT_STREQ(print_tainted(), "Tainted:         W  O     ");
	tainted_mask = ((1UL << TAINT_FLAGS_COUNT) - 1) & ~1UL;
	EXPECT_STREQ(print_tainted(), "Tainted: FSRMBUDAWCIOELKXT");
	EXPECT_EQ(strlen(print_tainted()), strlen("Tainted: ") + 17);
}

OVTEST(taint, add_test_get)
{
	panic_state keep;
	tainted_mask = 0;
	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	EXPECT_EQ(test_taint(TAINT_USER), 1);
	EXPECT_EQ(test_taint(TAINT_DIE), 1);
	EXPECT_EQ(test_taint(TAINT_WARN), 0);
	EXPECT_EQ(get_taint(), (1UL << TAINT_USER) | (1UL << TAINT_DIE));
}

OVTEST(taint, flag_past_the_mask_warns_and_adds_nothing)
{
	panic_state keep;
	const unsigned bad[] = {32, 33, 63, 0xffffffffu};
	for (unsigned flag : bad) {
		tainted_mask = 0;
		// A flag that would shift to nothing must not satisfy panic_on_taint either.
		panic_on_taint = ~0UL & ~(1UL << TAINT_WARN);
		ovtest_capture_start();
		add_taint(flag, LOCKDEP_STILL_OK);
		ovtest_capture_stop();
		panic_on_taint = 0;
		EXPECT_LOGGED("add_taint: taint flag ");
		// Only the warning's own mark is added.
		EXPECT_EQ(tainted_mask, 1UL << TAINT_WARN);
		EXPECT_EQ(test_taint(flag), 0);
	}
}

namespace {
int line_of_warn;
void warn_here(int v)
{
	line_of_warn = __LINE__ + 1;
	WARN(1, "value %d\n", v);
}
} // namespace

OVTEST(warn, report_and_taint)
{
	panic_state keep;
	tainted_mask = 0;
	ovtest_capture_start();
	warn_here(5);
	ovtest_capture_stop();
	char where[160];
	snprintf(where, sizeof where, "------------[ cut here ]------------\nWARNING: CPU: 0 PID: 0 at %s:%d ",
		 __FILE__, line_of_warn);
	EXPECT_LOGGED(where);
	// The stack dump comes between the module list and the end line.
	EXPECT_LOGGED("\nvalue 5\nModules linked in:\n");
	EXPECT_LOGGED("\n---[ end trace ");
	EXPECT_EQ(test_taint(TAINT_WARN), 1);
	EXPECT_STREQ(print_tainted(), "Tainted:         W        ");
}

OVTEST(warn, file_less_report)
{
	panic_state keep;
	ovtest_capture_start();
	__warn(nullptr, 0, reinterpret_cast<void *>(0x1234), TAINT_CRAP, nullptr, nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING: CPU: 0 PID: 0 at 0x1234\nModules linked in:\n");
	EXPECT_LOGGED("\n---[ end trace ");
	EXPECT_FALSE(ovtest_captured_contains("cut here"));
	EXPECT_EQ(test_taint(TAINT_CRAP), 1);
}

namespace {
unsigned long long parse_trace_id(const char *s)
{
	unsigned long long v = 0;
	for (int i = 0; i < 16; i++) {
		char c = s[i];
		v = v * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
	}
	return v;
}
} // namespace

OVTEST(oops, end_markers_carry_consecutive_ids)
{
	ovtest_capture_start();
	oops_enter();
	oops_exit();
	oops_enter();
	oops_exit();
	ovtest_capture_stop();
	const char *text = ovtest_captured();
	const char *first = strstr(text, "---[ end trace ");
	ASSERT_TRUE(first);
	const char *second = strstr(first + 1, "---[ end trace ");
	ASSERT_TRUE(second);
	EXPECT_EQ(strncmp(first + 31, " ]---\n", 6), 0);
	unsigned long long a = parse_trace_id(first + 15), b = parse_trace_id(second + 15);
	EXPECT_EQ(b, a + 1);
	EXPECT_TRUE(oops_may_print());
}

OVTEST(warn, panic_on_warn_panics_at_the_first)
{
	panic_state keep;
	panic_timeout = 0;
	panic_on_warn = 1;
	ovtest_capture_start();
	EXPECT_PANIC(WARN_ON(1));
	ovtest_capture_stop();
	EXPECT_LOGGED("Kernel panic - not syncing: kernel: panic_on_warn set ...\n");
	EXPECT_LOGGED("\n---[ end Kernel panic - not syncing: kernel: panic_on_warn set");
	// Cleared first, so a warning on the way down cannot panic again.
	EXPECT_EQ(panic_on_warn, 0);
}

OVTEST(warn, limit_panics_at_the_nth_warning)
{
	panic_state keep;
	panic_timeout = 0;
	warn_limit = 3;
	warn_count = 0;
	WARN_ON(1);
	WARN_ON(1);
	EXPECT_EQ(warn_count, 2);
	ovtest_capture_start();
	EXPECT_PANIC(WARN_ON(1));
	ovtest_capture_stop();
	EXPECT_LOGGED("Kernel panic - not syncing: kernel: system warned too often (kernel.warn_limit is 3)\n");
}

namespace {
int (*boot_option(const char *name))(char *)
{
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (strcmp(p->str, name) == 0 && p->early)
			return p->setup_func;
	return nullptr;
}
} // namespace

OVTEST(panic, panic_on_taint_option)
{
	panic_state keep;
	auto setup = boot_option("panic_on_taint");
	ASSERT_TRUE(setup);
	static const struct {
		const char *value;
		int ret;
		unsigned long mask;
		bool nousertaint;
	} cases[] = {
		{"200", 0, 0x200, false},     {"200,nousertaint", 0, 0x200, true},
		{"0x1002", 0, 0x1002, false}, {"3", 0, 0x2, false}, // bit 0 is outside the table
		{"1", -EINVAL, 0, false},			    // nothing left
		{"40000", -EINVAL, 0, false},			    // bit 18 is outside the table
		{"zz", -EINVAL, 0, false},    {"", -EINVAL, 0, false},
		{nullptr, -EINVAL, 0, false},
	};
	for (const auto &tc : cases) {
		t->context = tc.value ? tc.value : "(no value)";
		panic_on_taint = 0;
		panic_on_taint_nousertaint = false;
		char buf[32];
		char *arg = nullptr;
		if (tc.value) {
			strscpy(buf, tc.value, sizeof buf);
			arg = buf;
		}
		EXPECT_EQ(setup(arg), tc.ret);
		EXPECT_EQ(panic_on_taint, tc.mask);
		EXPECT_EQ(panic_on_taint_nousertaint, tc.nousertaint);
	}
	t->context = nullptr;

	char value[] = "200";
	ovtest_capture_start();
	setup(value);
	ovtest_capture_stop();
	EXPECT_LOGGED("panic_on_taint: bitmask=0x200 nousertaint_mode=disabled\n");
}

OVTEST(panic, panic_on_taint_panics_at_the_first_warning)
{
	panic_state keep;
	panic_timeout = 0;
	tainted_mask = 0;
	panic_on_taint = 1UL << TAINT_WARN;
	ovtest_capture_start();
	EXPECT_PANIC(WARN_ON(1));
	ovtest_capture_stop();
	EXPECT_LOGGED("Kernel panic - not syncing: panic_on_taint set ...\n");
	EXPECT_EQ(panic_on_taint, 0ul);
	// Other flags do not panic.
	panic_on_taint = 1UL << TAINT_WARN;
	tainted_mask = 0;
	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	EXPECT_EQ(panic_on_taint, 1UL << TAINT_WARN);
}

OVTEST(panic, oops_option)
{
	panic_state keep;
	auto setup = boot_option("oops");
	ASSERT_TRUE(setup);
	char other[] = "continue";
	panic_on_oops = 0;
	EXPECT_EQ(setup(other), 0);
	EXPECT_EQ(panic_on_oops, 0);
	EXPECT_EQ(setup(nullptr), -EINVAL);
	char value[] = "panic";
	EXPECT_EQ(setup(value), 0);
	EXPECT_EQ(panic_on_oops, 1);
}

OVTEST(oops, pause_lets_the_first_report_print_and_holds_the_next)
{
	int saved = pause_on_oops;
	pause_on_oops = 1;
	ovtest_capture_start();
	oops_enter();
	// This report holds the pause flag: a second one must wait.
	EXPECT_FALSE(oops_may_print());
	// The exit of the same report counts the pause down, then releases.
	oops_exit();
	ovtest_capture_stop();
	EXPECT_TRUE(oops_may_print());
	EXPECT_LOGGED("---[ end trace ");
	pause_on_oops = saved;
}
