// Managed resources: release order, groups inside and across a release,
// managed memory's special pointers, and resources given back when a
// probe fails or the driver is unbound.
#include "dm_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/slab.h>

using namespace dmtest;

namespace {

// Records the order in which actions ran.
struct order_log {
	char ran[16];
	int n;
} order;

void note(void *data)
{
	if (order.n < 15)
		order.ran[order.n++] = *static_cast<const char *>(data);
	order.ran[order.n] = '\0';
}

const char A = 'A', B = 'B', C = 'C', D = 'D', E = 'E';

void *p(const char &c)
{
	return const_cast<char *>(&c);
}

// A device with an initialised resource list that is never added.
struct device *bare()
{
	static struct device dev;
	dev = {};
	device_initialize(&dev);
	order = {};
	return &dev;
}

} // namespace

OVTEST(devres, released_newest_first)
{
	struct device *dev = bare();
	ASSERT_EQ(devm_add_action(dev, note, p(A)), 0);
	ASSERT_EQ(devm_add_action(dev, note, p(B)), 0);
	ASSERT_EQ(devm_add_action(dev, note, p(C)), 0);
	EXPECT_EQ(devres_release_all(dev), 3);
	EXPECT_STREQ(order.ran, "CBA");
	EXPECT_TRUE(list_empty(&dev->devres_head));

	// Removing skips the action, releasing runs it now.
	ASSERT_EQ(devm_add_action(dev, note, p(A)), 0);
	ASSERT_EQ(devm_add_action(dev, note, p(B)), 0);
	devm_remove_action(dev, note, p(A));
	devm_release_action(dev, note, p(B));
	EXPECT_STREQ(order.ran, "CBAB");
	ovtest_capture_start();
	devm_release_action(dev, note, p(B));
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	EXPECT_EQ(devres_release_all(dev), 0);

	static struct device never;
	never = {};
	ovtest_capture_start();
	EXPECT_EQ(devres_release_all(&never), -ENODEV);
	ovtest_capture_stop();
}

OVTEST(devres, groups_release_what_lies_inside)
{
	struct device *dev = bare();
	// A, [g1: B], C: releasing g1 undoes B only.
	ASSERT_EQ(devm_add_action(dev, note, p(A)), 0);
	void *g1 = devres_open_group(dev, nullptr, GFP_KERNEL);
	ASSERT_TRUE(g1);
	ASSERT_EQ(devm_add_action(dev, note, p(B)), 0);
	devres_close_group(dev, g1);
	ASSERT_EQ(devm_add_action(dev, note, p(C)), 0);
	EXPECT_EQ(devres_release_group(dev, g1), 1);
	EXPECT_STREQ(order.ran, "B");
	EXPECT_EQ(devres_release_all(dev), 2);
	EXPECT_STREQ(order.ran, "BCA");

	// Removing a group keeps its resources.
	dev = bare();
	g1 = devres_open_group(dev, nullptr, GFP_KERNEL);
	ASSERT_EQ(devm_add_action(dev, note, p(B)), 0);
	devres_close_group(dev, g1);
	devres_remove_group(dev, g1);
	EXPECT_EQ(devres_release_all(dev), 1);
	EXPECT_STREQ(order.ran, "B");

	// A still open group takes everything after it, nested groups too; a
	// group that opened inside a released range but closed outside it
	// straddles the range and keeps its markers.
	dev = bare();
	ASSERT_EQ(devm_add_action(dev, note, p(A)), 0);
	void *outer = devres_open_group(dev, nullptr, GFP_KERNEL);
	ASSERT_EQ(devm_add_action(dev, note, p(B)), 0);
	void *inner = devres_open_group(dev, p(D), GFP_KERNEL);
	EXPECT_TRUE(inner == p(D));
	ASSERT_EQ(devm_add_action(dev, note, p(C)), 0);
	devres_close_group(dev, inner);
	EXPECT_EQ(devres_release_group(dev, outer), 2);
	EXPECT_STREQ(order.ran, "CB");
	EXPECT_EQ(devres_release_all(dev), 1);
	EXPECT_STREQ(order.ran, "CBA");

	dev = bare();
	void *first = devres_open_group(dev, p(A), GFP_KERNEL);
	ASSERT_EQ(devm_add_action(dev, note, p(B)), 0);
	void *straddler = devres_open_group(dev, p(E), GFP_KERNEL);
	ASSERT_EQ(devm_add_action(dev, note, p(C)), 0);
	devres_close_group(dev, first);
	ASSERT_EQ(devm_add_action(dev, note, p(D)), 0);
	devres_close_group(dev, straddler);
	// first = [open A, B, open E, C, close A]: C and B go, E's markers stay.
	EXPECT_EQ(devres_release_group(dev, first), 2);
	EXPECT_STREQ(order.ran, "CB");
	EXPECT_EQ(devres_release_group(dev, straddler), 1);
	EXPECT_STREQ(order.ran, "CBD");
	EXPECT_TRUE(list_empty(&dev->devres_head));

	ovtest_capture_start();
	EXPECT_EQ(devres_release_group(dev, p(A)), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
}

OVTEST(devres, managed_memory_special_pointers)
{
	struct device *dev = bare();
	void *zero = devm_kmalloc(dev, 0, GFP_KERNEL);
	EXPECT_TRUE(zero == reinterpret_cast<void *>(16));
	ovtest_capture_start();
	devm_kfree(dev, zero);
	const char *lit = devm_kstrdup_const(dev, "literal", GFP_KERNEL);
	devm_kfree(dev, lit);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("WARNING"));
	EXPECT_STREQ(lit, "literal");
	EXPECT_TRUE(list_empty(&dev->devres_head));
	ovtest_capture_start();
	EXPECT_TRUE(devm_krealloc(dev, const_cast<char *>(lit), 32, GFP_KERNEL) == nullptr);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");

	// Growing keeps the record's place: B is still released before A.
	char *s = devm_kstrdup(dev, "abc", GFP_KERNEL);
	ASSERT_EQ(devm_add_action(dev, note, p(B)), 0);
	ASSERT_TRUE(s);
	EXPECT_TRUE(devm_krealloc(dev, s, 2, GFP_KERNEL) == s);
	char *grown = static_cast<char *>(devm_krealloc(dev, s, 4000, GFP_KERNEL));
	ASSERT_TRUE(grown);
	EXPECT_STREQ(grown, "abc");
	struct list_head *first = dev->devres_head.next;
	EXPECT_TRUE(reinterpret_cast<char *>(first) + 32 == grown);

	char *f = devm_kasprintf(dev, GFP_KERNEL, "%s-%d", "n", 7);
	EXPECT_STREQ(f, "n-7");
	unsigned long *map = devm_bitmap_zalloc(dev, 100, GFP_KERNEL);
	ASSERT_TRUE(map);
	EXPECT_EQ(map[0] | map[3], 0ul);
	EXPECT_EQ(devres_release_all(dev), 4);
}

