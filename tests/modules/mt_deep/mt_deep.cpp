// A test module (never delivered) with a fault planted deep behind a
// condition, for the fuzzer's own test (fuzz.planted, tests/tests.cmake):
// the ioctl of /dev/fzdeep0 warns only after three calls of one process
// with the three keys in order, each within a tick of the one before, each
// step code of its own that a coverage-guided campaign sees reached and
// keeps; a call with any other value, or too late, starts that process
// again.  The step is the calling process's, so that the other workers'
// calls never break a program's sequence, and a triage's rerun of a
// program (a process of its own) finds the step where the program found
// it.  The device is a posix clock's (the module's way to a character
// device of its own), whose clock calls are plain.
#include <asm/thread_info.h>
#include <ovrin/bug.h>
#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/posix-clock.h>
#include <ovrin/sched.h>
#include <ovrin/time64.h>

namespace {

// The ioctl's command, and the keys: 32-bit numbers that
// usr/fuzz/calls_tty.c's ioctl$fzdeep never draws, so that only a campaign
// that learns them from the compares of the code it reached
// (tools/sim/cov/constants.h) gets past each step.
constexpr unsigned int deep_step = 0x4644d001u;
constexpr unsigned long keys[] = {0x5a17c0deu, 0x2c4eb00cu, 0x7b93f00du};

// The processes part-way through, a few at once: one that comes when all
// places are taken takes the place of the one that called longest ago
// (whose sequence has run out of time by then, unless all are busy).
struct progress {
	int tgid;
	unsigned int step;
	unsigned long last;
};
constexpr unsigned int tracked = 16;

dev_t devt;
struct posix_clock deep_clock;
struct device deep_dev;
DEFINE_MUTEX(step_lock);
progress steps[tracked];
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

// The calling process's progress (step_lock held): its own place, or a
// free one, or the one called longest ago, started again.
progress &progress_of(int tgid)
{
	progress *place = nullptr;
	for (progress &p : steps) {
		if (p.step && p.tgid == tgid)
			return p;
		if (!place || (place->step && (!p.step || time_before(p.last, place->last))))
			place = &p;
	}
	*place = progress{tgid, 0, jiffies};
	return *place;
}

// Each step is a branch of its own, so that each key's call reaches code
// the one before it did not.
long deep_ioctl(struct posix_clock *, unsigned int cmd, unsigned long arg)
{
	if (cmd != deep_step)
		return -ENOTTY;
	mutex_lock(&step_lock);
	// The thread's own record, not current: a system call always has a
	// task, and a module does not reach the boot task's symbol.
	progress &p = progress_of(current_thread_info()->task->tgid);
	// A key that comes later than the tick after the one before it starts
	// again: the calls are to follow each other, not be scattered over a
	// stream.
	if (p.step && time_after(jiffies, p.last + 1))
		p.step = 0;
	p.last = jiffies;
	long ret = p.step;
	if (p.step == 0 && arg == keys[0]) {
		p.step = 1;
		hits[0]++;
	} else if (p.step == 1 && arg == keys[1]) {
		p.step = 2;
		hits[1]++;
	} else if (p.step == 2 && arg == keys[2]) {
		p.step = 0;
		WARN(1, "mt_deep: the planted fault, behind three keys in order\n");
	} else {
		p.step = 0;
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
