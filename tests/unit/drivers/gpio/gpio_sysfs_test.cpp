// The "gpio" class on the tests' own chips: which numbers "export" and
// "unexport" accept and what they leave behind, the files of an exported
// line (physical "direction" levels, logical "value", "edge" triggers that
// follow "active_low"), the files a chip cannot serve left out, and a
// removed chip taking its exported lines along.
#include "gpio_fixture.h"
#include "../../kernel/irq/irq_fixture.h"
#include "../../../../drivers/base/base.h"

#include <ovrin/kernfs.h>
#include <ovrin/sysfs.h>

using namespace gpio_test;

namespace {

// A file of a kobject's directory, written or read as sysfs does.
ssize_t store(struct kobject *kobj, const char *name, const char *text)
{
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, name);
	if (!kn)
		return -ENOENT;
	ssize_t r = kobj->ktype->sysfs_ops->store(kobj, static_cast<struct attribute *>(kn->priv), text, strlen(text));
	kernfs_put(kn);
	return r;
}

const char *show(struct kobject *kobj, const char *name)
{
	alignas(4096) static char buf[4096];
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, name);
	if (!kn)
		return "(none)";
	ssize_t r = kobj->ktype->sysfs_ops->show(kobj, static_cast<struct attribute *>(kn->priv), buf);
	kernfs_put(kn);
	buf[r < 0 ? 0 : r] = 0;
	return buf;
}

bool has(struct kobject *kobj, const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, name);
	kernfs_put(kn);
	return kn != nullptr;
}

struct kobject *class_dir()
{
	return &gpio_class.p->subsys.kobj;
}

// The class device of an exported line, by its name under the chip.
struct device *line_dev(fake_chip &chip, const char *name)
{
	struct device *dev = device_find_child_by_name(&chip.gc.gpiodev->dev, name);
	if (dev)
		put_device(dev);
	return dev;
}

int mask_line_6(struct gpio_chip *, unsigned long *valid_mask, unsigned int)
{
	__clear_bit(6, valid_mask);
	return 0;
}

struct irq_chip_gpio : fake_chip {
	irq_test::fake_chip ichip{"mut"};
	irq_chip_gpio(const char *label, int base) : fake_chip(label, base, 8)
	{
		gc.irq.chip = &ichip.chip;
		gc.irq.handler = handle_simple_irq;
	}
};

} // namespace

