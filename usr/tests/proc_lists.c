/* Listings of the per-process directories of /proc read the way ls reads
 * them: getdents64 again and again until it gives nothing, with buffers
 * from one record to many.  "fd" and "fdinfo" of a table with holes,
 * "task" of a process with threads through each of its threads, and the
 * per-process and system files whose content the listings lead to. */
#include <ovrin/dirent.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/sched.h>
#include <ovrin/unistd.h>
#include <ovrin/utsname.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

/* Buffer sizes for getdents64: one record of a short name, two, a few,
 * and more than any listing here needs. */
static const unsigned int buffer_sizes[] = {24, 48, 100, 4096};

/* More calls than any of these listings needs: a listing that never ends
 * fails instead of hanging the test. */
#define MAX_CALLS 200

/* The names listed in the directory open at fd, joined by spaces, read
 * with getdents64 calls of bufsize bytes until one gives 0: the number of
 * names, -ELOOP when the calls never end, or the call's error. */
static long list_fd(int fd, unsigned int bufsize, char *out, unsigned long outsize)
{
	static char buf[4096] __attribute__((aligned(8)));
	unsigned long used = 0;
	long count = 0;
	out[0] = 0;
	for (int calls = 0; calls < MAX_CALLS; calls++) {
		long n = sys_getdents64(fd, (struct dirent64 *)buf, bufsize);
		if (n <= 0)
			return n < 0 ? n : count;
		for (long off = 0; off < n;) {
			const struct dirent64 *d = (const struct dirent64 *)(buf + off);
			unsigned long len = strlen(d->d_name);
			if (used + len + 2 < outsize) {
				if (used)
					out[used++] = ' ';
				memcpy(out + used, d->d_name, len);
				used += len;
				out[used] = 0;
			}
			count++;
			off += d->d_reclen;
		}
	}
	return -ELOOP;
}

/* One getdents64 call of a one-record buffer: 1 when it gave a name. */
static long list_fd_once(int fd)
{
	static char buf[24] __attribute__((aligned(8)));
	return sys_getdents64(fd, (struct dirent64 *)buf, sizeof buf) > 0;
}

static long list_dir(const char *path, unsigned int bufsize, char *out, unsigned long outsize)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
	if (sys_failed(fd))
		return fd;
	long r = list_fd((int)fd, bufsize, out, outsize);
	sys_close((int)fd);
	return r;
}

/* Runs fn in a child whose output goes through a pipe into out: what the
 * child wrote, or -errno.  The child's descriptor for the pipe is given
 * to fn. */
static long from_child(void (*fn)(int wfd), char *out, unsigned long outsize)
{
	int p[2];
	if (sys_pipe2(p, 0))
		return -EPIPE;
	long pid = sys_fork();
	if (pid == 0) {
		sys_close(p[0]);
		fn(p[1]);
		sys_exit(0);
	}
	sys_close(p[1]);
	unsigned long used = 0;
	long n;
	while (used < outsize - 1 && (n = sys_read(p[0], out + used, outsize - 1 - used)) > 0)
		used += (unsigned long)n;
	out[used] = 0;
	sys_close(p[0]);
	int status;
	sys_wait4((int)pid, &status, 0, 0);
	return (long)used;
}

/* The child's table: 0, 1 and 2, the pipe at 7 and the listed directory
 * at 300, nothing else.  Each buffer size gives one line of names. */
static const char *listed_dir;

static void list_holes(int wfd)
{
	/* 0, 1 and 2 whatever they were; the pipe as 7. */
	for (int fd = 0; fd < 3; fd++)
		sys_dup2(wfd, fd);
	sys_dup2(wfd, 7);
	long dir = sys_openat(AT_FDCWD, listed_dir, O_RDONLY | O_DIRECTORY, 0);
	if (sys_failed(dir) || sys_failed(sys_dup2((int)dir, 300)))
		return;
	syscall3(__NR_close_range, 3, 6, 0);
	syscall3(__NR_close_range, 8, 299, 0);
	syscall3(__NR_close_range, 301, ~0U, 0);
	char line[256];
	for (unsigned int i = 0; i < sizeof buffer_sizes / sizeof buffer_sizes[0]; i++) {
		__s64 pos;
		sys_llseek(300, 0, &pos, 0);
		long n = list_fd(300, buffer_sizes[i], line, sizeof line - 1);
		if (n < 0)
			user_snprintf(line, sizeof line, "error %ld", n);
		unsigned long len = strlen(line);
		line[len++] = '\n';
		sys_write(7, line, len);
	}
}

