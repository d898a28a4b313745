/* The system console as a terminal: standard input is /dev/console, a
 * canonical-mode line with echo.  The test boots feed the line the prompt
 * asks for (the simulator's --send-on), so the line must arrive whole, once
 * the newline ends it, and the terminal must have echoed it. */
#include <ovrin/errno.h>
#include <ovrin/ioctl.h>
#include <ovrin/termios.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

/* What the boots send after the prompt. */
#define LINE "echo-me 35\n"

UTEST(the_console_is_a_terminal_in_canonical_mode)
{
	struct termios t;
	UT_ASSERT(sys_ioctl(0, TCGETS, (unsigned long)&t) == 0);
	t.c_lflag |= ICANON | ECHO;
	UT_ASSERT(sys_ioctl(0, TCSETS, (unsigned long)&t) == 0);
	struct termios back;
	UT_ASSERT(sys_ioctl(0, TCGETS, (unsigned long)&back) == 0);
	UT_EXPECT((back.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO));
}

UTEST(a_line_typed_on_the_console_arrives_whole)
{
	char buf[64];
	user_printf("console_echo: type a line\n");
	long n = sys_read(0, buf, sizeof buf);
	UT_EXPECT_EQ(n, (long)(sizeof LINE - 1));
	UT_EXPECT(n == (long)(sizeof LINE - 1) && memcmp(buf, LINE, sizeof LINE - 1) == 0);
}
