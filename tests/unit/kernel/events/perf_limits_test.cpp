// The sampling limits behind the kernel's perf settings: a new sample rate
// gives the period and the samples a tick allows, the CPU-time share the
// interrupt time allowed (none at 0 or 100, when the rate is fixed), and
// what they refuse.
#include "perf_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>

using perftest::write_sysctl;

using perftest::saved_limits;

OVTEST(perf_limits, the_defaults)
{
	static const struct {
		const char *name;
		const int *value;
		int expected;
	} rows[] = {
		{"perf_event_paranoid", &sysctl_perf_event_paranoid, 3},
		{"perf_event_mlock_kb", &sysctl_perf_event_mlock, 516},
		{"perf_event_max_sample_rate", &sysctl_perf_event_sample_rate, 100000},
		{"perf_cpu_time_max_percent", &sysctl_perf_cpu_time_max_percent, 25},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(*r.value, r.expected);
		bool found = false;
		for (const struct ctl_table *t = kern_table; t->procname; t++)
			if (!strcmp(t->procname, r.name))
				found = t->data == r.value && t->mode == 0644;
		EXPECT_TRUE(found);
	}
	EXPECT_EQ(max_samples_per_tick, 400);
	EXPECT_EQ(perf_sample_period_ns, 10000);
	EXPECT_EQ(perf_sample_allowed_ns, 2500);
}

OVTEST(perf_limits, a_sample_rate_gives_the_period_and_the_samples_per_tick)
{
	saved_limits saved;
	static const struct {
		const char *rate;
		int result;
		int per_tick;
		int period_ns;
		int allowed_ns;
	} rows[] = {
		{"1", 0, 1, 1000000000, 250000000}, {"251", 0, 2, 3984063, 996015},
		{"1000000000", 0, 4000000, 1, 1}, // a share of a nanosecond is still one
		{"0", -EINVAL, 4000000, 1, 1},	  // nothing changes
		{"-5", -EINVAL, 4000000, 1, 1},	    {"100000", 0, 400, 10000, 2500},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(write_sysctl("perf_event_max_sample_rate", r.rate), r.result);
		EXPECT_EQ(max_samples_per_tick, r.per_tick);
		EXPECT_EQ(perf_sample_period_ns, r.period_ns);
		EXPECT_EQ(perf_sample_allowed_ns, r.allowed_ns);
	}
}

OVTEST(perf_limits, a_share_of_0_or_100_switches_the_interrupt_limit_off)
{
	saved_limits saved;
	EXPECT_EQ(write_sysctl("perf_cpu_time_max_percent", "101"), -EINVAL);
	EXPECT_EQ(write_sysctl("perf_cpu_time_max_percent", "-1"), -EINVAL);
	EXPECT_EQ(perf_sample_allowed_ns, 2500);
	EXPECT_EQ(write_sysctl("perf_cpu_time_max_percent", "50"), 0);
	EXPECT_EQ(perf_sample_allowed_ns, 5000);
	static const char *const offs[] = {"100", "0"};
	for (const char *off : offs) {
		EXPECT_EQ(write_sysctl("perf_cpu_time_max_percent", off), 0);
		EXPECT_EQ(perf_sample_allowed_ns, 0);
		// With no automatic lowering the rate stays as it is.
		EXPECT_EQ(write_sysctl("perf_event_max_sample_rate", "5000"), -EINVAL);
		EXPECT_EQ(sysctl_perf_event_sample_rate, 100000);
	}
	EXPECT_EQ(write_sysctl("perf_cpu_time_max_percent", "25"), 0);
	EXPECT_EQ(perf_sample_allowed_ns, 2500);
}

// A rate or share root sets holds: the sampling times measured before it
// lowered the old rate and lower nothing more once it is set.
OVTEST(perf_limits, a_setting_written_starts_the_measure_of_sampling_times_afresh)
{
	saved_limits saved;
	saved.reset();
	static const struct {
		const char *name;
		const char *value;
	} rows[] = {{"perf_event_max_sample_rate", "100000"}, {"perf_cpu_time_max_percent", "25"}};
	for (const auto &r : rows) {
		perf_sample_event_took(128 * 20000); // a slow interrupt's average
		EXPECT_EQ(sysctl_perf_event_sample_rate, 10000);
		EXPECT_EQ(write_sysctl("perf_event_max_sample_rate", "100000"), 0);
		EXPECT_EQ(write_sysctl(r.name, r.value), 0);
		perf_sample_event_took(100); // then a quick one
		EXPECT_EQ(sysctl_perf_event_sample_rate, 100000);
		EXPECT_EQ(perf_sample_allowed_ns, 2500);
	}
	{
		ovrin::irq_save_guard g;
		irq_work_run();
	}
}
