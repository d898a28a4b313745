/* AppArmor's rules on names that change: deleting, creating, linking and
 * renaming files and directories, changing their attributes, and
 * descriptors received over a UNIX socket.  Each operation runs in a
 * child under a profile whose rules allow it and under one whose rules
 * do not, and the refusal's record names the operation and the object.
 * Then changes of profile a confined task asks for: granted by a rule,
 * refused without one, and learned in complain mode. */
#include <ovrin/ioctl.h>
#include <ovrin/signal.h>
#include <ovrin/socket.h>
#include <ovrin/stat.h>
#include <ovrin/uio.h>
#include <ovrin/un.h>

#include "apparmor_fixture.h"

#define R_LINK 0x10
/* In a link's pair rule: the link may grant nothing its target does not. */
#define R_SUBSET 0x20

/* The link names' pair rules: the link, a null transition, the target. */
#define PAIR(link, target, accept)                                              \
	{                                                                       \
		link "\0" target, BOTH(accept), sizeof(link "\0" target) - 1, 0 \
	}

static const struct rule allow_rules[] = {
	console,
	{"/pa/u", BOTH(R_WRITE)},
	{"/pa/r/", BOTH(R_WRITE)},
	{"/pa/m/", BOTH(R_WRITE)},
	{"/pa/s", BOTH(R_WRITE)},
	{"/pa/n", BOTH(R_WRITE)},
	{"/pa/c", BOTH(R_WRITE)},
	{"/pa/t", BOTH(R_WRITE)},
	{"/pa/f", BOTH(R_READ | R_WRITE)},
	{"/pa/g", BOTH(R_WRITE)},
	{"/pa/l", BOTH(R_LINK)},
	PAIR("/pa/l", "/pa/x", R_LINK),
	{"/pa/k", BOTH(R_WRITE | R_LINK)},
	PAIR("/pa/k", "/pa/x", R_LINK | R_SUBSET),
	{"/pa/x", BOTH(R_READ | R_WRITE)},
	{"/pa/y", BOTH(R_READ)},
	{"/pa/w", BOTH(R_READ | R_WRITE)},
};

/* Grants only what lets the refusal show a later step: the source of a
 * rename, and a link whose target grants less than the link. */
static const struct rule deny_rules[] = {
	console,
	{"/pa/f", BOTH(R_READ | R_WRITE)},
	{"/pa/k", BOTH(R_WRITE | R_LINK)},
	PAIR("/pa/k", "/pa/x", R_LINK | R_SUBSET),
	{"/pa/x", BOTH(R_READ)},
	{"/pa/w", BOTH(R_READ)},
};

static const struct rule open_rules[] = {console, {"/pa/y", BOTH(R_READ)}, {"/pa/w", BOTH(R_READ | R_WRITE)}};

static const struct profile profiles[] = {
	{"pa-allow", 0, 0, 0, allow_rules, sizeof allow_rules / sizeof allow_rules[0], 0},
	{"pa-deny", 0, 0, 0, deny_rules, sizeof deny_rules / sizeof deny_rules[0], 0},
	{"pa-open", 0, 0, 0, open_rules, sizeof open_rules / sizeof open_rules[0], 0},
};

static void make_file(const char *path)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd >= 0) {
		sys_write((int)fd, "data", 4);
		sys_close((int)fd);
	}
}

/* Every object as each operation expects to find it. */
static void prepare(void)
{
	static const char *const gone[] = {"/pa/m", "/pa/r"};
	static const char *const files[] = {"/pa/s", "/pa/n", "/pa/g", "/pa/l", "/pa/k"};
	for (unsigned int i = 0; i < sizeof gone / sizeof gone[0]; i++)
		sys_unlinkat(AT_FDCWD, gone[i], AT_REMOVEDIR);
	for (unsigned int i = 0; i < sizeof files / sizeof files[0]; i++)
		sys_unlinkat(AT_FDCWD, files[i], 0);
	sys_mkdirat(AT_FDCWD, "/pa", 0755);
	sys_mkdirat(AT_FDCWD, "/pa/r", 0755);
	make_file("/pa/u");
	make_file("/pa/c");
	make_file("/pa/t");
	make_file("/pa/f");
	make_file("/pa/x");
	make_file("/pa/y");
	make_file("/pa/w");
	/* Anyone may open it for writing: only the profiles keep it. */
	syscall4(__NR_fchmodat, AT_FDCWD, (long)"/pa/w", 0666, 0);
}

