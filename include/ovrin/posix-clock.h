// Dynamic POSIX clocks: a clock a driver offers through a character
// device.  A program opens the device and passes the descriptor, as the
// clock id (~fd << 3) | 3, to the clock calls; read, poll and ioctl on the
// file go to the driver too.  After posix_clock_unregister every call on
// a file still open fails (-ENODEV), but the file can be closed.
#pragma once

#include <ovrin/cdev.h>
#include <ovrin/fs.h>
#include <ovrin/compiler.h>
#include <ovrin/poll.h>
#include <ovrin/rwsem.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct __kernel_timex;
struct device;
struct file;
struct module;
struct timespec64;
struct posix_clock;

struct posix_clock_operations {
	struct module *owner;
	int (*clock_adjtime)(struct posix_clock *pc, struct __kernel_timex *tx);
	int (*clock_gettime)(struct posix_clock *pc, struct timespec64 *ts);
	int (*clock_getres)(struct posix_clock *pc, struct timespec64 *ts);
	int (*clock_settime)(struct posix_clock *pc, const struct timespec64 *ts);
	long (*ioctl)(struct posix_clock *pc, unsigned int cmd, unsigned long arg);
	int (*open)(struct posix_clock *pc, fmode_t f_mode);
	__poll_t (*poll)(struct posix_clock *pc, struct file *file, struct poll_table_struct *wait);
	int (*release)(struct posix_clock *pc);
	ssize_t (*read)(struct posix_clock *pc, unsigned int flags, user_ptr<char> buf, size_t cnt);
};

// Embedded in the driver's record, which it frees when the device's last
// reference goes.  rwsem: every operation holds it for reading,
// unregistration for writing while it sets zombie.
struct posix_clock {
	struct posix_clock_operations ops;
	struct cdev cdev;
	struct device *dev;
	struct rw_semaphore rwsem;
	bool zombie;
};

__BEGIN_DECLS
// 0, or the character device's error (logged).
int posix_clock_register(struct posix_clock *clk, struct device *dev);
void posix_clock_unregister(struct posix_clock *clk);
__END_DECLS
