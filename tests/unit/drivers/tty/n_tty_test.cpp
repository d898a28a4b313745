// The default line discipline on a fixture line: canonical editing and its
// echo, end of file, a full buffer, error marking, signal characters,
// timed reads in simulated time, output processing with little room,
// throttling the driver, canonical mode switched on over stored bytes, the
// start, stop and end-of-line characters, external processing and the
// rate of overrun reports.
#include "ovtest.h"
#include "tty_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/sched_signal.h>
#include <ovrin/task.h>
#include <uapi/ovrin/ioctl.h>
#include <uapi/ovrin/termios.h>

using namespace actors;

namespace {

// Canonical mode without output processing, so that the echo is the
// driver's output byte for byte.
void canonical_raw_output(struct tty_struct *tty, unsigned int lflag_set, unsigned int lflag_clear,
			  unsigned int iflag_set = 0)
{
	change_termios(tty, [=](struct ktermios &k) {
		k.c_oflag &= ~OPOST;
		k.c_lflag = (k.c_lflag | lflag_set) & ~lflag_clear;
		k.c_iflag |= iflag_set;
	});
}

void non_canonical(struct tty_struct *tty, unsigned char vmin, unsigned char vtime)
{
	change_termios(tty, [=](struct ktermios &k) {
		k.c_lflag &= ~(ICANON | ECHO | ISIG);
		k.c_iflag &= ~(ICRNL | IXON);
		k.c_cc[VMIN] = vmin;
		k.c_cc[VTIME] = vtime;
	});
}

} // namespace

OVTEST(n_tty, the_editing_table)
{
	setup();
	static const struct {
		const char *what;
		unsigned int lset, lclear, iset;
		const char *input;
		const char *line;
		const char *echo;
	} cases[] = {
		{"erase, visual", 0, 0, 0,
		 "ab\x7f"
		 "c\n",
		 "ac\n", "ab\b \bc\n"},
		{"erase, printed", ECHOPRT, ECHOE, 0,
		 "ab\x7f"
		 "c\n",
		 "ac\n", "ab\\b/c\n"},
		{"erase, echoed as itself", 0, ECHOE, 0,
		 "ab\x7f"
		 "c\n",
		 "ac\n", "ab^?c\n"},
		{"word erase", 0, 0, 0, "foo bar  \x17\n", "foo \n", "foo bar  \b \b\b \b\b \b\b \b\b \b\n"},
		{"kill, line by line", 0, ECHOKE, 0, "abc\x15x\n", "x\n", "abc^U\nx\n"},
		{"kill, character by character", 0, 0, 0, "ab\x15\n", "\n", "ab\b \b\b \b\n"},
		{"erase a two-byte character", 0, 0, IUTF8, "a\xc3\xa9\x7f\n", "a\n", "a\xc3\xa9\b \b\n"},
		{"erase a tab", 0, 0, 0, "ab\t\x7f\n", "ab\n", "ab\t\b\b\b\b\b\b\n"},
		{"erase a control character", 0, 0, 0, "a\x01\x7f\n", "a\n", "a^A\b \b\b \b\n"},
		{"literal next", 0, 0, 0, "\x16\x03\n", "\x03\n", "^\b^C\n"},
		{"reprint", 0, 0, 0, "ab\x12\n", "ab\n", "ab^R\nab\n"},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		open_file f(0, O_RDWR | O_NONBLOCK);
		ASSERT_EQ(f.error, 0);
		canonical_raw_output(f.tty(), c.lset, c.lclear, c.iset);
		lines[0].out_len = 0;
		inject(0, c.input);
		char buf[64] = {};
		ssize_t n = f.read(buf, sizeof buf - 1);
		EXPECT_EQ(n, ssize_t(strlen(c.line)));
		EXPECT_STREQ(buf, c.line);
		EXPECT_STREQ(lines[0].output(), c.echo);
	}
	t->context = nullptr;
}