static long do_unlink(void)
{
	return sys_unlinkat(AT_FDCWD, "/pa/u", 0);
}
static long do_rmdir(void)
{
	return sys_unlinkat(AT_FDCWD, "/pa/r", AT_REMOVEDIR);
}
static long do_mkdir(void)
{
	return sys_mkdirat(AT_FDCWD, "/pa/m", 0755);
}
static long do_symlink(void)
{
	return syscall3(__NR_symlinkat, __SC("x"), AT_FDCWD, __SC("/pa/s"));
}
static long do_mknod(void)
{
	return syscall4(__NR_mknodat, AT_FDCWD, __SC("/pa/n"), S_IFIFO | 0644, 0);
}
static long do_chmod(void)
{
	return syscall3(__NR_fchmodat, AT_FDCWD, __SC("/pa/c"), 0600);
}
static long do_chown(void)
{
	return syscall5(__NR_fchownat, AT_FDCWD, __SC("/pa/c"), 0, -1, 0);
}
static long do_truncate(void)
{
	return syscall2(__NR_truncate, __SC("/pa/t"), 1);
}
static long do_rename(void)
{
	return syscall4(__NR_renameat, AT_FDCWD, __SC("/pa/f"), AT_FDCWD, __SC("/pa/g"));
}
static long do_link(void)
{
	return syscall5(__NR_linkat, AT_FDCWD, __SC("/pa/x"), AT_FDCWD, __SC("/pa/l"), 0);
}
static long do_link_subset(void)
{
	return syscall5(__NR_linkat, AT_FDCWD, __SC("/pa/x"), AT_FDCWD, __SC("/pa/k"), 0);
}

/* What a receiving operation is sent: a descriptor opened under pa-open,
 * so that the receiver's label is not the one the file was opened with.
 * A read-only one of /pa/y, which the receiver may read or not; and one
 * open for writing /pa/w, which the refusing receiver may only read. */
struct sent {
	const char *path;
	int flags;
};
static const struct sent *sending;

static void send_file(int sock)
{
	if (!change_profile("pa-open"))
		sys_exit(100);
	long fd = sys_openat(AT_FDCWD, sending->path, sending->flags, 0);
	if (fd < 0)
		sys_exit(101);
	union {
		char buf[CMSG_SPACE(sizeof(int))];
		struct cmsghdr align;
	} u;
	memset(&u, 0, sizeof u);
	char data = 'D';
	struct iovec iov = {&data, 1};
	struct msghdr msg;
	memset(&msg, 0, sizeof msg);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = u.buf;
	msg.msg_controllen = sizeof u.buf;
	struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
	cm->cmsg_level = SOL_SOCKET;
	cm->cmsg_type = SCM_RIGHTS;
	cm->cmsg_len = CMSG_LEN(sizeof(int));
	int f = (int)fd;
	memcpy(CMSG_DATA(cm), &f, sizeof f);
	sys_exit(sys_sendmsg(sock, &msg, 0) == 1 ? 0 : 102);
}

static int receiver_sock = -1;

/* The received descriptor reads or writes the file as it was opened to;
 * a refused one never arrives and the message says something was cut. */
static long receive(void)
{
	union {
		char buf[CMSG_SPACE(sizeof(int))];
		struct cmsghdr align;
	} u;
	memset(&u, 0, sizeof u);
	char data = 0;
	struct iovec iov = {&data, 1};
	struct msghdr msg;
	memset(&msg, 0, sizeof msg);
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = u.buf;
	msg.msg_controllen = sizeof u.buf;
	long r = sys_recvmsg(receiver_sock, &msg, 0);
	if (r != 1)
		return r < 0 ? r : -1000;
	struct cmsghdr *cm = CMSG_FIRSTHDR(&msg);
	if (!cm || cm->cmsg_type != SCM_RIGHTS)
		return (msg.msg_flags & MSG_CTRUNC) ? -EACCES : -1001;
	int fd;
	memcpy(&fd, CMSG_DATA(cm), sizeof fd);
	char buf[8];
	if ((sending->flags & O_ACCMODE) != O_WRONLY && sys_read(fd, buf, sizeof buf) != 4)
		return -1002;
	if ((sending->flags & O_ACCMODE) != O_RDONLY && sys_pwrite64(fd, "w", 1, 0) != 1)
		return -1003;
	return 0;
}

