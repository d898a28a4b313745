/* Bad calls get their exact error and lose nothing: a pointer the caller
 * cannot use (unmapped, in the kernel, or a record that runs off the end
 * of its mapping) is -EFAULT, a descriptor that is not open, or not open
 * for the asked access, is -EBADF, and an argument out of its range is
 * -EINVAL.  After each failure the state the call would have changed is
 * checked: file positions and contents, pipe contents, descriptors, signal
 * actions and masks, and a child's exit status still waiting to be
 * collected. */
#include <ovrin/dirent.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/ioctl.h>
#include <ovrin/mman.h>
#include <ovrin/random.h>
#include <ovrin/resource.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/sysinfo.h>
#include <ovrin/time.h>
#include <ovrin/uio.h>
#include <ovrin/utsname.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096
#define KERNEL_ADDR ((char *)0xc0000000)
#define DATA_FILE "/badcalls.data"
#define WORK_DIR "/badcalls.dir"

/* One mapped page filled with 'a' (no NUL anywhere), the unmapped page
 * after it (the hole), a pointer four bytes before the hole, whose
 * records run off the mapping, and after the hole a page that may be
 * read, not written. */
static char *page, *hole, *straddle, *read_only;

/* The descriptors the tables use: a regular file of 64 known bytes open
 * for reading and writing, and a directory. */
static int file_fd = -1, dir_fd = -1;
static char pattern[64];

