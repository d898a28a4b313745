/* AppArmor labels of many profiles, as a task stacked on a whole set of
 * them meets them: change_hat moves every profile of the stack into its
 * hat and back out with the token, whatever the stack's width (a few
 * profiles are gathered on the kernel's stack, more in an allocation). */
#include "apparmor_fixture.h"

#define WIDEST 20

/* A profile without rules: its name and hat flag, in enforce mode. */
static void put_plain(struct stream *s, const char *name, int hat)
{
	put_name(s, "profile");
	put8(s, 7);
	put_str(s, name, 0);
	put_name(s, "flags");
	put8(s, 7);
	put_u32(s, (unsigned int)hat, 0);
	put_u32(s, 0, 0);
	put_u32(s, 0, 0);
	put8(s, 8);
	for (int i = 0; i < 4; i++)
		put_u32(s, 0, 0);
	put8(s, 8);
}

/* Two digits, so that the names sort as the numbers do: a label lists
 * its profiles in name order. */
static char *put_number(char *p, int n)
{
	*p++ = (char)('0' + n / 10);
	*p++ = (char)('0' + n % 10);
	return p;
}

/* "wide<ii>" + tail for i in [0, n), joined by "//&". */
static void stack_text(char *out, int n, const char *tail)
{
	char *p = out;
	for (int i = 0; i < n; i++) {
		if (i) {
			strcpy(p, "//&");
			p += 3;
		}
		strcpy(p, "wide");
		p = put_number(p + 4, i);
		strcpy(p, tail);
		p += strlen(tail);
	}
	*p = 0;
}

static long attr_write(int fd, const char *text)
{
	long r = sys_pwrite64(fd, text, strlen(text), 0);
	return r == (long)strlen(text) ? 0 : r;
}

static int attr_is(int fd, const char *want)
{
	static char buf[512];
	long n = sys_pread64(fd, buf, sizeof buf - 1, 0);
	buf[n > 0 ? n : 0] = 0;
	return n > 0 && strcmp(buf, want) == 0;
}

/* In a child: stacked on n profiles, into the hats and out again. */
static int hat_round(int n)
{
	static char cmd[512], want[512];
	int cur = (int)sys_openat(AT_FDCWD, "/proc/self/attr/apparmor/current", O_RDWR, 0);
	if (cur < 0)
		return 1;
	strcpy(cmd, "changeprofile ");
	stack_text(cmd + strlen(cmd), n, "");
	if (attr_write(cur, cmd))
		return 2;
	if (attr_write(cur, "changehat 5eed5eed^h"))
		return 3;
	stack_text(want, n, "//h");
	strcpy(want + strlen(want), " (enforce)\n");
	if (!attr_is(cur, want))
		return 4;
	if (attr_write(cur, "changehat 5eed5eed^"))
		return 5;
	stack_text(want, n, "");
	strcpy(want + strlen(want), " (enforce)\n");
	return attr_is(cur, want) ? 0 : 6;
}

UTEST(change_hat_on_stacks_of_every_width)
{
	static struct stream s;
	static char name[16];
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	put_u32(&s, 5, "version");
	for (int i = 0; i < WIDEST; i++) {
		strcpy(name, "wide");
		*put_number(name + 4, i) = 0;
		put_plain(&s, name, 0);
		strcpy(name + strlen(name), "//h");
		put_plain(&s, name, 1);
	}
	UT_ASSERT(write_file(AA "/.replace", s.b, s.len, 0) == (long)s.len);

	static const int widths[] = {2, 8, 9, 16, 17, WIDEST};
	for (unsigned int i = 0; i < sizeof widths / sizeof widths[0]; i++) {
		long pid = sys_fork();
		if (pid == 0)
			sys_exit(hat_round(widths[i]));
		UT_ASSERT(pid > 0);
		int status = -1;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
		if (!WIFEXITED(status) || WEXITSTATUS(status))
			utest_fail(__FILE__, __LINE__, "hat_round", "width %d: status %#x", widths[i], status);
	}
}
