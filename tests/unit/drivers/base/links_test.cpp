// Device links: refused links, the link device's name and files,
// consumers waiting for their suppliers, consumers unbound first, and
// sync_state held back until every consumer is bound and boot is done.
#include "../../kernel/deferred.h"
#include "dm_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/init.h>

using namespace dmtest;

OVTEST(devlink, refused_links_and_the_link_device)
{
	ready();
	struct device *sup = tdevice_new("sup");
	struct device *con = tdevice_new("con");
	struct device *unreg = tdevice_new("unreg");
	ASSERT_EQ(device_add(sup), 0);
	ASSERT_EQ(device_add(con), 0);

	struct row {
		struct device *consumer;
		struct device *supplier;
		u32 flags;
	} refused[] = {
		{con, con, 0},
		{nullptr, sup, 0},
		{con, sup, DL_FLAG_STATELESS | DL_FLAG_AUTOREMOVE_CONSUMER},
		{con, sup, DL_FLAG_MANAGED},
		{con, sup, DL_FLAG_SYNC_STATE_ONLY | DL_FLAG_AUTOREMOVE_SUPPLIER},
		{con, sup, DL_FLAG_AUTOPROBE_CONSUMER | DL_FLAG_AUTOREMOVE_CONSUMER},
		{con, unreg, 0}, // supplier not registered
	};
	for (const row &r : refused)
		EXPECT_TRUE(device_link_add(r.consumer, r.supplier, r.flags) == nullptr);

	struct device_link *link = device_link_add(con, sup, DL_FLAG_AUTOREMOVE_CONSUMER);
	ASSERT_TRUE(link);
	EXPECT_STREQ(dev_name(&link->link_dev), "tbus:sup--tbus:con");
	EXPECT_EQ(link->status, DL_STATE_DORMANT);
	static char buf[32];
	struct kobject *ld = &link->link_dev.kobj;
	EXPECT_EQ(read(ld, "status", buf, sizeof buf), 8);
	EXPECT_STREQ(buf, "dormant\n");
	EXPECT_EQ(read(ld, "auto_remove_on", buf, sizeof buf), 16);
	EXPECT_STREQ(buf, "consumer unbind\n");
	EXPECT_TRUE(exists(ld, "supplier"));
	EXPECT_TRUE(exists(&sup->kobj, "consumer:tbus:con"));
	EXPECT_TRUE(exists(&con->kobj, "supplier:tbus:sup"));

	// The same link again; without auto-remove flags it now stays.
	EXPECT_TRUE(device_link_add(con, sup, 0) == link);
	EXPECT_EQ(link->flags & DL_FLAG_AUTOREMOVE_CONSUMER, 0u);
	// The reverse would make a loop; a sync-state-only one is allowed.
	EXPECT_TRUE(device_link_add(sup, con, 0) == nullptr);
	struct device_link *back = device_link_add(sup, con, DL_FLAG_SYNC_STATE_ONLY);
	EXPECT_TRUE(back != nullptr);

	device_unregister(con);
	// The link goes in a work item (after an SRCU grace period, another).
	rcu_test::run_workers();
	device_link_wait_removal();
	EXPECT_FALSE(exists(&sup->kobj, "consumer:tbus:con"));
	EXPECT_TRUE(list_empty(&sup->links.consumers));
	EXPECT_TRUE(list_empty(&sup->links.suppliers));
	device_unregister(sup);
	put_device(unreg);
}

namespace {
int sequence[8];
int nseq;
int seq_probe(struct device *dev)
{
	struct tdriver *d = to_tdriver(dev->driver);
	d->probes++;
	if (nseq < 8)
		sequence[nseq++] = dev_name(dev)[0];
	return 0;
}
int seq_remove(struct device *dev)
{
	to_tdriver(dev->driver)->removes++;
	if (nseq < 8)
		sequence[nseq++] = -dev_name(dev)[0];
	return 0;
}
} // namespace

