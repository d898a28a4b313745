// Multi-touch: the slot state and what it declares, contacts reported per
// slot with the slot selector passed on before a contact's first axis,
// the emulated pointer (the oldest contact, across the tracking IDs'
// wrap), slots found by key, contact tracking by nearest position, and
// the touch-screen properties (size, inversion, swap, an undeclared axis).
#include "input_fixture.h"

#include <ovrin/input_mt.h>
#include <ovrin/property.h>
#include <ovrin/touchscreen.h>

using inputtest::fake_device;
using inputtest::recorder;

namespace {

int init_result;

void contact_axes(struct input_dev *d)
{
	input_set_abs_params(d, ABS_MT_POSITION_X, 0, 1023, 4, 0);
	input_set_abs_params(d, ABS_MT_POSITION_Y, 0, 767, 4, 0);
}

void pad(struct input_dev *d)
{
	contact_axes(d);
	init_result = input_mt_init_slots(d, 2, INPUT_MT_POINTER);
}

void tracked_screen(struct input_dev *d)
{
	contact_axes(d);
	init_result = input_mt_init_slots(d, 4, INPUT_MT_DIRECT | INPUT_MT_TRACK);
}

void touch(struct input_dev *d, int slot, int x, int y)
{
	input_mt_slot(d, slot);
	input_mt_report_slot_state(d, MT_TOOL_FINGER, true);
	input_report_abs(d, ABS_MT_POSITION_X, x);
	input_report_abs(d, ABS_MT_POSITION_Y, y);
}

void lift(struct input_dev *d, int slot)
{
	input_mt_slot(d, slot);
	input_mt_report_slot_state(d, MT_TOOL_FINGER, false);
}

int tracking_id(struct input_dev *d, int slot)
{
	return input_mt_get_value(&d->mt->slots[slot], ABS_MT_TRACKING_ID);
}

} // namespace

OVTEST(input_mt, slots_declare_what_the_device_reports)
{
	fake_device f(pad, "mt pad");
	ASSERT_TRUE(f.registered);
	ASSERT_EQ(init_result, 0);
	struct input_dev *d = f.dev;
	struct input_mt *mt = d->mt;
	ASSERT_TRUE(mt != nullptr);
	EXPECT_EQ(mt->frame, 1u);
	EXPECT_EQ(tracking_id(d, 0), -1);
	EXPECT_EQ(d->absinfo[ABS_MT_SLOT].maximum, 1);
	EXPECT_EQ(d->absinfo[ABS_MT_TRACKING_ID].maximum, 0xffff);
	// The pointer axes copied without their fuzz.
	EXPECT_TRUE(test_bit(ABS_X, d->absbit));
	EXPECT_EQ(d->absinfo[ABS_X].maximum, 1023);
	EXPECT_EQ(d->absinfo[ABS_X].fuzz, 0);
	EXPECT_FALSE(test_bit(ABS_PRESSURE, d->absbit));
	// Two slots: the tool keys for one and two contacts, not three.
	EXPECT_TRUE(test_bit(BTN_TOUCH, d->keybit));
	EXPECT_TRUE(test_bit(BTN_TOOL_FINGER, d->keybit));
	EXPECT_TRUE(test_bit(BTN_TOOL_DOUBLETAP, d->keybit));
	EXPECT_FALSE(test_bit(BTN_TOOL_TRIPLETAP, d->keybit));
	EXPECT_TRUE(test_bit(INPUT_PROP_POINTER, d->propbit));
	EXPECT_FALSE(test_bit(INPUT_PROP_DIRECT, d->propbit));
	// Again with the same count: nothing new; another count or too many.
	EXPECT_EQ(input_mt_init_slots(d, 2, INPUT_MT_POINTER), 0);
	EXPECT_TRUE(d->mt == mt);
	EXPECT_EQ(input_mt_init_slots(d, 3, INPUT_MT_POINTER), -EINVAL);
	struct input_dev *big = input_allocate_device();
	ASSERT_TRUE(big != nullptr);
	EXPECT_EQ(input_mt_init_slots(big, 1025, 0), -EINVAL);
	EXPECT_EQ(input_mt_init_slots(big, 0, 0), 0);
	EXPECT_TRUE(big->mt == nullptr);
	input_free_device(big);
}

