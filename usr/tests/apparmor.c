/* AppArmor's policy files and process attributes as policy tools use
 * them: loading, replacing and removing profiles through securityfs, the
 * revision that blocks and polls until policy changes, who may manage
 * policy, the labels /proc/<pid>/attr shows, and change_hat's token, whose
 * misuse kills the task.  Confined tasks: signals refused by a profile's
 * rules and named in the records, and a capability refused twice recorded
 * once.  Then confinement itself: files opened by name, the label a
 * program runs under after exec, and descriptors a new label may not
 * inherit.  The policy streams are written here by a small packer of the
 * binary policy format, with automata that match literal names. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/poll.h>
#include <ovrin/prctl.h>
#include <ovrin/sched.h>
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
	unsigned char b[16384];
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

static long write_text(const char *path, const char *text);

static void mount_securityfs(void)
{
	static int done;
	if (done)
		return;
	sys_mkdirat(AT_FDCWD, SFS, 0755);
	done = sys_mount("securityfs", SFS, "securityfs", 0, 0) == 0;
	/* Every record reaches the console, where the boot check reads it. */
	if (utest_mount_proc())
		write_text("/proc/sys/kernel/printk_ratelimit_burst", "100000");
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

/* One write or read of an attribute through an open descriptor. */
static long attr_write(int fd, const char *text)
{
	return sys_pwrite64(fd, text, strlen(text), 0);
}

