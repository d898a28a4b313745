/* The "module" and "clk" trace events: both systems listed in tracefs; a
 * module loaded (its taint letters), its references taken and dropped
 * (the caller and the count), freed, and a module requested for a
 * netlink protocol nobody serves, recorded in an instance of the
 * program's own; the board's clocks, switched on and the unused ones
 * off as the system came up, in the top buffer with the events enabled
 * at boot ("trace_event=clk"); and a module's trace export, handed the
 * records of the kinds it asked for. */
#include <ovrin/netlink.h>
#include <ovrin/socket.h>

#include "../tests/trace_instance.h"
#include "modlib.h"

static struct tev t;

UTEST(module_and_clk_are_systems_of_events)
{
	UT_ASSERT(tev_open(&t, "modev-list", (const char *const[]){0}) == 0);
	static char list[32768];
	long n = utest_read_file(TEV_MOUNT "/available_events", list, sizeof list);
	UT_ASSERT(n > 0);
	static const char *const events[] = {"module:module_load",
					     "module:module_free",
					     "module:module_get",
					     "module:module_put",
					     "module:module_request",
					     "clk:clk_enable",
					     "clk:clk_enable_complete",
					     "clk:clk_disable",
					     "clk:clk_disable_complete",
					     "clk:clk_prepare",
					     "clk:clk_prepare_complete",
					     "clk:clk_unprepare",
					     "clk:clk_unprepare_complete",
					     "clk:clk_set_rate",
					     "clk:clk_set_rate_complete",
					     "clk:clk_set_parent",
					     "clk:clk_set_parent_complete",
					     "clk:clk_set_phase",
					     "clk:clk_set_phase_complete",
					     "clk:clk_set_duty_cycle",
					     "clk:clk_set_duty_cycle_complete"};
	for (unsigned i = 0; i < sizeof events / sizeof *events; i++) {
		char line[64];
		user_snprintf(line, sizeof line, "%s\n", events[i]);
		if (!tev_contains(list, line))
			utest_fail(__FILE__, __LINE__, "available_events", "no %s", events[i]);
	}
	static char fmt[2048];
	UT_EXPECT(utest_read_file(TEV_MOUNT "/events/module/module_put/format", fmt, sizeof fmt) > 0);
	UT_EXPECT(tev_contains(fmt, "print fmt: \"%s call_site=%ps refcnt=%d\""));
	tev_close(&t);
}

UTEST(modules_loaded_used_and_removed)
{
	mods_setup();
	static const char *const events[] = {"module", 0};
	UT_ASSERT(tev_open(&t, "modev", events) == 0);
	/* Out of the tree: "O"; a user of its exports holds a reference on it
	 * from its load to its removal. */
	UT_ASSERT(mods_load("mt_basic", "") == 0);
	UT_ASSERT(mods_load("mt_user", "") == 0);
	UT_EXPECT_EQ(mods_delete_module("mt_user", 0), 0);
	UT_EXPECT_EQ(mods_delete_module("mt_basic", 0), 0);
	UT_ASSERT(mods_load("dummy", "numdummies=1") == 0);
	/* A netlink protocol no module serves is asked of user space. */
	UT_EXPECT_EQ(sys_socket(AF_NETLINK, SOCK_RAW, 29), -EPROTONOSUPPORT);
	UT_EXPECT_EQ(mods_delete_module("dummy", 0), 0);
	tev_drain(&t);
	UT_EXPECT(tev_has(t.text, "module_load", "mt_basic O"));
	UT_EXPECT(tev_has(t.text, "module_load", "mt_user O"));
	UT_EXPECT(tev_has(t.text, "module_get", "mt_basic call_site="));
	UT_EXPECT(tev_has(t.text, "module_put", "mt_basic call_site="));
	/* The loader's reference, dropped once the module is live. */
	UT_EXPECT(tev_has(t.text, "module_put", "dummy call_site=do_init_module refcnt=1"));
	UT_EXPECT(tev_has(t.text, "module_load", "dummy "));
	UT_EXPECT(tev_has(t.text, "module_free", "mt_user"));
	UT_EXPECT(tev_has(t.text, "module_free", "dummy"));
	UT_EXPECT(tev_has(t.text, "module_request", "net-pf-16-proto-29 wait=1 call_site=nl_create"));
	tev_close(&t);
}

static int param(const char *name)
{
	char buf[32];
	if (mods_sys("mt_export", name, buf, sizeof buf) <= 0)
		return -1;
	int n = 0;
	for (const char *p = buf; *p >= '0' && *p <= '9'; p++)
		n = n * 10 + (*p - '0');
	return n;
}

static void fork_and_wait(void)
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit(0);
	sys_wait4((int)pid, 0, 0, 0);
}

/* Markers, an event's records and function records reach the export
 * that asks for each kind, and nothing else does. */
UTEST(a_modules_export_takes_the_kinds_it_asks_for)
{
	mods_setup();
	static const char *const events[] = {"sched/sched_process_fork", 0};
	UT_ASSERT(tev_open(&t, "modev-export", events) == 0);
	UT_ASSERT(mods_load("mt_export", "") == 0);
	UT_EXPECT(tev_write(TEV_MOUNT "/trace_marker", "to the export") > 0);
	fork_and_wait();
	UT_EXPECT(tev_write(tev_path(&t, "current_tracer"), "function") > 0);
	sys_getpid();
	UT_EXPECT(tev_write(tev_path(&t, "current_tracer"), "nop") > 0);
	UT_EXPECT_EQ(param("parameters/markers"), 1);
	char text[64];
	UT_EXPECT(mods_sys("mt_export", "parameters/last_marker", text, sizeof text) > 0);
	UT_EXPECT_STREQ(text, "to the export\n\n");
	UT_EXPECT(param("parameters/events") >= 1);
	UT_EXPECT(param("parameters/functions") > 0);
	UT_EXPECT_EQ(mods_delete_module("mt_export", 0), 0);

	/* Markers alone (TRACE_EXPORT_MARKER). */
	UT_ASSERT(mods_load("mt_export", "kinds=4") == 0);
	fork_and_wait();
	UT_EXPECT(tev_write(TEV_MOUNT "/trace_marker", "only this") > 0);
	UT_EXPECT_EQ(param("parameters/events"), 0);
	UT_EXPECT_EQ(param("parameters/functions"), 0);
	UT_EXPECT_EQ(param("parameters/markers"), 1);
	UT_EXPECT_EQ(mods_delete_module("mt_export", 0), 0);
	tev_close(&t);
}

/* Each switch of a clock is announced before the provider acts and again
 * when it is done. */
UTEST(the_boards_clocks_as_the_system_came_up)
{
	static char trace[32768];
	long n = utest_read_file(TEV_MOUNT "/trace", trace, sizeof trace);
	UT_ASSERT(n > 0);
	static const char *const pairs[] = {
		"clk_prepare: ", "clk_prepare_complete: ", "clk_enable: ",    "clk_enable_complete: ",
		"clk_disable: ", "clk_disable_complete: ", "clk_unprepare: ", "clk_unprepare_complete: "};
	for (unsigned i = 0; i < sizeof pairs / sizeof *pairs; i++)
		if (!tev_contains(trace, pairs[i]))
			utest_fail(__FILE__, __LINE__, "trace", "no %s line", pairs[i]);
}