OVTEST(gpio_sysfs, what_export_and_unexport_accept)
{
	fake_chip chip("sysfs-export", 400, 8);
	chip.gc.init_valid_mask = mask_line_6;
	ASSERT_EQ(chip.add(), 0);
	ASSERT_TRUE(class_dir() != nullptr);
	struct device *cdev = chip.gc.gpiodev->mockdev;
	ASSERT_TRUE(cdev != nullptr);
	EXPECT_STREQ(dev_name(cdev), "gpiochip400");
	EXPECT_STREQ(show(&cdev->kobj, "base"), "400\n");
	EXPECT_STREQ(show(&cdev->kobj, "label"), "sysfs-export\n");
	EXPECT_STREQ(show(&cdev->kobj, "ngpio"), "8\n");

	// A line a driver holds and exported itself.
	ASSERT_EQ(gpiod_request(chip.desc(1), "driver"), 0);
	ASSERT_EQ(gpiod_export(chip.desc(1), false), 0);
	EXPECT_EQ(gpiod_export(chip.desc(1), false), -EPERM);

	static const struct {
		const char *row;
		const char *file, *text;
		ssize_t want;
		const char *logged;
	} rows[] = {
		{"a free line", "export", "402\n", 4, nullptr},
		{"the same line again", "export", "402", -EBUSY, nullptr},
		{"a hexadecimal number", "export", "0x193", 5, nullptr},
		{"a number of no chip", "export", "999", -EINVAL, "export_store: invalid GPIO 999\n"},
		{"a negative number", "export", "-1", -EINVAL, "export_store: invalid GPIO -1\n"},
		{"a masked line", "export", "406", -EINVAL, "export_store: GPIO 406 masked\n"},
		{"a line a driver holds", "export", "401", -EBUSY, nullptr},
		{"text", "export", "four", -EINVAL, nullptr},
		{"a line a driver exported", "unexport", "401", -EINVAL, nullptr},
		{"a line never exported", "unexport", "405", -EINVAL, nullptr},
		{"unexport of a number of no chip", "unexport", "999", -EINVAL, "unexport_store: invalid GPIO 999\n"},
		{"a line exported here", "unexport", "402", 3, nullptr},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		ovtest_capture_start();
		EXPECT_EQ(store(class_dir(), r.file, r.text), r.want);
		ovtest_capture_stop();
		if (r.logged)
			EXPECT_LOGGED(r.logged);
	}
	EXPECT_TRUE(line_dev(chip, "gpio401") != nullptr);
	EXPECT_TRUE(test_bit(DESC_EXPORTED, &chip.desc(1)->flags));
	EXPECT_TRUE(line_dev(chip, "gpio402") == nullptr);
	EXPECT_FALSE(test_bit(DESC_REQUESTED, &chip.desc(2)->flags));
	ASSERT_TRUE(line_dev(chip, "gpio403") != nullptr);
	EXPECT_STREQ(chip.desc(3)->label, "sysfs");
	// The driver's free unexports its line.
	gpiod_free(chip.desc(1));
	EXPECT_TRUE(line_dev(chip, "gpio401") == nullptr);

	// Removing the chip frees what "export" claimed.
	struct gpio_desc *d3 = chip.desc(3);
	struct gpio_device *gdev = chip.gc.gpiodev;
	get_device(&gdev->dev);
	chip.remove();
	EXPECT_FALSE(test_bit(DESC_REQUESTED, &d3->flags));
	EXPECT_FALSE(test_bit(DESC_EXPORTED, &d3->flags));
	EXPECT_TRUE(device_find_child_by_name(&gdev->dev, "gpio403") == nullptr);
	put_device(&gdev->dev);
	ovtest_capture_start();
	EXPECT_EQ(store(class_dir(), "export", "403"), -EINVAL);
	ovtest_capture_stop();
}

