// A terminal driver for the tests: four lines whose output is captured
// (with the size of each driver write), whose write room a test sets, and
// whose input a test injects with per-byte flags through the lines' flip
// buffers.  Files are opened on the lines as a process would, through the
// terminal core's open on an inode of the line's device number.
#pragma once

#include "../../image/kvec_io.h"
#include "ovtest.h"
#include "../../kernel/deferred.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/tty.h>
#include <ovrin/tty_driver.h>
#include <ovrin/tty_port.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/fcntl.h>

namespace tty_fixture {

constexpr unsigned int MAJOR_NR = 150;
constexpr unsigned int LINES = 4;

struct line {
	unsigned int room; // what write_room reports and write accepts
	char out[16384];   // everything written, in order
	size_t out_len;
	int writes;		    // driver write calls
	int sizes[32];		    // the size of each of them (the first 32)
	int throttles, unthrottles; // driver calls
	int flushes;		    // flush_buffer calls
	int hangups;
	unsigned int termios_ospeed; // the output rate the driver was last given
	int open_error;		     // what the driver's open answers

	void reset()
	{
		*this = {};
		room = 65536;
	}
	const char *output()
	{
		out[out_len] = '\0';
		return out;
	}
};

inline line lines[LINES];
inline struct tty_port ports[LINES];
inline struct tty_driver *driver;

inline line &state_of(struct tty_struct *tty)
{
	return lines[tty->index];
}

inline int fx_open(struct tty_struct *tty, struct file *)
{
	tty_port_tty_set(tty->port, tty);
	return state_of(tty).open_error;
}

inline void fx_close(struct tty_struct *tty, struct file *)
{
	if (tty->count <= 1)
		tty_port_tty_set(tty->port, nullptr);
}

inline int fx_write(struct tty_struct *tty, const unsigned char *buf, int count)
{
	line &l = state_of(tty);
	int n = count < int(l.room) ? count : int(l.room);
	if (l.writes < 32)
		l.sizes[l.writes] = n;
	l.writes++;
	for (int i = 0; i < n && l.out_len + 1 < sizeof l.out; i++)
		l.out[l.out_len++] = char(buf[i]);
	return n;
}

inline unsigned int fx_write_room(struct tty_struct *tty)
{
	return state_of(tty).room;
}

inline void fx_throttle(struct tty_struct *tty)
{
	state_of(tty).throttles++;
}

inline void fx_unthrottle(struct tty_struct *tty)
{
	state_of(tty).unthrottles++;
}

inline void fx_flush_buffer(struct tty_struct *tty)
{
	state_of(tty).flushes++;
}

// Takes whatever it is given, and notes the rate.
inline void fx_set_termios(struct tty_struct *tty, struct ktermios *)
{
	state_of(tty).termios_ospeed = tty->termios.c_ospeed;
}

inline void fx_hangup(struct tty_struct *tty)
{
	state_of(tty).hangups++;
}

// The line's own fdinfo line.
inline void fx_show_fdinfo(struct tty_struct *tty, struct seq_file *m)
{
	seq_printf(m, "tty-index:\t%d\n", tty->index);
}

inline constinit const struct tty_operations fx_ops = {
	.open = fx_open,
	.close = fx_close,
	.write = fx_write,
	.write_room = fx_write_room,
	.set_termios = fx_set_termios,
	.throttle = fx_throttle,
	.unthrottle = fx_unthrottle,
	.hangup = fx_hangup,
	.flush_buffer = fx_flush_buffer,
	.show_fdinfo = fx_show_fdinfo,
};

// The disciplines and the driver, once per image; the lines' records
// afresh for every caller.
inline void setup()
{
	n_tty_init();
	n_null_init();
	tty_ldisc_autoload = 1;
	for (line &l : lines)
		l.reset();
	if (driver)
		return;
	driver = tty_alloc_driver(LINES, TTYDRV_DYNAMIC_DEV | TTYDRV_RESET_TERMIOS);
	BUG_ON(IS_ERR(driver));
	driver->driver_name = "fixture";
	driver->name = "ttyF";
	driver->major = int(MAJOR_NR);
	driver->minor_start = 0;
	driver->init_termios = tty_std_termios;
	tty_set_operations(driver, &fx_ops);
	for (unsigned i = 0; i < LINES; i++) {
		tty_port_init(&ports[i]);
		tty_port_link_device(&ports[i], driver, i);
	}
	BUG_ON(tty_register_driver(driver));
}

// A file of a line, as open(2) would make it.  Zero-initialised it is
// closed, so a test may keep one in static storage for a task of its own
// to open.
struct tty_file {
	struct inode inode;
	struct file file;
	int error;
	bool opened;

