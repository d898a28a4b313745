// The trace events of the RTC class, the alarm timers, the regulators,
// writeback throttling, register maps and frequency scaling: each class's writer fed known
// arguments into an instance and read back as its "trace" line, the
// layouts "format" shows, and regulator switches (with the register writes
// that make them) and alarms recorded once their events are on.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "available_events.h"
#include "events_fixture.h"

#include "../../../../drivers/base/regmap/internal.h"
#include "../../drivers/regulator/regulator_fixture.h"

#include <ovrin/alarmtimer.h>
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/devfreq.h>
#include <ovrin/ktime.h>
#include <ovrin/printk.h>
#include <ovrin/regulator.h>
#include <ovrin/rtc.h>

using namespace traceevtest;

namespace {

char trace_text[8192];

// Each wanted " name: line\n" in order, each after the one before.
void expect_in_order(struct ovtest *t, const char *trace, const char *const (*want)[2], size_t n)
{
	const char *at = trace;
	for (size_t i = 0; i < n; i++) {
		t->context = want[i][0];
		char line[300];
		snprintf(line, sizeof line, " %s: %s", want[i][0], want[i][1]);
		const char *found = strstr(at, line);
		EXPECT_TRUE(found);
		if (!found)
			printk("want:%s\nin:%s\n", line, at);
		else
			at = found + strlen(line);
	}
}

} // namespace

