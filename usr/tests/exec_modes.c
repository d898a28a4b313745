/* What a program's file and the way it is named decide about exec: the
 * set-uid and set-gid bits (a set-gid file without group execute changes
 * nothing), execveat's "/dev/fd/N" names and a close-on-exec descriptor
 * that a script's interpreter could not reach, a mount that forbids
 * execution, the descriptors and waiting signals a new program keeps, and
 * its text, which it cannot write.
 *
 * Run as "--probe CHECK..." the program checks what exec gave it and exits
 * with 10 + the index of the first check that failed (0 when all held);
 * run as the interpreter of a script ("--script NAME EXPECTED") it exits 0
 * when the kernel named the script as expected. */
#include <ovrin/auxvec.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/start.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define SELF "/bin/exec_modes"
#define USER 1000
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static long number(const char *s)
{
	long n = 0;
	while (*s >= '0' && *s <= '9')
		n = n * 10 + (*s++ - '0');
	return n;
}

static int starts(const char *s, const char *prefix)
{
	return !strncmp(s, prefix, strlen(prefix));
}

/* Whether signal sig waits for this program. */
static int sig_pending(long sig)
{
	unsigned long long set = 0;
	return sys_rt_sigpending(&set) == 0 && ((set >> (sig - 1)) & 1);
}

/* One check of the probe: "euid=N", "egid=N", "secure=N", "execfn=NAME",
 * "open=FD", "closed=FD", "pending=SIG" or "idle=SIG". */
static int check(const char *c)
{
	if (starts(c, "euid="))
		return sys_geteuid() == number(c + 5);
	if (starts(c, "egid="))
		return syscall0(__NR_getegid) == number(c + 5);
	if (starts(c, "secure="))
		return (long)user_getauxval(AT_SECURE) == number(c + 7);
	if (starts(c, "execfn=")) {
		const char *fn = (const char *)user_getauxval(AT_EXECFN);
		return fn && !strcmp(fn, c + 7);
	}
	if (starts(c, "open="))
		return syscall3(__NR_fcntl64, number(c + 5), F_GETFD, 0) == 0;
	if (starts(c, "closed="))
		return syscall3(__NR_fcntl64, number(c + 7), F_GETFD, 0) == -EBADF;
	if (starts(c, "pending="))
		return sig_pending(number(c + 8));
	if (starts(c, "idle="))
		return !sig_pending(number(c + 5));
	return 0;
}

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	if (argc >= 2 && !strcmp(argv[1], "--probe")) {
		for (int i = 2; i < argc; i++)
			if (!check(argv[i]))
				return 10 + i - 2;
		return 0;
	}
	if (argc >= 2 && !strcmp(argv[1], "--script"))
		return argc == 4 && !strcmp(argv[2], argv[3]) ? 0 : 30;
	return utest_run(argc > 0 ? argv[0] : 0);
}

/* --- Fixture ------------------------------------------------------------ */

static long write_file(const char *path, int mode, const char *text)
{
	long len = (long)strlen(text);
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
	if (sys_failed(fd))
		return fd;
	long n = sys_write((int)fd, text, (unsigned long)len);
	sys_close((int)fd);
	return n == len ? 0 : -EIO;
}

/* Copies this program to path, owned by owner and group, with mode. */
static long copy_self(const char *path, int owner, int group, int mode)
{
	static char image[256 * 1024];
	long in = sys_openat(AT_FDCWD, SELF, O_RDONLY, 0);
	if (sys_failed(in))
		return in;
	long size = 0, n;
	while (size < (long)sizeof image && (n = sys_read((int)in, image + size, sizeof image - size)) > 0)
		size += n;
	sys_close((int)in);
	long out = sys_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0700);
	if (sys_failed(out))
		return out;
	long r = sys_write((int)out, image, (unsigned long)size) == size ? 0 : -EIO;
	/* Ownership first: a change of owner clears the set-id bits. */
	if (!r)
		r = syscall3(__NR_fchown, out, owner, group);
	if (!r)
		r = sys_fchmod((int)out, mode);
	sys_close((int)out);
	return r;
}

