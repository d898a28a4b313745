/* AppArmor's policy files and process attributes as policy tools use
 * them: loading, replacing and removing profiles through securityfs, the
 * revision that blocks and polls until policy changes, who may manage
 * policy, the labels /proc/<pid>/attr shows, and change_hat's token, whose
 * misuse kills the task.  Confined tasks: signals refused by a profile's
 * rules and named in the records, and a capability refused twice recorded
 * once.  The policy streams are written here by a small packer of the
 * binary policy format. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/poll.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define SFS "/aasfs"
#define AA SFS "/apparmor"

/* The packer: typed elements of the policy stream. */
struct stream {
	unsigned char b[2048];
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

/* The start of a profile: its name and flags, no capabilities. */
static void put_profile_head(struct stream *s, const char *name)
{
	put_name(s, "profile");
	put8(s, 7);
	put_str(s, name, 0);
	put_name(s, "flags");
	put8(s, 7);
	for (int i = 0; i < 3; i++)
		put_u32(s, 0, 0);
	put8(s, 8);
	for (int i = 0; i < 4; i++)
		put_u32(s, 0, 0);
}

static void put_be(struct stream *s, unsigned int v, int bytes)
{
	while (bytes--)
		put8(s, (v >> (8 * bytes)) & 0xff);
}

/* One table of an automaton: id, width, count, the entry at one index
 * set (all others 0), padded to 8 bytes. */
static void put_table(struct stream *s, unsigned int id, int width, unsigned int count, unsigned int at,
		      unsigned int value)
{
	unsigned int start = s->len;
	put_be(s, id, 2);
	put_be(s, (unsigned int)width, 2);
	put_be(s, 0, 4);
	put_be(s, count, 4);
	for (unsigned int i = 0; i < count; i++)
		put_be(s, i == at ? value : 0, width);
	while ((s->len - start) % 8)
		put8(s, 0);
}

/* A profile whose rules mediate signals and grant none: from the start
 * state the signal class (byte 10) leads to state 2, where every byte
 * leads nowhere. */
static void put_signal_profile(struct stream *s, const char *name)
{
	put_profile_head(s, name);
	put_name(s, "policydb");
	put8(s, 7);
	put_name(s, "aadfa");
	put8(s, 6);
	unsigned int size_at = s->len;
	put32(s, 0);
	while (s->len % 8)
		put8(s, 0);
	unsigned int start = s->len;
	put_be(s, 0x1B5E783D, 4);
	put_be(s, 24, 4);
	put_be(s, 0, 4);
	put_be(s, 0, 4);
	put_be(s, 0, 4);
	put_be(s, 0, 4);
	put_table(s, 1, 4, 3, 0, 0);	/* accept */
	put_table(s, 7, 4, 3, 0, 0);	/* accept2 */
	put_table(s, 2, 4, 3, 0, 0);	/* base: every state's slots at 0 */
	put_table(s, 4, 2, 3, 0, 0);	/* default */
	put_table(s, 8, 2, 256, 10, 2); /* next */
	put_table(s, 3, 2, 256, 10, 1); /* check: slot 10 is state 1's */
	unsigned int n = s->len - size_at - 4;
	s->b[size_at] = n & 0xff;
	s->b[size_at + 1] = (n >> 8) & 0xff;
	s->b[size_at + 2] = (n >> 16) & 0xff;
	s->b[size_at + 3] = n >> 24;
	(void)start;
	put8(s, 8);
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

/* One read of an attribute: its length or the read's error. */
static long read_attr(const char *path, char *buf, long size)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_read((int)fd, buf, (unsigned long)size - 1);
	sys_close((int)fd);
	buf[n > 0 ? n : 0] = 0;
	return n;
}

/* First, while few records went to the console before it (it shows a
 * few at a time).  In a hat, only the token it was entered with leads out; any other
 * token kills the task.  A malformed token is refused without showing it
 * in the log. */
UTEST(hat_token)
{
	static struct stream s;
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	policy(&s, 0);
	UT_EXPECT_EQ(write_file(AA "/.replace", s.b, s.len, 0), s.len);
	for (int wrong = 0; wrong < 2; wrong++) {
		long pid = sys_fork();
		if (pid == 0) {
			static char buf[64];
			int bad = 0;
			bad |= write_text("/proc/self/attr/apparmor/current", "changeprofile hatty") != 19;
			bad |= write_text("/proc/self/attr/apparmor/current", "changehat 5eed5eedq") != -EINVAL;
			bad |= write_text("/proc/self/attr/apparmor/current", "changehat 5eed5eed^h") != 20;
			bad |= read_attr("/proc/self/attr/apparmor/current", buf, sizeof buf) <= 0 ||
			       strcmp(buf, "hatty//h (enforce)\n") != 0;
			bad |= read_attr("/proc/self/attr/apparmor/prev", buf, sizeof buf) <= 0 ||
			       strcmp(buf, "hatty (enforce)\n") != 0;
			if (wrong)
				write_text("/proc/self/attr/apparmor/current", "changehat 5eed5eee^");
			bad |= write_text("/proc/self/attr/apparmor/current", "changehat 5eed5eed^") != 19;
			bad |= read_attr("/proc/self/attr/apparmor/current", buf, sizeof buf) <= 0 ||
			       strcmp(buf, "hatty (enforce)\n") != 0;
			bad |= read_attr("/proc/self/attr/apparmor/prev", buf, sizeof buf) != -EINVAL;
			sys_exit(bad ? 3 : 0);
		}
		UT_ASSERT(pid > 0);
		int status = 0;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
		if (wrong) {
			UT_EXPECT(WIFSIGNALED(status));
			UT_EXPECT_EQ(WTERMSIG(status), SIGKILL);
		} else {
			UT_EXPECT(WIFEXITED(status));
			UT_EXPECT_EQ(WEXITSTATUS(status), 0);
		}
	}
}

UTEST(load_replace_remove_and_list)
{
	static struct stream s;
	static char buf[512];
	mount_securityfs();
	write_text(AA "/.remove", "cat-test");
	write_text(AA "/.remove", "hatty");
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

/* Attributes of the calling task: commands that are malformed or unknown
 * are refused, reading "prev" outside a hat fails. */
UTEST(attribute_commands)
{
	static char buf[128];
	UT_ASSERT(utest_mount_proc());
	UT_EXPECT(read_attr("/proc/self/attr/apparmor/current", buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "unconfined\n");
	UT_EXPECT_EQ(read_attr("/proc/self/attr/apparmor/prev", buf, sizeof buf), -EINVAL);
	UT_EXPECT_EQ(read_attr("/proc/self/attr/apparmor/exec", buf, sizeof buf), -EINVAL);
	static const struct {
		const char *file, *text;
		long result;
	} rows[] = {
		{"current", "changeprofile", -EINVAL},
		{"current", "changeprofile   ", -EINVAL},
		{"current", "frobnicate x", -EINVAL},
		{"current", "changehat 0^", -EINVAL},
		{"current", "changehat ^h", -EINVAL},
		{"exec", "changehat 1^h", -EINVAL},
		{"current", "changehat 1^h", -EPERM}, /* unconfined has no hats */
		{"current", "changeprofile no-such-profile", -ENOENT},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		char path[64];
		strcpy(path, "/proc/self/attr/apparmor/");
		strcpy(path + strlen(path), rows[i].file);
		long r = write_text(path, rows[i].text);
		if (r != rows[i].result)
			utest_fail(__FILE__, __LINE__, rows[i].text, "%ld != %ld", r, rows[i].result);
	}
}

/* A child asks for a profile at its next exec: the parent reads the
 * child's request, not its own. */
UTEST(exec_attribute_of_another_task)
{
	static struct stream s;
	static char buf[128], path[64];
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	policy(&s, 0);
	UT_EXPECT_EQ(write_file(AA "/.replace", s.b, s.len, 0), s.len);
	int pipefd[2];
	UT_ASSERT(sys_pipe2(pipefd, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		char c = write_text("/proc/self/attr/apparmor/exec", "exec cat-test") == 13 ? 'y' : 'n';
		sys_write(pipefd[1], &c, 1);
		sys_read(pipefd[0], &c, 1);
		sys_exit(0);
	}
	UT_ASSERT(pid > 0);
	char c = 0;
	sys_read(pipefd[0], &c, 1);
	UT_EXPECT_EQ(c, 'y');
	strcpy(path, "/proc/");
	char num[16];
	int n = 0;
	for (long v = pid; v; v /= 10)
		num[n++] = (char)('0' + v % 10);
	char *p = path + strlen(path);
	while (n)
		*p++ = num[--n];
	strcpy(p, "/attr/apparmor/exec");
	UT_EXPECT(read_attr(path, buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "cat-test (enforce)\n");
	UT_EXPECT_EQ(read_attr("/proc/self/attr/apparmor/exec", buf, sizeof buf), -EINVAL);
	strcpy(p, "/attr/apparmor/current");
	UT_EXPECT(read_attr(path, buf, sizeof buf) > 0);
	UT_EXPECT_STREQ(buf, "unconfined\n");
	sys_write(pipefd[1], &c, 1);
	int status = 0;
	sys_wait4((int)pid, &status, 0, 0);
	sys_close(pipefd[0]);
	sys_close(pipefd[1]);
}

static char *find(char *s, const char *t)
{
	unsigned long n = strlen(t);
	for (; *s; s++)
		if (!memcmp(s, t, n))
			return s;
	return 0;
}

static void nap(long ns)
{
	struct __kernel_timespec t = {.tv_sec = 0, .tv_nsec = ns};
	sys_clock_nanosleep(1, 0, &t, 0);
}

/* How many lines of the kernel log hold both head and tail, waiting a
 * little for records still on their way until at least want are there. */
static int log_count(const char *head, const char *tail, int want)
{
	static char log[32768];
	int count = 0;
	for (int tries = 0; tries < 20; tries++) {
		long n = syscall3(__NR_syslog, 3, (long)log, sizeof log - 256);
		if (n < 0)
			return -1;
		log[n] = 0;
		count = 0;
		for (char *line = log; line && *line;) {
			char *end = strchr(line, '\n');
			if (end)
				*end = 0;
			char *h = find(line, head);
			if (h && find(h, tail))
				count++;
			line = end ? end + 1 : 0;
		}
		if (count >= want)
			break;
		nap(50000000);
	}
	return count;
}

/* Every record reaches the console: the console's rate limit is lifted. */
static void log_everything(void)
{
	write_text("/proc/sys/kernel/printk_ratelimit", "0");
}

/* Runs fn in a child confined by profile; the child's exit status. */
static int confined(const char *profile, int (*fn)(void))
{
	long pid = sys_fork();
	if (pid == 0) {
		char cmd[64];
		strcpy(cmd, "changeprofile ");
		strcpy(cmd + strlen(cmd), profile);
		if (write_text("/proc/self/attr/apparmor/current", cmd) != (long)strlen(cmd))
			sys_exit(2);
		sys_exit(fn());
	}
	int status = -1;
	if (pid < 0 || sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

static int send_signals(void)
{
	int self = (int)sys_getpid();
	long r = sys_kill(self, 0);
	if (r != -EACCES)
		return 100 + (int)-r;
	r = sys_kill(self, 34);
	return r == -EACCES ? 0 : 50 + (int)-r;
}

/* A profile with signal rules granting nothing: the existence test and a
 * real-time signal are refused, and the records name them as rules do. */
UTEST(signals_of_a_confined_task)
{
	static struct stream s;
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	s.len = 0;
	put_u32(&s, 5, "version");
	put_signal_profile(&s, "sig-test");
	log_everything();
	UT_ASSERT(write_file(AA "/.replace", s.b, s.len, 0) == (long)s.len);
	UT_EXPECT_EQ(confined("sig-test", send_signals), 0);
	const char *head = "apparmor=\"DENIED\" operation=\"signal\" profile=\"sig-test\" ";
	UT_EXPECT_EQ(log_count(head, " requested_mask=\"send\" denied_mask=\"send\" signal=exists peer=\"sig-test\"", 1),
		     1);
	UT_EXPECT_EQ(log_count(head, " requested_mask=\"send\" denied_mask=\"send\" signal=rtmin+2 peer=", 1), 1);
}

static int sethostname_twice(void)
{
	long a = syscall2(__NR_sethostname, (long)"x", 1);
	long b = syscall2(__NR_sethostname, (long)"x", 1);
	return a == -EPERM && b == -EPERM ? 0 : 1;
}

/* A profile without capabilities refuses sys_admin to root: twice in a
 * row, with one record. */
UTEST(capability_refusal_recorded_once)
{
	static struct stream s;
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	s.len = 0;
	put_u32(&s, 5, "version");
	put_profile(&s, "cap-test", 0, 0);
	log_everything();
	UT_ASSERT(write_file(AA "/.replace", s.b, s.len, 0) == (long)s.len);
	const char *head = "apparmor=\"DENIED\" operation=\"capable\" profile=\"cap-test\" ";
	const char *tail = " capname=\"sys_admin\"";
	int before = log_count(head, tail, 0);
	UT_EXPECT_EQ(confined("cap-test", sethostname_twice), 0);
	UT_EXPECT_EQ(log_count(head, tail, before + 1), before + 1);
	nap(200000000);
	UT_EXPECT_EQ(log_count(head, tail, 0), before + 1);
}

int main(int argc, char **argv)
{
	return utest_run(argc > 0 ? argv[0] : 0);
}
