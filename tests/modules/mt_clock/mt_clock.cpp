// A test dynamic clock behind /dev/testclock0: a clock that stands still at
// the time last set, with a frequency adjtime stores and reads back, and
// no read operation of its own.  Writing 1 to the "unplug"
// parameter unregisters the clock with files still open, as a driver whose
// device went away does; unloading the module unregisters it otherwise.
#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/posix-clock.h>
#include <ovrin/time64.h>
#include <ovrin/timex.h>
#include <uapi/ovrin/timex.h>

namespace {

struct test_clock {
	struct posix_clock clock;
	struct device dev;
	struct timespec64 now;
	long long freq;
};

dev_t devt;
// The module's own: the device's last reference goes when the last file
// closes, which the open file's hold on the module keeps before unloading.
struct test_clock clock_record;
struct test_clock *const tc = &clock_record;
bool unplugged;
DEFINE_MUTEX(unplug_lock);

struct test_clock *of(struct posix_clock *pc)
{
	return container_of(pc, struct test_clock, clock);
}

int tc_gettime(struct posix_clock *pc, struct timespec64 *ts)
{
	*ts = of(pc)->now;
	return 0;
}

int tc_getres(struct posix_clock *, struct timespec64 *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 1;
	return 0;
}

int tc_settime(struct posix_clock *pc, const struct timespec64 *ts)
{
	of(pc)->now = *ts;
	return 0;
}

int tc_adjtime(struct posix_clock *pc, struct __kernel_timex *tx)
{
	if (tx->modes & ADJ_FREQUENCY)
		of(pc)->freq = tx->freq;
	tx->freq = of(pc)->freq;
	return 0;
}

void tc_release(struct device *)
{
}

void unregister_once(void)
{
	mutex_lock(&unplug_lock);
	if (!unplugged) {
		unplugged = true;
		posix_clock_unregister(&tc->clock);
	}
	mutex_unlock(&unplug_lock);
}

int unplug_set(const char *val, const struct kernel_param *)
{
	if (val[0] != '1')
		return -EINVAL;
	unregister_once();
	return 0;
}

const struct kernel_param_ops unplug_ops = {
	.set = unplug_set,
};

__init int mt_clock_init(void)
{
	int err = alloc_chrdev_region(&devt, 0, 1, "testclock");
	if (err)
		return err;
	tc->clock.ops.owner = THIS_MODULE;
	tc->clock.ops.clock_gettime = tc_gettime;
	tc->clock.ops.clock_getres = tc_getres;
	tc->clock.ops.clock_settime = tc_settime;
	tc->clock.ops.clock_adjtime = tc_adjtime;
	device_initialize(&tc->dev);
	tc->dev.devt = devt;
	tc->dev.release = tc_release;
	err = dev_set_name(&tc->dev, "testclock0");
	if (!err)
		err = posix_clock_register(&tc->clock, &tc->dev);
	if (err) {
		put_device(&tc->dev);
		unregister_chrdev_region(devt, 1);
		return err;
	}
	return 0;
}

void mt_clock_exit(void)
{
	unregister_once();
	unregister_chrdev_region(devt, 1);
}

} // namespace

module_param_cb(unplug, &unplug_ops, nullptr, 0200);
module_init(mt_clock_init);
module_exit(mt_clock_exit);
MODULE_LICENSE("GPL");
