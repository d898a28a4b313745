/* AppArmor's policy files and process attributes as policy tools use
 * them: loading, replacing and removing profiles through securityfs, the
 * revision that blocks and polls until policy changes, who may manage
 * policy, the labels /proc/<pid>/attr shows, and change_hat's token, whose
 * misuse kills the task.  Confined tasks: signals refused by a profile's
 * rules and named in the records, and a capability refused twice recorded
 * once.  Then confinement itself: files opened by name, the label a
 * program runs under after exec, and descriptors a new label may not
 * inherit (label queries are apparmor_query.c's).  The policy streams
 * are written by a small packer of the binary policy format
 * (apparmor_fixture.h), with automata that match literal names. */
#include <ovrin/capability.h>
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

#include "apparmor_fixture.h"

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

/* Root is not enough: without CAP_MAC_ADMIN in its effective set it may
 * read the profiles but not change them. */
UTEST(root_without_mac_admin_manages_no_policy)
{
	static struct stream s;
	mount_securityfs();
	policy(&s, 0);
	long pid = sys_fork();
	if (pid == 0) {
		struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
		struct __user_cap_data_struct data[2];
		if (sys_capget(&hdr, data))
			sys_exit_group(100);
		data[1].effective &= ~(1U << (33 - 32)) /* CAP_MAC_ADMIN */;
		if (sys_capset(&hdr, data))
			sys_exit_group(101);
		int bad = 0;
		char buf[64];
		bad |= write_file(AA "/.load", s.b, s.len, 0) != -EACCES;
		bad |= (write_file(AA "/.replace", s.b, s.len, 0) != -EACCES) << 1;
		bad |= (utest_read_file(AA "/profiles", buf, sizeof buf) < 0) << 2;
		sys_exit_group(bad);
	}
	UT_ASSERT(pid > 0);
	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT(WIFEXITED(status));
	UT_EXPECT_EQ(WEXITSTATUS(status), 0);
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
	UT_EXPECT_EQ(
		log_count(head, " requested_mask=\"send\" denied_mask=\"send\" signal=exists peer=\"sig-test\"", 1), 1);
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
	strcpy(p, "/root");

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
			/* The owner's root is reached before the profile
			 * changes: following it through /proc is a tracing
			 * check of its own, which these profiles would fail. */
			long dir = AT_FDCWD;
			const char *path = rows[i].path;
			if (path == other) {
				dir = sys_openat(AT_FDCWD, other, O_RDONLY | O_DIRECTORY, 0);
				path = "tmp/aa/mnt/f";
			}
			if (dir < 0 && dir != AT_FDCWD)
				sys_exit(101);
			if (!change_profile(rows[i].profile))
				sys_exit(100);
			long fd = sys_openat((int)dir, path, rows[i].flags, 0);
			sys_exit((int)(fd < 0 ? -fd : 0));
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
		{"ix-er", 0, 0, 0, ix_rules, 2, 0},   {"px-er", 0, 0, 0, px_rules, 2, 0},
		{"cix-er", 0, 0, 0, cix_rules, 2, 0}, {"table-er", 0, 0, 0, table_rules, 2, "ix-er"},
		{"nox", 0, 0, 0, nox_rules, 2, 0},    {"/bin/apparmor", 0, 0, 0, nox_rules, 2, 0},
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
		/* The tracee takes its label while its tracer is still
		 * unconfined (a confined tracer could not let it), then the
		 * tracer takes its own. */
		int go[2], ready[2];
		sys_pipe2(go, 0);
		sys_pipe2(ready, 0);
		long tracee = sys_fork();
		if (tracee == 0) {
			char c = 'r';
			char *argv[] = {"/bin/apparmor", "traced", 0};
			if (sys_ptrace(0 /* trace me */, 0, 0, 0) || !change_profile("px-er"))
				sys_exit(100);
			sys_write(ready[1], &c, 1);
			sys_read(go[0], &c, 1);
			sys_exit((int)-sys_execve("/bin/apparmor", argv, 0));
		}
		char c = 'g';
		sys_close(ready[1]);
		sys_read(ready[0], &c, 1);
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
	/* The tracer's profile has no tracing rules: only sys_ptrace would
	 * let it trace another label, so the refusal is the capability's. */
	UT_EXPECT_EQ(exit_code(tracer), EPERM);
	write_text(AA "/.remove", "/bin/apparmor");
}