OVTEST(n_tty, end_of_file_and_short_buffers)
{
	setup();
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	char buf[16] = {};
	// A lone end of file reads as 0; after bytes it ends the line without
	// being read, and the input count leaves it out.
	inject(0, "\x04"
		  "ab\x04");
	int inq = -1;
	EXPECT_EQ(f.ioctl(FIONREAD, &inq), 0);
	EXPECT_EQ(inq, 2);
	EXPECT_EQ(f.read(buf, sizeof buf), 0);
	EXPECT_EQ(f.read(buf, sizeof buf), 2);
	EXPECT_EQ(memcmp(buf, "ab", 2), 0);
	EXPECT_EQ(f.read(buf, sizeof buf), -EAGAIN);

	// One line over several reads; never more than a line per read.
	inject(0, "abcdef\nxy\n");
	static const char *const parts[] = {"abc", "def", "\n", "xy\n"};
	for (const char *p : parts) {
		memset(buf, 0, sizeof buf);
		EXPECT_EQ(f.read(buf, 3), ssize_t(strlen(p)));
		EXPECT_STREQ(buf, p);
	}
	// Carriage return ends a line too (ICRNL); ignored with IGNCR.
	inject(0, "r\r");
	EXPECT_EQ(f.read(buf, sizeof buf), 2);
	EXPECT_EQ(buf[1], '\n');
	change_termios(f.tty(), [](struct ktermios &k) { k.c_iflag |= IGNCR; });
	inject(0, "s\r\n");
	EXPECT_EQ(f.read(buf, sizeof buf), 2);
	EXPECT_EQ(buf[0], 's');
}

OVTEST(n_tty, a_full_buffer)
{
	setup();
	static char big[5000];
	static char buf[8192];
	memset(big, 'a', sizeof big);
	{
		// Canonical, no line ended: the last byte is overwritten, so a
		// newline still ends the line.
		open_file f(0, O_RDWR | O_NONBLOCK);
		ASSERT_EQ(f.error, 0);
		canonical_raw_output(f.tty(), 0, ECHO);
		inject(0, big, sizeof big);
		EXPECT_EQ(lines[0].throttles, 0);
		inject(0, "\n");
		EXPECT_EQ(f.read(buf, sizeof buf), 4096);
		EXPECT_EQ(buf[4094], 'a');
		EXPECT_EQ(buf[4095], '\n');
	}
	{
		// Non-canonical: 4095 bytes at most; the rest waits in the flip
		// buffers and comes when the reader made room.
		open_file f(0, O_RDWR | O_NONBLOCK);
		non_canonical(f.tty(), 1, 0);
		inject(0, big, sizeof big);
		int inq = -1;
		EXPECT_EQ(f.ioctl(FIONREAD, &inq), 0);
		EXPECT_EQ(inq, 4095);
		EXPECT_EQ(f.read(buf, sizeof buf), 4095);
		rcu_test::run_workers();
		EXPECT_EQ(f.read(buf, sizeof buf), 5000 - 4095);
	}
}

OVTEST(n_tty, error_marks)
{
	setup();
	static const struct {
		const char *what;
		unsigned int iflag;
		unsigned char c;
		char flag;
		const char *stored;
		int len;
	} cases[] = {
		{"parity marked", PARMRK | INPCK, 'A', TTY_PARITY,
		 "\xff\x00"
		 "A",
		 3},
		{"frame marked", PARMRK | INPCK, 'B', TTY_FRAME,
		 "\xff\x00"
		 "B",
		 3},
		{"0xff doubled", PARMRK | INPCK, 0xff, TTY_NORMAL, "\xff\xff", 2},
		{"break marked", PARMRK, 0, TTY_BREAK, "\xff\x00\x00", 3},
		{"parity as 0", INPCK, 'A', TTY_PARITY, "\x00", 1},
		{"parity ignored", INPCK | IGNPAR, 'A', TTY_PARITY, "", 0},
		{"parity unchecked", 0, 'A', TTY_PARITY, "A", 1},
		{"break as 0", 0, 0, TTY_BREAK, "\x00", 1},
		{"break ignored", IGNBRK, 0, TTY_BREAK, "", 0},
		{"stripped", ISTRIP, 0xc1, TTY_NORMAL, "A", 1},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		open_file f(0, O_RDWR | O_NONBLOCK);
		ASSERT_EQ(f.error, 0);
		non_canonical(f.tty(), 1, 0);
		change_termios(f.tty(), [&](struct ktermios &k) { k.c_iflag |= c.iflag; });
		char flags[2] = {c.flag, TTY_NORMAL};
		unsigned char in[2] = {c.c, 'z'};
		inject(0, in, 2, flags);
		char buf[8] = {};
		EXPECT_EQ(f.read(buf, sizeof buf), c.len + 1);
		EXPECT_EQ(memcmp(buf, c.stored, size_t(c.len)), 0);
		EXPECT_EQ(buf[c.len], 'z');
	}
	t->context = nullptr;
}

