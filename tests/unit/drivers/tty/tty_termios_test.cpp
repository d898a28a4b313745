// Terminal settings: speed codes and rates, the three user forms, locked
// bits, flow-control requests, and bad requests that change nothing.
#include "../../image/image.h"
#include "ovtest.h"
#include "tty_fixture.h"
#include "../../arch/arm/lib/user_window.h"

#include <ovrin/cred.h>
#include <uapi/ovrin/ioctl.h>
#include <uapi/ovrin/termios.h>

using user_window_detail::user_window;

OVTEST(tty_termios, speed_encoding)
{
	static const struct {
		unsigned int cflag_in; // the code fields before
		unsigned int ibaud, obaud;
		unsigned int cflag_out; // the code fields after
		unsigned int ispeed, ospeed;
	} cases[] = {
		{B38400, 115200, 115200, B115200, 115200, 115200},
		{B38400, 115200, 9600, B9600 | (B115200 << IBSHIFT), 115200, 9600},
		// An exact-speed request keeps the exact rate.
		{BOTHER, 100000, 100000, BOTHER, 100000, 100000},
		// Within 1/50 of a table rate: that code, the requested rate.
		{B38400, 115000, 115000, B115200, 115000, 115000},
		// No table rate near: the exact-speed code.
		{B38400, 100000, 100000, BOTHER, 100000, 100000},
		// Output 0 hangs up: the input rate goes too.
		{B38400, 9600, 0, B0, 0, 0},
	};
	for (const auto &c : cases) {
		struct ktermios k = tty_std_termios;
		k.c_cflag = (k.c_cflag & ~(CBAUD | CIBAUD)) | c.cflag_in;
		tty_termios_encode_baud_rate(&k, c.ibaud, c.obaud);
		EXPECT_EQ(k.c_cflag & (CBAUD | CIBAUD), c.cflag_out);
		EXPECT_EQ(k.c_ispeed, c.ispeed);
		EXPECT_EQ(k.c_ospeed, c.ospeed);
	}
	// Rates read back from the codes.
	struct ktermios k = tty_std_termios;
	k.c_cflag = (k.c_cflag & ~CBAUD) | BOTHER;
	k.c_ospeed = 31250;
	EXPECT_EQ(tty_termios_baud_rate(&k), 31250u);
	EXPECT_EQ(tty_termios_input_baud_rate(&k), 31250u);
	k.c_cflag = (k.c_cflag & ~CBAUD) | B4000000;
	EXPECT_EQ(tty_termios_baud_rate(&k), 4000000u);
}

OVTEST(tty_termios, defaults_and_the_user_forms)
{
	setup();
	open_file f(0);
	ASSERT_EQ(f.error, 0);
	struct termios2 t2;
	ASSERT_EQ(f.ioctl(TCGETS2, &t2), 0);
	EXPECT_EQ(t2.c_iflag, 0x500u);
	EXPECT_EQ(t2.c_oflag, 0x5u);
	EXPECT_EQ(t2.c_cflag, 0x4bfu);
	EXPECT_EQ(t2.c_lflag, 0x8a3bu);
	EXPECT_EQ(t2.c_cc[VINTR], 3);
	EXPECT_EQ(t2.c_cc[VMIN], 1);
	EXPECT_EQ(t2.c_ospeed, 38400u);

	// The 18-byte form changes only the low halves and the first eight
	// control characters.
	change_termios(f.tty(), [](struct ktermios &k) {
		k.c_iflag |= 0x10000;
		k.c_lflag |= EXTPROC;
		k.c_cc[VSUSP] = 0x1a;
	});
	struct termio old18;
	ASSERT_EQ(f.ioctl(TCGETA, &old18), 0);
	EXPECT_EQ(old18.c_lflag, 0x8a3b);
	struct termio t18 = old18;
	t18.c_iflag = 0;
	t18.c_lflag = ICANON;
	t18.c_cc[VERASE] = 8;
	ASSERT_EQ(f.ioctl(TCSETA, &t18), 0);
	EXPECT_EQ(f.tty()->termios.c_iflag, 0x10000u);
	EXPECT_EQ(f.tty()->termios.c_lflag, unsigned(EXTPROC | ICANON));
	EXPECT_EQ(f.tty()->termios.c_cc[VERASE], 8);
	EXPECT_EQ(f.tty()->termios.c_cc[VSUSP], 0x1a);

	// The 44-byte form sets an exact speed; the 36-byte form reads it back
	// as the code alone.
	t2.c_cflag = (t2.c_cflag & ~CBAUD) | BOTHER;
	t2.c_ospeed = t2.c_ispeed = 31250;
	ASSERT_EQ(f.ioctl(TCSETS2, &t2), 0);
	EXPECT_EQ(tty_termios_baud_rate(&f.tty()->termios), 31250u);
	struct termios t36;
	ASSERT_EQ(f.ioctl(TCGETS, &t36), 0);
	EXPECT_EQ(t36.c_cflag & CBAUD, unsigned(BOTHER));
}