OVTEST(devlink, suppliers_bind_first_and_unbind_last)
{
	ready();
	bool was_enabled = driver_deferred_probe_enable;
	driver_deferred_probe_enable = true;
	nseq = 0;
	static struct tdriver cdrv, sdrv, vdrv, wdrv;
	tdriver_init(&cdrv, "c-drv");
	tdriver_init(&sdrv, "s-drv");
	cdrv.drv.probe = sdrv.drv.probe = seq_probe;
	cdrv.drv.remove = sdrv.drv.remove = seq_remove;
	struct device *sup = tdevice_new("s5");
	struct device *con = tdevice_new("c5");
	ASSERT_EQ(device_add(sup), 0);
	ASSERT_EQ(device_add(con), 0);
	ASSERT_TRUE(device_link_add(con, sup, 0));

	// The consumer's driver comes first, but waits for the supplier.
	ASSERT_EQ(driver_register(&cdrv.drv), 0);
	EXPECT_TRUE(con->driver == nullptr);
	EXPECT_EQ(cdrv.probes, 0);
	EXPECT_EQ(con->links.status, DL_DEV_PROBING);
	ASSERT_EQ(driver_register(&sdrv.drv), 0);
	EXPECT_TRUE(sup->driver == &sdrv.drv);
	// The consumer is retried in a work item.
	wait_for_device_probe();
	EXPECT_TRUE(con->driver == &cdrv.drv);
	ASSERT_EQ(nseq, 2);
	EXPECT_EQ(sequence[0], 's');
	EXPECT_EQ(sequence[1], 'c');

	// Unbinding the supplier unbinds the consumer first, and its "unbind"
	// event goes out first.
	uevent_log_clear();
	device_release_driver(sup);
	EXPECT_EQ(nseq, 4);
	EXPECT_EQ(sequence[2], -'c');
	EXPECT_EQ(sequence[3], -'s');
	int cu = find_event(&con->kobj, KOBJ_UNBIND);
	int su = find_event(&sup->kobj, KOBJ_UNBIND);
	EXPECT_TRUE(cu >= 0 && su > cu);
	EXPECT_TRUE(uevent_log_var(su, "DRIVER") == nullptr);

	device_unregister(con);
	device_unregister(sup);
	driver_unregister(&cdrv.drv);
	driver_unregister(&sdrv.drv);
	(void)vdrv;
	(void)wdrv;
	driver_deferred_probe_enable = was_enabled;
}

OVTEST(devlink, sync_state_waits_for_all_consumers_and_the_end_of_boot)
{
	ready();
	static struct tdriver sdrv, cdrv;
	tdriver_init(&sdrv, "y-drv");
	tdriver_init(&cdrv, "z-drv");
	sdrv.drv.sync_state = tdrv_sync_state;
	// The test image ran no late initcall: sync_state is still held back.
	struct device *sup = tdevice_new("y1");
	struct device *c1 = tdevice_new("z1");
	struct device *c2 = tdevice_new("z2");
	ASSERT_EQ(device_add(sup), 0);
	ASSERT_EQ(device_add(c1), 0);
	ASSERT_EQ(device_add(c2), 0);
	ASSERT_TRUE(device_link_add(c1, sup, 0));
	ASSERT_TRUE(device_link_add(c2, sup, 0));
	ASSERT_EQ(driver_register(&sdrv.drv), 0);
	EXPECT_TRUE(exists(&sup->kobj, "state_synced"));

	device_links_supplier_sync_state_pause();
	ASSERT_EQ(driver_register(&cdrv.drv), 0);
	EXPECT_TRUE(c1->driver && c2->driver);
	EXPECT_EQ(sdrv.sync_states, 0);
	device_links_supplier_sync_state_resume();
	// Still paused by the boot-time count.
	EXPECT_EQ(sdrv.sync_states, 0);
	EXPECT_EQ(sync_state_resume_initcall(), 0);
	EXPECT_EQ(sdrv.sync_states, 1);
	static char buf[8];
	EXPECT_EQ(read(&sup->kobj, "state_synced", buf, sizeof buf), 2);
	EXPECT_STREQ(buf, "1\n");

	// A consumer binding again does not call it again.
	device_release_driver(c1);
	EXPECT_EQ(device_attach(c1), 1);
	EXPECT_EQ(sdrv.sync_states, 1);

	ovtest_capture_start();
	device_links_supplier_sync_state_resume();
	ovtest_capture_stop();
	EXPECT_LOGGED("Unmatched sync_state pause/resume!");
	device_links_supplier_sync_state_pause(); // back to the boot-time count

	device_unregister(c1);
	device_unregister(c2);
	device_unregister(sup);
	driver_unregister(&cdrv.drv);
	driver_unregister(&sdrv.drv);
}

