/* An oops in module code names the loaded modules (with their flags) and
 * the last one removed.  The writer of the parameter that faults dies
 * with the oops; the boot test reads the report. */
#include "modlib.h"

#include <ovrin/signal.h>

static int fault_in_module(void)
{
	mods_write("/sys/module/mt_basic/parameters/oops", "1");
	return 0;
}

UTEST(an_oops_in_a_module)
{
	mods_setup();
	UT_ASSERT(mods_load("mt_plain", "") == 0);
	UT_EXPECT_EQ(mods_delete_module("mt_plain", 0), 0);
	UT_ASSERT(mods_fload("mt_basic", "", 0) == 0);
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(fault_in_module());
	int status = 0;
	sys_wait4((int)pid, &status, 0, 0);
	UT_EXPECT_EQ(status & 0x7f, SIGSEGV);
	UT_EXPECT_EQ(mods_log_count("Modules linked in: mt_basic(O) [last unloaded: mt_plain]"), 1);
}