OVTEST(input_mt, two_contacts_and_the_emulated_pointer)
{
	recorder r;
	fake_device f(pad, "mt pad");
	ASSERT_TRUE(f.registered);
	struct input_dev *d = f.dev;
	r.clear();
	touch(d, 0, 100, 200);
	touch(d, 1, 300, 400);
	input_mt_sync_frame(d);
	input_sync(d);
	// The selector goes before each slot's first axis; the pointer is the
	// older contact, with the two-contact tool key.
	EXPECT_STREQ(r.take(), "abs57=0 abs53=100 abs54=200 abs47=1 abs57=1 abs53=300 abs54=400 "
			       "key330=1 key333=1 abs0=100 abs1=200 syn0=0");
	lift(d, 0);
	input_mt_sync_frame(d);
	input_sync(d);
	EXPECT_STREQ(r.take(), "abs47=0 abs57=-1 key325=1 key333=0 abs0=300 abs1=400 syn0=0");
	lift(d, 1);
	input_mt_sync_frame(d);
	input_sync(d);
	EXPECT_STREQ(r.take(), "abs47=1 abs57=-1 key330=0 key325=0 syn0=0");
}

OVTEST(input_mt, tracking_ids_wrap_and_the_oldest_leads)
{
	recorder r;
	fake_device f(pad, "mt pad");
	ASSERT_TRUE(f.registered);
	struct input_dev *d = f.dev;
	d->mt->trkid = 0xffff;
	touch(d, 1, 50, 60);
	touch(d, 0, 70, 80);
	EXPECT_EQ(tracking_id(d, 1), 0xffff);
	EXPECT_EQ(tracking_id(d, 0), 0);
	input_sync(d);
	r.clear();
	input_mt_report_pointer_emulation(d, false);
	input_sync(d);
	// 0xffff came before 0, though slot 0 comes first.
	EXPECT_STREQ(r.take(), "key330=1 abs0=50 abs1=60 syn0=0");
}

OVTEST(input_mt, slots_by_key_and_by_nearest_contact)
{
	fake_device f(tracked_screen, "mt screen");
	ASSERT_TRUE(f.registered);
	ASSERT_EQ(init_result, 0);
	struct input_dev *d = f.dev;
	touch(d, 0, 100, 100);
	touch(d, 1, 500, 500);
	input_mt_sync_frame(d);
	input_sync(d);

	int slots[4];
	// The same contacts in another order keep their slots.
	const struct input_mt_pos same[] = {{500, 500}, {100, 100}};
	ASSERT_EQ(input_mt_assign_slots(d, slots, same, 2, 20), 0);
	EXPECT_EQ(slots[0], 1);
	EXPECT_EQ(slots[1], 0);
	// A contact that moved a little keeps its slot; one far from all goes
	// to the first slot not in use.
	const struct input_mt_pos moved[] = {{105, 98}, {900, 40}};
	ASSERT_EQ(input_mt_assign_slots(d, slots, moved, 2, 20), 0);
	EXPECT_EQ(slots[0], 0);
	EXPECT_EQ(slots[1], 2);
	const struct input_mt_pos five[5] = {};
	EXPECT_EQ(input_mt_assign_slots(d, slots, five, 5, 20), -EINVAL);
	EXPECT_EQ(input_mt_assign_slots(d, slots, five, 0, 20), 0);

	// By key: an active slot with it, else the first slot unused now.
	d->mt->slots[1].key = 77;
	EXPECT_EQ(input_mt_get_slot_by_key(d, 77), 1);
	EXPECT_EQ(input_mt_get_slot_by_key(d, 88), 2);
	EXPECT_EQ(d->mt->slots[2].key, 88u);

	fake_device untracked(pad, "mt pad");
	EXPECT_EQ(input_mt_assign_slots(untracked.dev, slots, same, 2, 20), -ENXIO);
}

namespace {

struct screen_parent {
	struct device *dev;
	explicit screen_parent(const struct property_entry *props)
	{
		dmtest::ready();
		software_node_init();
		dev = dmtest::tdevice_new("ts-parent");
		BUG_ON(!dev);
		BUG_ON(device_add_properties(dev, props));
		BUG_ON(device_add(dev));
	}
	// Its removal takes the properties' node with it, links first: a
	// node dropped while the device still links to it would stay behind.
	~screen_parent() { device_unregister(dev); }
};

const u32 size_x = 800, size_y = 480;

struct input_dev *screen_on(struct device *parent, bool declare_pressure = false)
{
	struct input_dev *d = input_allocate_device();
	BUG_ON(!d);
	d->dev.parent = parent;
	input_set_abs_params(d, ABS_X, 0, 99, 0, 0);
	input_set_abs_params(d, ABS_Y, 0, 99, 0, 0);
	if (declare_pressure)
		input_set_abs_params(d, ABS_PRESSURE, 0, 255, 0, 0);
	return d;
}

} // namespace