/* How a child ended: its exit code, or 0x100 | the signal that ended it. */
static int child_end(long pid)
{
	int status = 0;
	if (pid <= 0 || sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return WIFSIGNALED(status) ? 0x100 | WTERMSIG(status) : WEXITSTATUS(status);
}

/* --- Set-id programs ---------------------------------------------------- */

#define ID_COPY "/tmp/exec_modes-id"

UTEST(set_id_programs_change_the_ids_their_modes_say)
{
	static const struct {
		int owner, group, mode;
		int euid, egid, secure;
	} cases[] = {
		{2000, USER, 04755, 2000, USER, 1},
		{0, 3000, 02755, USER, 3000, 1},
		/* Set-gid without group execute marks a file for mandatory
		 * locking, not a group change. */
		{0, 3000, 02745, USER, USER, 0},
		{2000, 3000, 06755, 2000, 3000, 1},
		/* Its own ids: nothing changes. */
		{USER, USER, 06755, USER, USER, 0},
	};
	for (unsigned i = 0; i < COUNT(cases); i++) {
		UT_ASSERT(copy_self(ID_COPY, cases[i].owner, cases[i].group, cases[i].mode) == 0);
		char euid[16], egid[16], secure[16];
		user_snprintf(euid, sizeof euid, "euid=%d", cases[i].euid);
		user_snprintf(egid, sizeof egid, "egid=%d", cases[i].egid);
		user_snprintf(secure, sizeof secure, "secure=%d", cases[i].secure);
		long pid = sys_fork();
		if (pid == 0) {
			if (syscall2(__NR_setgroups, 0, 0) || syscall3(__NR_setresgid, USER, USER, USER) ||
			    sys_setresuid(USER, USER, USER))
				sys_exit_group(1);
			char *argv[] = {ID_COPY, "--probe", euid, egid, secure, 0};
			char *envp[] = {0};
			sys_execve(ID_COPY, argv, envp);
			sys_exit_group(2);
		}
		int end = child_end(pid);
		if (end != 0)
			utest_fail(__FILE__, __LINE__, "ids after exec", "case %u (mode %#o): %d", i, cases[i].mode,
				   end);
	}
	sys_unlinkat(AT_FDCWD, ID_COPY, 0);
}

/* --- Programs named by a descriptor ------------------------------------ */

#define SCRIPT "/tmp/exec_modes.sh"

static long execveat(int dirfd, const char *path, char *const argv[], int flags)
{
	char *envp[] = {0};
	return syscall5(__NR_execveat, dirfd, (long)path, (long)argv, (long)envp, flags);
}

/* execveat names a program found through a descriptor "/dev/fd/N" (and
 * "/dev/fd/N/NAME" under a directory's); a script's interpreter gets that
 * name, unless the descriptor closes on exec: then the interpreter could
 * never open it, and the exec fails. */
UTEST(execveat_names_the_program_by_its_descriptor)
{
	UT_ASSERT(write_file(SCRIPT, 0755, "#!" SELF " --script\n") == 0);
	static const struct {
		const char *path;
		int oflags;
		const char *name; /* relative to the descriptor, or "" */
		int script;
		int result; /* the child's end: 0 ran and passed, else -errno */
	} cases[] = {
		{SELF, O_RDONLY | O_CLOEXEC, "", 0, 0},
		{SELF, O_RDONLY, "", 0, 0},
		{"/bin", O_RDONLY | O_DIRECTORY, "exec_modes", 0, 0},
		{SCRIPT, O_RDONLY, "", 1, 0},
		{SCRIPT, O_RDONLY | O_CLOEXEC, "", 1, -ENOENT},
		{"/tmp", O_RDONLY | O_DIRECTORY, "exec_modes.sh", 1, 0},
		{"/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC, "exec_modes.sh", 1, -ENOENT},
	};
	for (unsigned i = 0; i < COUNT(cases); i++) {
		long pid = sys_fork();
		if (pid == 0) {
			long fd = sys_openat(AT_FDCWD, cases[i].path, cases[i].oflags, 0);
			if (fd < 0)
				sys_exit_group(1);
			char want[64];
			if (*cases[i].name)
				user_snprintf(want, sizeof want, "/dev/fd/%ld/%s", fd, cases[i].name);
			else
				user_snprintf(want, sizeof want, "/dev/fd/%ld", fd);
			char execfn[80];
			user_snprintf(execfn, sizeof execfn, "execfn=%s", want);
			char *probe[] = {"x", "--probe", execfn, 0};
			char *script[] = {"x", want, 0};
			long r = execveat((int)fd, cases[i].name, cases[i].script ? script : probe,
					  *cases[i].name ? 0 : AT_EMPTY_PATH);
			sys_exit_group(r < 0 && r > -100 ? 100 - (int)r : 99);
		}
		int end = child_end(pid);
		int want = cases[i].result ? 100 - cases[i].result : 0;
		if (end != want)
			utest_fail(__FILE__, __LINE__, "execveat", "case %u (%s%s%s): end %d, want %d", i,
				   cases[i].path, *cases[i].name ? "/" : "", cases[i].name, end, want);
	}
	sys_unlinkat(AT_FDCWD, SCRIPT, 0);
}

/* --- A mount without execution ----------------------------------------- */

#define NOEXEC_DIR "/exec_modes.noexec"

/* Nothing on a noexec mount runs: not a program, not a script, and no
 * script whose interpreter lies there; the same program elsewhere does. */
UTEST(programs_on_a_noexec_mount_do_not_run)
{
	sys_mkdirat(AT_FDCWD, NOEXEC_DIR, 0755);
	UT_ASSERT(sys_mount("none", NOEXEC_DIR, "ramfs", MS_NOEXEC, 0) == 0);
	UT_ASSERT(copy_self(NOEXEC_DIR "/prog", 0, 0, 0755) == 0);
	UT_ASSERT(write_file(NOEXEC_DIR "/script", 0755, "#!" SELF " --script\n") == 0);
	UT_ASSERT(write_file(SCRIPT, 0755, "#!" NOEXEC_DIR "/prog --script\n") == 0);
	UT_ASSERT(copy_self("/tmp/exec_modes-prog", 0, 0, 0755) == 0);
	static const struct {
		const char *path;
		int result;
	} cases[] = {
		{NOEXEC_DIR "/prog", -EACCES},
		{NOEXEC_DIR "/script", -EACCES},
		{SCRIPT, -EACCES},
		{"/tmp/exec_modes-prog", 0},
	};
	for (unsigned i = 0; i < COUNT(cases); i++) {
		long pid = sys_fork();
		if (pid == 0) {
			char *argv[] = {(char *)cases[i].path, "--probe", 0};
			char *envp[] = {0};
			long r = sys_execve(cases[i].path, argv, envp);
			sys_exit_group(r < 0 && r > -100 ? 100 - (int)r : 99);
		}
		int end = child_end(pid);
		int want = cases[i].result ? 100 - cases[i].result : 0;
		if (end != want)
			utest_fail(__FILE__, __LINE__, "execve", "%s: end %d, want %d", cases[i].path, end, want);
	}
	sys_unlinkat(AT_FDCWD, SCRIPT, 0);
	sys_unlinkat(AT_FDCWD, "/tmp/exec_modes-prog", 0);
	sys_unlinkat(AT_FDCWD, NOEXEC_DIR "/prog", 0);
	sys_unlinkat(AT_FDCWD, NOEXEC_DIR "/script", 0);
	syscall2(__NR_umount, (long)NOEXEC_DIR, 0);
	sys_unlinkat(AT_FDCWD, NOEXEC_DIR, AT_REMOVEDIR);
}

/* --- What the new program keeps ---------------------------------------- */

/* Descriptors marked close-on-exec (at open, by dup3 or by fcntl) are gone
 * in the new program; the others stay. */
UTEST(close_on_exec_descriptors_are_gone_after_exec)
{
	long pid = sys_fork();
	if (pid == 0) {
		int p[2];
		if (sys_pipe2(p, O_CLOEXEC))
			sys_exit_group(1);
		if (sys_dup3(p[0], 20, O_CLOEXEC) != 20 || sys_dup3(p[0], 21, 0) != 21 || sys_dup2(p[0], 22) != 22 ||
		    syscall3(__NR_fcntl64, 22, F_SETFD, FD_CLOEXEC) != 0)
			sys_exit_group(2);
		char c0[16], c1[16];
		user_snprintf(c0, sizeof c0, "closed=%d", p[0]);
		user_snprintf(c1, sizeof c1, "closed=%d", p[1]);
		char *argv[] = {SELF, "--probe", c0, c1, "closed=20", "open=21", "closed=22", 0};
		char *envp[] = {0};
		sys_execve(SELF, argv, envp);
		sys_exit_group(3);
	}
	UT_EXPECT_EQ(child_end(pid), 0);
}

/* A blocked signal waiting at exec stays for the new program, unless the
 * old program's POSIX timer queued it: the timer is gone with the old
 * image, and so is what it sent. */
UTEST(signals_the_old_programs_timers_queued_do_not_survive_exec)
{
	long pid = sys_fork();
	if (pid == 0) {
		enum { TIMER_SIG = 40 };
		unsigned long long block = (1ULL << (SIGUSR1 - 1)) | (1ULL << (TIMER_SIG - 1));
		struct sigevent ev = {.sigev_notify = SIGEV_SIGNAL, .sigev_signo = TIMER_SIG};
		struct __kernel_itimerspec soon = {{0, 0}, {0, 1000000}};
		struct __kernel_timespec nap = {0, 2000000};
		int id;
		if (sys_rt_sigprocmask(SIG_BLOCK, &block, 0) ||
		    syscall3(__NR_timer_create, CLOCK_MONOTONIC, __SC(&ev), __SC(&id)) ||
		    syscall4(__NR_timer_settime, id, 0, __SC(&soon), 0) || sys_kill((int)sys_getpid(), SIGUSR1))
			sys_exit_group(1);
		for (int i = 0; i < 100 && !sig_pending(TIMER_SIG); i++)
			sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, 0);
		if (!sig_pending(TIMER_SIG) || !sig_pending(SIGUSR1))
			sys_exit_group(2);
		char *argv[] = {SELF, "--probe", "pending=10", "idle=40", 0};
		char *envp[] = {0};
		sys_execve(SELF, argv, envp);
		sys_exit_group(3);
	}
	UT_EXPECT_EQ(child_end(pid), 0);
}

/* The program's text is mapped read-only: a store into it faults with
 * SIGSEGV, and so does one into its read-only data. */
static const char read_only_text[] = "constant";

UTEST(writing_the_programs_own_text_faults)
{
	volatile unsigned long *targets[] = {
		(volatile unsigned long *)(unsigned long)&main,
		(volatile unsigned long *)(unsigned long)read_only_text,
	};
	for (unsigned i = 0; i < COUNT(targets); i++) {
		long pid = sys_fork();
		if (pid == 0) {
			*targets[i] = 0xe7f000f0;
			sys_exit_group(0);
		}
		UT_EXPECT_EQ(child_end(pid), 0x100 | SIGSEGV);
	}
	UT_EXPECT_EQ(read_only_text[0], 'c');
}
