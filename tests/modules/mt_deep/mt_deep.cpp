// A test module (never delivered) with a fault planted deep behind a
// condition, for the fuzzer's own test (fuzz.planted, tests/tests.cmake):
// the ioctl of /dev/fzdeep0 warns only after three calls with the three
// keys in order, each within a tick of the one before, each step code of
// its own that a coverage-guided campaign sees reached and keeps; a call
// with any other value, or too late, starts again.  The device is a posix
// clock's (the module's way to a character device of its own), whose clock
// calls are plain.
#include <ovrin/bug.h>
#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/posix-clock.h>
#include <ovrin/time64.h>

namespace {

// The ioctl's command, and the keys (usr/fuzz/calls_tty.c's ioctl$fzdeep
// draws its values among them).
constexpr unsigned int deep_step = 0x4644d001u;
constexpr unsigned long keys[] = {0x5a17, 0x2c4e, 0x7b93};

dev_t devt;
struct posix_clock deep_clock;
struct device deep_dev;
DEFINE_MUTEX(step_lock);
unsigned int step;
unsigned long last;
// How often each key was seen in its turn.
unsigned long hits[2];

int deep_gettime(struct posix_clock *, struct timespec64 *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
	return 0;
}

int deep_getres(struct posix_clock *, struct timespec64 *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 1;
	return 0;
}

// Each step is a branch of its own, so that each key's call reaches code
// the one before it did not.
long deep_ioctl(struct posix_clock *, unsigned int cmd, unsigned long arg)
{
	if (cmd != deep_step)
		return -ENOTTY;
	mutex_lock(&step_lock);
	// A key that comes later than the tick after the one before it starts
	// again: the calls are to follow each other, not be scattered over a
	// stream.
	if (step && time_after(jiffies, last + 1))
		step = 0;
	last = jiffies;
	long ret = step;
	if (step == 0 && arg == keys[0]) {
		step = 1;
		hits[0]++;
	} else if (step == 1 && arg == keys[1]) {
		step = 2;
		hits[1]++;
	} else if (step == 2 && arg == keys[2]) {
		step = 0;
		WARN(1, "mt_deep: the planted fault, behind three keys in order\n");
	} else {
		step = 0;
	}
	mutex_unlock(&step_lock);
	return ret;
}

void deep_release(struct device *)
{
}

__init int mt_deep_init(void)
{
	int err = alloc_chrdev_region(&devt, 0, 1, "fzdeep");
	if (err)
		return err;
	deep_clock.ops.owner = THIS_MODULE;
	deep_clock.ops.clock_gettime = deep_gettime;
	deep_clock.ops.clock_getres = deep_getres;
	deep_clock.ops.ioctl = deep_ioctl;
	device_initialize(&deep_dev);
	deep_dev.devt = devt;
	deep_dev.release = deep_release;
	err = dev_set_name(&deep_dev, "fzdeep0");
	if (!err)
		err = posix_clock_register(&deep_clock, &deep_dev);
	if (err) {
		put_device(&deep_dev);
		unregister_chrdev_region(devt, 1);
		return err;
	}
	return 0;
}

void mt_deep_exit(void)
{
	posix_clock_unregister(&deep_clock);
	unregister_chrdev_region(devt, 1);
}

} // namespace

module_init(mt_deep_init);
module_exit(mt_deep_exit);
MODULE_LICENSE("GPL");