OVTEST(gpio_sysfs, the_files_of_an_exported_line)
{
	irq_chip_gpio chip("sysfs-line", 400);
	ASSERT_EQ(chip.add(), 0);
	ASSERT_EQ(store(class_dir(), "export", "402"), 3);
	struct device *dev = line_dev(chip, "gpio402");
	ASSERT_TRUE(dev != nullptr);
	struct kobject *k = &dev->kobj;
	EXPECT_STREQ(show(k, "direction"), "in\n");
	EXPECT_STREQ(show(k, "edge"), "none\n");
	// An input's value cannot be written, whatever the text.
	EXPECT_EQ(store(k, "value", "1"), -EPERM);
	EXPECT_EQ(store(k, "value", "garbage"), -EPERM);
	EXPECT_EQ(store(k, "direction", "sideways"), -EINVAL);

	// Directions are physical levels; values logical.
	EXPECT_EQ(store(k, "active_low", "1\n"), 2);
	EXPECT_EQ(store(k, "active_low", "yes"), -EINVAL);
	EXPECT_STREQ(show(k, "active_low"), "1\n");
	EXPECT_EQ(store(k, "direction", "high"), 4);
	EXPECT_TRUE(chip.is_out(2));
	EXPECT_TRUE(chip.high(2));
	EXPECT_STREQ(show(k, "value"), "0\n");
	EXPECT_EQ(store(k, "value", "1\n"), 2);
	EXPECT_FALSE(chip.high(2));
	EXPECT_EQ(store(k, "value", "0x0"), 3);
	EXPECT_TRUE(chip.high(2));
	EXPECT_EQ(store(k, "value", "1x"), -EINVAL);
	EXPECT_TRUE(chip.high(2));
	EXPECT_STREQ(show(k, "direction"), "out\n");

	// Edges are about the logical value: on an active-low line "rising"
	// is the falling trigger, and turning active_low off re-arms it.
	EXPECT_EQ(store(k, "direction", "in"), 2);
	irq_test::set_type_last = 0;
	EXPECT_EQ(store(k, "edge", "rising"), 6);
	EXPECT_EQ(irq_test::set_type_last, IRQ_TYPE_EDGE_FALLING);
	EXPECT_STREQ(show(k, "edge"), "rising\n");
	EXPECT_EQ(store(k, "active_low", "0"), 1);
	EXPECT_EQ(irq_test::set_type_last, IRQ_TYPE_EDGE_RISING);
	// The same trigger again changes nothing; both edges need no re-arming.
	irq_test::set_type_last = 0;
	EXPECT_EQ(store(k, "edge", "rising\n"), 7);
	EXPECT_EQ(store(k, "edge", "both"), 4);
	EXPECT_EQ(irq_test::set_type_last, IRQ_TYPE_EDGE_BOTH);
	irq_test::set_type_last = 0;
	EXPECT_EQ(store(k, "active_low", "1"), 1);
	EXPECT_EQ(irq_test::set_type_last, 0u);
	EXPECT_EQ(store(k, "edge", "bouncy"), -EINVAL);
	EXPECT_STREQ(show(k, "edge"), "both\n");
	EXPECT_TRUE(gpiochip_line_is_irq(&chip.gc, 2));
	// Unexporting ends the interrupt.
	EXPECT_EQ(store(class_dir(), "unexport", "402"), 3);
	EXPECT_FALSE(gpiochip_line_is_irq(&chip.gc, 2));
	EXPECT_FALSE(test_bit(DESC_REQUESTED, &chip.desc(2)->flags));
}

OVTEST(gpio_sysfs, files_a_chip_cannot_serve_are_left_out)
{
	// No interrupts: no "edge".  No way to drive: no "direction" either,
	// and an output of such a chip no "edge" even with interrupts.
	fake_chip plain("sysfs-plain", 400, 8);
	ASSERT_EQ(plain.add(), 0);
	ASSERT_EQ(store(class_dir(), "export", "400"), 3);
	struct device *dev = line_dev(plain, "gpio400");
	ASSERT_TRUE(dev != nullptr);
	EXPECT_TRUE(has(&dev->kobj, "direction"));
	EXPECT_FALSE(has(&dev->kobj, "edge"));
	EXPECT_TRUE(has(&dev->kobj, "value"));
	EXPECT_EQ(store(class_dir(), "unexport", "400"), 3);

	irq_chip_gpio fixed("sysfs-fixed", 420);
	fixed.gc.direction_output = nullptr;
	static const char *const names[8] = {"a", "b", "c", "led-run", "e", "f", "g", "h"};
	fixed.gc.names = names;
	fixed.input &= ~BIT(3);
	ASSERT_EQ(fixed.add(), 0);
	ASSERT_EQ(store(class_dir(), "export", "423"), 3);
	dev = line_dev(fixed, "led-run");
	ASSERT_TRUE(dev != nullptr);
	EXPECT_FALSE(has(&dev->kobj, "direction"));
	EXPECT_FALSE(has(&dev->kobj, "edge"));
	EXPECT_TRUE(has(&dev->kobj, "active_low"));
	ASSERT_EQ(store(class_dir(), "export", "424"), 3);
	dev = line_dev(fixed, "e");
	ASSERT_TRUE(dev != nullptr);
	EXPECT_TRUE(has(&dev->kobj, "edge"));
	EXPECT_EQ(store(class_dir(), "unexport", "423"), 3);
	EXPECT_EQ(store(class_dir(), "unexport", "424"), 3);
}
