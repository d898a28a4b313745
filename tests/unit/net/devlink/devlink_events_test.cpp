// The devlink trace events: each one's line for an instance with and
// without a bound driver, a trap without an input interface, and the
// record layout the format file publishes.
#include "devlink_fixture.h"
#include "../../kernel/trace/events_fixture.h"

#include <ovrin/platform_device.h>
#include <ovrin/trace_devlink.h>
#include <tests/fixtures/netsim/netsim.h>

namespace {

char trace_text[4096];

#define NAMES "bus_name=platform dev_name=devlink-test.0 "

OVTEST(devlink_events, each_event_renders_its_record)
{
	traceevtest::instance e("ev-devlink");
	ASSERT_TRUE(e.tr);
	dltest::instance in;
	ASSERT_TRUE(in.dl != nullptr);
	static struct device_driver drv = {};
	drv.name = "dltest-drv";
	struct devlink_ops bound_ops = {};
	struct devlink *bound = devlink_alloc(&bound_ops, sizeof(devlinktest::instance));
	ASSERT_TRUE(bound != nullptr);
	auto *b = devlinktest::of(bound);
	strscpy(b->name, "devlink-test.7", sizeof b->name);
	b->dev.init_name = b->name;
	b->dev.bus = &platform_bus_type;
	b->dev.driver = &drv;
	// (Never registered: the device is set by hand.)
	bound->dev = &b->dev;
	const struct devlink *dl = in.dl;
	static const u8 bytes[] = {0xde, 0xad, 0x01};
	struct net_device *nd = netsim::create(&init_net);
	ASSERT_TRUE(nd != nullptr);
	const struct devlink_trap_metadata no_port = {"ttl_value_is_too_small", "l3_exceptions", nullptr, nullptr, 1};
	const struct devlink_trap_metadata with_port = {"source_mac_is_multicast", "l2_drops", nd, nullptr, 0};
	static char with_port_line[160];
	snprintf(with_port_line, sizeof with_port_line,
		 NAMES
		 "driver_name=(null) trap_name=source_mac_is_multicast trap_group_name=l2_drops input_dev_name=%s",
		 nd->name);
	const struct {
		const char *name;
		bool fired;
		const char *line;
	} cases[] = {
		{"devlink_hwmsg",
		 traceevtest::fire(e.tr, "devlink", "devlink_hwmsg", dl, true, 3UL, bytes, sizeof bytes),
		 NAMES "driver_name=(null) incoming=1 type=3 buf=0x[de-ad-01] len=3"},
		{"devlink_hwerr",
		 traceevtest::fire(e.tr, "devlink", "devlink_hwerr", static_cast<const struct devlink *>(bound), -5,
				   "firmware timed out"),
		 "bus_name=platform dev_name=devlink-test.7 driver_name=dltest-drv err=-5 firmware timed out"},
		{"devlink_health_report",
		 traceevtest::fire(e.tr, "devlink", "devlink_health_report", dl, "fw", "ring stalled"),
		 NAMES "driver_name=(null) reporter_name=fw: ring stalled"},
		{"devlink_health_recover_aborted",
		 traceevtest::fire(e.tr, "devlink", "devlink_health_recover_aborted", dl, "fw", true, u64(1234)),
		 NAMES
		 "driver_name=(null) reporter_name=fw: health_state=1 time_since_last_recover=1234 recover aborted"},
		{"devlink_health_reporter_state_update",
		 traceevtest::fire(e.tr, "devlink", "devlink_health_reporter_state_update", dl, "fw", false),
		 NAMES "driver_name=(null) reporter_name=fw: new_state=0"},
		{"devlink_trap_report",
		 traceevtest::fire(e.tr, "devlink", "devlink_trap_report", dl, static_cast<struct sk_buff *>(nullptr),
				   &no_port),
		 NAMES "driver_name=(null) trap_name=ttl_value_is_too_small trap_group_name=l3_exceptions "
		       "input_dev_name=NULL"},
		{"devlink_trap_report",
		 traceevtest::fire(e.tr, "devlink", "devlink_trap_report", dl, static_cast<struct sk_buff *>(nullptr),
				   &with_port),
		 with_port_line},
	};
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	traceevtest::expect_lines_in_order(t, trace_text, cases, "\n");
	netsim::destroy(nd);
	devlink_free(bound);
}

OVTEST(devlink_events, the_format_places_the_names_first_in_the_tail)
{
	traceevtest::instance e("ev-devlink-fmt");
	ASSERT_TRUE(e.tr);
	static char buf[2048];
	ASSERT_TRUE(e.read("events/devlink/devlink_hwerr/format", buf, sizeof buf) > 0);
	EXPECT_TRUE(strstr(buf, "\tfield:__data_loc char[] bus_name;\toffset:8;\tsize:4;\tsigned:0;\n"
				"\tfield:__data_loc char[] dev_name;\toffset:12;\tsize:4;\tsigned:0;\n"
				"\tfield:__data_loc char[] driver_name;\toffset:16;\tsize:4;\tsigned:0;\n"
				"\tfield:int err;\toffset:20;\tsize:4;\tsigned:1;\n"
				"\tfield:__data_loc char[] msg;\toffset:24;\tsize:4;\tsigned:0;\n") != nullptr);
	EXPECT_TRUE(
		strstr(buf, "print fmt: \"bus_name=%s dev_name=%s driver_name=%s err=%d %s\", __get_str(bus_name)") !=
		nullptr);
}

} // namespace