	int open(unsigned int index, unsigned int flags = O_RDWR, dev_t dev = 0)
	{
		inode = {};
		file = {};
		INIT_LIST_HEAD(&inode.i_devices);
		inode.i_mode = S_IFCHR | 0620;
		inode.i_rdev = dev ? dev : MKDEV(MAJOR_NR, index);
		file.f_inode = &inode;
		file.f_op = &tty_fops;
		file.f_flags = flags;
		file.f_mode = FMODE_READ | FMODE_WRITE | FM_CAN_READ | FM_CAN_WRITE;
		if ((flags & O_ACCMODE) == O_WRONLY)
			file.f_mode &= ~(FMODE_READ | FM_CAN_READ);
		if ((flags & O_ACCMODE) == O_RDONLY)
			file.f_mode &= ~(FMODE_WRITE | FM_CAN_WRITE);
		atomic_long_set(&file.f_count, 1);
		error = tty_open(&inode, &file);
		opened = !error;
		return error;
	}
	void close()
	{
		if (!opened)
			return;
		file.f_op->release(&inode, &file);
		opened = false;
		// The final release and the flip work run on the workqueues.
		rcu_test::run_workers();
	}
	struct tty_struct *tty() { return file_tty(&file); }
	ssize_t read(void *buf, size_t n) { return ovtest_read_iter(&file, buf, n); }
	ssize_t write(const void *buf, size_t n) { return ovtest_write_iter(&file, buf, n); }
	ssize_t write(const char *s) { return write(s, strlen(s)); }
	long ioctl(unsigned int cmd, unsigned long arg) { return file.f_op->unlocked_ioctl(&file, cmd, arg); }
	template <class T>
	long ioctl(unsigned int cmd, T *arg)
	{
		return ioctl(cmd, ovtest_user(arg).addr());
	}
	__poll_t poll() { return file.f_op->poll(&file, nullptr); }
};

// One opened by the test itself for its scope.
struct open_file : tty_file {
	explicit open_file(unsigned int index, unsigned int flags = O_RDWR, dev_t dev = 0)
	{
		opened = false;
		open(index, flags, dev);
	}
	~open_file() { close(); }
	open_file(const open_file &) = delete;
	open_file &operator=(const open_file &) = delete;
};

// Received bytes arrive as a driver's interrupt would deliver them, and
// the flip work hands them to the discipline.
inline int inject(unsigned int index, const void *chars, size_t n, const char *flags = nullptr)
{
	const unsigned char *c = static_cast<const unsigned char *>(chars);
	int r = flags ? tty_insert_flip_string_flags(&ports[index], c, flags, n)
		      : tty_insert_flip_string(&ports[index], c, n);
	tty_flip_buffer_push(&ports[index]);
	rcu_test::run_workers();
	return r;
}

inline int inject(unsigned int index, const char *s)
{
	return inject(index, s, strlen(s));
}

// The settings of a line changed as tcsetattr would.
template <class F>
void change_termios(struct tty_struct *tty, F change)
{
	struct ktermios k = tty->termios;
	change(k);
	tty_set_termios(tty, &k);
}

} // namespace tty_fixture

using namespace tty_fixture;