OVTEST(n_tty, a_signal_character_flushes_and_signals_the_foreground)
{
	setup();
	scene s;
	{
		ovrin::spin_lock_irqsave_guard g(tasklist_lock);
		change_pid(s.A, PIDTYPE_PGID, task_pid(s.A));
	}
	flush_sigqueue(&s.A.task->signal->shared_pending);
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	f.tty()->pgrp = get_pid(task_pid(s.A));
	canonical_raw_output(f.tty(), 0, 0);
	// Output stopped, so the echo of "abc" stays queued.
	lines[0].room = 0;
	inject(0, "abc");
	int flushes = lines[0].flushes;
	lines[0].room = 4096;
	inject(0, "\x03");
	EXPECT_TRUE(sigismember(&s.A.task->signal->shared_pending.signal, SIGINT));
	EXPECT_EQ(lines[0].flushes, flushes + 1);
	// The unread input and the queued echo went; the signal character
	// is echoed alone.
	EXPECT_STREQ(lines[0].output(), "^C");
	int inq = -1;
	EXPECT_EQ(f.ioctl(FIONREAD, &inq), 0);
	EXPECT_EQ(inq, 0);

	// With NOFLSH the input stays.
	change_termios(f.tty(), [](struct ktermios &k) { k.c_lflag |= NOFLSH; });
	inject(0, "de\x03\n");
	char buf[8] = {};
	EXPECT_EQ(f.read(buf, sizeof buf), 3);
	EXPECT_STREQ(buf, "de\n");
	flush_sigqueue(&s.A.task->signal->shared_pending);
	put_pid(f.tty()->pgrp);
	f.tty()->pgrp = nullptr;
}

namespace {
open_file *reader;
ssize_t got;
char got_buf[16];
void read_step()
{
	got = reader->read(got_buf, sizeof got_buf);
}
} // namespace

OVTEST(n_tty, timed_reads)
{
	setup();
	scene s;
	static const struct {
		const char *what;
		unsigned char vmin, vtime;
		const char *first;    // injected before the read
		unsigned long wait_1; // ticks after which the read still waits
		const char *second;   // injected then
		unsigned long wait_2; // ticks after which it still waits
		ssize_t result;
	} cases[] = {
		{"VMIN 0 VTIME 0", 0, 0, "", 0, "", 0, 0},
		{"VMIN 0 VTIME 0 with data", 0, 0, "ab", 0, "", 0, 2},
		{"VMIN 0 VTIME 5", 0, 5, "", 124, "", 0, 0},
		{"VMIN 0 VTIME 5, a byte", 0, 5, "", 100, "x", 0, 1},
		{"VMIN 4 VTIME 2", 4, 2, "", 1000, "q", 50, 1},
		{"VMIN 4 VTIME 2, four bytes", 4, 2, "", 10, "wxyz", 0, 4},
		{"VMIN 2 VTIME 0", 2, 0, "a", 1000, "b", 0, 2},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		open_file f(1);
		ASSERT_EQ(f.error, 0);
		non_canonical(f.tty(), c.vmin, c.vtime);
		reader = &f;
		got = -1000;
		if (*c.first)
			inject(1, c.first);
		s.run(s.A, read_step);
		if (c.wait_1 || *c.second) {
			pass_ticks(c.wait_1);
			EXPECT_TRUE(s.A.busy());
			if (*c.second)
				inject(1, c.second);
			if (c.wait_2) {
				pass_ticks(c.wait_2);
				EXPECT_TRUE(s.A.busy());
			}
			// Past the timeout, whatever the wheel's rounding.
			pass_ticks(16);
		}
		EXPECT_FALSE(s.A.busy());
		EXPECT_EQ(got, c.result);
	}
	t->context = nullptr;
}

OVTEST(n_tty, output_processing_with_little_room)
{
	setup();
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	lines[0].room = 1;
	// A newline needs room for two: it waits, the write reports what went.
	EXPECT_EQ(f.write("a\nb"), 1);
	lines[0].room = 2;
	EXPECT_EQ(f.write("\nb"), 2);
	EXPECT_STREQ(lines[0].output(), "a\r\nb");
	ASSERT_EQ(lines[0].writes, 3);
	EXPECT_EQ(lines[0].sizes[0], 1);
	EXPECT_EQ(lines[0].sizes[1], 2);
	EXPECT_EQ(lines[0].sizes[2], 1);

	// Tabs to spaces from column 5; a carriage return at column 0 is
	// dropped with ONOCR (the first one, at column 1, is not); lower case
	// raised with OLCUC.
	lines[0].room = 4096;
	lines[0].out_len = 0;
	change_termios(f.tty(), [](struct ktermios &k) { k.c_oflag |= XTABS | ONOCR | OLCUC; });
	EXPECT_EQ(f.write("\rabcde\tx\n\r"), 10);
	EXPECT_STREQ(lines[0].output(), "\rABCDE   X\r\n");
}