OVTEST(tty_termios, locked_bits_keep_their_old_values)
{
	setup();
	open_file f(0);
	ASSERT_EQ(f.error, 0);
	struct termios lock = {};
	lock.c_cflag = CBAUD;
	lock.c_cc[VINTR] = 1;
	stub_caps_denied = (1ULL << CAP_SYS_ADMIN) | (1ULL << CAP_CHECKPOINT_RESTORE);
	EXPECT_EQ(f.ioctl(TIOCSLCKTRMIOS, &lock), -EPERM);
	stub_caps_denied = 1ULL << CAP_SYS_ADMIN;
	EXPECT_EQ(f.ioctl(TIOCSLCKTRMIOS, &lock), 0);
	stub_caps_denied = 0;
	struct termios back = {};
	EXPECT_EQ(f.ioctl(TIOCGLCKTRMIOS, &back), 0);
	EXPECT_EQ(back.c_cflag, unsigned(CBAUD));

	struct termios tio;
	ASSERT_EQ(f.ioctl(TCGETS, &tio), 0);
	tio.c_cflag = (tio.c_cflag & ~CBAUD) | B9600;
	tio.c_lflag &= ~ECHO;
	tio.c_cc[VINTR] = 0x7;
	tio.c_cc[VQUIT] = 0x8;
	ASSERT_EQ(f.ioctl(TCSETS, &tio), 0);
	EXPECT_EQ(f.tty()->termios.c_cflag & CBAUD, unsigned(B38400));
	EXPECT_EQ(f.tty()->termios.c_lflag & ECHO, 0u);
	EXPECT_EQ(f.tty()->termios.c_cc[VINTR], 3);
	EXPECT_EQ(f.tty()->termios.c_cc[VQUIT], 8);
	// The rate asked for reaches the driver all the same; it decides.
	EXPECT_EQ(lines[0].termios_ospeed, 9600u);
	struct termios none = {};
	ASSERT_EQ(f.ioctl(TIOCSLCKTRMIOS, &none), 0);
}

OVTEST(tty_termios, flow_control_and_flush_requests)
{
	setup();
	open_file f(0);
	ASSERT_EQ(f.error, 0);
	EXPECT_EQ(f.ioctl(TCXONC, TCOOFF), 0);
	EXPECT_TRUE(f.tty()->stopped);
	EXPECT_TRUE(f.tty()->flow_stopped);
	EXPECT_EQ(f.ioctl(TCXONC, TCOON), 0);
	EXPECT_FALSE(f.tty()->stopped);
	// The stop character goes out as one byte; none when it is disabled.
	lines[0].out_len = 0;
	EXPECT_EQ(f.ioctl(TCXONC, TCIOFF), 0);
	EXPECT_STREQ(lines[0].output(), "\x13");
	change_termios(f.tty(), [](struct ktermios &k) { k.c_cc[VSTOP] = 0; });
	EXPECT_EQ(f.ioctl(TCXONC, TCIOFF), 0);
	EXPECT_EQ(lines[0].out_len, size_t(1));
	EXPECT_EQ(f.ioctl(TCXONC, 4UL), -EINVAL);

	int flushes = lines[0].flushes;
	EXPECT_EQ(f.ioctl(TCFLSH, TCOFLUSH), 0);
	EXPECT_EQ(lines[0].flushes, flushes + 1);
	EXPECT_EQ(f.ioctl(TCFLSH, 3UL), -EINVAL);
	// Unknown requests: -ENOTTY, never the internal "no such command".
	EXPECT_EQ(f.ioctl(0x54ff, 0UL), -ENOTTY);
	EXPECT_EQ(f.ioctl(0x5432, 0UL), -ENOTTY);
	int soft = -1;
	EXPECT_EQ(f.ioctl(TIOCGSOFTCAR, &soft), 0);
	EXPECT_EQ(soft, 0);
}

OVTEST(tty_termios, a_faulting_argument_changes_nothing)
{
	setup();
	open_file f(0);
	ASSERT_EQ(f.error, 0);
	struct ktermios before = f.tty()->termios;
	{
		user_window w;
		static const unsigned int requests[] = {TCSETS,	      TCSETSW,	  TCSETSF,  TCSETA,    TCSETS2,
							TIOCSSOFTCAR, TIOCSWINSZ, TIOCSETD, TIOCSPGRP, TIOCSTI};
		for (unsigned int r : requests)
			EXPECT_EQ(f.ioctl(r, w.at<char>(user_window_detail::PG_HOLE, 0).addr()), -EFAULT);
		static const unsigned int reads[] = {TCGETS, TCGETA, TCGETS2, TIOCGWINSZ, TIOCGETD, TIOCGSOFTCAR};
		for (unsigned int r : reads)
			EXPECT_EQ(f.ioctl(r, w.at<char>(user_window_detail::PG_RO, 0).addr()), -EFAULT);
	}
	EXPECT_EQ(memcmp(&before, &f.tty()->termios, sizeof before), 0);
	EXPECT_EQ(f.tty()->termios.c_line, N_TTY);
}
