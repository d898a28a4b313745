// The "pci" bus type: a function matched by a driver override before any
// identifier, run-time identifiers added and removed through "new_id" and
// "remove_id", a probe answering a positive value, managed enables undone
// at unbind unless pinned, and the uevent variables.
#include "pci_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/kobject.h>
#include <ovrin/slab.h>

using namespace pcitest;

namespace {

struct probe_log {
	int probes;
	const struct pci_device_id *id;
	int result;
	bool pin;
} plog;

int tprobe(struct pci_dev *dev, const struct pci_device_id *id)
{
	plog.probes++;
	plog.id = id;
	if (plog.result == 0) {
		if (pcim_enable_device(dev))
			return -EIO;
		if (plog.pin)
			pcim_pin_device(dev);
	}
	return plog.result;
}

const struct pci_device_id tids[] = {
	{PCI_DEVICE(0x1234, 0x0001), .driver_data = 5},
	{},
};

// A driver of the tests, registered for one test; its probe answers
// result (enabling the function, managed, first when 0; pinned if asked).
class tdriver {
public:
	explicit tdriver(int probe_result = 0, bool pin = false)
	{
		plog = {};
		plog.result = probe_result;
		plog.pin = pin;
		drv.name = "pci-tdrv";
		drv.id_table = tids;
		drv.probe = tprobe;
		result = pci_register_driver(&drv);
	}
	~tdriver() { pci_unregister_driver(&drv); }
	struct kobject *dir() { return &drv.driver.p->kobj; }
	struct pci_driver drv = {};
	int result;
};

} // namespace

OVTEST(pci_driver, an_override_comes_before_the_table)
{
	fake_space s;
	s.add(0, 0).endpoint(0x1234, 0x0001);
	s.add(0, 8).endpoint(0x1234, 0x0001);
	s.add(0, 16).endpoint(0xabcd, 0x9999);
	fake_host h(s);
	tdriver td;
	ASSERT_EQ(td.result, 0);
	struct pci_dev *a = h.dev(0, 0), *b = h.dev(0, 8), *c = h.dev(0, 16);
	b->driver_override = kstrdup("other-driver", GFP_KERNEL);
	c->driver_override = kstrdup("pci-tdrv", GFP_KERNEL);
	EXPECT_FALSE(a->dev.driver); // not announced: no binding yet
	pci_bus_add_devices(h.root());
	EXPECT_TRUE(a->driver == &td.drv);
	EXPECT_FALSE(b->driver); // the table matches, the override says no
	EXPECT_TRUE(c->driver == &td.drv);
	EXPECT_EQ(plog.probes, 2);
	EXPECT_EQ(plog.id->vendor, PCI_ANY_ID); // the any-identifier
	unsigned before = plog.probes;
	pci_bus_add_devices(h.root());
	EXPECT_EQ(unsigned(plog.probes), before); // a second announcement announces nothing
}

OVTEST(pci_driver, run_time_identifiers)
{
	fake_space s;
	s.add(0, 0).endpoint(0x1234, 0x0002);
	fake_host h(s);
	pci_bus_add_devices(h.root());
	tdriver td;
	ASSERT_EQ(td.result, 0);
	struct pci_dev *dev = h.dev(0, 0);
	EXPECT_FALSE(dev->driver);
	struct {
		const char *file, *text;
		ssize_t result;
	} rows[] = {
		{"new_id", "1234", -EINVAL},				  // under two fields
		{"new_id", "1234 0001", -EEXIST},			  // the table matches already
		{"new_id", "1234 0002", -EINVAL},			  // driver data 0: not in the table
		{"new_id", "1234 0001 ffffffff ffffffff 0 0 7", -EINVAL}, // 7 fields: data still checked
		{"remove_id", "1234 0002", -ENODEV},
		{"remove_id", "1234", -EINVAL},
		{"new_id", "1234 0002 ffffffff ffffffff 0 0 5", 33},
	};
	for (auto r : rows) {
		EXPECT_EQ(dmtest::write(td.dir(), r.file, r.text), r.result);
		if (r.result < 0)
			EXPECT_TRUE(list_empty(&td.drv.dynids.list)); // nothing changed
	}
	EXPECT_TRUE(dev->driver == &td.drv); // bound at once
	EXPECT_EQ(plog.id->driver_data, 5ul);
	EXPECT_EQ(dmtest::write(td.dir(), "new_id", "5678 0001 0 0 0 0 5"), 19);
	// vendor and device only: the first identifier with them goes,
	// whatever its subsystem ids.
	EXPECT_EQ(dmtest::write(td.dir(), "remove_id", "1234 0002"), 9);
	EXPECT_EQ(dmtest::write(td.dir(), "remove_id", "1234 0002"), -ENODEV);
	EXPECT_EQ(dmtest::write(td.dir(), "remove_id", "5678 0001 0 0"), 13);
	EXPECT_TRUE(list_empty(&td.drv.dynids.list));
}

OVTEST(pci_driver, a_positive_probe_binds_with_a_warning_and_managed_enables_undo)
{
	fake_space s;
	s.add(0, 0).endpoint(0x1234, 0x0001).bar(0, 0, 0x1000);
	fake_host h(s);
	h.assign();
	pci_bus_add_devices(h.root());
	struct pci_dev *dev = h.dev(0, 0);
	{
		ovtest_capture_start();
		tdriver td(1);
		ovtest_capture_stop();
		EXPECT_TRUE(dev->driver == &td.drv);
		EXPECT_LOGGED("Driver probe function unexpectedly returned 1");
	}
	EXPECT_FALSE(dev->driver);
	{
		tdriver td;
		EXPECT_TRUE(dev->driver == &td.drv);
		EXPECT_TRUE(pci_is_enabled(dev));
	}
	EXPECT_FALSE(pci_is_enabled(dev)); // undone at unbind
	{
		tdriver td(0, true);
		EXPECT_TRUE(dev->driver == &td.drv);
	}
	EXPECT_TRUE(pci_is_enabled(dev)); // pinned
	pci_disable_device(dev);
}

OVTEST(pci_driver, uevent_variables_name_the_function)
{
	fake_space s;
	fake_fn &f = s.add(0, PCI_DEVFN(3, 0)).endpoint(0xc0de, 0x0066, 0x0c0330);
	f.cfg[0x2c / 4] = 0xbeef1a2b;
	fake_host h(s);
	struct pci_dev *dev = h.dev(0, PCI_DEVFN(3, 0));
	ASSERT_TRUE(dev);
	auto *env = static_cast<struct kobj_uevent_env *>(kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL));
	ASSERT_TRUE(env);
	EXPECT_EQ(pci_bus_type.uevent(&dev->dev, env), 0);
	const char *want[] = {"PCI_CLASS=C0330", "PCI_ID=C0DE:0066", "PCI_SUBSYS_ID=1A2B:BEEF",
			      "PCI_SLOT_NAME=0000:00:03.0",
			      "MODALIAS=pci:v0000C0DEd00000066sv00001A2Bsd0000BEEFbc0Csc03i30"};
	ASSERT_EQ(int(env->envp_idx), 5);
	for (int i = 0; i < 5; i++)
		EXPECT_STREQ(env->envp[i], want[i]);
	kfree(env);
}