static long attr_read(int fd, char *buf, long size)
{
	long n = sys_pread64(fd, buf, (unsigned long)size - 1, 0);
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
			/* Opened while unconfined: a profile without file rules
			 * may go on using them. */
			static char buf[64];
			int cur = (int)sys_openat(AT_FDCWD, "/proc/self/attr/apparmor/current", O_RDWR, 0);
			int prev = (int)sys_openat(AT_FDCWD, "/proc/self/attr/apparmor/prev", O_RDONLY, 0);
			int bad = cur < 0 || prev < 0;
			bad |= attr_write(cur, "changeprofile hatty") != 19;
			bad |= attr_write(cur, "changehat 5eed5eedq") != -EINVAL;
			bad |= attr_write(cur, "changehat 5eed5eed^h") != 20;
			bad |= attr_read(cur, buf, sizeof buf) <= 0 || strcmp(buf, "hatty//h (enforce)\n") != 0;
			bad |= attr_read(prev, buf, sizeof buf) <= 0 || strcmp(buf, "hatty (enforce)\n") != 0;
			if (wrong)
				attr_write(cur, "changehat 5eed5eee^");
			bad |= attr_write(cur, "changehat 5eed5eed^") != 19;
			bad |= attr_read(cur, buf, sizeof buf) <= 0 || strcmp(buf, "hatty (enforce)\n") != 0;
			bad |= attr_read(prev, buf, sizeof buf) != -EINVAL;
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

/* ---- Confinement ---- */

/* A file rule: a literal name and its accept words (owner's permissions
 * and transition in bits 0-13, everyone else's in 14-27). */
struct rule {
	const char *name;
	unsigned int accept;
};

#define R_EXEC 0x1
#define R_WRITE 0x2
#define R_READ 0x4
/* Read and map: what loading a program under a new label needs. */
#define R_MAP (0x4 | 0x40)
#define BOTH(p) ((p) | ((p) << 14))
/* Exec transitions: inherit, by the program's name, table entry 0. */
#define X_INHERIT 0x200
#define X_NAME 0x800
#define X_CHILD 0xc00
#define X_TABLE0 0x1000

static void put_be16(unsigned char *b, unsigned int *at, unsigned int v)
{
	b[(*at)++] = (unsigned char)(v >> 8);
	b[(*at)++] = (unsigned char)v;
}

static void put_be32(unsigned char *b, unsigned int *at, unsigned int v)
{
	put_be16(b, at, v >> 16);
	put_be16(b, at, v & 0xffff);
}

/* A table: its header, count values of width bytes, padded to 8. */
static void put_dfa_table(unsigned char *b, unsigned int *at, int id, int width, unsigned int count,
		      const unsigned int *v8, const unsigned short *v16, const unsigned char *v1)
{
	unsigned int start = *at;
	put_be16(b, at, (unsigned int)id);
	put_be16(b, at, (unsigned int)width);
	put_be32(b, at, 0);
	put_be32(b, at, count);
	for (unsigned int i = 0; i < count; i++) {
		if (width == 4)
			put_be32(b, at, v8 ? v8[i] : 0);
		else if (width == 2)
			put_be16(b, at, v16[i]);
		else
			b[(*at)++] = v1[i];
	}
	*at = start + ((*at - start + 7) & ~7u);
}

/* The automaton of a trie over the names: state 1 the start, one class
 * per character used. */
static unsigned int build_dfa(unsigned char *out, const struct rule *rules, int n)
{
	static unsigned char ec[256];
	static unsigned short child[48][40], next[48 * 40 + 256], check[48 * 40 + 256], def[48];
	static unsigned int accept[48], base[48];
	unsigned int classes = 1, states = 2, at = 0;
	memset(ec, 0, sizeof ec);
	memset(child, 0, sizeof child);
	memset(accept, 0, sizeof accept);
	for (int r = 0; r < n; r++) {
		unsigned int st = 1;
		for (const unsigned char *c = (const unsigned char *)rules[r].name; *c; c++) {
			if (!ec[*c])
				ec[*c] = (unsigned char)classes++;
			if (!child[st][ec[*c]])
				child[st][ec[*c]] = (unsigned short)states++;
			st = child[st][ec[*c]];
		}
		accept[st] = rules[r].accept;
	}
	/* Each state's slots go where they fit among the others' (a
	 * state's unused slots belong to whoever holds them). */
	static unsigned char used[48 * 40 + 256];
	unsigned int top = 0;
	memset(next, 0, sizeof next);
	memset(check, 0, sizeof check);
	memset(def, 0, sizeof def);
	memset(used, 0, sizeof used);
	for (unsigned int st = 0; st < states; st++) {
		unsigned int b = 0;
		for (;; b++) {
			unsigned int c = 1;
			while (c < classes && !(child[st][c] && used[b + c]))
				c++;
			if (c == classes)
				break;
		}
		base[st] = b;
		for (unsigned int c = 1; c < classes; c++) {
			if (child[st][c]) {
				used[b + c] = 1;
				next[b + c] = child[st][c];
				check[b + c] = (unsigned short)st;
			}
		}
		if (b > top)
			top = b;
	}
	unsigned int trans = top + 256;
	put_be32(out, &at, 0x1B5E783D);
	put_be32(out, &at, 24);
	put_be32(out, &at, 0);
	put_be16(out, &at, 0);
	at = 24;
	put_dfa_table(out, &at, 1, 4, states, accept, 0, 0);
	put_dfa_table(out, &at, 7, 4, states, 0, 0, 0);
	put_dfa_table(out, &at, 2, 4, states, base, 0, 0);
	put_dfa_table(out, &at, 4, 2, states, 0, def, 0);
	put_dfa_table(out, &at, 5, 1, 256, 0, 0, ec);
	put_dfa_table(out, &at, 8, 2, trans, 0, next, 0);
	put_dfa_table(out, &at, 3, 2, trans, 0, check, 0);
	return at;
}

/* An automaton as the stream's blob, its tables on an 8-byte boundary. */
static void put_dfa(struct stream *s, const struct rule *rules, int n)
{
	static unsigned char tables[6144];
	unsigned int size = build_dfa(tables, rules, n);
	put_name(s, "aadfa");
	put8(s, 6);
	unsigned int pad = (8 - (s->len + 4) % 8) % 8;
	put32(s, size + pad);
	for (unsigned int i = 0; i < pad; i++)
		put8(s, 0);
	memcpy(s->b + s->len, tables, size);
	s->len += size;
}

struct profile {
	const char *name;
	const char *attach; /* a literal attachment, matched from the left */
	unsigned int path_flags;
	const char *disconnected;
	const struct rule *rules;
	int nrules;
	const char *xtable; /* one entry */
};

static void put_confining(struct stream *s, const struct profile *p)
{
	put_name(s, "profile");
	put8(s, 7);
	put_str(s, p->name, 0);
	if (p->attach) {
		struct rule a = {p->attach, R_EXEC};
		put_dfa(s, &a, 1);
		put_u32(s, (unsigned int)strlen(p->attach), 0);
	}
	if (p->disconnected)
		put_str(s, p->disconnected, "disconnected");
	put_name(s, "flags");
	put8(s, 7);
	put_u32(s, 0, 0);
	put_u32(s, 0, 0);
	put_u32(s, 0, 0);
	put8(s, 8);
	put_u32(s, p->path_flags, "path_flags");
	for (int i = 0; i < 4; i++)
		put_u32(s, 0, 0);
	if (p->nrules)
		put_dfa(s, p->rules, p->nrules);
	if (p->xtable) {
		put_name(s, "xtable");
		put8(s, 7);
		put8(s, 11);
		put16(s, 1);
		put_str(s, p->xtable, 0);
		put8(s, 12);
		put8(s, 8);
	}
	put8(s, 8);
}

static long load(const struct profile *profiles, int n)
{
	static struct stream s;
	s.len = 0;
	put_u32(&s, 5, "version");
	for (int i = 0; i < n; i++)
		put_confining(&s, &profiles[i]);
	long r = write_file(AA "/.replace", s.b, s.len, 0);
	return r == (long)s.len ? 0 : r;
}

/* Loads the profiles; a refusal fails the case at once. */
#define LOAD(p, n)                       \
	do {                             \
		long loaded_ = load(p, n); \
		UT_EXPECT_EQ(loaded_, 0);  \
		if (loaded_)             \
			return;          \
	} while (0)

static const struct rule console = {"/dev/console", BOTH(R_READ | R_WRITE)};

/* The opened file's result, or the open's error. */
static long try_open(const char *path, int flags)
{
	long fd = sys_openat(AT_FDCWD, path, flags, 0);
	if (fd >= 0)
		sys_close((int)fd);
	return fd < 0 ? fd : 0;
}

static int change_profile(const char *name)
{
	char cmd[64];
	strcpy(cmd, "changeprofile ");
	strcpy(cmd + strlen(cmd), name);
	return write_text("/proc/self/attr/apparmor/current", cmd) == (long)strlen(cmd);
}

static long exit_code(long pid)
{
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1000;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

/* Files by name: what the rules grant, a directory named with its slash,
 * and objects on a mount of another namespace, which are disconnected
 * unless the profile connects them under its prefix. */
UTEST(files_by_name)
{
	static const struct rule filer_rules[] = {
		console,
		{"/tmp/aa/ok", BOTH(R_READ)},
		{"/tmp/aa/dir/", BOTH(R_READ)},
		{"/tmp/aa/nodir", BOTH(R_READ)},
		{"/tmp/aa/mnt/f", BOTH(R_READ)},
	};
	static const struct rule conn_rules[] = {console, {"/disc/tmp/aa/mnt/f", BOTH(R_READ)}};
	static const struct profile profiles[] = {
		{"filer", 0, 0, 0, filer_rules, 5, 0},
		{"conn", 0, 4 /* connect */, "/disc", conn_rules, 2, 0},
	};
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/tmp", 0755);
	sys_mkdirat(AT_FDCWD, "/tmp/aa", 0755);
	sys_mkdirat(AT_FDCWD, "/tmp/aa/dir", 0755);
	sys_mkdirat(AT_FDCWD, "/tmp/aa/nodir", 0755);
	sys_mkdirat(AT_FDCWD, "/tmp/aa/mnt", 0755);
	long fd = sys_openat(AT_FDCWD, "/tmp/aa/ok", O_WRONLY | O_CREAT, 0644);
	UT_ASSERT(fd >= 0);
	sys_write((int)fd, "ok", 2);
	sys_close((int)fd);
	fd = sys_openat(AT_FDCWD, "/tmp/aa/no", O_WRONLY | O_CREAT, 0644);
	UT_ASSERT(fd >= 0);
	sys_close((int)fd);
	LOAD(profiles, 2);

	/* A task in a namespace of its own, with a file on a mount only it sees. */
	int ready[2], done[2];
	UT_ASSERT(sys_pipe2(ready, 0) == 0 && sys_pipe2(done, 0) == 0);
	long owner = sys_fork();
	if (owner == 0) {
		char c = 'n';
		if (sys_unshare(CLONE_NEWNS) == 0 && sys_mount("tmpfs", "/tmp/aa/mnt", "tmpfs", 0, 0) == 0) {
			long f = sys_openat(AT_FDCWD, "/tmp/aa/mnt/f", O_WRONLY | O_CREAT, 0644);
			if (f >= 0) {
				c = 'y';
				sys_close((int)f);
			}
		}
		sys_write(ready[1], &c, 1);
		sys_read(done[0], &c, 1);
		sys_exit(0);
	}
	UT_ASSERT(owner > 0);
	char c = 0;
	sys_read(ready[0], &c, 1);
	UT_EXPECT_EQ(c, 'y');
	static char other[64];
	strcpy(other, "/proc/");
	char num[16];
	int n = 0;
	for (long v = owner; v; v /= 10)
		num[n++] = (char)('0' + v % 10);
	char *p = other + strlen(other);
	while (n)
		*p++ = num[--n];
	strcpy(p, "/root/tmp/aa/mnt/f");

	static const struct {
		const char *profile, *path;
		int flags;
		long result;
	} rows[] = {
		{"filer", "/tmp/aa/ok", O_RDONLY, 0},
		{"filer", "/tmp/aa/ok", O_WRONLY, -EACCES},
		{"filer", "/tmp/aa/no", O_RDONLY, -EACCES},
		{"filer", "/tmp/aa/dir", O_RDONLY | O_DIRECTORY, 0},
		/* The rule lacks the slash a directory's name ends in. */
		{"filer", "/tmp/aa/nodir", O_RDONLY | O_DIRECTORY, -EACCES},
		{"filer", other, O_RDONLY, -EACCES},
		{"conn", other, O_RDONLY, 0},
		{"conn", "/tmp/aa/ok", O_RDONLY, -EACCES},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		long pid = sys_fork();
		if (pid == 0) {
			if (!change_profile(rows[i].profile))
				sys_exit(100);
			long r = try_open(rows[i].path, rows[i].flags);
			sys_exit((int)(r < 0 ? -r : 0));
		}
		long code = exit_code(pid);
		if (code != -rows[i].result)
			utest_fail(__FILE__, __LINE__, rows[i].path, "%s: %ld != %ld", rows[i].profile, code,
				   -rows[i].result);
	}
	sys_write(done[1], &c, 1);
	exit_code(owner);
}

/* The program run after exec: it says it arrived, then waits to be let go. */
static int wait_mode(char **argv)
{
	int w = 0, r = 0;
	for (const char *q = argv[2]; *q; q++)
		w = w * 10 + (*q - '0');
	for (const char *q = argv[3]; *q; q++)
		r = r * 10 + (*q - '0');
	char c = 'x';
	sys_write(w, &c, 1);
	sys_read(r, &c, 1);
	return 0;
}

static void number(char *to, long v)
{
	char num[16];
	int n = 0;
	do
		num[n++] = (char)('0' + v % 10);
	while (v /= 10);
	while (n)
		*to++ = num[--n];
	*to = 0;
}

/* Runs this program again after changing to profile (unconfined when
 * null), optionally without new privileges; the label it arrived under,
 * or the exec's error. */
static long exec_as(const char *profile, int nnp, char *label, long size)
{
	int arrived[2], go[2];
	if (sys_pipe2(arrived, 0) || sys_pipe2(go, 0))
		return -1000;
	long pid = sys_fork();
	if (pid == 0) {
		static char a[16], b[16];
		number(a, arrived[1]);
		number(b, go[0]);
		char *argv[] = {"/bin/apparmor", "wait", a, b, 0};
		if (profile && !change_profile(profile))
			sys_exit(100);
		if (nnp)
			sys_prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
		long r = sys_execve("/bin/apparmor", argv, 0);
		sys_exit((int)-r);
	}
	sys_close(arrived[1]);
	char c;
	long result;
	if (sys_read(arrived[0], &c, 1) == 1) {
		static char path[64];
		strcpy(path, "/proc/");
		number(path + 6, pid);
		strcpy(path + strlen(path), "/attr/apparmor/current");
		result = read_attr(path, label, size) > 0 ? 0 : -1001;
		sys_write(go[1], &c, 1);
		exit_code(pid);
	} else {
		result = -exit_code(pid);
		label[0] = 0;
	}
	sys_close(arrived[0]);
	sys_close(go[0]);
	sys_close(go[1]);
	return result;
}

static const struct rule ix_rules[] = {console, {"/bin/apparmor", BOTH(R_EXEC | R_MAP | X_INHERIT)}};
static const struct rule px_rules[] = {console, {"/bin/apparmor", BOTH(R_EXEC | R_MAP | X_NAME)}};
static const struct rule cix_rules[] = {console, {"/bin/apparmor", BOTH(R_EXEC | R_MAP | X_CHILD | X_INHERIT)}};
static const struct rule table_rules[] = {console, {"/bin/apparmor", BOTH(R_EXEC | R_MAP | X_TABLE0)}};
static const struct rule nox_rules[] = {console, {"/bin/apparmor", BOTH(R_MAP)}};

/* The label after exec for each kind of exec rule, refusals included. */
UTEST(exec_transitions)
{
	static const struct profile profiles[] = {
		{"ix-er", 0, 0, 0, ix_rules, 2, 0},
		{"px-er", 0, 0, 0, px_rules, 2, 0},
		{"cix-er", 0, 0, 0, cix_rules, 2, 0},
		{"table-er", 0, 0, 0, table_rules, 2, "ix-er"},
		{"nox", 0, 0, 0, nox_rules, 2, 0},
		{"/bin/apparmor", 0, 0, 0, nox_rules, 2, 0},
	};
	static const struct {
		const char *profile;
		int nnp;
		long result;
		const char *label;
	} rows[] = {
		{"ix-er", 0, 0, "ix-er (enforce)\n"},
		{"px-er", 0, 0, "/bin/apparmor (enforce)\n"},
		/* No child profile by that name: the inherit fallback. */
		{"cix-er", 0, 0, "cix-er (enforce)\n"},
		{"table-er", 0, 0, "ix-er (enforce)\n"},
		{"nox", 0, -EACCES, ""},
		/* Without new privileges only a narrower label may follow. */
		{"px-er", 1, -EPERM, ""},
		{"ix-er", 1, 0, "ix-er (enforce)\n"},
		/* Unconfined, the program's own name attaches its profile. */
		{0, 0, 0, "/bin/apparmor (enforce)\n"},
	};
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	LOAD(profiles, 6);
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		static char label[96];
		long r = exec_as(rows[i].profile, rows[i].nnp, label, sizeof label);
		if (r != rows[i].result || strcmp(label, rows[i].label) != 0)
			utest_fail(__FILE__, __LINE__, rows[i].profile ? rows[i].profile : "unconfined",
				   "%ld (%s) != %ld (%s)", r, label, rows[i].result, rows[i].label);
	}
	write_text(AA "/.remove", "/bin/apparmor");
}

/* Attachments by left match: one profile attaches, two of the same
 * length and no attributes conflict, and the exec stays unconfined. */
UTEST(attachment_conflict)
{
	static const struct profile one[] = {{"att-a", "/bin/apparmor", 0, 0, nox_rules, 2, 0}};
	static const struct profile two[] = {{"att-b", "/bin/apparmor", 0, 0, nox_rules, 2, 0}};
	static char label[96];
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	write_text(AA "/.remove", "/bin/apparmor");
	LOAD(one, 1);
	UT_EXPECT_EQ(exec_as(0, 0, label, sizeof label), 0);
	UT_EXPECT_STREQ(label, "att-a (enforce)\n");
	LOAD(two, 1);
	UT_EXPECT_EQ(exec_as(0, 0, label, sizeof label), 0);
	UT_EXPECT_STREQ(label, "unconfined\n");
	write_text(AA "/.remove", "att-a");
	write_text(AA "/.remove", "att-b");
}

/* A traced task may not move to a label its confined tracer may not
 * trace. */
UTEST(traced_exec)
{
	static const struct profile profiles[] = {
		{"ix-er", 0, 0, 0, ix_rules, 2, 0},
		{"px-er", 0, 0, 0, px_rules, 2, 0},
		{"/bin/apparmor", 0, 0, 0, nox_rules, 2, 0},
	};
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	LOAD(profiles, 3);
	long tracer = sys_fork();
	if (tracer == 0) {
		int go[2];
		sys_pipe2(go, 0);
		long tracee = sys_fork();
		if (tracee == 0) {
			char c;
			char *argv[] = {"/bin/apparmor", "traced", 0};
			if (sys_ptrace(0 /* trace me */, 0, 0, 0) || !change_profile("px-er"))
				sys_exit(100);
			sys_read(go[0], &c, 1);
			sys_exit((int)-sys_execve("/bin/apparmor", argv, 0));
		}
		char c = 'g';
		if (!change_profile("ix-er"))
			sys_exit(101);
		sys_write(go[1], &c, 1);
		int status = 0;
		sys_wait4((int)tracee, &status, 0, 0);
		if (!WIFEXITED(status)) {
			sys_kill((int)tracee, SIGKILL);
			sys_exit(102);
		}
		sys_exit(WEXITSTATUS(status));
	}
	UT_EXPECT_EQ(exit_code(tracer), EACCES);
	write_text(AA "/.remove", "/bin/apparmor");
}

/* After exec into a label that may not read it, a descriptor opened
 * under the old label reads as the null file; one it may read stays. */
static int inherit_mode(char **argv)
{
	int revoked = 0, kept = 0;
	for (const char *q = argv[2]; *q; q++)
		revoked = revoked * 10 + (*q - '0');
	for (const char *q = argv[3]; *q; q++)
		kept = kept * 10 + (*q - '0');
	char buf[64], path[32];
	int bad = 0;
	bad |= sys_read(revoked, buf, sizeof buf) != -EACCES;
	strcpy(path, "/proc/self/fd/");
	number(path + strlen(path), revoked);
	long n = syscall4(__NR_readlinkat, AT_FDCWD, (long)path, (long)buf, sizeof buf - 1);
	buf[n > 0 ? n : 0] = 0;
	bad |= strcmp(buf, "anon_inode:[aa_null]") != 0;
	bad |= sys_read(kept, buf, sizeof buf) != 2;
	return bad;
}

UTEST(inherited_files_revoked)
{
	static const struct rule opener_rules[] = {
		console,
		{"/bin/apparmor", BOTH(R_EXEC | R_MAP | X_TABLE0)},
		{"/tmp/aa/no", BOTH(R_READ)},
		{"/tmp/aa/ok", BOTH(R_READ)},
	};
	static const struct rule reader_rules[] = {console, {"/bin/apparmor", BOTH(R_MAP)}, {"/tmp/aa/ok", BOTH(R_READ)}};
	static const struct profile profiles[] = {
		{"opener", 0, 0, 0, opener_rules, 4, "reader"},
		{"reader", 0, 0, 0, reader_rules, 3, 0},
	};
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	LOAD(profiles, 2);
	long pid = sys_fork();
	if (pid == 0) {
		static char a[16], b[16];
		if (!change_profile("opener"))
			sys_exit(100);
		long no = sys_openat(AT_FDCWD, "/tmp/aa/no", O_RDONLY, 0);
		long ok = sys_openat(AT_FDCWD, "/tmp/aa/ok", O_RDONLY, 0);
		if (no < 0 || ok < 0)
			sys_exit(101);
		number(a, no);
		number(b, ok);
		char *argv[] = {"/bin/apparmor", "inherit", a, b, 0};
		sys_exit((int)-sys_execve("/bin/apparmor", argv, 0));
	}
	UT_EXPECT_EQ(exit_code(pid), 0);
}

int main(int argc, char **argv)
{
	if (argc > 3 && !strcmp(argv[1], "wait"))
		return wait_mode(argv);
	if (argc > 3 && !strcmp(argv[1], "inherit"))
		return inherit_mode(argv);
	if (argc > 1 && !strcmp(argv[1], "traced"))
		return 0;
	return utest_run(argc > 0 ? argv[0] : 0);
}
