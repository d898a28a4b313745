// The idle core's files: the global directory naming the driver and the
// governors with the governor switch, and one directory per state with its
// parameters, its statistics and the user's disable switch.
#include "idle_fixture.h"
#include "../../security/cred_fixture.h"

#include <ovrin/device.h>
#include <ovrin/errno.h>

using namespace idle_test;

namespace {

// The global files on a device of their own, for the test's scope.
struct global_files {
	struct device *dev = dmtest::tdevice_new("idle-root");
	int ret = device_add(dev) ?: cpuidle_add_interface(dev);
	global_files() = default;
	~global_files()
	{
		cpuidle_remove_interface(dev);
		device_unregister(dev);
	}
	global_files(const global_files &) = delete;
	global_files &operator=(const global_files &) = delete;
	ssize_t read(const char *file, char *buf, size_t len)
	{
		char path[64];
		snprintf(path, sizeof path, "cpuidle/%s", file);
		return dmtest::read(&dev->kobj, path, buf, len);
	}
	ssize_t write(const char *file, const char *text)
	{
		char path[64];
		snprintf(path, sizeof path, "cpuidle/%s", file);
		return dmtest::write(&dev->kobj, path, text);
	}
};

} // namespace

OVTEST(idle_sysfs, global_files)
{
	core_scope scope;
	global_files g;
	ASSERT_EQ(g.ret, 0);
	char buf[128];
	const char *none[] = {"current_driver", "current_governor", "current_governor_ro"};
	for (const char *f : none) {
		t->context = f;
		EXPECT_GT(g.read(f, buf, sizeof buf), 0);
		EXPECT_STREQ(buf, "none\n");
	}
	t->context = nullptr;
	EXPECT_GT(g.read("available_governors", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "\n");

	ovtest_capture_start();
	ASSERT_EQ(cpuidle_register_governor(&ladder_governor), 0);
	ASSERT_EQ(cpuidle_register_governor(&menu_governor), 0);
	ovtest_capture_stop();
	struct cpuidle_driver drv = three_states();
	ASSERT_EQ(cpuidle_register(&drv, nullptr), 0);
	EXPECT_GT(g.read("current_driver", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "fake_idle\n");
	EXPECT_GT(g.read("available_governors", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "ladder menu \n");

	const struct {
		const char *text;
		ssize_t result;
		const char *now;
	} writes[] = {
		{"ladder\n", 7, "ladder\n"},
		{"MENU\n", -EINVAL, "ladder\n"}, // the match is case-sensitive
		{"men\n", -EINVAL, "ladder\n"},
		{"\n", -EINVAL, "ladder\n"},
		{"  menu \n", 8, "menu\n"},
		{"menu", 4, "menu\n"}, // the current one again
		{"menuladdermenuladder", -EINVAL, "menu\n"},
	};
	for (const auto &w : writes) {
		t->context = w.text;
		EXPECT_EQ(g.write("current_governor", w.text), w.result);
		EXPECT_GT(g.read("current_governor", buf, sizeof buf), 0);
		EXPECT_STREQ(buf, w.now);
		EXPECT_GT(g.read("current_governor_ro", buf, sizeof buf), 0);
		EXPECT_STREQ(buf, w.now);
	}
	t->context = nullptr;
	cpuidle_unregister(&drv);
}

OVTEST(idle_sysfs, state_files)
{
	core_scope scope;
	ovtest_capture_start();
	ASSERT_EQ(cpuidle_register_governor(&ladder_governor), 0);
	ovtest_capture_stop();
	struct cpuidle_driver drv = three_states();
	strscpy(drv.states[0].name, "WFI", sizeof drv.states[0].name);
	strscpy(drv.states[0].desc, "ARM WFI", sizeof drv.states[0].desc);
	drv.states[0].power_usage = -1;
	drv.states[2].flags = CPUIDLE_FLAG_OFF;
	ASSERT_EQ(cpuidle_register(&drv, nullptr), 0);
	struct cpuidle_device *dev = cpuidle_devices;
	ASSERT_TRUE(dev != nullptr);
	struct device *cpu = get_cpu_device(0);
	EXPECT_TRUE(dmtest::exists(&cpu->kobj, "cpuidle/state0"));
	EXPECT_TRUE(dmtest::exists(&cpu->kobj, "cpuidle/state2"));
	EXPECT_FALSE(dmtest::exists(&cpu->kobj, "cpuidle/state3"));

	dev->states_usage[1].usage = 42;
	dev->states_usage[1].time_ns = 123999;
	dev->states_usage[1].above = 3;
	dev->states_usage[1].below = 4;
	dev->states_usage[1].rejected = 5;
	const struct {
		int state;
		const char *file;
		const char *text;
	} reads[] = {
		{0, "name", "WFI\n"},
		{0, "desc", "ARM WFI\n"},
		{0, "latency", "1\n"},
		{0, "residency", "1\n"},
		{0, "power", "4294967295\n"},
		{0, "default_status", "enabled\n"},
		{1, "name", "<null>\n"},
		{1, "desc", "<null>\n"},
		{1, "latency", "10\n"},
		{1, "residency", "100\n"},
		{1, "usage", "42\n"},
		{1, "time", "123\n"},
		{1, "above", "3\n"},
		{1, "below", "4\n"},
		{1, "rejected", "5\n"},
		// Off by default: registration disabled it as a user would.
		{2, "default_status", "disabled\n"},
		{2, "disable", "1\n"},
	};
	char buf[64];
	for (const auto &r : reads) {
		t->context = r.file;
		EXPECT_GT(dmtest::read(dev->kobjs[r.state], r.file, buf, sizeof buf), 0);
		EXPECT_STREQ(buf, r.text);
	}
	t->context = nullptr;
	cpuidle_unregister(&drv);
	EXPECT_FALSE(dmtest::exists(&cpu->kobj, "cpuidle"));
}

// Any non-zero number disables, in any base; what does not parse changes
// nothing; the driver's own bit is neither shown nor touched; every write
// makes the polling limit be worked out again.
OVTEST(idle_sysfs, disable_switch)
{
	core_scope scope;
	ovtest_capture_start();
	ASSERT_EQ(cpuidle_register_governor(&ladder_governor), 0);
	ovtest_capture_stop();
	struct cpuidle_driver drv = three_states();
	ASSERT_EQ(cpuidle_register(&drv, nullptr), 0);
	struct cpuidle_device *dev = cpuidle_devices;
	ASSERT_TRUE(dev != nullptr);
	struct kobject *state1 = dev->kobjs[1];
	unsigned long long &disable = dev->states_usage[1].disable;
	disable = CPUIDLE_STATE_DISABLED_BY_DRIVER;
	char buf[16];
	EXPECT_GT(dmtest::read(state1, "disable", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "0\n");

	const struct {
		const char *text;
		ssize_t result;
		bool user_disabled;
	} writes[] = {
		{"1", 1, true},	 {"0", 1, false},	{"0x1", 3, true},	{"0\n", 2, false},
		{"01", 2, true}, {"-1", -EINVAL, true}, {"off", -EINVAL, true}, {"0", 1, false},
		{"2", 1, true},	 {"\n", -EINVAL, true}, {"0", 1, false},
	};
	for (const auto &w : writes) {
		t->context = w.text;
		dev->poll_limit_ns = 5;
		EXPECT_EQ(dmtest::write(state1, "disable", w.text), w.result);
		EXPECT_EQ((disable & CPUIDLE_STATE_DISABLED_BY_USER) != 0, w.user_disabled);
		EXPECT_TRUE(disable & CPUIDLE_STATE_DISABLED_BY_DRIVER);
		EXPECT_EQ(dev->poll_limit_ns, 0ull);
		EXPECT_GT(dmtest::read(state1, "disable", buf, sizeof buf), 0);
		EXPECT_STREQ(buf, w.user_disabled ? "1\n" : "0\n");
	}
	t->context = nullptr;

	// Without the administration capability, neither a user nor root may.
	const struct {
		const char *who;
		void (*shape)(struct cred *);
	} refused[] = {
		{"user 1000", qfxtest::user1000},
		{"root without CAP_SYS_ADMIN",
		 [](struct cred *c) { c->cap_effective.val &= ~(1ULL << CAP_SYS_ADMIN); }},
	};
	for (const auto &r : refused) {
		t->context = r.who;
		qfxtest::as_cred who(r.shape);
		EXPECT_EQ(dmtest::write(state1, "disable", "1"), -EPERM);
		EXPECT_FALSE(disable & CPUIDLE_STATE_DISABLED_BY_USER);
	}
	t->context = nullptr;
	cpuidle_unregister(&drv);
}
