// Dynamic POSIX clocks through descriptors: the clock calls on the id of
// an open clock file (read, refused for a read-only file or a bad time,
// -EINVAL for any other file), and after the driver unregistered: -ENODEV,
// the error event from poll, and a close that still works.
#include "ovtest.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/kdev_t.h>
#include <ovrin/libfs.h>
#include <ovrin/posix-clock.h>
#include <ovrin/time64.h>
#include <uapi/ovrin/epoll.h>
#include "../../../../kernel/time/posix_timers_internal.h"

namespace {

int releases;

int fixed_gettime(struct posix_clock *, struct timespec64 *ts)
{
	*ts = {1234, 5678};
	return 0;
}

int accept_settime(struct posix_clock *, const struct timespec64 *)
{
	return 0;
}

int count_release(struct posix_clock *)
{
	releases++;
	return 0;
}

clockid_t fd_clock(int fd)
{
	return clockid_t((~unsigned(fd) << 3) | 3);
}

struct device clock_dev;
struct posix_clock test_clock;

// A descriptor of the clock's file, as opening its device gives one.
int open_clock(int flags)
{
	if (!anon_inode_inode && anon_inode_init())
		return -1;
	get_device(&clock_dev);
	return anon_inode_getfd("[clock]", test_clock.cdev.ops, &test_clock, flags);
}

} // namespace

OVTEST(posix_clock, descriptors_reach_the_driver_until_it_goes)
{
	clock_dev = {};
	device_initialize(&clock_dev);
	clock_dev.init_name = "testclk";
	dev_t devt;
	ASSERT_EQ(alloc_chrdev_region(&devt, 0, 1, "testclk"), 0);
	clock_dev.devt = devt;
	test_clock = {};
	test_clock.ops.clock_gettime = fixed_gettime;
	test_clock.ops.clock_settime = accept_settime;
	test_clock.ops.release = count_release;
	ASSERT_EQ(posix_clock_register(&test_clock, &clock_dev), 0);
	releases = 0;

	int rw = open_clock(O_RDWR), ro = open_clock(O_RDONLY);
	ASSERT_TRUE(rw >= 0 && ro >= 0);
	const struct k_clock *kc = clockid_to_kclock(fd_clock(rw));
	ASSERT_TRUE(kc == &clock_posix_dynamic);
	EXPECT_TRUE(kc->timer_create == nullptr);
	EXPECT_TRUE(kc->nsleep == nullptr);

	struct timespec64 ts = {};
	const struct timespec64 good = {10, 0}, bad = {10, 1000000000};
	EXPECT_EQ(kc->clock_get_timespec(fd_clock(rw), &ts), 0);
	EXPECT_EQ(ts.tv_sec, 1234ll);
	EXPECT_EQ(kc->clock_getres(fd_clock(rw), &ts), -EOPNOTSUPP);
	EXPECT_EQ(kc->clock_set(fd_clock(rw), &good), 0);
	EXPECT_EQ(kc->clock_set(fd_clock(ro), &good), -EACCES);
	EXPECT_EQ(kc->clock_set(fd_clock(ro), &bad), -EINVAL);
	EXPECT_EQ(kc->clock_get_timespec(fd_clock(100), &ts), -EINVAL);

	// Any other file is no clock.
	int other = anon_inode_getfd("[other]", &simple_dir_operations, nullptr, O_RDONLY);
	ASSERT_TRUE(other >= 0);
	EXPECT_EQ(kc->clock_get_timespec(fd_clock(other), &ts), -EINVAL);
	close_fd(unsigned(other));

	get_device(&clock_dev); // the driver's own, which unregistering drops
	posix_clock_unregister(&test_clock);
	EXPECT_EQ(kc->clock_get_timespec(fd_clock(rw), &ts), -ENODEV);
	struct file *f = fget(unsigned(rw));
	ASSERT_TRUE(f != nullptr);
	EXPECT_EQ(f->f_op->poll(f, nullptr), __poll_t(EPOLLERR));
	EXPECT_EQ(f->f_op->read(f, user_ptr<char>(), 8, nullptr), -ENODEV);
	fput(f);
	EXPECT_EQ(close_fd(unsigned(rw)), 0);
	EXPECT_EQ(close_fd(unsigned(ro)), 0);
	flush_delayed_fput();
	EXPECT_EQ(releases, 2);
	unregister_chrdev_region(devt, 1);
}
