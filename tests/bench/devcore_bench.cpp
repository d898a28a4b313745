// Driver-model benchmarks: a platform device added and deleted with its
// sysfs files, a driver registered that binds 100 devices, and a uevent
// built and numbered with nobody listening.
#include "bench.h"

#include "../unit/image/image.h"

#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/kobject.h>
#include <ovrin/platform_device.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>

void ovbench_driver_model(void)
{
	static bool done;
	if (!done) {
		done = true;
		// devtmpfs stays off: the benchmark body (the idle task) cannot
		// sleep for a node.  Its own benchmark brings it up in a thread.
		unit_kthread_fail = -EAGAIN;
		driver_init();
		unit_kthread_fail = 0;
		// The links a device's node names are devices of this class.
		devlink_class_init();
	}
}

namespace {

int bench_probe(struct platform_device *)
{
	return 0;
}

} // namespace

OVTEST(bench, platform_device_add_del)
{
	ovbench_driver_model();
	constexpr unsigned int N = 64;
	static struct platform_device *pdevs[N];
	for (unsigned int i = 0; i < N; i++)
		pdevs[i] = platform_device_alloc("benchplat", int(i));
	ovbench_start();
	for (unsigned int i = 0; i < N; i++) {
		int r = platform_device_add(pdevs[i]);
		ovbench_keep(r);
		platform_device_del(pdevs[i]);
	}
	ovbench_stop("platform_device.add_del", N, "device");
	for (unsigned int i = 0; i < N; i++)
		platform_device_put(pdevs[i]);
}

OVTEST(bench, driver_register_binding_100_devices)
{
	ovbench_driver_model();
	constexpr unsigned int N = 100;
	static struct platform_device *pdevs[N];
	for (unsigned int i = 0; i < N; i++) {
		pdevs[i] = platform_device_alloc("benchdrv", int(i));
		ASSERT_EQ(platform_device_add(pdevs[i]), 0);
	}
	static struct platform_driver drv = {.probe = bench_probe, .driver = {.name = "benchdrv"}};
	ovbench_start();
	int r = platform_driver_register(&drv);
	ovbench_stop("driver_register.100_devices", N, "device");
	ASSERT_EQ(r, 0);
	EXPECT_TRUE(pdevs[N - 1]->dev.driver == &drv.driver);
	platform_driver_unregister(&drv);
	for (unsigned int i = 0; i < N; i++)
		platform_device_unregister(pdevs[i]);
}

OVTEST(bench, kobject_uevent_no_listener)
{
	ovbench_driver_model();
	struct kset *set = kset_create_and_add("benchev", nullptr, nullptr);
	struct kobject *obj = kobject_create();
	obj->kset = set;
	ASSERT_EQ(kobject_add(obj, nullptr, "obj"), 0);
	constexpr unsigned int N = 256;
	ovbench_start();
	for (unsigned int i = 0; i < N; i++)
		ovbench_keep(kobject_uevent(obj, KOBJ_CHANGE));
	ovbench_stop("kobject_uevent.no_listener", N, "event");
	kobject_put(obj);
	kset_unregister(set);
}