OVTEST(device_events, each_class_renders_its_record)
{
	instance e("dev-classes");
	ASSERT_TRUE(e.tr);
	static struct rtc_timer rt = {};
	rt.node.expires = 5000000000LL;
	rt.period = 1000000000LL;
	static struct alarm al = {};
	al.node.expires = 100;
	static struct backing_dev_info bdi = {};
	bdi.dev = reinterpret_cast<struct device *>(&bdi);
	strscpy(bdi.dev_name, "8:16", sizeof bdi.dev_name);
	// A name longer than the record's 32 bytes keeps its first 31.
	static struct backing_dev_info long_bdi = {};
	long_bdi.dev = reinterpret_cast<struct device *>(&long_bdi);
	strscpy(long_bdi.dev_name, "a-device-name-longer-than-32-bytes", sizeof long_bdi.dev_name);
	static const struct blk_rq_stat stat[2] = {{1500, 1000, 2000, 3, 0}, {4000, 3000, 5000, 7, 0}};
	static struct regmap map = {};
	map.name = "pmic";
	static struct regmap nameless = {};
	// A scaled device 3/8 busy, and one with no time measured nor a name.
	static struct devfreq_dev_profile profile = {};
	profile.polling_ms = 50;
	static struct devfreq busy = {};
	busy.dev.init_name = "mc0";
	busy.profile = &profile;
	busy.previous_freq = 400000000;
	busy.last_status.busy_time = 3000;
	busy.last_status.total_time = 8000;
	static struct devfreq idle = {};
	idle.profile = &profile;
	idle.previous_freq = 100000000;
	idle.last_status.busy_time = 7;

	auto alarm_of = [](enum alarmtimer_type type) {
		al.type = type;
		return static_cast<const struct alarm *>(&al);
	};
	const struct {
		const char *name;
		bool fired;
		const char *line; // after "name: "
	} cases[] = {
		{"rtc_set_time", fire(e.tr, "rtc", "rtc_set_time", s64(1700000000), 0), "UTC (1700000000) (0)\n"},
		{"rtc_read_alarm", fire(e.tr, "rtc", "rtc_read_alarm", s64(-1), -22), "UTC (-1) (-22)\n"},
		{"rtc_irq_set_freq", fire(e.tr, "rtc", "rtc_irq_set_freq", 64, 0), "set RTC periodic IRQ frequency:64 (0)\n"},
		{"rtc_irq_set_state", fire(e.tr, "rtc", "rtc_irq_set_state", 1, 0), "enable RTC 2^N Hz periodic IRQs (0)\n"},
		{"rtc_irq_set_state", fire(e.tr, "rtc", "rtc_irq_set_state", 0, -5), "disable RTC 2^N Hz periodic IRQs (-5)\n"},
		{"rtc_alarm_irq_enable", fire(e.tr, "rtc", "rtc_alarm_irq_enable", 0u, -19), "disable RTC alarm IRQ (-19)\n"},
		{"rtc_alarm_irq_enable", fire(e.tr, "rtc", "rtc_alarm_irq_enable", 2u, 0), "enable RTC alarm IRQ (0)\n"},
		{"rtc_set_offset", fire(e.tr, "rtc", "rtc_set_offset", -128L, 0), "RTC offset: -128 (0)\n"},
		{"rtc_timer_fired", fire(e.tr, "rtc", "rtc_timer_fired", &rt),
		 text("RTC timer:(%px) expires:5000000000 period:1000000000\n", &rt)},
		{"alarmtimer_suspend", fire(e.tr, "alarmtimer", "alarmtimer_suspend", ktime_t(7000000000LL), 1),
		 "alarmtimer type:BOOTTIME expires:7000000000\n"},
		{"alarmtimer_fired", fire(e.tr, "alarmtimer", "alarmtimer_fired", alarm_of(ALARM_REALTIME), ktime_t(90)),
		 text("alarmtimer:%px type:REALTIME expires:100 now:90\n", &al)},
		{"alarmtimer_start", fire(e.tr, "alarmtimer", "alarmtimer_start", alarm_of(ALARM_REALTIME_FREEZER), ktime_t(91)),
		 text("alarmtimer:%px type:REALTIME Freezer expires:100 now:91\n", &al)},
		{"alarmtimer_cancel", fire(e.tr, "alarmtimer", "alarmtimer_cancel", alarm_of(ALARM_BOOTTIME_FREEZER), ktime_t(92)),
		 text("alarmtimer:%px type:BOOTTIME Freezer expires:100 now:92\n", &al)},
		{"regulator_enable", fire(e.tr, "regulator", "regulator_enable", "vdd"), "name=vdd\n"},
		{"regulator_disable_complete",
		 fire(e.tr, "regulator", "regulator_disable_complete", static_cast<const char *>(nullptr)), "name=(null)\n"},
		{"regulator_set_voltage", fire(e.tr, "regulator", "regulator_set_voltage", "vcore", 1000000, 1200000),
		 "name=vcore (1000000-1200000)\n"},
		{"regulator_set_voltage_complete",
		 fire(e.tr, "regulator", "regulator_set_voltage_complete", "vcore", 1100000u), "name=vcore, val=1100000\n"},
		{"wbt_stat", fire(e.tr, "wbt", "wbt_stat", &bdi, stat),
		 "8:16: rmean=1500, rmin=1000, rmax=2000, rsamples=3, wmean=4000, wmin=3000, wmax=5000, wsamples=7\n"},
		{"wbt_lat", fire(e.tr, "wbt", "wbt_lat", &bdi, 2500999UL), "8:16: latency 2500us\n"},
		{"wbt_step", fire(e.tr, "wbt", "wbt_step", &bdi, "scale down", 2, 50000000UL, 4u, 8u, 16u),
		 "8:16: scale down: step=2, window=50000us, background=4, normal=8, max=16\n"},
		{"wbt_timer", fire(e.tr, "wbt", "wbt_timer", &long_bdi, 1u, -1, 3u),
		 "a-device-name-longer-than-32-by: status=1, step=-1, inflight=3\n"},
		{"regmap_reg_write", fire(e.tr, "regmap", "regmap_reg_write", &map, 0x1fu, 0xabu), "pmic reg=1f val=ab\n"},
		{"regmap_hw_read_done", fire(e.tr, "regmap", "regmap_hw_read_done", &map, 4u, 2), "pmic reg=4 count=2\n"},
		// Three strings in the tail, printed in another order.
		{"regcache_sync", fire(e.tr, "regmap", "regcache_sync", &map, "rbtree", "start region"),
		 "pmic type=rbtree status=start region\n"},
		{"regmap_cache_bypass", fire(e.tr, "regmap", "regmap_cache_bypass", &map, true), "pmic flag=1\n"},
		{"regmap_async_complete_done", fire(e.tr, "regmap", "regmap_async_complete_done", &map), "pmic\n"},
		{"regmap_async_io_complete", fire(e.tr, "regmap", "regmap_async_io_complete", &nameless), "(null)\n"},
		{"regcache_drop_region", fire(e.tr, "regmap", "regcache_drop_region", &map, 2u, 7u), "pmic 2-7\n"},
		{"devfreq_monitor", fire(e.tr, "devfreq", "devfreq_monitor", &busy),
		 "dev_name=mc0 freq=400000000 polling_ms=50 load=37\n"},
		{"devfreq_monitor", fire(e.tr, "devfreq", "devfreq_monitor", &idle),
		 "dev_name=(null) freq=100000000 polling_ms=50 load=0\n"},
	};
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	traceevtest::expect_lines_in_order(t, trace_text, cases);
}

