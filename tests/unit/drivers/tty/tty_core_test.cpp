// The terminal core through open files of the fixture driver: writes split
// into chunks on their way to the discipline, the rules of opening a line,
// reads through the discipline's cookie loop and the files of a hung-up
// line; a close refused for a broken peer link.
#include "../../image/image.h"
#include "ovtest.h"
#include "tty_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/dynamic_debug.h>
#include <ovrin/printk.h>
#include <ovrin/fcntl.h>
#include <ovrin/sched_signal.h>
#include <ovrin/poll.h>
#include <uapi/ovrin/ioctl.h>

namespace {

// A discipline that records the size of every write it is handed and
// what each read call is asked for, and answers reads from a script.
int rec_sizes[8];
int rec_writes;
ssize_t rec_read_script[4];
int rec_reads;
int rec_opens, rec_closes;
int rec_open_error;

int rec_open(struct tty_struct *)
{
	rec_opens++;
	return rec_open_error;
}

void rec_close(struct tty_struct *)
{
	rec_closes++;
}

ssize_t rec_write(struct tty_struct *, struct file *, const unsigned char *, size_t nr)
{
	if (rec_writes < 8)
		rec_sizes[rec_writes] = int(nr);
	rec_writes++;
	return ssize_t(nr);
}

ssize_t rec_read(struct tty_struct *, struct file *, unsigned char *buf, size_t nr, void **cookie, unsigned long)
{
	ssize_t r = rec_read_script[rec_reads++];
	if (r > 0) {
		memset(buf, 'r', size_t(r) < nr ? size_t(r) : nr);
		*cookie = cookie;
	} else {
		*cookie = nullptr;
	}
	return r;
}

constinit struct tty_ldisc_ops rec_ldisc = {
	.magic = TTY_LDISC_MAGIC,
	.name = "rec",
	.open = rec_open,
	.close = rec_close,
	.read = rec_read,
	.write = rec_write,
};
constexpr int REC = 25;

void reset_rec()
{
	memset(rec_sizes, 0, sizeof rec_sizes);
	rec_writes = rec_reads = rec_opens = rec_closes = rec_open_error = 0;
	tty_register_ldisc(REC, &rec_ldisc);
}

} // namespace

OVTEST(tty_core, a_long_write_reaches_the_discipline_in_chunks)
{
	setup();
	reset_rec();
	open_file f(0);
	ASSERT_EQ(f.error, 0);
	int disc = REC;
	ASSERT_EQ(f.ioctl(TIOCSETD, &disc), 0);

	static char big[70000];
	memset(big, 'x', sizeof big);
	EXPECT_EQ(f.write(big, 5000), 5000);
	EXPECT_EQ(rec_writes, 3);
	EXPECT_EQ(rec_sizes[0], 2048);
	EXPECT_EQ(rec_sizes[1], 2048);
	EXPECT_EQ(rec_sizes[2], 904);
	// The bounce buffer never shrinks below what a write used.
	EXPECT_EQ(f.tty()->write_cnt, 2048);

	// A short write asks for at least 1024 bytes of buffer; without the
	// split a write goes in one call.
	rec_writes = 0;
	set_bit(TTYF_NO_WRITE_SPLIT, &f.tty()->flags);
	EXPECT_EQ(f.write(big, sizeof big), ssize_t(sizeof big));
	EXPECT_EQ(rec_writes, 2);
	EXPECT_EQ(rec_sizes[0], 65536);
	EXPECT_EQ(rec_sizes[1], int(sizeof big - 65536));
	clear_bit(TTYF_NO_WRITE_SPLIT, &f.tty()->flags);

	disc = N_TTY;
	EXPECT_EQ(f.ioctl(TIOCSETD, &disc), 0);
}