namespace {
int probe_takes_then(struct device *dev)
{
	struct tdriver *d = to_tdriver(dev->driver);
	d->probes++;
	devm_add_action(dev, note, p(A));
	if (!devm_bitmap_alloc(dev, 64, GFP_KERNEL))
		return -ENOMEM;
	devm_add_action(dev, note, p(B));
	return d->probe_result;
}
} // namespace

OVTEST(devres, given_back_on_failed_probe_and_unbind)
{
	ready();
	static struct tdriver drv;
	tdriver_init(&drv, "res-drv", -EINVAL);
	drv.drv.probe = probe_takes_then;
	ASSERT_EQ(driver_register(&drv.drv), 0);
	order = {};
	struct device *dev = tdevice_new("r9");
	ovtest_capture_start();
	ASSERT_EQ(device_add(dev), 0);
	ovtest_capture_stop();
	EXPECT_STREQ(order.ran, "BA");
	EXPECT_TRUE(list_empty(&dev->devres_head));

	drv.probe_result = 0;
	order = {};
	EXPECT_EQ(device_attach(dev), 1);
	EXPECT_STREQ(order.ran, "");
	device_release_driver(dev);
	EXPECT_STREQ(order.ran, "BA");
	EXPECT_TRUE(list_empty(&dev->devres_head));

	// A device holding resources before its probe is refused.
	ASSERT_EQ(devm_add_action(dev, note, p(C)), 0);
	ovtest_capture_start();
	EXPECT_EQ(device_attach(dev), -EBUSY);
	ovtest_capture_stop();
	EXPECT_LOGGED("Resources present before probing");
	EXPECT_TRUE(dev->driver == nullptr);
	order = {};
	device_unregister(dev);
	EXPECT_STREQ(order.ran, "C");
	driver_unregister(&drv.drv);
}

OVTEST(devres, mapped_resources_claim_their_region)
{
	ready();
	struct device *a = tdevice_new("map-a");
	struct device *b = tdevice_new("map-b");
	ASSERT_EQ(device_add(a), 0);
	ASSERT_EQ(device_add(b), 0);
	const struct resource mem = {.start = 0xf1012000, .end = 0xf10120ff, .name = "regs", .flags = IORES_TYPE_MEM};
	const struct resource irq = {.start = 21, .end = 21, .flags = IORES_TYPE_IRQ};

	ovtest_capture_start();
	void __iomem *bad = devm_ioremap_resource(a, &irq);
	ovtest_capture_stop();
	EXPECT_TRUE(IS_ERR(bad) && PTR_ERR(bad) == -EINVAL);
	EXPECT_LOGGED("map-a: invalid resource");

	void __iomem *regs = devm_ioremap_resource(a, &mem);
	ASSERT_TRUE(!IS_ERR_OR_NULL(regs));
	ovtest_capture_start();
	void __iomem *again = devm_ioremap_resource(b, &mem);
	ovtest_capture_stop();
	EXPECT_TRUE(IS_ERR(again) && PTR_ERR(again) == -EBUSY);
	EXPECT_LOGGED("can't request region for resource [mem 0xf1012000-0xf10120ff]");

	// Releasing the first device's resources frees the region for the other.
	EXPECT_EQ(devres_release_all(a), 3);
	regs = devm_ioremap_resource(b, &mem);
	EXPECT_TRUE(!IS_ERR_OR_NULL(regs));
	device_unregister(a);
	device_unregister(b);
	EXPECT_TRUE(request_mem_region(0xf1012000, 0x100, "free") != nullptr);
	release_mem_region(0xf1012000, 0x100);
}