UTEST(descriptor_directories_list_a_table_with_holes)
{
	static const char *const dirs[] = {"/proc/self/fd", "/proc/self/fdinfo"};
	utest_mount_proc();
	for (unsigned int d = 0; d < 2; d++) {
		char out[1024];
		listed_dir = dirs[d];
		UT_ASSERT(from_child(list_holes, out, sizeof out) > 0);
		char *line = out;
		for (unsigned int i = 0; i < sizeof buffer_sizes / sizeof buffer_sizes[0]; i++) {
			char *end = strchr(line, '\n');
			UT_ASSERT(end);
			*end = 0;
			if (strcmp(line, ". .. 0 1 2 7 300"))
				utest_fail(__FILE__, __LINE__, dirs[d], "%u-byte buffer: \"%s\"", buffer_sizes[i],
					   line);
			line = end + 1;
		}
	}
}

/* A listing resumed after the table changed: the position is the next
 * descriptor number, so what was closed behind it and opened ahead of it
 * neither repeats nor hides a name. */
static void list_around_changes(int wfd)
{
	listed_dir = "/proc/self/fd";
	list_holes(wfd);
	__s64 pos;
	sys_llseek(300, 0, &pos, 0);
	char line[128];
	/* ".", "..", "0" and "1", one per call. */
	long n = 0;
	for (int i = 0; i < 4; i++)
		n += list_fd_once(300);
	sys_dup2(7, 5);
	sys_close(0);
	long rest = list_fd(300, 24, line, sizeof line - 1);
	char out[160];
	int len = user_snprintf(out, sizeof out, "%ld %ld %s\n", n, rest, line);
	sys_write(7, out, (unsigned long)len);
}

UTEST(a_resumed_fd_listing_goes_on_from_the_next_number)
{
	utest_mount_proc();
	char out[1024];
	UT_ASSERT(from_child(list_around_changes, out, sizeof out) > 0);
	/* The lines of the first listing, then the resumed one's. */
	const char *last = out;
	for (const char *p = out; *p; p++)
		if (*p == '\n' && p[1])
			last = p + 1;
	UT_EXPECT_STREQ(last, "4 4 2 5 7 300\n");
}

/* Threads made with clone: each says it runs on one pipe and waits for
 * the other to close (blocking, so that a board without a tick still
 * switches between them), then ends (the thread alone). */
static char stacks[2][4096] __attribute__((aligned(8)));
static int ready_pipe[2], stop_pipe[2];

static int wait_for_stop(void *arg)
{
	(void)arg;
	char c = 'r';
	sys_write(ready_pipe[1], &c, 1);
	while (sys_read(stop_pipe[0], &c, 1) > 0)
		;
	return 0;
}

UTEST(task_lists_every_thread_once_through_each_thread)
{
	utest_mount_proc();
	long tgid = sys_getpid();
	long tids[2];
	UT_ASSERT(sys_pipe2(ready_pipe, 0) == 0 && sys_pipe2(stop_pipe, 0) == 0);
	for (int i = 0; i < 2; i++) {
		tids[i] = user_clone_fn(USER_THREAD_FLAGS, stacks[i] + sizeof stacks[i], wait_for_stop, 0);
		UT_ASSERT(tids[i] > 0);
	}
	char c[2];
	UT_ASSERT(sys_read(ready_pipe[0], c, 1) == 1 && sys_read(ready_pipe[0], c + 1, 1) == 1);
	char want[64];
	user_snprintf(want, sizeof want, ". .. %ld %ld %ld", tgid, tids[0], tids[1]);
	/* Through the leader, /proc/self, and each of the other threads. */
	long through[] = {tgid, 0, tids[0], tids[1]};
	for (unsigned int t = 0; t < 4; t++) {
		char path[40];
		if (through[t])
			user_snprintf(path, sizeof path, "/proc/%ld/task", through[t]);
		else
			user_snprintf(path, sizeof path, "/proc/self/task");
		for (unsigned int i = 0; i < sizeof buffer_sizes / sizeof buffer_sizes[0]; i++) {
			char got[256];
			long n = list_dir(path, buffer_sizes[i] < 32 ? 32 : buffer_sizes[i], got, sizeof got);
			if (n != 5 || strcmp(got, want))
				utest_fail(__FILE__, __LINE__, path, "%u-byte buffer: %ld names \"%s\", want \"%s\"",
					   buffer_sizes[i], n, got, want);
		}
	}
	/* The threads end once the pipe they wait on closes. */
	sys_close(stop_pipe[1]);
	sys_close(stop_pipe[0]);
	sys_close(ready_pipe[0]);
	sys_close(ready_pipe[1]);
}