static const struct sent read_only = {"/pa/y", O_RDONLY};
static const struct sent write_only = {"/pa/w", O_WRONLY};
static const struct sent read_write = {"/pa/w", O_RDWR};

/* Runs op in a child under profile (sent what a receiving op is sent);
 * op's result. */
static long run_under(const char *profile, long (*op)(void), const struct sent *send)
{
	int sv[2] = {-1, -1};
	long sender = 0;
	sending = send;
	if (sending) {
		if (sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0)
			return -2000;
		sender = sys_fork();
		if (sender == 0)
			send_file(sv[0]);
		receiver_sock = sv[1];
	}
	int res[2];
	if (sys_pipe2(res, 0) != 0)
		return -2001;
	long pid = sys_fork();
	if (pid == 0) {
		long r = change_profile(profile) ? op() : -3000;
		sys_write(res[1], &r, sizeof r);
		sys_exit(0);
	}
	long r = -2002;
	if (pid > 0)
		sys_read(res[0], &r, sizeof r);
	exit_code(pid);
	if (sender > 0 && exit_code(sender) != 0)
		r = -2003;
	sys_close(res[0]);
	sys_close(res[1]);
	if (sv[0] >= 0) {
		sys_close(sv[0]);
		sys_close(sv[1]);
	}
	return r;
}

/* Each operation: allowed by pa-allow, refused by pa-deny with a record
 * naming the check (a rename's second, once its source passed) and the
 * object, and saying what was refused or which target was asked for. */
UTEST(path_operations_allowed_and_refused)
{
	static const struct {
		const char *what;
		long (*op)(void);
		const char *record; /* operation and name */
		const char *tail;
		const struct sent *send; /* to a receiving op */
	} rows[] = {
		{"unlink", do_unlink, "\"unlink\" profile=\"pa-deny\" name=\"/pa/u\"", " denied_mask=\"d\""},
		{"rmdir", do_rmdir, "\"rmdir\" profile=\"pa-deny\" name=\"/pa/r/\"", " denied_mask=\"d\""},
		{"mkdir", do_mkdir, "\"mkdir\" profile=\"pa-deny\" name=\"/pa/m/\"", " denied_mask=\"c\""},
		{"symlink", do_symlink, "\"symlink\" profile=\"pa-deny\" name=\"/pa/s\"", " denied_mask=\"c\""},
		{"mknod", do_mknod, "\"mknod\" profile=\"pa-deny\" name=\"/pa/n\"", " denied_mask=\"c\""},
		{"chmod", do_chmod, "\"chmod\" profile=\"pa-deny\" name=\"/pa/c\"", " denied_mask=\"w\""},
		{"chown", do_chown, "\"chown\" profile=\"pa-deny\" name=\"/pa/c\"", " denied_mask=\"w\""},
		{"truncate", do_truncate, "\"truncate\" profile=\"pa-deny\" name=\"/pa/t\"", " denied_mask=\"w\""},
		{"rename", do_rename, "\"rename_dest\" profile=\"pa-deny\" name=\"/pa/g\"", " denied_mask=\"wc\""},
		{"link", do_link, "\"link\" profile=\"pa-deny\" name=\"/pa/l\"", " target=\"/pa/x\""},
		{"link subset", do_link_subset, "\"link\" profile=\"pa-deny\" name=\"/pa/k\"", " target=\"/pa/x\""},
		{"receive", receive, "\"file_receive\" profile=\"pa-deny\" name=\"/pa/y\"", " denied_mask=\"r\"",
		 &read_only},
		/* Open for writing, it is judged for writing. */
		{"receive write-only", receive, "\"file_receive\" profile=\"pa-deny\" name=\"/pa/w\"",
		 " denied_mask=\"w\"", &write_only},
		{"receive read-write", receive, "\"file_receive\" profile=\"pa-deny\" name=\"/pa/w\"",
		 " denied_mask=\"w\"", &read_write},
	};
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	log_everything();
	LOAD(profiles, 3);
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		static char head[128];
		strcpy(head, "apparmor=\"DENIED\" operation=");
		strcpy(head + strlen(head), rows[i].record);
		int before = log_count(head, rows[i].tail, 0);
		prepare();
		long r = run_under("pa-allow", rows[i].op, rows[i].send);
		if (r != 0)
			utest_fail(__FILE__, __LINE__, rows[i].what, "allowed: %ld", r);
		prepare();
		r = run_under("pa-deny", rows[i].op, rows[i].send);
		if (r != -EACCES)
			utest_fail(__FILE__, __LINE__, rows[i].what, "refused: %ld", r);
		int after = log_count(head, rows[i].tail, before + 1);
		if (after != before + 1)
			utest_fail(__FILE__, __LINE__, rows[i].what, "records: %d, not %d", after, before + 1);
	}
	prepare();
}

