// What the input core shows of a device and its handlers: the record of
// /proc/bus/input/devices, the sysfs attributes, the uevent variables and
// the modalias (cut short, marked, where a uevent has no room for every
// key), the change notice of "devices" for pollers, the "handlers" list,
// and the minors handlers take.
#include "input_fixture.h"

#include "../../fs/proc/proc_fixture.h"

#include <ovrin/poll.h>
#include <uapi/ovrin/epoll.h>
#include <tests/fixtures/uevent/uevent_log.h>

using inputtest::fake_device;
using inputtest::recorder;
using proctest::mount;

namespace {

constinit char text[8192];

void key30_described(struct input_dev *d)
{
	d->phys = "fake/input0";
	d->id = {0x19, 1, 2, 3};
	input_set_capability(d, EV_KEY, KEY_A);
}

OVTEST(input_views, a_device_of_one_key_in_every_view)
{
	recorder r;
	uevent_log_clear();
	fake_device kbd(key30_described, "one key");
	ASSERT_TRUE(kbd.registered);
	const char *name = dev_name(&kbd.dev->dev);

	// /proc/bus/input/devices.
	mount m;
	ASSERT_EQ(m.error, 0);
	ASSERT_TRUE(m.read("bus/input/devices", text, sizeof text) > 0);
	char want[512];
	snprintf(want, sizeof want,
		 "I: Bus=0019 Vendor=0001 Product=0002 Version=0003\n"
		 "N: Name=\"one key\"\n"
		 "P: Phys=fake/input0\n"
		 "S: Sysfs=/devices/virtual/input/%s\n"
		 "U: Uniq=\n"
		 "H: Handlers=recorder \n"
		 "B: PROP=0\n"
		 "B: EV=3\n"
		 "B: KEY=40000000\n"
		 "\n",
		 name);
	EXPECT_STREQ(text, want);

	// sysfs: key 30 is bit 30 of word 0; keys below 0x71 stay out of the
	// modalias, and the highest code of a range never shows.
	struct {
		const char *file, *want;
	} const files[] = {
		{"name", "one key\n"},
		{"phys", "fake/input0\n"},
		{"uniq", "\n"},
		{"properties", "0\n"},
		{"id/bustype", "0019\n"},
		{"id/version", "0003\n"},
		{"capabilities/ev", "3\n"},
		{"capabilities/key", "40000000\n"},
		{"capabilities/abs", "0\n"},
		{"modalias", "input:b0019v0001p0002e0003-e0,1,kramlsfw\n"},
	};
	for (const auto &f : files) {
		t->context = f.file;
		char buf[256];
		EXPECT_GT(dmtest::read(&kbd.dev->dev.kobj, f.file, buf, sizeof buf), 0);
		EXPECT_STREQ(buf, f.want);
	}
	t->context = nullptr;

	// The uevent of its arrival.
	int add = -1;
	for (int i = 0; i < uevent_log_count(); i++) {
		int action;
		const char *var;
		if (uevent_log_get(i, &action, &var) && uevent_log_is(i, &kbd.dev->dev.kobj) && action == KOBJ_ADD)
			add = i;
	}
	ASSERT_TRUE(add >= 0);
	struct {
		const char *key, *want;
	} const vars[] = {
		{"PRODUCT", "19/1/2/3"},
		{"NAME", "\"one key\""},
		{"PHYS", "\"fake/input0\""},
		{"PROP", "0"},
		{"EV", "3"},
		{"KEY", "40000000"},
		{"MODALIAS", "input:b0019v0001p0002e0003-e0,1,kramlsfw"},
	};
	for (const auto &v : vars) {
		t->context = v.key;
		EXPECT_STREQ(uevent_log_var(add, v.key), v.want);
	}
	t->context = nullptr;
	EXPECT_TRUE(uevent_log_var(add, "UNIQ") == nullptr);
	EXPECT_TRUE(uevent_log_var(add, "REL") == nullptr);
}

bool ends_with(const char *s, const char *tail)
{
	size_t n = strlen(s), m = strlen(tail);
	return n >= m && strcmp(s + n - m, tail) == 0;
}

OVTEST(input_views, a_long_key_list_is_cut_short_where_it_has_no_room)
{
	uevent_log_clear();
	fake_device kbd;
	ASSERT_TRUE(kbd.registered);

	// A page holds every key from 0x71 to 0x2FE.
	ASSERT_TRUE(dmtest::read(&kbd.dev->dev.kobj, "modalias", text, sizeof text) > 0);
	EXPECT_TRUE(ends_with(text, ",2FD,2FE,ramlsfw\n"));

	// The uevent's buffer does not: the list stops at a comma, marked,
	// and the types after it follow.
	const char *modalias = nullptr;
	for (int i = 0; i < uevent_log_count(); i++) {
		int action;
		const char *var;
		if (uevent_log_get(i, &action, &var) && uevent_log_is(i, &kbd.dev->dev.kobj) && action == KOBJ_ADD)
			modalias = uevent_log_var(i, "MODALIAS");
	}
	ASSERT_TRUE(modalias != nullptr);
	EXPECT_TRUE(strstr(modalias, "-e0,1,14,k71,72,73,") != nullptr);
	EXPECT_TRUE(ends_with(modalias, ",+,ramlsfw"));
	EXPECT_LT(strlen(modalias), strlen(text) - 1);
}

__poll_t poll_now(struct file *f)
{
	return vfs_poll(f, nullptr);
}

OVTEST(input_views, devices_is_readable_once_per_change)
{
	inputtest::ready();
	mount m;
	ASSERT_EQ(m.error, 0);
	struct file *f = m.open("bus/input/devices");
	ASSERT_TRUE(!IS_ERR(f));
	EXPECT_EQ(poll_now(f), __poll_t(EPOLLIN | EPOLLRDNORM));
	EXPECT_EQ(poll_now(f), 0u);
	{
		fake_device kbd;
		EXPECT_EQ(poll_now(f), __poll_t(EPOLLIN | EPOLLRDNORM));
		EXPECT_EQ(poll_now(f), 0u);
	}
	EXPECT_EQ(poll_now(f), __poll_t(EPOLLIN | EPOLLRDNORM));
	{
		recorder r;
		EXPECT_EQ(poll_now(f), __poll_t(EPOLLIN | EPOLLRDNORM));
	}
	EXPECT_EQ(poll_now(f), __poll_t(EPOLLIN | EPOLLRDNORM));
	EXPECT_EQ(poll_now(f), 0u);
	mount::close(f);
}

bool swallow_nothing(struct input_handle *, unsigned int, unsigned int, int)
{
	return false;
}

OVTEST(input_views, handlers_are_listed_with_filters_and_legacy_minors)
{
	recorder plain("plain"), filtering("filtering"), legacy("legacy");
	input_unregister_handler(&filtering.handler);
	filtering.handler.filter = swallow_nothing;
	ASSERT_EQ(input_register_handler(&filtering.handler), 0);
	input_unregister_handler(&legacy.handler);
	legacy.handler.legacy_minors = true;
	legacy.handler.minor = 64;
	ASSERT_EQ(input_register_handler(&legacy.handler), 0);

	mount m;
	ASSERT_TRUE(m.read("bus/input/handlers", text, sizeof text) > 0);
	EXPECT_STREQ(text, "N: Number=0 Name=plain\n"
			   "N: Number=1 Name=filtering (filter)\n"
			   "N: Number=2 Name=legacy Minor=64\n");

	// A filter's handle goes first on a device.
	fake_device kbd;
	ASSERT_TRUE(m.read("bus/input/devices", text, sizeof text) > 0);
	EXPECT_TRUE(strstr(text, "H: Handlers=filtering plain legacy \n") != nullptr);
}

OVTEST(input_views, minors_come_from_the_legacy_range_then_the_dynamic_one)
{
	inputtest::ready();
	struct {
		int base;
		unsigned int num;
		bool dynamic;
		int want;
	} const asks[] = {
		{64, 2, false, 64}, {64, 2, false, 65}, {64, 2, false, -ENOSPC}, {64, 2, true, 256}, {-1, 0, true, 257},
	};
	for (const auto &a : asks)
		EXPECT_EQ(input_get_new_minor(a.base, a.num, a.dynamic), a.want);
	input_free_minor(65);
	EXPECT_EQ(input_get_new_minor(64, 2, false), 65);
	const unsigned int taken[] = {64, 65, 256, 257};
	for (unsigned int m : taken)
		input_free_minor(m);
}

} // namespace