OVTEST(device_events, formats_place_fields_as_published)
{
	instance e("dev-formats");
	ASSERT_TRUE(e.tr);
	static char buf[2048];
	const struct {
		const char *path, *part;
	} cases[] = {
		{"events/rtc/rtc_set_time/format", "\tfield:time64_t secs;\toffset:8;\tsize:8;\tsigned:1;\n"
						   "\tfield:int err;\toffset:16;\tsize:4;\tsigned:1;\n\n"
						   "print fmt: \"UTC (%lld) (%d)\", REC->secs, REC->err\n"},
		{"events/rtc/rtc_read_offset/format", "\tfield:long offset;\toffset:8;\tsize:4;\tsigned:1;\n"},
		// The 64-bit expiry aligned after the pointer.
		{"events/rtc/rtc_timer_dequeue/format", "\tfield:struct rtc_timer * timer;\toffset:8;\tsize:4;\tsigned:0;\n"
							"\tfield:ktime_t expires;\toffset:16;\tsize:8;\tsigned:1;\n"
							"\tfield:ktime_t period;\toffset:24;\tsize:8;\tsigned:1;\n\n"},
		{"events/rtc/rtc_alarm_irq_enable/format",
		 "print fmt: \"%s RTC alarm IRQ (%d)\", REC->enabled ? \"enable\" : \"disable\", REC->err\n"},
		{"events/alarmtimer/alarmtimer_start/format",
		 "\tfield:unsigned char alarm_type;\toffset:12;\tsize:1;\tsigned:0;\n"
		 "\tfield:s64 expires;\toffset:16;\tsize:8;\tsigned:1;\n"
		 "\tfield:s64 now;\toffset:24;\tsize:8;\tsigned:1;\n\n"
		 "print fmt: \"alarmtimer:%p type:%s expires:%llu now:%llu\", REC->alarm, __print_flags((1 << "
		 "REC->alarm_type), \" | \", { 1 << 0, \"REALTIME\" }, { 1 << 1, \"BOOTTIME\" }, { 1 << 3, "
		 "\"REALTIME Freezer\" }, { 1 << 4, \"BOOTTIME Freezer\" }), REC->expires, REC->now\n"},
		{"events/alarmtimer/alarmtimer_suspend/format", "\tfield:unsigned char alarm_type;\toffset:16;\tsize:1;\t"},
		{"events/regulator/regulator_set_voltage/format",
		 "\tfield:__data_loc char[] name;\toffset:8;\tsize:4;\tsigned:0;\n"
		 "\tfield:int min;\toffset:12;\tsize:4;\tsigned:1;\n"
		 "\tfield:int max;\toffset:16;\tsize:4;\tsigned:1;\n\n"
		 "print fmt: \"name=%s (%d-%d)\", __get_str(name), REC->min, REC->max\n"},
		{"events/regulator/regulator_bypass_disable/format", "\tfield:__data_loc char[] name;\toffset:8;\tsize:4;\tsigned:0;\n\n"
								     "print fmt: \"name=%s\", __get_str(name)\n"},
		// The times nobody fills are listed all the same.
		{"events/wbt/wbt_stat/format", "\tfield:char name[32];\toffset:8;\tsize:32;\tsigned:0;\n"
					       "\tfield:s64 rmean;\toffset:40;\tsize:8;\tsigned:1;\n"
					       "\tfield:u64 rmin;\toffset:48;\tsize:8;\tsigned:0;\n"
					       "\tfield:u64 rmax;\toffset:56;\tsize:8;\tsigned:0;\n"
					       "\tfield:s64 rnr_samples;\toffset:64;\tsize:8;\tsigned:1;\n"
					       "\tfield:s64 rtime;\toffset:72;\tsize:8;\tsigned:1;\n"},
		{"events/wbt/wbt_stat/format", "\tfield:s64 wtime;\toffset:112;\tsize:8;\tsigned:1;\n\n"},
		{"events/wbt/wbt_step/format", "\tfield:const char * msg;\toffset:40;\tsize:4;\tsigned:0;\n"},
		{"events/regmap/regcache_sync/format",
		 "\tfield:__data_loc char[] name;\toffset:8;\tsize:4;\tsigned:0;\n"
		 "\tfield:__data_loc char[] status;\toffset:12;\tsize:4;\tsigned:0;\n"
		 "\tfield:__data_loc char[] type;\toffset:16;\tsize:4;\tsigned:0;\n\n"
		 "print fmt: \"%s type=%s status=%s\", __get_str(name), __get_str(type), __get_str(status)\n"},
		{"events/devfreq/devfreq_monitor/format",
		 "\tfield:unsigned long freq;\toffset:8;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned long busy_time;\toffset:12;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned long total_time;\toffset:16;\tsize:4;\tsigned:0;\n"
		 "\tfield:unsigned int polling_ms;\toffset:20;\tsize:4;\tsigned:0;\n"
		 "\tfield:__data_loc char[] dev_name;\toffset:24;\tsize:4;\tsigned:0;\n\n"},
		{"events/regmap/regmap_async_write_start/format", "\tfield:int count;\toffset:16;\tsize:4;\tsigned:1;\n\n"
								  "print fmt: \"%s reg=%x count=%d\", __get_str(name), "
								  "REC->reg, REC->count\n"},
	};
	for (const auto &c : cases) {
		t->context = c.path;
		ASSERT_TRUE(e.read(c.path, buf, sizeof buf) > 0);
		EXPECT_TRUE(strstr(buf, c.part));
		if (!strstr(buf, c.part))
			printk("%s\n", buf);
	}
	// Every event of these systems is listed.
	static char list[16384];
	ASSERT_TRUE(eventlist::read(e, e.tr, e.dir, list, sizeof list) > 0);
	static const char *const events[] = {
		"rtc:rtc_set_time\n", "rtc:rtc_read_time\n", "rtc:rtc_set_alarm\n", "rtc:rtc_read_alarm\n",
		"rtc:rtc_irq_set_freq\n", "rtc:rtc_irq_set_state\n", "rtc:rtc_alarm_irq_enable\n",
		"rtc:rtc_set_offset\n", "rtc:rtc_read_offset\n", "rtc:rtc_timer_enqueue\n", "rtc:rtc_timer_dequeue\n",
		"rtc:rtc_timer_fired\n", "alarmtimer:alarmtimer_suspend\n", "alarmtimer:alarmtimer_fired\n",
		"alarmtimer:alarmtimer_start\n", "alarmtimer:alarmtimer_cancel\n", "regulator:regulator_enable\n",
		"regulator:regulator_enable_delay\n", "regulator:regulator_enable_complete\n",
		"regulator:regulator_disable\n", "regulator:regulator_disable_complete\n",
		"regulator:regulator_bypass_enable\n", "regulator:regulator_bypass_enable_complete\n",
		"regulator:regulator_bypass_disable\n", "regulator:regulator_bypass_disable_complete\n",
		"regulator:regulator_set_voltage\n", "regulator:regulator_set_voltage_complete\n", "wbt:wbt_stat\n",
		"wbt:wbt_lat\n", "wbt:wbt_step\n", "wbt:wbt_timer\n", "regmap:regmap_reg_write\n",
		"regmap:regmap_reg_read\n", "regmap:regmap_reg_read_cache\n", "regmap:regmap_hw_read_start\n",
		"regmap:regmap_hw_read_done\n", "regmap:regmap_hw_write_start\n", "regmap:regmap_hw_write_done\n",
		"regmap:regmap_async_write_start\n", "regmap:regcache_sync\n", "regmap:regmap_cache_only\n",
		"regmap:regmap_cache_bypass\n", "regmap:regmap_async_io_complete\n",
		"regmap:regmap_async_complete_start\n", "regmap:regmap_async_complete_done\n",
		"regmap:regcache_drop_region\n", "devfreq:devfreq_monitor\n",
	};
	for (const char *ev : events) {
		t->context = ev;
		EXPECT_TRUE(strstr(list, ev));
	}
}