OVTEST(n_tty, throttling_ends)
{
	setup();
	open_file f(2, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	non_canonical(f.tty(), 1, 0);
	static char data[4000];
	static char buf[4096];
	memset(data, 'd', sizeof data);
	// Fewer than 128 bytes free: the driver is throttled, once.
	inject(2, data, sizeof data);
	EXPECT_EQ(lines[2].throttles, 1);
	EXPECT_TRUE(tty_throttled(f.tty()));
	EXPECT_EQ(f.tty()->flow_change, 0);
	// 200 stored are still too many; at 128 or fewer it is unthrottled,
	// once.
	EXPECT_EQ(f.read(buf, 3800), 3800);
	EXPECT_EQ(lines[2].unthrottles, 0);
	EXPECT_EQ(f.read(buf, 168), 168);
	EXPECT_EQ(lines[2].unthrottles, 1);
	EXPECT_FALSE(tty_throttled(f.tty()));
	EXPECT_EQ(f.tty()->flow_change, 0);
	EXPECT_EQ(f.read(buf, sizeof buf), 32);
	EXPECT_EQ(lines[2].throttles, 1);
	EXPECT_EQ(lines[2].unthrottles, 1);
}

// Each signal character sends its signal to the foreground group and is
// not stored; ^Z is the suspend character.
OVTEST(n_tty, each_signal_character_sends_its_signal)
{
	setup();
	scene s;
	{
		ovrin::spin_lock_irqsave_guard g(tasklist_lock);
		change_pid(s.A, PIDTYPE_PGID, task_pid(s.A));
	}
	static const struct {
		const char *in;
		int sig;
		const char *echo;
	} cases[] = {
		{"\x03", SIGINT, "^C"},
		{"\x1c", SIGQUIT, "^\\"},
		{"\x1a", SIGTSTP, "^Z"},
	};
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	f.tty()->pgrp = get_pid(task_pid(s.A));
	canonical_raw_output(f.tty(), 0, 0);
	for (const auto &c : cases) {
		t->context = c.echo;
		flush_sigqueue(&s.A.task->signal->shared_pending);
		lines[0].out_len = 0;
		inject(0, c.in);
		static const int sigs[] = {SIGINT, SIGQUIT, SIGTSTP};
		for (int sig : sigs)
			EXPECT_EQ(sigismember(&s.A.task->signal->shared_pending.signal, sig), sig == c.sig);
		EXPECT_STREQ(lines[0].output(), c.echo);
		inject(0, "\n");
		char buf[8] = {};
		EXPECT_EQ(f.read(buf, sizeof buf), 1);
	}
	t->context = nullptr;
	flush_sigqueue(&s.A.task->signal->shared_pending);
	put_pid(f.tty()->pgrp);
	f.tty()->pgrp = nullptr;
}

// Bytes stored without canonical mode become a line of their own when it
// is switched on: a read returns them without waiting for a newline.
OVTEST(n_tty, canonical_mode_switched_on_over_stored_bytes)
{
	setup();
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	char buf[16] = {};
	non_canonical(f.tty(), 1, 0);
	change_termios(f.tty(), [](struct ktermios &k) { k.c_lflag |= ICANON; });
	EXPECT_EQ(f.read(buf, sizeof buf), -EAGAIN);

	non_canonical(f.tty(), 1, 0);
	inject(0, "abc");
	change_termios(f.tty(), [](struct ktermios &k) { k.c_lflag |= ICANON; });
	EXPECT_EQ(f.read(buf, sizeof buf), 3);
	EXPECT_EQ(memcmp(buf, "abc", 3), 0);
	EXPECT_EQ(f.read(buf, sizeof buf), -EAGAIN);
	inject(0, "de\n");
	EXPECT_EQ(f.read(buf, sizeof buf), 3);
	EXPECT_EQ(memcmp(buf, "de\n", 3), 0);
}

// The stop and start characters stop and restart output and are never
// stored or echoed; with IXANY any character restarts output (and is
// stored); clearing IXON restarts a stopped line.
OVTEST(n_tty, start_and_stop_characters)
{
	setup();
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	canonical_raw_output(f.tty(), 0, 0, IXON);
	char buf[16] = {};
	inject(0, "a\x13");
	EXPECT_TRUE(f.tty()->stopped);
	inject(0, "b");
	EXPECT_TRUE(f.tty()->stopped);
	inject(0, "\x11");
	EXPECT_FALSE(f.tty()->stopped);
	inject(0, "\n");
	EXPECT_EQ(f.read(buf, sizeof buf), 3);
	EXPECT_EQ(memcmp(buf, "ab\n", 3), 0);
	EXPECT_STREQ(lines[0].output(), "ab\n");

	change_termios(f.tty(), [](struct ktermios &k) { k.c_iflag |= IXANY; });
	inject(0, "\x13");
	EXPECT_TRUE(f.tty()->stopped);
	inject(0, "c");
	EXPECT_FALSE(f.tty()->stopped);
	inject(0, "\n");
	EXPECT_EQ(f.read(buf, sizeof buf), 2);
	EXPECT_EQ(memcmp(buf, "c\n", 2), 0);

	inject(0, "\x13");
	EXPECT_TRUE(f.tty()->stopped);
	change_termios(f.tty(), [](struct ktermios &k) { k.c_iflag &= ~(IXON | IXANY); });
	EXPECT_FALSE(f.tty()->stopped);
	// Now ordinary characters.
	inject(0, "\x13\x11\n");
	EXPECT_EQ(f.read(buf, sizeof buf), 3);
	EXPECT_FALSE(f.tty()->stopped);
}

// The end-of-line characters end a line as a newline does and are read
// with it; the second one only with IEXTEN.
OVTEST(n_tty, end_of_line_characters)
{
	setup();
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	change_termios(f.tty(), [](struct ktermios &k) {
		k.c_lflag &= ~ECHO;
		k.c_cc[VEOL] = ';';
		k.c_cc[VEOL2] = '|';
	});
	inject(0, "ab;cd|ef\n");
	static const char *const with_iexten[] = {"ab;", "cd|", "ef\n"};
	char buf[16];
	for (const char *line : with_iexten) {
		memset(buf, 0, sizeof buf);
		EXPECT_EQ(f.read(buf, sizeof buf), ssize_t(strlen(line)));
		EXPECT_STREQ(buf, line);
	}
	change_termios(f.tty(), [](struct ktermios &k) { k.c_lflag &= ~IEXTEN; });
	inject(0, "cd|ef\n");
	memset(buf, 0, sizeof buf);
	EXPECT_EQ(f.read(buf, sizeof buf), 6);
	EXPECT_STREQ(buf, "cd|ef\n");
}

// With external processing the line is edited elsewhere: the bytes are
// stored as they came, erase characters included, and read at once.
OVTEST(n_tty, external_processing_stores_bytes_as_they_come)
{
	setup();
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	canonical_raw_output(f.tty(), EXTPROC, ECHO);
	inject(0, "ab\x7f"
		  "c");
	char buf[16] = {};
	EXPECT_EQ(f.read(buf, sizeof buf), 4);
	EXPECT_EQ(memcmp(buf,
			 "ab\x7f"
			 "c",
			 4),
		  0);
	// Back to the line editor: erase erases again.
	change_termios(f.tty(), [](struct ktermios &k) { k.c_lflag &= ~EXTPROC; });
	inject(0, "xy\x7f\n");
	EXPECT_EQ(f.read(buf, sizeof buf), 2);
	EXPECT_EQ(memcmp(buf, "x\n", 2), 0);
}

// Overruns are counted and reported at most once a second, the report
// giving the count since the last one.
OVTEST(n_tty, overruns_are_reported_at_most_once_a_second)
{
	setup();
	open_file f(0, O_RDWR | O_NONBLOCK);
	ASSERT_EQ(f.error, 0);
	non_canonical(f.tty(), 1, 0);
	const char overrun[1] = {TTY_OVERRUN};
	ovtest_capture_start();
	inject(0, "x", 1, overrun);
	EXPECT_FALSE(ovtest_captured_contains("input overrun"));
	time_test::pass_jiffies(HZ + 1);
	inject(0, "x", 1, overrun);
	EXPECT_LOGGED(": 2 input overrun(s)");
	ovtest_capture_stop();
	ovtest_capture_start();
	inject(0, "x", 1, overrun);
	inject(0, "x", 1, overrun);
	EXPECT_FALSE(ovtest_captured_contains("input overrun"));
	time_test::pass_jiffies(HZ + 1);
	inject(0, "x", 1, overrun);
	EXPECT_LOGGED(": 3 input overrun(s)");
	ovtest_capture_stop();
}