/* A descriptor open for writing is judged so for a receiver without
 * privileges too (a sender as unprivileged as it opens the file, which
 * anyone may write). */
static void receive_unprivileged(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(run_under("pa-deny", receive, &write_only), -EACCES);
	UT_EXPECT_EQ(run_under("pa-deny", receive, &read_write), -EACCES);
	UT_EXPECT_EQ(run_under("pa-allow", receive, &read_write), 0);
}

UTEST(a_writable_descriptor_received_unprivileged)
{
	mount_securityfs();
	LOAD(profiles, 3);
	prepare();
	utest_unprivileged(UTEST_UNPRIVILEGED, receive_unprivileged, 0);
}

/* A rule granting change_profile to a name: the file rules' accept bit. */
#define R_CHANGE_PROFILE 0x80000000u

static const struct rule changer_rules[] = {console, {"pa-open", R_CHANGE_PROFILE}};
static const struct profile changer[] = {
	{"pa-changer", 0, 0, 0, changer_rules, sizeof changer_rules / sizeof changer_rules[0], 0},
};

/* Two changes through one attribute descriptor, opened unconfined: the
 * first granted by pa-changer's rule, the second refused by pa-open,
 * whose rules name no profile; the label stays pa-open. */
static int change_twice(int attr)
{
	static const char *const cmds[] = {"changeprofile pa-changer", "changeprofile pa-open",
					   "changeprofile pa-changer"};
	static const long want[] = {0, 0, -EACCES};
	for (unsigned int i = 0; i < 3; i++) {
		long n = sys_pwrite64(attr, cmds[i], strlen(cmds[i]), 0);
		if ((want[i] ? n : n - (long)strlen(cmds[i])) != want[i])
			return 10 + (int)i;
	}
	char label[64];
	long n = sys_pread64(attr, label, sizeof label - 1, 0);
	label[n > 0 ? n : 0] = 0;
	return strncmp(label, "pa-open", 7) == 0 ? 0 : 20;
}

UTEST(change_profile_from_a_confined_profile)
{
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	log_everything();
	LOAD(profiles, 3);
	LOAD(changer, 1);
	const char *head = "apparmor=\"DENIED\" operation=\"change_profile\" profile=\"pa-open\" name=\"pa-changer\"";
	int before = log_count(head, " target=\"pa-changer\"", 0);
	long pid = sys_fork();
	if (pid == 0) {
		long attr = sys_openat(AT_FDCWD, "/proc/self/attr/apparmor/current", O_RDWR, 0);
		sys_exit(attr < 0 ? 99 : change_twice((int)attr));
	}
	UT_EXPECT_EQ(exit_code(pid), 0);
	UT_EXPECT_EQ(log_count(head, " target=\"pa-changer\"", before + 1), before + 1);
}

/* A traced task may not change to a label its confined tracer may not
 * trace: the tracer's pa-changer has no tracing rules and holds no
 * sys_ptrace, so it traces only its own label. */