OVTEST(device_events, enabled_regulator_events_record_switches_and_register_writes)
{
	instance e("dev-regulator");
	ASSERT_TRUE(e.tr);
	regtest::bench b;
	b.desc(0, "vtrace");
	b.c(0).min_uV = 800000;
	b.c(0).max_uV = 1800000;
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_VOLTAGE | REGULATOR_CHANGE_STATUS;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.on(0);
	ASSERT_TRUE(!IS_ERR(h));
	// Before the events are on: nothing recorded.
	ASSERT_EQ(regulator_enable(h), 0);
	ASSERT_EQ(regulator_disable(h), 0);
	EXPECT_EQ(e.write("set_event", "regulator:*"), 11L);
	EXPECT_EQ(e.write("set_event", "regmap:regmap_reg_write"), 23L);
	ASSERT_EQ(regulator_enable(h), 0);
	ASSERT_EQ(regulator_set_voltage(h, 1000001, 1100000), 0);
	ASSERT_EQ(regulator_disable(h), 0);
	EXPECT_EQ(e.write("set_event", "!regulator:*"), 12L);
	EXPECT_EQ(e.write("set_event", "!regmap:regmap_reg_write"), 24L);
	ASSERT_EQ(regulator_enable(h), 0);
	ASSERT_EQ(regulator_disable(h), 0);
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	// Each switch and setting with the chip's register write inside it.
	const char *chip = dev_name(regtest::chip_dev());
	const char *const want[][2] = {
		{"regulator_enable", "name=vtrace\n"},
		{"regmap_reg_write", text("%s reg=0 val=1\n", chip)},
		{"regulator_enable_delay", "name=vtrace\n"},
		{"regulator_enable_complete", "name=vtrace\n"},
		{"regulator_set_voltage", "name=vtrace (1000001-1100000)\n"},
		// The voltage on the chip's grid, selector 0x11.
		{"regmap_reg_write", text("%s reg=1 val=11\n", chip)},
		{"regulator_set_voltage_complete", "name=vtrace, val=1012500\n"},
		{"regulator_disable", "name=vtrace\n"},
		{"regmap_reg_write", text("%s reg=0 val=0\n", chip)},
		{"regulator_disable_complete", "name=vtrace\n"},
	};
	expect_in_order(t, trace_text, want, sizeof want / sizeof want[0]);
	// One switch-on recorded: those before and after the events were on are not.
	const char *first = strstr(trace_text, " regulator_enable: ");
	EXPECT_TRUE(first && !strstr(first + 1, " regulator_enable: "));
}

OVTEST(device_events, enabled_alarm_events_record_start_and_cancel)
{
	instance e("dev-alarm");
	ASSERT_TRUE(e.tr);
	static struct alarm a;
	alarm_init(&a, ALARM_BOOTTIME, nullptr);
	EXPECT_EQ(e.write("events/alarmtimer/alarmtimer_start/enable", "1"), 1L);
	EXPECT_EQ(e.write("events/alarmtimer/alarmtimer_cancel/enable", "1"), 1L);
	alarm_start_relative(&a, 60LL * NSEC_PER_SEC);
	ktime_t expires = a.node.expires;
	alarm_cancel(&a);
	EXPECT_EQ(e.write("events/alarmtimer/enable", "0"), 1L);
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	const char *line = text("alarmtimer:%px type:BOOTTIME expires:%lld now:", &a, expires);
	const char *const want[][2] = {{"alarmtimer_start", line}, {"alarmtimer_cancel", line}};
	expect_in_order(t, trace_text, want, 2);
}
// clang-format on