static int set_up(void)
{
	if (page)
		return 1;
	/* The program maps nothing else, so the hole stays empty. */
	long a = sys_mmap2(0, 3 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (sys_failed(a))
		return 0;
	page = (char *)a;
	hole = page + PAGE;
	straddle = hole - 4;
	read_only = hole + PAGE;
	if (sys_munmap(hole, PAGE) || sys_mprotect(read_only, PAGE, PROT_READ))
		return 0;
	memset(page, 'a', PAGE);
	for (unsigned int i = 0; i < sizeof pattern; i++)
		pattern[i] = (char)('A' + i % 26);
	file_fd = (int)sys_openat(AT_FDCWD, DATA_FILE, O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (file_fd < 0 || sys_write(file_fd, pattern, sizeof pattern) != sizeof pattern)
		return 0;
	sys_mkdirat(AT_FDCWD, WORK_DIR, 0755);
	syscall3(__NR_symlinkat, __SC(DATA_FILE), AT_FDCWD, __SC("/badcalls.link"));
	dir_fd = (int)sys_openat(AT_FDCWD, WORK_DIR, O_RDONLY | O_DIRECTORY, 0);
	/* getcwd's answer is longer than the four bytes before the hole. */
	return dir_fd >= 0 && sys_chdir(WORK_DIR) == 0;
}

static long file_size(int fd)
{
	struct stat64 st;
	return sys_fstat64(fd, &st) ? -1 : (long)st.st_size;
}

static long position(int fd)
{
	return sys_lseek(fd, 0, SEEK_CUR);
}

/* The lowest free descriptor: what the next open gets. */
static long next_fd(void)
{
	long fd = sys_dup(0);
	if (fd >= 0)
		sys_close((int)fd);
	return fd;
}

/* A pipe holding "hello", the read end non-blocking. */
static int hello_pipe(int p[2])
{
	if (sys_pipe2(p, 0))
		return 0;
	return syscall3(__NR_fcntl64, p[0], F_SETFL, O_NONBLOCK) == 0 && sys_write(p[1], "hello", 5) == 5;
}

/* The whole content of a non-blocking pipe end equals want. */
static int pipe_holds(int fd, const char *want)
{
	char buf[64];
	long n = sys_read(fd, buf, sizeof buf);
	return n == (long)strlen(want) && !memcmp(buf, want, (unsigned long)n) && sys_read(fd, buf, 1) == -EAGAIN;
}

static void close_pair(int p[2])
{
	sys_close(p[0]);
	sys_close(p[1]);
}

/* Every call here takes one pointer the test spoils; the others are
 * good.  Each gets -EFAULT for the hole, the kernel's address, the first
 * page and the record that runs off the mapping, and a call that only
 * writes through its pointer for a read-only page too. */
static long c_write(void *p)
{
	return sys_write(file_fd, p, 16);
}
static long c_readv_vec(void *p)
{
	return sys_readv(file_fd, p, 1);
}
static long c_writev_base(void *p)
{
	struct iovec v = {p, 16};
	return sys_writev(file_fd, &v, 1);
}
static long c_writev_vec(void *p)
{
	return sys_writev(file_fd, p, 1);
}
static long c_openat(void *p)
{
	return sys_openat(AT_FDCWD, p, O_RDONLY, 0);
}
static long c_openat_creat(void *p)
{
	return sys_openat(dir_fd, p, O_RDWR | O_CREAT, 0644);
}
static long c_stat_path(void *p)
{
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, p, &st, 0);
}
static long c_stat_buf(void *p)
{
	return sys_fstatat64(AT_FDCWD, "/", p, 0);
}
static long c_fstat(void *p)
{
	return sys_fstat64(file_fd, p);
}
static long c_mkdir(void *p)
{
	return sys_mkdirat(dir_fd, p, 0755);
}
static long c_chdir(void *p)
{
	return sys_chdir(p);
}
static long c_pipe2(void *p)
{
	return sys_pipe2(p, 0);
}
static long c_getcwd(void *p)
{
	return sys_getcwd(p, 64);
}
static long c_uname(void *p)
{
	return sys_newuname(p);
}
static long c_sysinfo(void *p)
{
	return sys_sysinfo(p);
}
static long c_getdents(void *p)
{
	return sys_getdents64(dir_fd, p, 256);
}
static long c_sigaction_new(void *p)
{
	return sys_rt_sigaction(SIGUSR1, p, 0);
}
static long c_sigaction_old(void *p)
{
	return sys_rt_sigaction(SIGUSR1, 0, p);
}
static long c_sigprocmask_new(void *p)
{
	return sys_rt_sigprocmask(SIG_BLOCK, p, 0);
}
static long c_sigprocmask_old(void *p)
{
	return sys_rt_sigprocmask(SIG_BLOCK, 0, p);
}
static long c_clock_gettime(void *p)
{
	return sys_clock_gettime(CLOCK_MONOTONIC, p);
}
static long c_clock_nanosleep(void *p)
{
	return sys_clock_nanosleep(CLOCK_MONOTONIC, 0, p, 0);
}
static long c_llseek(void *p)
{
	return sys_llseek(file_fd, 0, p, SEEK_CUR);
}
static long c_wait4_rusage(void *p)
{
	return sys_wait4(-1, 0, WNOHANG, p);
}
static long c_sigpending(void *p)
{
	return syscall2(__NR_rt_sigpending, __SC(p), 8);
}
static long c_poll(void *p)
{
	return syscall3(__NR_poll, __SC(p), 1, 0);
}
static long c_ioctl(void *p)
{
	return sys_ioctl(file_fd, FIONREAD, (unsigned long)p);
}
/* Without waiting for the generator to be seeded: the ATAG boards have no
 * seed at boot. */
static long c_getrandom(void *p)
{
	return syscall3(__NR_getrandom, __SC(p), 16, GRND_INSECURE);
}
static long c_times(void *p)
{
	return sys_times(p);
}
static long c_gettimeofday(void *p)
{
	return syscall2(__NR_gettimeofday, __SC(p), 0);
}
static long c_getrlimit(void *p)
{
	return sys_getrlimit(RLIMIT_NOFILE, p);
}
static long c_statfs(void *p)
{
	return syscall3(__NR_fstatfs64, file_fd, 88, __SC(p));
}
static long c_readlink_buf(void *p)
{
	return syscall4(__NR_readlinkat, AT_FDCWD, __SC("/badcalls.link"), __SC(p), 64);
}
static long c_readlink_path(void *p)
{
	char b[64];
	return syscall4(__NR_readlinkat, AT_FDCWD, __SC(p), __SC(b), 64);
}

/* The call writes through the pointer; its record fits in the four bytes
 * before the hole, or it reports a part copied there. */
enum { WRITES = 1, SHORT = 2 };

static const struct {
	const char *name;
	long (*call)(void *p);
	int how; /* WRITES, SHORT */
} pointer_calls[] = {
	{"write", c_write, 0},
	{"readv vector", c_readv_vec, 0},
	{"writev buffer", c_writev_base, 0},
	{"writev vector", c_writev_vec, 0},
	{"openat path", c_openat, 0},
	{"openat O_CREAT path", c_openat_creat, 0},
	{"stat path", c_stat_path, 0},
	{"stat record", c_stat_buf, WRITES},
	{"fstat record", c_fstat, WRITES},
	{"mkdirat path", c_mkdir, 0},
	{"chdir path", c_chdir, 0},
	{"pipe2 descriptors", c_pipe2, WRITES},
	{"getcwd buffer", c_getcwd, WRITES},
	{"uname record", c_uname, WRITES},
	{"sysinfo record", c_sysinfo, WRITES},
	{"getdents64 buffer", c_getdents, WRITES},
	{"rt_sigaction new", c_sigaction_new, 0},
	{"rt_sigaction old", c_sigaction_old, WRITES},
	{"rt_sigprocmask new", c_sigprocmask_new, 0},
	{"rt_sigprocmask old", c_sigprocmask_old, WRITES},
	{"clock_gettime record", c_clock_gettime, WRITES},
	{"clock_nanosleep request", c_clock_nanosleep, 0},
	{"_llseek result", c_llseek, WRITES},
	{"wait4 usage", c_wait4_rusage, WRITES},
	{"rt_sigpending set", c_sigpending, WRITES},
	{"poll records", c_poll, WRITES},
	{"ioctl FIONREAD count", c_ioctl, WRITES | SHORT},
	{"getrandom buffer", c_getrandom, WRITES | SHORT},
	{"times record", c_times, WRITES},
	{"gettimeofday record", c_gettimeofday, WRITES},
	{"getrlimit record", c_getrlimit, WRITES},
	{"fstatfs64 record", c_statfs, WRITES},
	{"readlinkat buffer", c_readlink_buf, WRITES},
	{"readlinkat path", c_readlink_path, 0},
};

UTEST(bad_pointers_are_efault)
{
	UT_ASSERT(set_up());
	char *const bad[] = {hole, KERNEL_ADDR, straddle, (char *)16, read_only};
	const char *const bad_names[] = {"unmapped", "kernel", "runs off the mapping", "first page", "read-only"};
	for (unsigned int b = 0; b < sizeof bad / sizeof bad[0]; b++)
		for (unsigned int i = 0; i < sizeof pointer_calls / sizeof pointer_calls[0]; i++) {
			if (bad[b] == read_only && !(pointer_calls[i].how & WRITES))
				continue;
			if (bad[b] == straddle && (pointer_calls[i].how & SHORT))
				continue;
			/* What a call wrote before it faulted does not become
			 * the next call's input. */
			memset(page, 'a', PAGE);
			long fds = next_fd();
			long r = pointer_calls[i].call(bad[b]);
			if (r != -EFAULT)
				utest_fail(__FILE__, __LINE__, pointer_calls[i].name, "%s pointer: %ld, not -EFAULT",
					   bad_names[b], r);
			/* No call left a descriptor behind. */
			UT_EXPECT_EQ(next_fd(), fds);
		}
	/* Nothing was written, and the position did not move. */
	UT_EXPECT_EQ(file_size(file_fd), sizeof pattern);
	UT_EXPECT_EQ(position(file_fd), sizeof pattern);
}

/* A read into a buffer that runs off its mapping reports the bytes that
 * reached it and moves the position by as many; a read that could place
 * nothing is -EFAULT and leaves the position. */
UTEST(a_read_that_faults_part_way_reports_what_it_copied)
{
	UT_ASSERT(set_up());
	UT_ASSERT(sys_lseek(file_fd, 0, SEEK_SET) == 0);
	UT_EXPECT_EQ(sys_read(file_fd, straddle, 16), 4);
	UT_EXPECT(!memcmp(straddle, pattern, 4));
	UT_EXPECT_EQ(position(file_fd), 4);
	UT_EXPECT_EQ(sys_read(file_fd, hole, 16), -EFAULT);
	UT_EXPECT_EQ(sys_read(file_fd, KERNEL_ADDR, 16), -EFAULT);
	UT_EXPECT_EQ(sys_read(file_fd, read_only, 16), -EFAULT);
	UT_EXPECT_EQ(c_getrandom(straddle), 4);
	struct iovec only_hole = {hole, 16};
	UT_EXPECT_EQ(sys_readv(file_fd, &only_hole, 1), -EFAULT);
	UT_EXPECT_EQ(position(file_fd), 4);
	/* A vector: the good segment is filled, the bad one ends the read. */
	char got[8] = {0};
	struct iovec v[2] = {{got, 3}, {hole, 8}};
	UT_EXPECT_EQ(sys_readv(file_fd, v, 2), 3);
	UT_EXPECT(!memcmp(got, pattern + 4, 3));
	UT_EXPECT_EQ(position(file_fd), 7);
	/* A segment in the kernel is refused before anything is read. */
	v[1].iov_base = KERNEL_ADDR;
	UT_EXPECT_EQ(sys_readv(file_fd, v, 2), -EFAULT);
	UT_EXPECT_EQ(position(file_fd), 7);
	memset(page, 'a', PAGE);
}

/* A write whose source cannot be read whole writes nothing: the file
 * keeps its bytes, size and position, a pipe its contents. */
UTEST(a_failing_write_leaves_the_file_and_the_pipe_intact)
{
	UT_ASSERT(set_up());
	UT_ASSERT(sys_lseek(file_fd, 10, SEEK_SET) == 10);
	struct iovec v[2] = {{"xyz", 3}, {KERNEL_ADDR, 4}};
	UT_EXPECT_EQ(sys_write(file_fd, straddle, 16), -EFAULT);
	UT_EXPECT_EQ(sys_writev(file_fd, v, 2), -EFAULT);
	UT_EXPECT_EQ(position(file_fd), 10);
	UT_EXPECT_EQ(file_size(file_fd), sizeof pattern);
	char back[sizeof pattern];
	UT_EXPECT_EQ(sys_pread64(file_fd, back, sizeof back, 0), sizeof back);
	UT_EXPECT(!memcmp(back, pattern, sizeof back));

	int p[2];
	UT_ASSERT(hello_pipe(p));
	/* Into the pipe's last, partly filled buffer and into a new one. */
	struct iovec pv[2] = {{"abc", 3}, {hole, 4}};
	UT_EXPECT_EQ(sys_write(p[1], hole, 16), -EFAULT);
	UT_EXPECT_EQ(sys_write(p[1], straddle, 16), -EFAULT);
	UT_EXPECT_EQ(sys_writev(p[1], pv, 2), -EFAULT);
	UT_EXPECT(pipe_holds(p[0], "hello"));
	/* A write longer than a page puts its odd bytes into the last
	 * buffer first: the four readable ones go in, and the count says
	 * so. */
	UT_EXPECT_EQ(sys_write(p[1], "hello", 5), 5);
	UT_EXPECT_EQ(sys_write(p[1], straddle, PAGE + 4), 4);
	UT_EXPECT(pipe_holds(p[0], "helloaaaa"));
	/* A vector whose last segment faults: the pages before it go in,
	 * and the count says so. */
	static char two_pages[2 * PAGE];
	memset(two_pages, 'p', sizeof two_pages);
	struct iovec wv[2] = {{two_pages, sizeof two_pages}, {hole, 16}};
	UT_EXPECT_EQ(sys_writev(p[1], wv, 2), sizeof two_pages);
	static char back_pages[2 * PAGE + 1];
	UT_EXPECT_EQ(sys_read(p[0], back_pages, sizeof back_pages), sizeof two_pages);
	UT_EXPECT(!memcmp(back_pages, two_pages, sizeof two_pages));
	UT_EXPECT_EQ(sys_read(p[0], back_pages, 1), -EAGAIN);
	/* The pipe still works after the failures. */
	UT_EXPECT_EQ(sys_write(p[1], "again", 5), 5);
	UT_EXPECT(pipe_holds(p[0], "again"));
	close_pair(p);
}

UTEST(a_failing_pipe_read_consumes_nothing)
{
	UT_ASSERT(set_up());
	int p[2];
	UT_ASSERT(hello_pipe(p));
	UT_EXPECT_EQ(sys_read(p[0], hole, 5), -EFAULT);
	UT_EXPECT_EQ(sys_read(p[0], KERNEL_ADDR, 5), -EFAULT);
	UT_EXPECT_EQ(sys_read(p[0], straddle, 5), -EFAULT);
	UT_EXPECT_EQ(sys_read(p[0], read_only, 5), -EFAULT);
	UT_EXPECT(pipe_holds(p[0], "hello"));
	close_pair(p);
	memset(page, 'a', PAGE);
}

/* These calls report the old state they replace: a pointer that cannot
 * take the report stops the change. */
UTEST(a_bad_output_pointer_changes_nothing)
{
	UT_ASSERT(set_up());
	struct sigaction ign = {SIG_IGN, 0, 0, {{0, 0}}}, dfl = {SIG_DFL, 0, 0, {{0, 0}}}, now;
	UT_ASSERT(sys_rt_sigaction(SIGUSR1, &ign, 0) == 0);
	UT_EXPECT_EQ(sys_rt_sigaction(SIGUSR1, &dfl, (struct sigaction *)hole), -EFAULT);
	UT_EXPECT_EQ(sys_rt_sigaction(SIGUSR1, &dfl, (struct sigaction *)straddle), -EFAULT);
	UT_EXPECT_EQ(sys_rt_sigaction(SIGUSR1, (struct sigaction *)straddle, 0), -EFAULT);
	UT_ASSERT(sys_rt_sigaction(SIGUSR1, 0, &now) == 0);
	UT_EXPECT(now.sa_handler == SIG_IGN);
	UT_EXPECT_EQ(sys_rt_sigaction(SIGUSR1, &dfl, 0), 0);

	unsigned long usr1[2] = {1UL << (SIGUSR1 - 1), 0}, mask[2] = {~0UL, ~0UL};
	UT_EXPECT_EQ(sys_rt_sigprocmask(SIG_BLOCK, usr1, hole), -EFAULT);
	UT_EXPECT_EQ(sys_rt_sigprocmask(SIG_BLOCK, usr1, straddle), -EFAULT);
	UT_ASSERT(sys_rt_sigprocmask(SIG_BLOCK, 0, mask) == 0);
	UT_EXPECT_EQ(mask[0] & usr1[0], 0);

	stack_t ss = {page, 0, 2 * PAGE}, old;
	UT_EXPECT_EQ(syscall2(__NR_sigaltstack, __SC(&ss), __SC(hole)), -EFAULT);
	UT_ASSERT(syscall2(__NR_sigaltstack, 0, __SC(&old)) == 0);
	UT_EXPECT_EQ(old.ss_flags, SS_DISABLE);

	/* _llseek is the exception: the seek is done, only its report is
	 * lost, and the position can be asked again. */
	UT_ASSERT(sys_lseek(file_fd, 5, SEEK_SET) == 5);
	UT_EXPECT_EQ(sys_llseek(file_fd, 20, (__s64 *)hole, SEEK_SET), -EFAULT);
	UT_EXPECT_EQ(position(file_fd), 20);
}

/* A status or usage record that cannot be written leaves the child to be
 * collected later with its status. */
UTEST(wait4_with_a_bad_record_keeps_the_child)
{
	UT_ASSERT(set_up());
	long child = sys_fork();
	if (child == 0)
		sys_exit(7);
	UT_ASSERT(child > 0);
	UT_EXPECT_EQ(sys_wait4((int)child, (int *)hole, 0, 0), -EFAULT);
	UT_EXPECT_EQ(sys_wait4((int)child, (int *)KERNEL_ADDR, 0, 0), -EFAULT);
	UT_EXPECT_EQ(sys_wait4((int)child, (int *)(hole - 2), 0, 0), -EFAULT);
	UT_EXPECT_EQ(sys_wait4((int)child, 0, 0, (struct rusage *)straddle), -EFAULT);
	UT_EXPECT_EQ(syscall5(__NR_waitid, P_PID, child, __SC(straddle), WEXITED, 0), -EFAULT);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT(WIFEXITED(status));
	UT_EXPECT_EQ(WEXITSTATUS(status), 7);
	UT_EXPECT_EQ(sys_wait4(-1, &status, WNOHANG, 0), -ECHILD);
}

/* A signal taken by a wait whose information record is bad stays
 * pending for the next wait. */
UTEST(sigtimedwait_with_a_bad_record_keeps_the_signal)
{
	UT_ASSERT(set_up());
	unsigned long usr1[2] = {1UL << (SIGUSR1 - 1), 0}, pending[2] = {0, 0};
	struct __kernel_timespec zero = {0, 0};
	UT_ASSERT(sys_rt_sigprocmask(SIG_BLOCK, usr1, 0) == 0);
	UT_ASSERT(sys_kill((int)sys_getpid(), SIGUSR1) == 0);
	UT_EXPECT_EQ(syscall4(__NR_rt_sigtimedwait, __SC(usr1), __SC(hole), __SC(&zero), 8), -EFAULT);
	UT_EXPECT_EQ(syscall4(__NR_rt_sigtimedwait, __SC(usr1), __SC(straddle), __SC(&zero), 8), -EFAULT);
	UT_EXPECT_EQ(syscall2(__NR_rt_sigpending, __SC(pending), 8), 0);
	UT_EXPECT(pending[0] & usr1[0]);
	struct siginfo info;
	UT_EXPECT_EQ(syscall4(__NR_rt_sigtimedwait, __SC(usr1), __SC(&info), __SC(&zero), 8), SIGUSR1);
	UT_EXPECT_EQ(info.si_signo, SIGUSR1);
	UT_EXPECT_EQ(syscall4(__NR_rt_sigtimedwait, __SC(usr1), 0, __SC(&zero), 8), -EAGAIN);
	UT_EXPECT_EQ(sys_rt_sigprocmask(SIG_UNBLOCK, usr1, 0), 0);
	memset(page, 'a', PAGE);
}

/* A generated text file read into a buffer that faults part way goes on
 * from the first byte it did not deliver. */
UTEST(a_generated_file_read_that_faults_loses_nothing)
{
	UT_ASSERT(set_up());
	static char whole[512], again[512];
	utest_mount_proc();
	long len = utest_read_file("/proc/version", whole, sizeof whole);
	UT_ASSERT(len > 8);
	long fd = sys_openat(AT_FDCWD, "/proc/version", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_read((int)fd, hole, 64), -EFAULT);
	long first = sys_read((int)fd, straddle, 64);
	UT_EXPECT_EQ(first, 4);
	if (first == 4)
		memcpy(again, straddle, 4);
	long used = first > 0 ? first : 0, n;
	while ((n = sys_read((int)fd, again + used, 7)) > 0)
		used += n;
	UT_EXPECT_EQ(used, len);
	UT_EXPECT(!memcmp(again, whole, (unsigned long)len));
	sys_close((int)fd);
	memset(page, 'a', PAGE);
}

/* Descriptors that are not open, or not open for what is asked. */
static int bad_fd;
static long d_read(void)
{
	char b[4];
	return sys_read(bad_fd, b, 4);
}
static long d_write(void)
{
	return sys_write(bad_fd, "x", 1);
}
static long d_readv(void)
{
	char b[4];
	struct iovec v = {b, 4};
	return sys_readv(bad_fd, &v, 1);
}
static long d_writev(void)
{
	struct iovec v = {"x", 1};
	return sys_writev(bad_fd, &v, 1);
}
static long d_close(void)
{
	return sys_close(bad_fd);
}
static long d_fstat(void)
{
	struct stat64 st;
	return sys_fstat64(bad_fd, &st);
}
static long d_lseek(void)
{
	return sys_lseek(bad_fd, 0, SEEK_SET);
}
static long d_dup(void)
{
	return sys_dup(bad_fd);
}
static long d_dup2(void)
{
	return sys_dup2(bad_fd, 20);
}
static long d_fcntl(void)
{
	return syscall3(__NR_fcntl64, bad_fd, F_GETFL, 0);
}
static long d_ioctl(void)
{
	int n;
	return sys_ioctl(bad_fd, FIONREAD, (unsigned long)&n);
}
static long d_getdents(void)
{
	char b[256];
	return sys_getdents64(bad_fd, (struct dirent64 *)b, sizeof b);
}
static long d_openat(void)
{
	return sys_openat(bad_fd, "x", O_RDONLY, 0);
}
static long d_fstatat(void)
{
	struct stat64 st;
	return sys_fstatat64(bad_fd, "x", &st, 0);
}
static long d_fchdir(void)
{
	return syscall1(__NR_fchdir, bad_fd);
}
static long d_mmap(void)
{
	return sys_mmap2(0, PAGE, PROT_READ, MAP_PRIVATE, bad_fd, 0);
}

static const struct {
	const char *name;
	long (*call)(void);
} fd_calls[] = {
	{"read", d_read},     {"write", d_write},     {"readv", d_readv},   {"writev", d_writev},
	{"close", d_close},   {"fstat", d_fstat},     {"lseek", d_lseek},   {"dup", d_dup},
	{"dup2", d_dup2},     {"fcntl", d_fcntl},     {"ioctl", d_ioctl},   {"getdents64", d_getdents},
	{"openat", d_openat}, {"fstatat", d_fstatat}, {"fchdir", d_fchdir}, {"mmap2", d_mmap},
};

UTEST(descriptors_that_are_not_open_are_ebadf)
{
	long closed = sys_dup(0);
	UT_ASSERT(closed >= 0);
	sys_close((int)closed);
	const int bad[] = {(int)closed, -1, 1 << 20, 0x7fffffff};
	for (unsigned int b = 0; b < sizeof bad / sizeof bad[0]; b++)
		for (unsigned int i = 0; i < sizeof fd_calls / sizeof fd_calls[0]; i++) {
			bad_fd = bad[b];
			long r = fd_calls[i].call();
			if (r != -EBADF)
				utest_fail(__FILE__, __LINE__, fd_calls[i].name, "descriptor %d: %ld, not -EBADF",
					   bad[b], r);
		}
	/* None of them opened the closed number. */
	UT_EXPECT_EQ(next_fd(), closed);
}

UTEST(descriptors_open_for_the_other_access_are_ebadf)
{
	UT_ASSERT(set_up());
	long ro = sys_openat(AT_FDCWD, DATA_FILE, O_RDONLY, 0);
	long wo = sys_openat(AT_FDCWD, DATA_FILE, O_WRONLY, 0);
	long path = sys_openat(AT_FDCWD, DATA_FILE, O_PATH, 0);
	UT_ASSERT(ro >= 0 && wo >= 0 && path >= 0);
	char b[8];
	struct iovec v = {b, sizeof b};
	UT_EXPECT_EQ(sys_write((int)ro, "x", 1), -EBADF);
	UT_EXPECT_EQ(sys_writev((int)ro, &v, 1), -EBADF);
	UT_EXPECT_EQ(sys_read((int)wo, b, sizeof b), -EBADF);
	UT_EXPECT_EQ(sys_readv((int)wo, &v, 1), -EBADF);
	UT_EXPECT_EQ(sys_read((int)path, b, sizeof b), -EBADF);
	UT_EXPECT_EQ(sys_write((int)path, "x", 1), -EBADF);
	/* A map that reads needs a descriptor that reads. */
	UT_EXPECT_EQ(sys_mmap2(0, PAGE, PROT_READ, MAP_PRIVATE, (int)wo, 0), -EACCES);
	UT_EXPECT_EQ(file_size((int)ro), sizeof pattern);

	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(sys_write(p[0], "x", 1), -EBADF);
	UT_EXPECT_EQ(sys_read(p[1], b, 1), -EBADF);
	close_pair(p);
	sys_close((int)ro);
	sys_close((int)wo);
	sys_close((int)path);
}

UTEST(dup2_and_dup3_at_their_edges)
{
	long fd = sys_dup(0);
	UT_ASSERT(fd >= 0);
	/* Onto itself: the descriptor when it is open, -EBADF when not;
	 * dup3 refuses the pair. */
	UT_EXPECT_EQ(sys_dup2((int)fd, (int)fd), fd);
	UT_EXPECT_EQ(sys_dup3((int)fd, (int)fd, 0), -EINVAL);
	UT_EXPECT_EQ(sys_dup2(1 << 20, 1 << 20), -EBADF);
	/* Targets outside the table's limit. */
	UT_EXPECT_EQ(sys_dup2((int)fd, -1), -EBADF);
	UT_EXPECT_EQ(sys_dup2((int)fd, 1 << 20), -EBADF);
	UT_EXPECT_EQ(sys_dup3((int)fd, (int)fd + 1, 0x1), -EINVAL);
	/* The failures left the descriptor open and the next one free. */
	UT_EXPECT_EQ(sys_close((int)fd), 0);
	UT_EXPECT_EQ(next_fd(), fd);
}

/* Arguments out of their range: -EINVAL, and nothing moves. */
UTEST(arguments_out_of_range_are_einval)
{
	UT_ASSERT(set_up());
	UT_ASSERT(sys_lseek(file_fd, 3, SEEK_SET) == 3);
	UT_EXPECT_EQ(sys_lseek(file_fd, 0, 5), -EINVAL);
	UT_EXPECT_EQ(sys_lseek(file_fd, 0, 99), -EINVAL);
	UT_EXPECT_EQ(sys_lseek(file_fd, -1, SEEK_SET), -EINVAL);
	UT_EXPECT_EQ(sys_lseek(file_fd, -100, SEEK_CUR), -EINVAL);
	UT_EXPECT_EQ(position(file_fd), 3);
	UT_EXPECT_EQ(sys_pread64(file_fd, page, 4, -1), -EINVAL);

	char b[8];
	struct iovec v[2] = {{b, 4}, {b + 4, 0x80000000u}};
	UT_EXPECT_EQ(sys_readv(file_fd, v, -1), -EINVAL);
	UT_EXPECT_EQ(sys_readv(file_fd, v, UIO_MAXIOV + 1), -EINVAL);
	UT_EXPECT_EQ(sys_readv(file_fd, v, 2), -EINVAL);
	UT_EXPECT_EQ(sys_writev(file_fd, v, 2), -EINVAL);
	UT_EXPECT_EQ(position(file_fd), 3);
	UT_EXPECT_EQ(file_size(file_fd), sizeof pattern);

	/* Flags a call does not know. */
	int p[2] = {-1, -1};
	long fds = next_fd();
	UT_EXPECT_EQ(sys_pipe2(p, O_APPEND), -EINVAL);
	UT_EXPECT_EQ(next_fd(), fds);
	UT_EXPECT_EQ(sys_wait4(-1, 0, 0x100, 0), -EINVAL);
	UT_EXPECT_EQ(sys_getdents64(dir_fd, (struct dirent64 *)b, 1), -EINVAL);

	/* Clocks, signals and their sets. */
	struct __kernel_timespec ts;
	UT_EXPECT_EQ(sys_clock_gettime(100, &ts), -EINVAL);
	UT_EXPECT_EQ(sys_clock_gettime(16, &ts), -EINVAL);
	UT_EXPECT_EQ(sys_kill((int)sys_getpid(), 65), -EINVAL);
	UT_EXPECT_EQ(sys_kill((int)sys_getpid(), -1), -EINVAL);
	struct sigaction ign = {SIG_IGN, 0, 0, {{0, 0}}};
	const int bad_signals[] = {0, 65, -1, SIGKILL, SIGSTOP};
	for (unsigned int i = 0; i < sizeof bad_signals / sizeof bad_signals[0]; i++)
		if (sys_rt_sigaction(bad_signals[i], &ign, 0) != -EINVAL)
			utest_fail(__FILE__, __LINE__, "rt_sigaction", "signal %d is not -EINVAL", bad_signals[i]);
	UT_EXPECT_EQ(syscall4(__NR_rt_sigaction, SIGUSR1, __SC(&ign), 0, 4), -EINVAL);
	unsigned long set[2] = {1UL << (SIGUSR1 - 1), 0}, mask[2];
	UT_EXPECT_EQ(sys_rt_sigprocmask(3, set, 0), -EINVAL);
	UT_EXPECT_EQ(syscall4(__NR_rt_sigprocmask, SIG_BLOCK, __SC(set), 0, 4), -EINVAL);
	UT_ASSERT(sys_rt_sigprocmask(SIG_BLOCK, 0, mask) == 0);
	UT_EXPECT_EQ(mask[0] & set[0], 0);
	/* SIGKILL's action can be read, never changed. */
	struct sigaction now;
	UT_EXPECT_EQ(sys_rt_sigaction(SIGKILL, 0, &now), 0);
	UT_EXPECT(now.sa_handler == SIG_DFL);
}

/* A buffer too small for the answer is -ERANGE and stays as it was. */
UTEST(getcwd_into_a_short_buffer)
{
	UT_ASSERT(set_up());
	char b[8];
	memset(b, '#', sizeof b);
	UT_EXPECT_EQ(sys_getcwd(b, 5), -ERANGE);
	UT_EXPECT_EQ(sys_getcwd(b, 0), -ERANGE);
	for (unsigned int i = 0; i < sizeof b; i++)
		UT_EXPECT_EQ(b[i], '#');
	char cwd[32];
	UT_EXPECT_EQ(sys_getcwd(cwd, sizeof cwd), sizeof WORK_DIR);
	UT_EXPECT_STREQ(cwd, WORK_DIR);
}
