/* AppArmor's policy files as policy tools use them: loading, replacing
 * and removing profiles through securityfs, the revision that blocks and
 * polls until policy changes, and who may manage policy.  The policy
 * streams are written here by a small packer of the binary policy
 * format. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/poll.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define SFS "/aasfs"
#define AA SFS "/apparmor"

/* The packer: typed elements of the policy stream. */
struct stream {
	unsigned char b[1024];
	unsigned int len;
};

static void put8(struct stream *s, unsigned int v)
{
	s->b[s->len++] = (unsigned char)v;
}

static void put16(struct stream *s, unsigned int v)
{
	put8(s, v & 0xff);
	put8(s, v >> 8);
}

static void put32(struct stream *s, unsigned int v)
{
	put16(s, v & 0xffff);
	put16(s, v >> 16);
}

static void put_name(struct stream *s, const char *name)
{
	if (!name)
		return;
	put8(s, 4);
	put16(s, (unsigned int)strlen(name) + 1);
	memcpy(s->b + s->len, name, strlen(name) + 1);
	s->len += (unsigned int)strlen(name) + 1;
}

static void put_u32(struct stream *s, unsigned int v, const char *name)
{
	put_name(s, name);
	put8(s, 2);
	put32(s, v);
}

static void put_str(struct stream *s, const char *str, const char *name)
{
	put_name(s, name);
	put8(s, 5);
	put16(s, (unsigned int)strlen(str) + 1);
	memcpy(s->b + s->len, str, strlen(str) + 1);
	s->len += (unsigned int)strlen(str) + 1;
}

/* A profile without rules: its name, hat flag and mode (0 enforce). */
static void put_profile(struct stream *s, const char *name, int hat, int mode)
{
	put_name(s, "profile");
	put8(s, 7);
	put_str(s, name, 0);
	put_name(s, "flags");
	put8(s, 7);
	put_u32(s, (unsigned int)hat, 0);
	put_u32(s, (unsigned int)mode, 0);
	put_u32(s, 0, 0);
	put8(s, 8);
	for (int i = 0; i < 4; i++)
		put_u32(s, 0, 0);
	put8(s, 8);
}

/* "cat-test", and "hatty" with its hat "h". */
static void policy(struct stream *s, int mode)
{
	s->len = 0;
	put_u32(s, 5, "version");
	put_profile(s, "cat-test", 0, mode);
	put_profile(s, "hatty", 0, mode);
	put_profile(s, "hatty//h", 1, mode);
}

static void mount_securityfs(void)
{
	static int done;
	if (done)
		return;
	sys_mkdirat(AT_FDCWD, SFS, 0755);
	done = sys_mount("securityfs", SFS, "securityfs", 0, 0) == 0;
}

static long write_file(const char *path, const void *buf, unsigned long n, long long offset)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_pwrite64((int)fd, buf, n, offset);
	sys_close((int)fd);
	return r;
}

static long write_text(const char *path, const char *text)
{
	return write_file(path, text, strlen(text), 0);
}