UTEST(traced_change_profile)
{
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	log_everything();
	LOAD(profiles, 3);
	LOAD(changer, 1);
	const char *head = "apparmor=\"DENIED\" operation=\"change_profile\" info=\"ptrace prevents transition\"";
	int before = log_count(head, " profile=\"pa-changer\"", 0);
	long tracer = sys_fork();
	if (tracer == 0) {
		int go[2], ready[2];
		sys_pipe2(go, 0);
		sys_pipe2(ready, 0);
		long tracee = sys_fork();
		if (tracee == 0) {
			/* Its label taken while the tracer is still unconfined. */
			char c = 'r';
			long attr = sys_openat(AT_FDCWD, "/proc/self/attr/apparmor/current", O_RDWR, 0);
			if (attr < 0 || sys_ptrace(0 /* trace me */, 0, 0, 0) ||
			    sys_pwrite64((int)attr, "changeprofile pa-changer", 24, 0) != 24)
				sys_exit(100);
			sys_write(ready[1], &c, 1);
			sys_read(go[0], &c, 1);
			sys_exit((int)-sys_pwrite64((int)attr, "changeprofile pa-open", 21, 0));
		}
		char c = 'g';
		sys_close(ready[1]);
		sys_read(ready[0], &c, 1);
		if (!change_profile("pa-changer"))
			sys_exit(101);
		sys_write(go[1], &c, 1);
		sys_exit((int)exit_code(tracee));
	}
	UT_EXPECT_EQ(exit_code(tracer), EPERM);
	UT_EXPECT_EQ(log_count(head, " profile=\"pa-changer\"", before + 1), before + 1);
}

static const struct profile learner[] = {
	{"pa-learner", 0, 0, 0, changer_rules, sizeof changer_rules / sizeof changer_rules[0], 0, .mode = 1},
};

/* Under pa-learner, in complain mode: a hat it lacks and a profile that
 * does not exist are learned as null profiles below it, and the task
 * runs under them.  The profile's look-up still fails. */
static int learn(int attr, const char *cmd, long result, const char *label)
{
	long n = sys_pwrite64(attr, "changeprofile pa-learner", 24, 0);
	if (n != 24)
		return 10;
	n = sys_pwrite64(attr, cmd, strlen(cmd), 0);
	if (n != (result ? result : (long)strlen(cmd)))
		return 11;
	char got[80];
	n = sys_pread64(attr, got, sizeof got - 1, 0);
	got[n > 0 ? n : 0] = 0;
	return strcmp(got, label) ? 12 : 0;
}

UTEST(complain_mode_learns_hats_and_profiles)
{
	static const struct {
		const char *cmd;
		long result;
		const char *label;
	} rows[] = {
		{"changehat 1234^nothat", 0, "pa-learner//null-nothat (complain)\n"},
		{"changeprofile pa-nowhere", -ENOENT, "pa-learner//null-pa-nowhere (complain)\n"},
	};
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	LOAD(learner, 1);
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		long pid = sys_fork();
		if (pid == 0) {
			long attr = sys_openat(AT_FDCWD, "/proc/self/attr/apparmor/current", O_RDWR, 0);
			sys_exit(attr < 0 ? 99 : learn((int)attr, rows[i].cmd, rows[i].result, rows[i].label));
		}
		long code = exit_code(pid);
		if (code)
			utest_fail(__FILE__, __LINE__, rows[i].cmd, "exit %ld", code);
	}
	/* A program the profile has no exec rule for: learned as well, and
	 * the program runs under the learned profile. */
	long pid = sys_fork();
	if (pid == 0) {
		long attr = sys_openat(AT_FDCWD, "/proc/self/attr/apparmor/current", O_RDWR, 0);
		if (attr < 0 || sys_pwrite64(attr, "changeprofile pa-learner", 24, 0) != 24)
			sys_exit(99);
		sys_close((int)attr);
		char *argv[] = {"/bin/apparmor_paths", "label", "pa-learner//null-/bin/apparmor_paths (complain)\n", 0};
		sys_exit((int)-sys_execve("/bin/apparmor_paths", argv, 0));
	}
	UT_EXPECT_EQ(exit_code(pid), 0);
}

/* ---- The controlling terminal across exec ---- */

#define PTY_DIR "/tmp/aa_pty"

/* A devtmpfs with its ptmx and a devpts instance beside it; a new
 * master, unlocked, and its slave's number. */