OVTEST(touchscreen, sizes_inversion_and_swap)
{
	static const struct property_entry inverted[] = {{.name = "touchscreen-size-x",
							  .length = 4,
							  .is_inline = false,
							  .type = DEV_PROP_U32,
							  .pointer = &size_x},
							 {.name = "touchscreen-inverted-x",
							  .length = 0,
							  .is_inline = true,
							  .type = DEV_PROP_U8,
							  .pointer = nullptr},
							 {}};
	static const struct property_entry swapped[] = {{.name = "touchscreen-size-x",
							 .length = 4,
							 .is_inline = false,
							 .type = DEV_PROP_U32,
							 .pointer = &size_x},
							{.name = "touchscreen-size-y",
							 .length = 4,
							 .is_inline = false,
							 .type = DEV_PROP_U32,
							 .pointer = &size_y},
							{.name = "touchscreen-swapped-x-y",
							 .length = 0,
							 .is_inline = true,
							 .type = DEV_PROP_U8,
							 .pointer = nullptr},
							{}};
	static const struct property_entry pressure[] = {{.name = "touchscreen-max-pressure",
							  .length = 4,
							  .is_inline = false,
							  .type = DEV_PROP_U32,
							  .pointer = &size_y},
							 {}};
	inputtest::ready();
	{
		screen_parent p(inverted);
		struct input_dev *d = screen_on(p.dev);
		struct touchscreen_properties prop = {};
		touchscreen_parse_properties(d, false, &prop);
		// A size of 800 is a maximum of 799; Y keeps the driver's range.
		EXPECT_EQ(d->absinfo[ABS_X].maximum, 799);
		EXPECT_EQ(d->absinfo[ABS_Y].maximum, 99);
		EXPECT_TRUE(prop.invert_x && !prop.invert_y && !prop.swap_x_y);
		struct input_mt_pos pos;
		touchscreen_set_mt_pos(&pos, &prop, 10, 20);
		EXPECT_EQ(pos.x, 789);
		EXPECT_EQ(pos.y, 20);
		input_free_device(d);
	}
	{
		screen_parent p(swapped);
		struct input_dev *d = screen_on(p.dev);
		struct touchscreen_properties prop = {};
		touchscreen_parse_properties(d, false, &prop);
		// The ranges trade places; the maxima are the unswapped ones.
		EXPECT_EQ(d->absinfo[ABS_X].maximum, 479);
		EXPECT_EQ(d->absinfo[ABS_Y].maximum, 799);
		EXPECT_EQ(prop.max_x, 799u);
		EXPECT_EQ(prop.max_y, 479u);
		struct input_mt_pos pos;
		touchscreen_set_mt_pos(&pos, &prop, 10, 20);
		EXPECT_EQ(pos.x, 20);
		EXPECT_EQ(pos.y, 10);
		input_free_device(d);
	}
	{
		// Parameters for an axis the driver did not declare: warned, skipped.
		screen_parent p(pressure);
		struct input_dev *d = screen_on(p.dev);
		ovtest_capture_start();
		touchscreen_parse_properties(d, false, nullptr);
		ovtest_capture_stop();
		EXPECT_LOGGED("DT specifies parameters but the axis 24 is not set up\n");
		EXPECT_FALSE(test_bit(ABS_PRESSURE, d->absbit));
		input_free_device(d);
		d = screen_on(p.dev, true);
		touchscreen_parse_properties(d, false, nullptr);
		EXPECT_EQ(d->absinfo[ABS_PRESSURE].maximum, 480);
		input_free_device(d);
	}
}

OVTEST(touchscreen, positions_reported_under_the_properties)
{
	recorder r;
	fake_device f(tracked_screen, "mt screen");
	ASSERT_TRUE(f.registered);
	const struct touchscreen_properties prop = {.max_x = 799, .max_y = 479, .invert_x = true, .invert_y = true};
	r.clear();
	input_mt_slot(f.dev, 0);
	input_mt_report_slot_state(f.dev, MT_TOOL_FINGER, true);
	touchscreen_report_pos(f.dev, &prop, 9, 19, true);
	input_sync(f.dev);
	EXPECT_TRUE(strstr(r.take(), "abs53=790 abs54=460") != nullptr);
}
