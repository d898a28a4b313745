// Running one initcall: its result, the blacklist, the interrupt check and
// the "initcall_debug" report.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kallsyms.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

int calls;

int returns_seven()
{
	calls++;
	return 7;
}

int masks_interrupts()
{
	calls++;
	local_irq_disable();
	return 0;
}

int to_blacklist()
{
	calls++;
	return 0;
}

int also_blacklisted()
{
	calls++;
	return 0;
}

// The test image runs with interrupts masked and no source enabled; an
// initcall is entered with them on, as in process 1.
class irqs_on {
public:
	irqs_on() : flags_(arch_local_save_flags()) { local_irq_enable(); }
	~irqs_on() { arch_local_irq_restore(flags_); }

private:
	unsigned long flags_;
};

} // namespace

OVTEST(initcalls, result_is_passed_back)
{
	irqs_on on;
	calls = 0;
	ovtest_capture_start();
	EXPECT_EQ(do_one_initcall(returns_seven), 7);
	ovtest_capture_stop();
	EXPECT_EQ(calls, 1);
	EXPECT_FALSE(ovtest_captured_contains("returned with"));
}

OVTEST(initcalls, masked_interrupts_are_reported_and_undone)
{
	irqs_on on;
	calls = 0;
	ovtest_capture_start();
	EXPECT_EQ(do_one_initcall(masks_interrupts), 0);
	ovtest_capture_stop();
	EXPECT_EQ(calls, 1);
	EXPECT_LOGGED("returned with disabled interrupts \n");
	EXPECT_FALSE(irqs_disabled());
}

// The report is printed by the probes start-up registers when the option
// is set; the test image starts without it, so the case registers them
// (once: they stay, silent while the option is off).
OVTEST(initcalls, debug_report_around_the_call)
{
	irqs_on on;
	static bool probes;
	if (!probes) {
		ovtest_capture_start();
		initcall_debug_enable();
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains("Failed to register initcall tracepoints"));
		probes = true;
	}
	// The report is at debug level.
	int level = console_loglevel;
	console_loglevel = 10;
	ovtest_capture_start();
	do_one_initcall(returns_seven);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("calling  "));
	initcall_debug = true;
	ovtest_capture_start();
	do_one_initcall(returns_seven);
	ovtest_capture_stop();
	initcall_debug = false;
	console_loglevel = level;
	EXPECT_LOGGED("calling  ");
	// The task that runs the call: here the test's own.
	char at[24];
	snprintf(at, sizeof at, " @ %d\n", task_pid_nr(current));
	EXPECT_LOGGED(at);
	EXPECT_LOGGED(" returned 7 after 0 usecs\n");
}

OVTEST(initcalls, blacklisted_ones_are_not_called)
{
	irqs_on on;
	// The names as the symbol lookup gives them, two in one option.
	static char option[2 * KSYM_SYMBOL_LEN + 32];
	char name[KSYM_SYMBOL_LEN];
	strcpy(option, "initcall_blacklist=");
	sprint_symbol_no_offset(name, reinterpret_cast<unsigned long>(to_blacklist));
	strcat(option, name);
	strcat(option, ",");
	sprint_symbol_no_offset(name, reinterpret_cast<unsigned long>(also_blacklisted));
	strcat(option, name);
	EXPECT_TRUE(obsolete_checksetup(option));

	calls = 0;
	EXPECT_TRUE(initcall_blacklisted(to_blacklist));
	EXPECT_EQ(do_one_initcall(to_blacklist), -EPERM);
	EXPECT_EQ(do_one_initcall(also_blacklisted), -EPERM);
	EXPECT_EQ(calls, 0);
	EXPECT_FALSE(initcall_blacklisted(returns_seven));
	EXPECT_EQ(do_one_initcall(returns_seven), 7);
	EXPECT_EQ(calls, 1);
}