static int open_pty(unsigned int *n)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, "/tmp", 0755);
		sys_mkdirat(AT_FDCWD, PTY_DIR, 0755);
		sys_mkdirat(AT_FDCWD, PTY_DIR "/dev", 0755);
		if (sys_mount("devtmpfs", PTY_DIR "/dev", "devtmpfs", 0, 0) != 0)
			return -1;
		sys_mkdirat(AT_FDCWD, PTY_DIR "/dev/pts", 0755);
		if (sys_mount("devpts", PTY_DIR "/dev/pts", "devpts", 0, "mode=0600") != 0)
			return -1;
		mounted = 1;
	}
	int m = (int)sys_openat(AT_FDCWD, PTY_DIR "/dev/ptmx", O_RDWR | O_NOCTTY, 0);
	int zero = 0;
	if (m < 0 || sys_ioctl(m, TIOCGPTN, (unsigned long)n) || sys_ioctl(m, TIOCSPTLCK, (unsigned long)&zero))
		return -1;
	return m;
}

/* What the program runs as after exec: says it arrived, waits to go. */
static int tty_mode(char **argv)
{
	int arrived = argv[2][0] - '0', go = argv[3][0] - '0';
	char c = 'a';
	sys_write(arrived, &c, 1);
	sys_read(go, &c, 1);
	return 0;
}

/* A session leader opens its pty's slave, which becomes its controlling
 * terminal, under pa-tty; exec moves it to a profile that may or may not
 * use the slave.  The master tells whether the terminal still has the
 * session afterwards. */
UTEST(controlling_terminal_follows_its_first_file)
{
	static char slave[48];
	static struct rule opener_rules[] = {
		console,
		{"/bin/apparmor_paths", BOTH(R_EXEC | R_MAP | X_TABLE0)},
		{slave, BOTH(R_READ | R_WRITE)},
	};
	static struct rule keeper_rules[] = {
		console, {"/bin/apparmor_paths", BOTH(R_MAP)}, {slave, BOTH(R_READ | R_WRITE)}};
	static const struct rule loser_rules[] = {console, {"/bin/apparmor_paths", BOTH(R_MAP)}};
	static const struct profile tty_profiles[] = {
		{"pa-tty-keep", 0, 0, 0, keeper_rules, 3, 0},
		{"pa-tty-lose", 0, 0, 0, loser_rules, 2, 0},
		{"pa-tty-to-keep", 0, 0, 0, opener_rules, 3, "pa-tty-keep"},
		{"pa-tty-to-lose", 0, 0, 0, opener_rules, 3, "pa-tty-lose"},
	};
	static const struct {
		const char *opener;
		int keeps;
	} rows[] = {{"pa-tty-to-keep", 1}, {"pa-tty-to-lose", 0}};
	mount_securityfs();
	UT_ASSERT(utest_mount_proc());
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		unsigned int n = 0;
		int m = open_pty(&n);
		UT_ASSERT(m >= 0);
		strcpy(slave, PTY_DIR "/dev/pts/");
		number(slave + strlen(slave), n);
		LOAD(tty_profiles, 4);
		int arrived[2], go[2];
		UT_ASSERT(sys_pipe2(arrived, 0) == 0 && sys_pipe2(go, 0) == 0);
		long pid = sys_fork();
		if (pid == 0) {
			sys_close(m);
			/* Losing its terminal hangs the session leader up. */
			struct sigaction ign;
			memset(&ign, 0, sizeof ign);
			ign.sa_handler = SIG_IGN;
			sys_rt_sigaction(SIGHUP, &ign, 0);
			if (sys_failed(syscall0(__NR_setsid)) || !change_profile(rows[i].opener))
				sys_exit(100);
			long s = sys_openat(AT_FDCWD, slave, O_RDWR, 0);
			int sid = 0;
			if (s < 0 || sys_ioctl((int)s, TIOCGSID, (unsigned long)&sid) || sid != (int)sys_getpid())
				sys_exit(101);
			char a[2] = {(char)('0' + arrived[1]), 0}, g[2] = {(char)('0' + go[0]), 0};
			char *argv[] = {"/bin/apparmor_paths", "tty", a, g, 0};
			sys_exit((int)-sys_execve("/bin/apparmor_paths", argv, 0));
		}
		UT_ASSERT(pid > 0);
		sys_close(arrived[1]);
		sys_close(go[0]);
		char c = 0;
		UT_EXPECT_EQ(sys_read(arrived[0], &c, 1), 1);
		int sid = 0;
		long r = sys_ioctl(m, TIOCGSID, (unsigned long)&sid);
		if (rows[i].keeps ? (r != 0 || sid != (int)pid) : r != -ENOTTY)
			utest_fail(__FILE__, __LINE__, rows[i].opener, "session: %ld, %d", r, sid);
		sys_write(go[1], &c, 1);
		long code = exit_code(pid);
		if (code)
			utest_fail(__FILE__, __LINE__, rows[i].opener, "exit %ld", code);
		sys_close(m);
		sys_close(arrived[0]);
		sys_close(go[1]);
	}
}

