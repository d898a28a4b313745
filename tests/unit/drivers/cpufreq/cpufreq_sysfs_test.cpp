// The policy directory's files and the global "boost" switch, read and
// written through sysfs as user space does: what they show, and writes
// that do not parse refused without a change.
#include "cpufreq_fixture.h"

#include <ovrin/kernfs.h>
#include <ovrin/string.h>

using namespace cpufreq_test;

namespace {

int noop_start(struct cpufreq_policy *)
{
	return 0;
}

} // namespace

OVTEST(cpufreq_sysfs, policy_files_read)
{
	set_table({400000, 1200000}, 400000);
	registered r;
	ASSERT_EQ(r.ret, 0);
	struct kobject *dir = &r.policy()->kobj;
	const struct {
		const char *file;
		const char *text;
		umode_t mode;
	} files[] = {
		{"cpuinfo_min_freq", "400000\n", 0444},
		{"cpuinfo_max_freq", "1200000\n", 0444},
		{"cpuinfo_transition_latency", "5000\n", 0444},
		{"scaling_min_freq", "400000\n", 0644},
		{"scaling_max_freq", "1200000\n", 0644},
		{"affected_cpus", "0\n", 0444},
		{"related_cpus", "0\n", 0444},
		{"scaling_governor", "performance\n", 0644},
		{"scaling_driver", "fake\n", 0444},
		{"scaling_setspeed", "<unsupported>\n", 0644},
		{"scaling_cur_freq", "1200000\n", 0444},
		{"cpuinfo_cur_freq", "1200000\n", 0400},
	};
	char buf[256];
	for (const auto &f : files) {
		t->context = f.file;
		EXPECT_GT(dmtest::read(dir, f.file, buf, sizeof buf), 0);
		EXPECT_STREQ(buf, f.text);
		struct kernfs_node *kn = dmtest::node(dir, f.file);
		ASSERT_TRUE(kn != nullptr);
		EXPECT_EQ(kn->mode & 0777, f.mode);
	}
	t->context = nullptr;
	EXPECT_GT(dmtest::read(dir, "scaling_available_governors", buf, sizeof buf), 0);
	EXPECT_TRUE(strstr(buf, "performance ") != nullptr);
	EXPECT_EQ(buf[strlen(buf) - 1], '\n');
	// The fake driver has no firmware limit and no boost.
	EXPECT_FALSE(dmtest::exists(dir, "bios_limit"));
	EXPECT_FALSE(dmtest::exists(cpufreq_global_kobject, "boost"));
	// A hardware frequency the driver cannot read.
	the_fake.get_fails = true;
	EXPECT_GT(dmtest::read(dir, "cpuinfo_cur_freq", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "<unknown>\n");
	the_fake.get_fails = false;
}

OVTEST(cpufreq_sysfs, limits_written)
{
	set_table({400000, 800000, 1200000}, 1200000);
	registered r;
	ASSERT_EQ(r.ret, 0);
	struct cpufreq_policy *policy = r.policy();
	struct kobject *dir = &policy->kobj;
	const struct {
		const char *file;
		const char *text;
		ssize_t result;
		unsigned int min, max; // after the refresh
	} writes[] = {
		{"scaling_max_freq", "\n", -EINVAL, 400000, 1200000},
		{"scaling_max_freq", "fast\n", -EINVAL, 400000, 1200000},
		{"scaling_max_freq", "800000\n", 7, 400000, 800000},
		// Below the lowest frequency: the hardware minimum holds.
		{"scaling_max_freq", "1", 1, 400000, 400000},
		{"scaling_max_freq", "1200000", 7, 400000, 1200000},
		{"scaling_min_freq", "-", -EINVAL, 400000, 1200000},
		{"scaling_min_freq", "800000", 6, 800000, 1200000},
		{"scaling_min_freq", "0", 1, 400000, 1200000},
	};
	for (const auto &w : writes) {
		t->context = w.text;
		EXPECT_EQ(dmtest::write(dir, w.file, w.text), w.result);
		flush_work(&policy->update);
		EXPECT_EQ(policy->min, w.min);
		EXPECT_EQ(policy->max, w.max);
	}
	t->context = nullptr;
	// Under performance the set-speed file takes nothing.
	EXPECT_EQ(dmtest::write(dir, "scaling_setspeed", "800000"), -EINVAL);
	EXPECT_EQ(policy->cur, 1200000u);
}

// The governor's name is read as one word of at most 15 characters; a
// name nobody registered or can load is refused; the running governor
// again keeps running.
OVTEST(cpufreq_sysfs, governor_written)
{
	set_table({400000, 1200000}, 1200000);
	registered r;
	ASSERT_EQ(r.ret, 0);
	struct cpufreq_policy *policy = r.policy();
	struct kobject *dir = &policy->kobj;
	struct cpufreq_governor fifteen = {.name = "abcdefghijklmno", .start = noop_start};
	ASSERT_EQ(cpufreq_register_governor(&fifteen), 0);
	char buf[64];

	const struct {
		const char *text;
		ssize_t result;
		struct cpufreq_governor *after;
	} writes[] = {
		{"\n", -EINVAL, &cpufreq_gov_performance},
		{"nonesuch\n", -EINVAL, &cpufreq_gov_performance},
		{"performance\n", 12, &cpufreq_gov_performance},
		// The 16th character on is not read: the 15-character governor.
		{"abcdefghijklmnopqrs", 19, &fifteen},
		{"PERFORMANCE", 11, &cpufreq_gov_performance},
	};
	for (const auto &w : writes) {
		t->context = w.text;
		EXPECT_EQ(dmtest::write(dir, "scaling_governor", w.text), w.result);
		EXPECT_EQ(policy->governor, w.after);
	}
	t->context = nullptr;
	EXPECT_GT(dmtest::read(dir, "scaling_available_governors", buf, sizeof buf), 0);
	EXPECT_TRUE(strstr(buf, "abcdefghijklmno ") != nullptr);
	EXPECT_GT(dmtest::read(dir, "scaling_governor", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "performance\n");

	// The running governor again: no restart, the limits refreshed (the
	// hardware moved away comes back to the maximum).
	the_fake.hw = 400000;
	policy->cur = 400000;
	unsigned int switches = the_fake.switches;
	EXPECT_EQ(dmtest::write(dir, "scaling_governor", "performance"), 11);
	EXPECT_EQ(policy->cur, 1200000u);
	EXPECT_EQ(the_fake.switches, switches + 1);
	cpufreq_unregister_governor(&fifteen);
}

OVTEST(cpufreq_sysfs, boost_switch)
{
	set_table({400000, 1200000}, 1200000);
	the_fake.table[1].flags = CPUFREQ_BOOST_FREQ;
	struct cpufreq_driver drv = make_driver();
	drv.set_boost = cpufreq_boost_set_sw;
	core_ready();
	ASSERT_EQ(cpufreq_register_driver(&drv), 0);
	struct kobject *global = cpufreq_global_kobject;
	char buf[16];
	const struct {
		const char *text;
		ssize_t result;
		const char *reads;
	} writes[] = {
		{"2", -EINVAL, "0\n"}, {"-1", -EINVAL, "0\n"}, {"on", -EINVAL, "0\n"},
		{"1\n", 2, "1\n"},     {"2", -EINVAL, "1\n"},  {"0", 1, "0\n"},
	};
	for (const auto &w : writes) {
		t->context = w.text;
		EXPECT_EQ(dmtest::write(global, "boost", w.text), w.result);
		EXPECT_GT(dmtest::read(global, "boost", buf, sizeof buf), 0);
		EXPECT_STREQ(buf, w.reads);
		EXPECT_EQ(drv.boost_enabled, w.reads[0] == '1');
	}
	t->context = nullptr;
	struct kernfs_node *kn = dmtest::node(global, "boost");
	ASSERT_TRUE(kn != nullptr);
	EXPECT_EQ(kn->mode & 0777, 0644);
	cpufreq_unregister_driver(&drv);
	EXPECT_FALSE(dmtest::exists(global, "boost"));
	the_fake.table[1].flags = 0;
}
