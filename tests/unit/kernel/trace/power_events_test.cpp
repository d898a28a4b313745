// The "power" events: each class's writer fed known arguments into an
// instance and read back as its "trace" line, the record layouts as
// "format" shows them, and the latency requests firing theirs when
// enabled.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "events_fixture.h"

#include <ovrin/cpufreq.h>
#include <ovrin/device.h>
#include <ovrin/pm_qos.h>
#include <ovrin/trace_power.h>

using namespace traceevtest;

namespace {

char trace_text[8192];

} // namespace

OVTEST(power_events, each_class_renders_its_record)
{
	instance e("ev-power");
	ASSERT_TRUE(e.tr);
	static struct device orphan = {};
	orphan.init_name = "pmdev";
	static struct device child = {};
	child.init_name = "pmchild";
	child.parent = &orphan;
	static struct cpufreq_policy policy = {};
	policy.min = 400000;
	policy.max = 1200000;

	const struct {
		const char *name;
		bool fired;
		const char *line;
	} cases[] = {
		{"cpu_frequency", fire(e.tr, "power", "cpu_frequency", 1200000u, 0u), "state=1200000 cpu_id=0"},
		{"cpu_idle", fire(e.tr, "power", "cpu_idle", unsigned(PWR_EVENT_EXIT), 0u), "state=4294967295 cpu_id=0"},
		{"cpu_frequency_limits", fire(e.tr, "power", "cpu_frequency_limits", &policy),
		 "min=400000 max=1200000 cpu_id=0"},
		// No driver, no parent, no callback name: the stand-in words.
		{"device_pm_callback_start",
		 fire(e.tr, "power", "device_pm_callback_start", &orphan, static_cast<const char *>(nullptr), 2),
		 " pmdev, parent: none, none [suspend]"},
		{"device_pm_callback_start",
		 fire(e.tr, "power", "device_pm_callback_start", &child, "noirq", 0x40),
		 " pmchild, parent: pmdev, noirq[restore]"},
		{"device_pm_callback_end", fire(e.tr, "power", "device_pm_callback_end", &orphan, -5), " pmdev, err=-5"},
		{"suspend_resume", fire(e.tr, "power", "suspend_resume", "freeze_processes", 0, false),
		 "freeze_processes[0] end"},
		{"suspend_resume", fire(e.tr, "power", "suspend_resume", "thaw_processes", 2, true),
		 "thaw_processes[2] begin"},
		{"wakeup_source_activate", fire(e.tr, "power", "wakeup_source_activate", "eth0", 3u), "eth0 state=0x3"},
		{"clock_set_rate", fire(e.tr, "power", "clock_set_rate", "tclk", 200000000u, 0u),
		 "tclk state=200000000 cpu_id=0"},
		{"power_domain_target", fire(e.tr, "power", "power_domain_target", static_cast<const char *>(nullptr),
					     1u, 0u),
		 "(null) state=1 cpu_id=0"},
		{"pm_qos_add_request", fire(e.tr, "power", "pm_qos_add_request", s32(100)), "CPU_DMA_LATENCY value=100"},
		{"pm_qos_update_target", fire(e.tr, "power", "pm_qos_update_target", 1, 10, 20),
		 "action=UPDATE_REQ prev_value=10 curr_value=20"},
		// An action outside the table prints as its number.
		{"pm_qos_update_target", fire(e.tr, "power", "pm_qos_update_target", 3, 10, 20),
		 "action=0x3 prev_value=10 curr_value=20"},
		{"pm_qos_update_flags", fire(e.tr, "power", "pm_qos_update_flags", 0, 1, 26),
		 "action=ADD_REQ prev_value=0x1 curr_value=0x1a"},
		{"dev_pm_qos_add_request", fire(e.tr, "power", "dev_pm_qos_add_request", "pmdev", 5, s32(-3)),
		 "device=pmdev type=DEV_PM_QOS_FLAGS new_value=-3"},
		{"powernv_throttle", fire(e.tr, "power", "powernv_throttle", 1, "hot", 2), "Chip 1 Pmax 2 hot"},
		{"pstate_sample", fire(e.tr, "power", "pstate_sample", 1u, 2u, 3u, 4u, u64(5), u64(6), u64(1) << 33, 8u, 9u),
		 "core_busy=1 scaled=2 from=3 to=4 mperf=5 aperf=6 tsc=8589934592 freq=8 io_boost=9"},
	};
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	expect_lines_in_order(t, trace_text, cases, "\n");
}