OVTEST(tty_core, a_read_keeps_the_bytes_unless_the_error_is_an_overflow)
{
	setup();
	reset_rec();
	open_file f(0);
	ASSERT_EQ(f.error, 0);
	int disc = REC;
	ASSERT_EQ(f.ioctl(TIOCSETD, &disc), 0);
	char buf[200];

	// The cookie keeps the loop going; a later error loses to the bytes.
	static const struct {
		ssize_t script[3];
		ssize_t result;
		int calls;
	} cases[] = {
		{{64, 10, 0}, 74, 3},
		{{64, -EIO, 0}, 64, 2},
		{{64, -EOVERFLOW, 0}, -EOVERFLOW, 2},
		{{-EAGAIN, 0, 0}, -EAGAIN, 1},
	};
	for (const auto &c : cases) {
		rec_reads = 0;
		memcpy(rec_read_script, c.script, sizeof c.script);
		EXPECT_EQ(f.read(buf, sizeof buf), c.result);
		EXPECT_EQ(rec_reads, c.calls);
	}
	disc = N_TTY;
	EXPECT_EQ(f.ioctl(TIOCSETD, &disc), 0);
}

OVTEST(tty_core, open_rules)
{
	setup();
	// 5:0 without a controlling terminal.
	{
		open_file f(0, O_RDWR, MKDEV(5, 0));
		EXPECT_EQ(f.error, -ENXIO);
	}
	// A line past the driver's and a number no driver has.
	{
		open_file f(0, O_RDWR, MKDEV(MAJOR_NR + 1, 0));
		EXPECT_EQ(f.error, -ENODEV);
	}
	// The driver's open refusing: nothing stays behind.
	lines[1].open_error = -EIO;
	{
		open_file f(1);
		EXPECT_EQ(f.error, -EIO);
		EXPECT_EQ(driver->ttys[1], nullptr);
	}
	lines[1].open_error = 0;

	// Exclusive mode: a second open needs CAP_SYS_ADMIN.
	open_file first(2);
	ASSERT_EQ(first.error, 0);
	EXPECT_EQ(first.ioctl(TIOCEXCL, 0UL), 0);
	int excl = 0;
	EXPECT_EQ(first.ioctl(TIOCGEXCL, &excl), 0);
	EXPECT_EQ(excl, 1);
	stub_caps_denied = 1ULL << CAP_SYS_ADMIN;
	{
		open_file second(2);
		EXPECT_EQ(second.error, -EBUSY);
	}
	stub_caps_denied = 0;
	{
		open_file second(2);
		EXPECT_EQ(second.error, 0);
		EXPECT_EQ(first.tty(), second.tty());
		EXPECT_EQ(first.tty()->count, 2);
	}
	EXPECT_EQ(first.tty()->count, 1);
	EXPECT_EQ(first.ioctl(TIOCNXCL, 0UL), 0);
	// The line's name and device number as the core reports them.
	EXPECT_STREQ(tty_name(first.tty()), "ttyF2");
	unsigned int dev = 0;
	EXPECT_EQ(first.ioctl(TIOCGDEV, &dev), 0);
	EXPECT_EQ(dev, (MAJOR_NR << 8) | 2);
}

OVTEST(tty_core, the_last_close_frees_the_line)
{
	setup();
	{
		open_file f(3);
		ASSERT_EQ(f.error, 0);
		EXPECT_EQ(driver->ttys[3], f.tty());
	}
	EXPECT_EQ(driver->ttys[3], nullptr);
	// And the line opens afresh.
	open_file g(3);
	EXPECT_EQ(g.error, 0);
	EXPECT_EQ(g.tty()->count, 1);
}

OVTEST(tty_core, hung_up_files_and_a_console_file)
{
	setup();
	open_file f(0);
	open_file cons(0);
	ASSERT_EQ(f.error, 0);
	ASSERT_EQ(cons.error, 0);
	// The second file as /dev/console would have opened it.
	cons.file.f_op = &console_fops;

	tty_vhangup(f.tty());
	EXPECT_TRUE(tty_hung_up_p(&f.file));
	EXPECT_FALSE(tty_hung_up_p(&cons.file));
	EXPECT_TRUE(test_bit(TTYF_HUPPED, &f.tty()->flags));

	char buf[8];
	EXPECT_EQ(f.read(buf, sizeof buf), 0);
	EXPECT_EQ(f.write("x"), -EIO);
	EXPECT_EQ(f.poll(), __poll_t(0x15d));
	int pgrp = 1;
	EXPECT_EQ(f.ioctl(TIOCSPGRP, &pgrp), -ENOTTY);
	EXPECT_EQ(f.ioctl(TCGETS, buf), -EIO);

	// The console file keeps a discipline and keeps working.
	lines[0].out_len = 0;
	EXPECT_EQ(cons.write("ok"), 2);
	EXPECT_STREQ(lines[0].output(), "ok");
	int disc = -1;
	EXPECT_EQ(cons.ioctl(TIOCGETD, &disc), 0);
	EXPECT_EQ(disc, N_TTY);
	cons.file.f_op = &tty_fops;
}