namespace {
int fw_devlink_option(const char *value)
{
	static char buf[16];
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++) {
		if (p->early && !strcmp(p->str, "fw_devlink")) {
			if (!value)
				return p->setup_func(nullptr);
			strscpy(buf, value, sizeof buf);
			return p->setup_func(buf);
		}
	}
	return -ENOENT;
}

int missing_result;
int links_missing(const struct fwnode_handle *, struct device *)
{
	return missing_result;
}
constinit const struct fwnode_operations missing_ops = {.add_links = links_missing};
} // namespace

// With firmware links on, a device whose node names a supplier that does
// not exist yet waits for it; with the default (permissive) it does not.
OVTEST(devlink, firmware_links_hold_back_a_device_missing_its_supplier)
{
	ready();
	struct row {
		const char *value;
		int result;
		u32 flags;
	} options[] = {{"rpm", 0, 0x24}, {"bogus", 0, 0x24}, {"off", 0, 0}, {"on", 0, 0x20}, {nullptr, -EINVAL, 0x20}};
	for (const row &r : options) {
		EXPECT_EQ(fw_devlink_option(r.value), r.result);
		EXPECT_EQ(fw_devlink_get_flags(), r.flags);
	}

	static struct tdriver drv;
	tdriver_init(&drv, "w-drv");
	ASSERT_EQ(driver_register(&drv.drv), 0);
	static struct fwnode_handle fw;
	fw = {.ops = &missing_ops};
	missing_result = -ENODEV;
	struct device *dev = tdevice_new("w1");
	dev->fwnode = &fw;
	ASSERT_EQ(device_add(dev), 0);
	EXPECT_TRUE(fw.dev == dev);
	EXPECT_TRUE(dev->driver == nullptr);
	EXPECT_EQ(drv.probes, 0);
	static char buf[8];
	EXPECT_EQ(read(&dev->kobj, "waiting_for_supplier", buf, sizeof buf), 2);
	EXPECT_STREQ(buf, "1\n");

	// Once the links can be made the device probes.
	missing_result = 0;
	fw_devlink_pause();
	fw_devlink_resume();
	EXPECT_EQ(read(&dev->kobj, "waiting_for_supplier", buf, sizeof buf), 2);
	EXPECT_STREQ(buf, "0\n");
	EXPECT_EQ(device_attach(dev), 1);
	EXPECT_FALSE(exists(&dev->kobj, "waiting_for_supplier"));
	device_unregister(dev);
	EXPECT_TRUE(fw.dev == nullptr);

	// Permissive: nothing waits, and there is no file.
	EXPECT_EQ(fw_devlink_option("permissive"), 0);
	fw = {.ops = &missing_ops};
	missing_result = -ENODEV;
	dev = tdevice_new("w2");
	dev->fwnode = &fw;
	ASSERT_EQ(device_add(dev), 0);
	EXPECT_TRUE(dev->driver == &drv.drv);
	EXPECT_FALSE(exists(&dev->kobj, "waiting_for_supplier"));
	ovtest_capture_start();
	fw_devlink_resume();
	ovtest_capture_stop();
	EXPECT_LOGGED("Unmatched fw_devlink pause/resume!");
	device_unregister(dev);
	driver_unregister(&drv.drv);
}