OVTEST(power_events, formats_place_fields_as_published)
{
	instance e("ev-power-fmt");
	ASSERT_TRUE(e.tr);
	static char buf[2048];
	const struct {
		const char *event, *field;
	} rows[] = {
		{"suspend_resume", "\tfield:const char * action;\toffset:8;\tsize:4;\tsigned:0;\n"
				   "\tfield:int val;\toffset:12;\tsize:4;\tsigned:1;\n"
				   "\tfield:bool start;\toffset:16;\tsize:1;\tsigned:0;\n"},
		{"clock_enable", "\tfield:u64 state;\toffset:16;\tsize:8;\tsigned:0;\n"
				 "\tfield:u64 cpu_id;\toffset:24;\tsize:8;\tsigned:0;\n"},
		{"device_pm_callback_start", "\tfield:int event;\toffset:24;\tsize:4;\tsigned:1;\n"},
		{"pstate_sample", "\tfield:u32 io_boost;\toffset:52;\tsize:4;\tsigned:0;\n"},
		{"pm_qos_update_flags", "print fmt: \"action=%s prev_value=0x%x curr_value=0x%x\", "
					"__print_symbolic(REC->action, { PM_QOS_ADD_REQ, \"ADD_REQ\" }"},
		{"cpu_idle", "print fmt: \"state=%lu cpu_id=%lu\", (unsigned long)REC->state, "
			     "(unsigned long)REC->cpu_id\n"},
	};
	for (const auto &r : rows) {
		t->context = r.event;
		char path[96];
		snprintf(path, sizeof path, "events/power/%s/format", r.event);
		ASSERT_TRUE(e.read(path, buf, sizeof buf) > 0);
		EXPECT_TRUE(strstr(buf, r.field));
	}
}

OVTEST(power_events, latency_requests_fire_their_events_when_enabled)
{
	instance e("ev-power-qos");
	ASSERT_TRUE(e.tr);
	static struct pm_qos_request req = {};
	cpu_latency_qos_add_request(&req, 500);
	cpu_latency_qos_remove_request(&req);
	static const char *const enabled[] = {"pm_qos_add_request", "pm_qos_remove_request", "pm_qos_update_target"};
	for (const char *ev : enabled) {
		char path[64];
		snprintf(path, sizeof path, "events/power/%s/enable", ev);
		EXPECT_EQ(e.write(path, "1"), 1L);
	}
	const s32 before = cpu_latency_qos_limit();
	cpu_latency_qos_add_request(&req, 300);
	cpu_latency_qos_remove_request(&req);
	e.write("set_event", "", O_WRONLY | O_TRUNC);
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	const struct {
		const char *name;
		bool fired;
		const char *line;
	} want[] = {
		{"pm_qos_add_request", true, "CPU_DMA_LATENCY value=300"},
		{"pm_qos_update_target", true, text("action=ADD_REQ prev_value=%d curr_value=300", before)},
		{"pm_qos_remove_request", true, "CPU_DMA_LATENCY value=-1"},
		{"pm_qos_update_target", true, text("action=REMOVE_REQ prev_value=300 curr_value=%d", before)},
	};
	expect_lines_in_order(t, trace_text, want, "\n");
	// Nothing of the request made before the events were enabled.
	EXPECT_FALSE(strstr(trace_text, "value=500"));
}
// clang-format on