/* After exec into a label that may not use it as it is open, a
 * descriptor opened under the old label reads and writes as the null
 * file: one it may not read, and ones open for writing a file it may
 * only read; one it may read stays. */
static int number_of(const char *q)
{
	int n = 0;
	for (; *q; q++)
		n = n * 10 + (*q - '0');
	return n;
}

static int revoked_as_null(int fd)
{
	char buf[64], path[32];
	int bad = 0;
	bad |= sys_read(fd, buf, sizeof buf) != -EACCES;
	bad |= (sys_write(fd, "x", 1) != -EACCES) << 1;
	strcpy(path, "/proc/self/fd/");
	number(path + strlen(path), fd);
	long n = syscall4(__NR_readlinkat, AT_FDCWD, (long)path, (long)buf, sizeof buf - 1);
	buf[n > 0 ? n : 0] = 0;
	/* securityfs's null device. */
	bad |= (strcmp(buf + (n > 6 ? n - 6 : 0), "/.null") != 0) << 2;
	return bad;
}

static int inherit_mode(int argc, char **argv)
{
	char buf[64];
	if (sys_read(number_of(argv[2]), buf, sizeof buf) != 2)
		return 1;
	for (int i = 3; i < argc; i++) {
		int bad = revoked_as_null(number_of(argv[i]));
		if (bad)
			return 10 * (i - 2) + bad;
	}
	return 0;
}

UTEST(inherited_files_revoked)
{
	static const struct rule opener_rules[] = {
		console,
		{"/bin/apparmor", BOTH(R_EXEC | R_MAP | X_TABLE0)},
		{"/tmp/aa/no", BOTH(R_READ)},
		{"/tmp/aa/ok", BOTH(R_READ)},
		{"/tmp/aa/w", BOTH(R_READ | R_WRITE)},
	};
	static const struct rule reader_rules[] = {
		console,
		{"/bin/apparmor", BOTH(R_MAP)},
		{"/tmp/aa/ok", BOTH(R_READ)},
		{"/tmp/aa/w", BOTH(R_READ)},
	};
	static const struct profile profiles[] = {
		{"opener", 0, 0, 0, opener_rules, 5, "reader"},
		{"reader", 0, 0, 0, reader_rules, 4, 0},
	};
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/tmp", 0755);
	sys_mkdirat(AT_FDCWD, "/tmp/aa", 0755);
	static const char *const files[] = {"/tmp/aa/ok", "/tmp/aa/no", "/tmp/aa/w"};
	for (unsigned int i = 0; i < 3; i++) {
		long fd = sys_openat(AT_FDCWD, files[i], O_WRONLY | O_CREAT | O_TRUNC, 0644);
		UT_ASSERT(fd >= 0);
		sys_write((int)fd, "ok", 2);
		sys_close((int)fd);
	}
	LOAD(profiles, 2);
	long pid = sys_fork();
	if (pid == 0) {
		static char ok[16], fds[3][16];
		if (!change_profile("opener"))
			sys_exit(100);
		static const struct {
			const char *path;
			int flags;
		} opens[] = {{"/tmp/aa/no", O_RDONLY}, {"/tmp/aa/w", O_RDWR}, {"/tmp/aa/w", O_WRONLY}};
		long kept = sys_openat(AT_FDCWD, "/tmp/aa/ok", O_RDONLY, 0);
		if (kept < 0)
			sys_exit(101);
		number(ok, kept);
		for (unsigned int i = 0; i < 3; i++) {
			long fd = sys_openat(AT_FDCWD, opens[i].path, opens[i].flags, 0);
			if (fd < 0)
				sys_exit(102 + (int)i);
			number(fds[i], fd);
		}
		char *argv[] = {"/bin/apparmor", "inherit", ok, fds[0], fds[1], fds[2], 0};
		sys_exit((int)-sys_execve("/bin/apparmor", argv, 0));
	}
	UT_EXPECT_EQ(exit_code(pid), 0);
}

int main(int argc, char **argv)
{
	if (argc > 3 && !strcmp(argv[1], "wait"))
		return wait_mode(argv);
	if (argc > 3 && !strcmp(argv[1], "inherit"))
		return inherit_mode(argc, argv);
	if (argc > 1 && !strcmp(argv[1], "traced"))
		return 0;
	return utest_run(argc > 0 ? argv[0] : 0);
}
