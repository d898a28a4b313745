/* Out of memory with victims that never finish leaving: two processes of
 * an unprivileged user, each the other's tracer with exits reported, stop
 * at their exits for each other once killed, and stay there holding the
 * shared memory one of them mapped.  With nothing else the killer may
 * choose, the allocation of process 1 that goes on meanwhile ends, after
 * a while, in the panic of a system deadlocked on memory, not waiting for
 * them for ever.  The run ends in that panic: it never reports PASS; as
 * any other process it does nothing. */
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/prctl.h>
#include <ovrin/ptrace.h>
#include <ovrin/unistd.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096
#define MB (1024 * 1024)

static long write_file(const char *path, const char *s)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, s, strlen(s));
	sys_close((int)fd);
	return r;
}

/* An unprivileged process the killer prefers, whose tracer may be a
 * sibling of the same user. */
static void become_victim(void)
{
	if (write_file("/proc/self/oom_score_adj", "1000") < 0)
		sys_exit(2);
	if (sys_setresgid(1000, 1000, 1000) || sys_setresuid(1000, 1000, 1000))
		sys_exit(3);
	if (sys_prctl(PR_SET_DUMPABLE, 1, 0, 0, 0))
		sys_exit(4);
}

/* Traces pid, stopping it at its exit; says so on fd. */
static void trace_exit_of(int pid, int fd)
{
	if (sys_ptrace(PTREQ_SEIZE, pid, 0, PTOPT_TRACEEXIT))
		sys_exit(5);
	sys_write(fd, "t", 1);
}

UTEST(victims_that_never_leave_do_not_hold_off_the_deadlock_panic)
{
	/* Only process 1 can be sure to be left with nobody to choose. */
	if (sys_getpid() != 1) {
		user_printf("oom_stuck: skipped: run as process 1 by its own boot test\n");
		return;
	}
	UT_ASSERT(utest_mount_proc());
	int to_hog[2], to_init[2], park[2];
	UT_ASSERT(sys_pipe2(to_hog, 0) == 0 && sys_pipe2(to_init, 0) == 0 && sys_pipe2(park, 0) == 0);
	long hog = sys_fork();
	if (hog == 0) {
		become_victim();
		int holder = 0;
		char c;
		/* The holder's pid once it traces this process. */
		if (sys_read(to_hog[0], &holder, sizeof holder) != sizeof holder || sys_read(to_hog[0], &c, 1) != 1)
			sys_exit(6);
		trace_exit_of(holder, to_init[1]);
		for (;;) {
			long a = sys_mmap2(0, MB, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
			if (sys_failed(a))
				sys_exit(7);
			for (unsigned long off = 0; off < MB; off += PAGE)
				((volatile char *)a)[off] = 1;
		}
	}
	UT_ASSERT(hog > 0);
	long holder = sys_fork();
	if (holder == 0) {
		become_victim();
		int self = (int)sys_getpid();
		sys_write(to_hog[1], &self, sizeof self);
		trace_exit_of((int)hog, to_hog[1]);
		/* Nobody writes here: it waits until killed. */
		char c;
		for (;;)
			sys_read(park[0], &c, 1);
	}
	UT_ASSERT(holder > 0);
	char c;
	UT_ASSERT(sys_read(to_init[0], &c, 1) == 1);
	/* Each traces the other; this process takes memory and keeps it, so
	 * that it comes back to the killer once they are stuck. */
	for (;;) {
		long a = sys_mmap2(0, 256 * 1024, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		UT_ASSERT(!sys_failed(a));
		for (unsigned long off = 0; off < 256 * 1024; off += PAGE)
			((volatile char *)a)[off] = 1;
	}
}