/* ---- SO_PEERSEC ---- */

/* The peer's label as getsockopt gives it, or the error. */
static long peer_label(int fd, char *buf, unsigned int size)
{
	int len = (int)size - 1;
	long r = sys_getsockopt(fd, SOL_SOCKET, SO_PEERSEC, buf, &len);
	buf[r == 0 && len >= 0 && (unsigned int)len < size ? len : 0] = 0;
	return r;
}

/* Each end of a stream connection reads the other's label: the server's
 * end the profile the client runs under, the client the listener's
 * (unconfined).  A socket nobody connected has none. */
UTEST(a_stream_connection_gives_each_end_the_others_label)
{
	static const struct profile peer_profile[] = {{"pa-peer", 0, 0, 0, &console, 1, 0}};
	mount_securityfs();
	LOAD(peer_profile, 1);
	struct sockaddr_un a;
	memset(&a, 0, sizeof a);
	a.sun_family = AF_UNIX;
	memcpy(a.sun_path + 1, "pa-peersec", 10);
	const unsigned int alen = (unsigned int)(sizeof(a.sun_family) + 11);
	long l = sys_socket(AF_UNIX, SOCK_STREAM, 0);
	UT_ASSERT(l >= 0);
	char got[64];
	UT_EXPECT_EQ(peer_label((int)l, got, sizeof got), -ENOPROTOOPT);
	UT_ASSERT(sys_bind((int)l, (struct sockaddr *)&a, alen) == 0 && sys_listen((int)l, 1) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		if (!change_profile("pa-peer"))
			sys_exit(100);
		long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
		if (c < 0)
			sys_exit(101);
		if (sys_connect((int)c, (struct sockaddr *)&a, alen))
			sys_exit(102);
		char mine[64];
		if (peer_label((int)c, mine, sizeof mine) || strcmp(mine, "unconfined"))
			sys_exit(103);
		char b = 0;
		sys_read((int)c, &b, 1);
		sys_exit(0);
	}
	long s = sys_accept4((int)l, 0, 0, 0);
	UT_ASSERT(s >= 0);
	UT_EXPECT_EQ(peer_label((int)s, got, sizeof got), 0);
	UT_EXPECT_STREQ(got, "pa-peer (enforce)");
	sys_write((int)s, "x", 1);
	UT_EXPECT_EQ(exit_code(pid), 0);
	sys_close((int)s);
	sys_close((int)l);
}

/* What the program runs as after exec: 0 when its label is argv[2]. */
static int label_mode(char **argv)
{
	char got[96];
	long attr = sys_openat(AT_FDCWD, "/proc/self/attr/apparmor/current", O_RDONLY, 0);
	long n = attr < 0 ? -1 : sys_pread64((int)attr, got, sizeof got - 1, 0);
	got[n > 0 ? n : 0] = 0;
	if (!strcmp(got, argv[2]))
		return 0;
	sys_write(1, got, strlen(got));
	return 13;
}

int main(int argc, char **argv)
{
	if (argc > 3 && !strcmp(argv[1], "tty"))
		return tty_mode(argv);
	if (argc > 2 && !strcmp(argv[1], "label"))
		return label_mode(argv);
	return utest_run(argc > 0 ? argv[0] : 0);
}
