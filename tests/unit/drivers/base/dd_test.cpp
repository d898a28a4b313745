// Buses, drivers and probing: registration errors, the bind, unbind and
// probe files, failed probes handing over to the next driver, deferred
// probing and its retry, asynchronous probing, and unbinding order.
#include "dm_fixture.h"

#include <ovrin/async.h>
#include <ovrin/errno.h>

using namespace dmtest;

OVTEST(bus, driver_registration_errors)
{
	ready();
	static struct bus_type lost = {.name = "lostbus"};
	static struct device_driver orphan = {.name = "orphan", .bus = &lost};
	ovtest_capture_start();
	EXPECT_EQ(driver_register(&orphan), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED(
		"Driver 'orphan' was unable to register with bus_type 'lostbus' because the bus was not initialized.");

	static struct tdriver one, two;
	tdriver_init(&one, "twin");
	tdriver_init(&two, "twin");
	ASSERT_EQ(driver_register(&one.drv), 0);
	ovtest_capture_start();
	EXPECT_EQ(driver_register(&two.drv), -EBUSY);
	ovtest_capture_stop();
	EXPECT_LOGGED("Error: Driver 'twin' is already registered, aborting...");
	EXPECT_TRUE(driver_find("twin", tbus()) == &one.drv);
	EXPECT_TRUE(exists(&bus_get_kset(tbus())->kobj, "drivers/twin/bind"));
	driver_unregister(&one.drv);
	EXPECT_TRUE(driver_find("twin", tbus()) == nullptr);
	EXPECT_FALSE(exists(&bus_get_kset(tbus())->kobj, "drivers/twin"));

	// No bind files for a driver that asks for none.
	static struct tdriver quiet;
	tdriver_init(&quiet, "quiet");
	quiet.drv.suppress_bind_attrs = true;
	ASSERT_EQ(driver_register(&quiet.drv), 0);
	EXPECT_TRUE(exists(&bus_get_kset(tbus())->kobj, "drivers/quiet/uevent"));
	EXPECT_FALSE(exists(&bus_get_kset(tbus())->kobj, "drivers/quiet/bind"));
	driver_unregister(&quiet.drv);
}

OVTEST(bus, bind_unbind_and_probe_files)
{
	ready();
	struct kobject *busdir = &bus_get_kset(tbus())->kobj;
	static char buf[16];
	EXPECT_EQ(write(busdir, "drivers_autoprobe", "0\n"), 2);
	EXPECT_EQ(read(busdir, "drivers_autoprobe", buf, sizeof buf), 2);
	EXPECT_STREQ(buf, "0\n");

	static struct tdriver kdrv, kother;
	tdriver_init(&kdrv, "kilo");
	tdriver_init(&kother, "kappa");
	ASSERT_EQ(driver_register(&kdrv.drv), 0);
	ASSERT_EQ(driver_register(&kother.drv), 0);
	struct device *k1 = tdevice_new("k1");
	struct device *k2 = tdevice_new("k2");
	struct device *l1 = tdevice_new("l1");
	ASSERT_EQ(device_add(k1), 0);
	ASSERT_EQ(device_add(k2), 0);
	ASSERT_EQ(device_add(l1), 0);
	EXPECT_TRUE(k1->driver == nullptr);
	EXPECT_EQ(write(busdir, "drivers_probe", "k2\n"), 3); // the first driver that matches
	EXPECT_TRUE(k2->driver == &kdrv.drv);

	struct row {
		const char *driver;
		const char *file;
		const char *text;
		int result;
	} rows[] = {
		{"kilo", "bind", "k1\n", 3},	    {"kilo", "bind", "k1", -ENODEV},   // already bound
		{"kappa", "bind", "k1", -ENODEV},				       // bound to another
		{"kilo", "bind", "zz", -ENODEV},				       // no such device
		{"kilo", "bind", "l1", -ENODEV},				       // does not match
		{"kappa", "unbind", "k1", -ENODEV},				       // bound to another
		{"kilo", "unbind", "k1", 2},	    {"kilo", "unbind", "k1", -ENODEV}, // no longer bound
		{"kilo", "unbind", "zz", -ENODEV},  {"kappa", "bind", "k1", 2},
	};
	for (const row &r : rows) {
		t->context = r.text;
		char path[48];
		snprintf(path, sizeof path, "drivers/%s/%s", r.driver, r.file);
		EXPECT_EQ(write(busdir, path, r.text), r.result);
	}
	t->context = nullptr;
	EXPECT_TRUE(k1->driver == &kother.drv);
	EXPECT_TRUE(exists(&k1->kobj, "driver"));
	EXPECT_TRUE(exists(busdir, "drivers/kappa/k1"));
	EXPECT_EQ(write(busdir, "drivers_probe", "zz"), -ENODEV);

	EXPECT_EQ(write(busdir, "drivers_autoprobe", "1"), 1);
	driver_unregister(&kother.drv);
	EXPECT_TRUE(k1->driver == nullptr);
	EXPECT_FALSE(exists(&k1->kobj, "driver"));
	driver_unregister(&kdrv.drv);
	device_unregister(k1);
	device_unregister(k2);
	device_unregister(l1);
}

// Drivers named m... all match device m1; the first one's probe fails
// with the row's error and the second one binds.
OVTEST(probe, a_failed_probe_lets_the_next_driver_try)
{
	ready();
	struct row {
		int error;
		bool warned;
	} rows[] = {{-EIO, true}, {-ENODEV, false}, {-ENXIO, false}, {-ENOMEM, true}};
	for (const row &r : rows) {
		static struct tdriver bad, good;
		tdriver_init(&bad, "m-bad", r.error);
		tdriver_init(&good, "m-good");
		ASSERT_EQ(driver_register(&bad.drv), 0);
		ASSERT_EQ(driver_register(&good.drv), 0);
		struct device *dev = tdevice_new("m1");
		ovtest_capture_start();
		ASSERT_EQ(device_add(dev), 0);
		ovtest_capture_stop();
		EXPECT_EQ(bad.probes, 1);
		EXPECT_TRUE(dev->driver == &good.drv);
		char msg[64];
		snprintf(msg, sizeof msg, "m-bad: probe of m1 failed with error %d", r.error);
		EXPECT_EQ(ovtest_captured_contains(msg), r.warned);
		EXPECT_FALSE(exists(&dev->kobj, "driver") && dev->driver != &good.drv);
		device_unregister(dev);
		EXPECT_EQ(good.removes, 1);
		driver_unregister(&bad.drv);
		driver_unregister(&good.drv);
	}
}

namespace {
struct device *racing_supplier_dev;
int racing_attach_result;

// A probe that defers while, meanwhile, another device binds: the trigger
// it caused must not leave this device stranded.
int racing_probe(struct device *dev)
{
	struct tdriver *d = to_tdriver(dev->driver);
	d->probes++;
	if (d->probes == 1) {
		racing_attach_result = device_attach(racing_supplier_dev);
		return -EPROBE_DEFER;
	}
	return 0;
}
} // namespace

OVTEST(probe, deferred_devices_are_retried_when_another_binds)
{
	ready();
	bool was_enabled = driver_deferred_probe_enable;
	driver_deferred_probe_enable = true;

	static struct tdriver defer, unrelated;
	tdriver_init(&defer, "d-drv", -EPROBE_DEFER);
	tdriver_init(&unrelated, "u-drv");
	ASSERT_EQ(driver_register(&defer.drv), 0);
	ASSERT_EQ(driver_register(&unrelated.drv), 0);
	struct device *d1 = tdevice_new("d1");
	ASSERT_EQ(device_add(d1), 0);
	EXPECT_EQ(defer.probes, 1);
	EXPECT_TRUE(d1->driver == nullptr);
	EXPECT_TRUE(!list_empty(&d1->p->deferred_probe));

	// Nothing changes until some device binds.
	defer.probe_result = 0;
	struct device *u1 = tdevice_new("u1");
	ASSERT_EQ(device_add(u1), 0);
	EXPECT_TRUE(u1->driver == &unrelated.drv);
	// The deferred device is retried in a work item.
	wait_for_device_probe();
	EXPECT_EQ(defer.probes, 2);
	EXPECT_TRUE(d1->driver == &defer.drv);
	EXPECT_TRUE(list_empty(&d1->p->deferred_probe));

	// The race: the supplier binds while the consumer's probe is failing.
	static struct tdriver race, supplier;
	tdriver_init(&race, "r-drv");
	race.drv.probe = racing_probe;
	tdriver_init(&supplier, "s-drv");
	ASSERT_EQ(driver_register(&race.drv), 0);
	ASSERT_EQ(driver_register(&supplier.drv), 0);
	racing_supplier_dev = tdevice_new("s1");
	{
		// Added without a probe: the racing probe binds it.
		struct kobject *busdir = &bus_get_kset(tbus())->kobj;
		EXPECT_EQ(write(busdir, "drivers_autoprobe", "0"), 1);
		ASSERT_EQ(device_add(racing_supplier_dev), 0);
		EXPECT_EQ(write(busdir, "drivers_autoprobe", "1"), 1);
	}
	struct device *r1 = tdevice_new("r1");
	ASSERT_EQ(device_add(r1), 0);
	wait_for_device_probe();
	EXPECT_EQ(racing_attach_result, 1);
	EXPECT_TRUE(racing_supplier_dev->driver == &supplier.drv);
	EXPECT_EQ(race.probes, 2);
	EXPECT_TRUE(r1->driver == &race.drv);

	device_unregister(r1);
	device_unregister(racing_supplier_dev);
	device_unregister(u1);
	device_unregister(d1);
	driver_unregister(&race.drv);
	driver_unregister(&supplier.drv);
	driver_unregister(&defer.drv);
	driver_unregister(&unrelated.drv);
	driver_deferred_probe_enable = was_enabled;
}

OVTEST(probe, deferred_probe_reason_and_timeout_state)
{
	ready();
	struct device *dev = tdevice_new("reason");
	ASSERT_EQ(device_add(dev), 0);
	ovtest_capture_start();
	EXPECT_EQ(dev_err_probe(dev, -EPROBE_DEFER, "waiting for %s\n", "clock"), -EPROBE_DEFER);
	EXPECT_EQ(dev_err_probe(dev, -ENOMEM, "no room\n"), -ENOMEM);
	ovtest_capture_stop();
	EXPECT_STREQ(dev->p->deferred_probe_reason, "tbus: waiting for clock\n");
	EXPECT_FALSE(ovtest_captured_contains("waiting for clock"));
	EXPECT_LOGGED("tbus reason: error -ENOMEM: no room");

	// Before the late initcall a missing dependency may still come.
	bool was_done = initcalls_done;
	initcalls_done = false;
	EXPECT_EQ(driver_deferred_probe_check_state(dev), -EPROBE_DEFER);
	initcalls_done = true;
	ovtest_capture_start();
	EXPECT_EQ(driver_deferred_probe_check_state(dev), -ETIMEDOUT);
	ovtest_capture_stop();
	EXPECT_LOGGED("deferred probe timeout, ignoring dependency");
	initcalls_done = was_done;
	device_unregister(dev);
}

namespace {
int async_probe(struct device *dev)
{
	struct tdriver *d = to_tdriver(dev->driver);
	d->probes++;
	return 0;
}
} // namespace

OVTEST(probe, asynchronous_drivers_finish_before_wait_for_device_probe)
{
	ready();
	static struct tdriver a;
	tdriver_init(&a, "async-drv");
	a.drv.probe = async_probe;
	a.drv.probe_type = PROBE_PREFER_ASYNCHRONOUS;
	EXPECT_TRUE(driver_allows_async_probing(&a.drv));
	a.drv.probe_type = PROBE_FORCE_SYNCHRONOUS;
	EXPECT_FALSE(driver_allows_async_probing(&a.drv));
	a.drv.probe_type = PROBE_PREFER_ASYNCHRONOUS;

	struct device *devs[3];
	const char *names[] = {"a1", "a2", "a3"};
	for (int i = 0; i < 3; i++) {
		devs[i] = tdevice_new(names[i]);
		ASSERT_EQ(device_add(devs[i]), 0);
	}
	ASSERT_EQ(driver_register(&a.drv), 0);
	wait_for_device_probe();
	EXPECT_EQ(driver_probe_done(), 0);
	EXPECT_EQ(a.probes, 3);
	for (struct device *d : devs)
		EXPECT_TRUE(d->driver == &a.drv);

	// A device added later probes through the asynchronous attach too.
	struct device *late = tdevice_new("a4");
	ASSERT_EQ(device_add(late), 0);
	wait_for_device_probe();
	EXPECT_TRUE(late->driver == &a.drv);
	driver_unregister(&a.drv);
	for (struct device *d : devs)
		device_unregister(d);
	device_unregister(late);
}

OVTEST(bus, driver_override_text)
{
	ready();
	struct device *dev = tdevice_new("ovr");
	ASSERT_EQ(device_add(dev), 0);
	const char *override = nullptr;
	static char big[4100];
	memset(big, 'x', sizeof big);
	struct row {
		const char *text;
		size_t len;
		int result;
		const char *stored;
	} rows[] = {
		{"drv\n", 4, 0, "drv"}, {"\n", 1, 0, nullptr}, {"other", 5, 0, "other"},
		{"", 0, 0, nullptr},	{big, 4094, 0, big},   {big, 4095, -EINVAL, big},
	};
	for (const row &r : rows) {
		EXPECT_EQ(driver_set_override(dev, &override, r.text, r.len), r.result);
		if (r.stored == big)
			EXPECT_EQ(override ? strlen(override) : 0, 4094u);
		else if (r.stored)
			EXPECT_STREQ(override, r.stored);
		else
			EXPECT_TRUE(override == nullptr);
	}
	EXPECT_EQ(driver_set_override(dev, nullptr, "x", 1), -EINVAL);
	kfree(override);
	device_unregister(dev);
}

namespace {
int sif_added, sif_removed;
int sif_add(struct device *, struct subsys_interface *)
{
	sif_added++;
	return 0;
}
void sif_remove(struct device *, struct subsys_interface *)
{
	sif_removed++;
}
int by_id_desc(const struct device *a, const struct device *b)
{
	return int(b->id) - int(a->id);
}
} // namespace

OVTEST(bus, lookups_by_id_interfaces_and_sorting)
{
	ready();
	static struct bus_type sbus = {.name = "sortbus", .dev_name = "s"};
	ASSERT_EQ(bus_register(&sbus), 0);
	struct device *devs[3];
	for (unsigned int i = 0; i < 3; i++) {
		devs[i] = tdevice_new("");
		kfree_const(devs[i]->kobj.name);
		devs[i]->kobj.name = nullptr;
		devs[i]->bus = &sbus;
		devs[i]->id = i;
		ASSERT_EQ(device_add(devs[i]), 0);
	}
	// A hint placed after the wanted device: the full search still finds it.
	struct device *found = subsys_find_device_by_id(&sbus, 0, devs[1]);
	EXPECT_TRUE(found == devs[0]);
	put_device(found);
	found = subsys_find_device_by_id(&sbus, 2, devs[1]);
	EXPECT_TRUE(found == devs[2]);
	put_device(found);
	EXPECT_TRUE(subsys_find_device_by_id(&sbus, 7, nullptr) == nullptr);

	static struct subsys_interface sif = {
		.name = "sif", .subsys = &sbus, .add_dev = sif_add, .remove_dev = sif_remove};
	sif_added = sif_removed = 0;
	ASSERT_EQ(subsys_interface_register(&sif), 0);
	EXPECT_EQ(sif_added, 3);

	bus_sort_breadthfirst(&sbus, by_id_desc);
	struct subsys_dev_iter iter;
	subsys_dev_iter_init(&iter, &sbus, nullptr, nullptr);
	for (int i = 2; i >= 0; i--)
		EXPECT_TRUE(subsys_dev_iter_next(&iter) == devs[i]);
	EXPECT_TRUE(subsys_dev_iter_next(&iter) == nullptr);
	subsys_dev_iter_exit(&iter);

	device_unregister(devs[1]);
	EXPECT_EQ(sif_removed, 1);
	subsys_interface_unregister(&sif);
	EXPECT_EQ(sif_removed, 3);
	device_unregister(devs[0]);
	device_unregister(devs[2]);
	bus_unregister(&sbus);
	EXPECT_TRUE(sbus.p == nullptr);
}