// A terminal's fdinfo record ends with its driver's lines; the console
// file, which may stand for any terminal, adds none.
OVTEST(tty_core, fdinfo_lines_come_from_the_driver)
{
	setup();
	open_file f(2);
	ASSERT_EQ(f.error, 0);
	char text[64] = {};
	struct seq_file m = {};
	m.buf = text;
	m.size = sizeof text - 1;
	ASSERT_TRUE(tty_fops.show_fdinfo != nullptr);
	tty_fops.show_fdinfo(&m, &f.file);
	EXPECT_STREQ(text, "tty-index:\t2\n");
	EXPECT_TRUE(console_fops.show_fdinfo == nullptr);
}

OVTEST(tty_core, asynchronous_notification)
{
	setup();
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	// No foreground group: the signals go to the caller's thread group.
	EXPECT_EQ(f.file.f_op->fasync(7, &f.file, 1), 0);
	ASSERT_NE(f.tty()->fasync, nullptr);
	EXPECT_EQ(f.tty()->fasync->fa_fd, 7);
	EXPECT_EQ(f.file.f_owner.pid, task_tgid(current));
	EXPECT_EQ(f.file.f_owner.pid_type, PIDTYPE_TGID);
	// A hangup takes the file off the list; a hung-up file cannot ask.
	tty_vhangup(f.tty());
	EXPECT_EQ(f.tty()->fasync, nullptr);
	EXPECT_EQ(f.file.f_op->fasync(7, &f.file, 1), -ENOTTY);
	f_delown(&f.file);
}

// A line whose peer's link does not point back is not released: the
// close says so at debug level and leaves the line alone.
OVTEST(tty_core, a_close_with_a_broken_peer_link_releases_nothing)
{
	struct _ddebug *site = nullptr;
	for (struct _ddebug *d = __start___dyndbg; d < __stop___dyndbg && !site; d++)
		if (!strcmp(d->filename, "drivers/tty/tty_io.cpp") && !strcmp(d->format, "%s %s: bad link = %p\n"))
			site = d;
	ASSERT_TRUE(site != nullptr);
	static const char table[] = "ddtest_tty";
	ddebug_add_module(site, 1, table);
	char on[] = "format \"bad link\" +p", off[] = "format \"bad link\" -p";
	EXPECT_EQ(ddebug_exec_queries(on, nullptr), 1);
	int saved_level = console_loglevel;
	console_loglevel = 8; // debug messages reach the console

	setup();
	open_file f(3);
	ASSERT_EQ(f.error, 0);
	struct tty_struct *tty = f.tty();
	// The peer driver's line 3 is the link, whose own link is missing.
	static struct tty_struct peer;
	static struct tty_struct *peer_lines[LINES];
	static struct tty_driver other;
	peer = {};
	peer_lines[3] = &peer;
	other.ttys = peer_lines;
	driver->other = &other;
	tty->link = &peer;
	ovtest_capture_start();
	f.close();
	ovtest_capture_stop();
	EXPECT_LOGGED(": bad link = ");
	EXPECT_EQ(driver->ttys[3], tty);

	// Mended, the close goes through.
	driver->other = nullptr;
	tty->link = nullptr;
	f.opened = true;
	f.close();
	EXPECT_EQ(driver->ttys[3], nullptr);

	console_loglevel = saved_level;
	EXPECT_EQ(ddebug_exec_queries(off, nullptr), 1);
	ddebug_remove_module(table);
}