UTEST(load_replace_remove_and_list)
{
	static struct stream s;
	static char buf[512];
	mount_securityfs();
	policy(&s, 0);
	/* The whole stream, from the start only. */
	UT_EXPECT_EQ(write_file(AA "/.load", s.b, s.len, 1), -ESPIPE);
	UT_EXPECT_EQ(write_file(AA "/.load", s.b, s.len, 0), s.len);
	/* Loading a second time needs the right to replace. */
	UT_EXPECT_EQ(write_file(AA "/.load", s.b, s.len, 0), -EEXIST);
	UT_EXPECT_EQ(write_file(AA "/.replace", s.b, s.len, 0), s.len);
	UT_EXPECT_EQ(write_file(AA "/.replace", s.b, s.len, 0), s.len);
	UT_ASSERT(utest_read_file(AA "/profiles", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "hatty (enforce)\nhatty//h (enforce)\ncat-test (enforce)\n");
	/* A malformed stream changes nothing. */
	s.b[s.len - 1] = 0x55;
	UT_EXPECT_EQ(write_file(AA "/.replace", s.b, s.len, 0), -EPROTO);
	policy(&s, 1);
	UT_EXPECT_EQ(write_file(AA "/.replace", s.b, s.len, 0), s.len);
	UT_ASSERT(utest_read_file(AA "/profiles", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "hatty (complain)\nhatty//h (complain)\ncat-test (complain)\n");
	UT_EXPECT_EQ(write_text(AA "/.remove", "cat-test"), 8);
	UT_EXPECT_EQ(write_text(AA "/.remove", "cat-test"), -ENOENT);
	UT_ASSERT(utest_read_file(AA "/profiles", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "hatty (complain)\nhatty//h (complain)\n");
	/* The features policy compilers look for. */
	UT_EXPECT(utest_read_file(AA "/features/policy/versions/v5", buf, sizeof buf) == 4 && !strcmp(buf, "yes\n"));
	UT_EXPECT(utest_read_file(AA "/features/domain/version", buf, sizeof buf) == 4 && !strcmp(buf, "1.2\n"));
	UT_EXPECT(utest_read_file(AA "/features/capability", buf, sizeof buf) > 0 && !strcmp(buf, "0xffffff\n"));
	UT_EXPECT(utest_read_file(AA "/.ns_name", buf, sizeof buf) > 0 && !strcmp(buf, "root\n"));
	policy(&s, 0);
	UT_EXPECT_EQ(write_file(AA "/.replace", s.b, s.len, 0), s.len);
}

/* The revision reads once, then waits (or fails without blocking) until
 * policy changes; poll tells when a read would not wait. */
UTEST(revision_waits_for_a_change)
{
	static struct stream s;
	char text[32];
	mount_securityfs();
	long fd = sys_openat(AT_FDCWD, AA "/revision", O_RDONLY | O_NONBLOCK, 0);
	UT_ASSERT(fd >= 0);
	long n = sys_read((int)fd, text, sizeof text - 1);
	UT_ASSERT(n > 1);
	text[n] = 0;
	long first = 0;
	for (char *p = text; *p >= '0' && *p <= '9'; p++)
		first = first * 10 + (*p - '0');
	UT_EXPECT(first > 0);
	UT_EXPECT_EQ(sys_read((int)fd, text, sizeof text), -EAGAIN);
	struct pollfd p = {.fd = (int)fd, .events = POLLIN | POLLRDNORM};
	UT_EXPECT_EQ(syscall3(__NR_poll, (long)&p, 1, 0), 0);
	policy(&s, 0);
	UT_EXPECT_EQ(write_file(AA "/.replace", s.b, s.len, 0), s.len);
	UT_EXPECT_EQ(syscall3(__NR_poll, (long)&p, 1, 0), 1);
	UT_EXPECT_EQ(p.revents & (POLLIN | POLLRDNORM), POLLIN | POLLRDNORM);
	n = sys_read((int)fd, text, sizeof text - 1);
	UT_ASSERT(n > 1);
	text[n] = 0;
	long second = 0;
	for (char *q = text; *q >= '0' && *q <= '9'; q++)
		second = second * 10 + (*q - '0');
	UT_EXPECT_EQ(second, first + 1);
	sys_close((int)fd);
}

static void refused(int who, void *arg)
{
	(void)who;
	struct stream *s = arg;
	char buf[64];
	UT_EXPECT_EQ(write_file(AA "/.load", s->b, s->len, 0), -EACCES);
	UT_EXPECT_EQ(write_file(AA "/.replace", s->b, s->len, 0), -EACCES);
	UT_EXPECT_EQ(write_text(AA "/.remove", "hatty"), -EACCES);
	UT_EXPECT_EQ(utest_read_file(AA "/profiles", buf, sizeof buf), -EACCES);
}

UTEST(only_a_policy_admin_manages_policy)
{
	static struct stream s;
	mount_securityfs();
	policy(&s, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, &s);
}

int main(int argc, char **argv)
{
	return utest_run(argc > 0 ? argv[0] : 0);
}
