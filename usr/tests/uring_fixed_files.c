/* Registered files and the io-wq workers that look them up as they issue
 * a request (a splice's input slot): a worker sees the table only as the
 * instance's lock leaves it, never halfway through a registration that
 * sleeps.  Here the registration sleeps reading its second descriptor
 * from a page of the test image's slow disk and then fails on it, while
 * the worker, freed at that moment, issues a splice from slot 0: the
 * splice finds no table (-EBADF), not the file of slot 0 of a table that
 * never came to be (which the failure then releases under it).  Where the
 * image has no such disk, the case has nothing to do. */
#include "uring_fixture.h"

#define DISK_DIR "/fixeddisk"

static int open_disk(const char *name, int flags)
{
	sys_mkdirat(AT_FDCWD, DISK_DIR, 0755);
	sys_mkdirat(AT_FDCWD, DISK_DIR "/dev", 0755);
	sys_mount("devtmpfs", DISK_DIR "/dev", "devtmpfs", 0, 0);
	char path[64];
	user_snprintf(path, sizeof(path), DISK_DIR "/dev/%s", name);
	return (int)sys_openat(AT_FDCWD, path, flags, 0);
}

/* The state letter of process pid, from its stat file, or 0. */
static char state_of(long pid)
{
	char path[32], text[256];
	user_snprintf(path, sizeof path, "/proc/%ld/stat", pid);
	long n = utest_read_file(path, text, sizeof text);
	for (long i = n - 1; i > 0; i--)
		if (text[i] == ')')
			return i + 2 < n ? text[i + 2] : 0;
	return 0;
}

/* Ends the worker's read once the registering process sleeps on the
 * disk (a second at most). */
static void __attribute__((noreturn)) free_the_worker_then(long registrar, int wake)
{
	for (int i = 0; i < 100000 && state_of(registrar) != 'D'; i++)
		syscall0(__NR_sched_yield);
	sys_write(wake, "x", 1);
	sys_exit_group(0);
}

UTEST(a_worker_sees_no_slot_of_a_registration_that_sleeps)
{
	int disk = open_disk("memdiskt", O_RDWR);
	if (disk < 0)
		return;
	UT_ASSERT(utest_mount_proc());
	/* The disk's first word names no open descriptor. */
	static int block[1024];
	block[0] = 999;
	UT_ASSERT(sys_pwrite64(disk, block, sizeof block, 0) == (long)sizeof block);
	UT_ASSERT(syscall1(__NR_fsync, disk) == 0);
	UT_ASSERT(syscall6(__NR_arm_fadvise64_64, disk, 4 /* DONTNEED */, 0, 0, sizeof block, 0) == 0);
	/* The descriptors to register: the first at the end of a page of
	 * memory, the second at the start of the disk's first page. */
	long area = sys_mmap2(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed(area));
	UT_ASSERT(sys_mmap2((void *)(area + 4096), 4096, PROT_READ, MAP_SHARED | MAP_FIXED, disk, 0) == area + 4096);
	int *fds = (int *)(area + 4096) - 1;
	int in[2], out[2], wait[2];
	UT_ASSERT(!sys_pipe2(in, 0) && !sys_pipe2(out, 0) && !sys_pipe2(wait, 0));
	UT_ASSERT(sys_write(in[1], "abcd", 4) == 4);
	fds[0] = in[0];

	struct uring r;
	UT_ASSERT(uring_init(&r, 8, 0) == 0);
	/* One worker: the splice waits behind the read. */
	unsigned int limits[2] = {1, 1};
	UT_ASSERT(uring_register(r.fd, IORING_REGISTER_IOWQ_MAX_WORKERS, limits, 2) == 0);
	static char byte;
	queue(&r, IORING_OP_READ, wait[0], &byte, 1, 0, 1, IOSQE_ASYNC);
	struct io_uring_sqe *sqe = queue(&r, IORING_OP_SPLICE, out[1], 0, 4, (unsigned long long)-1, 2, IOSQE_ASYNC);
	sqe->splice_fd_in = 0;
	sqe->splice_off_in = (unsigned long long)-1;
	sqe->splice_flags = SPLICE_F_FD_IN_FIXED;
	UT_ASSERT(uring_submit(&r, 0) == 2);
	sleep_ms(20);
	UT_ASSERT(own_threads() == 2);

	long self = sys_getpid(), watcher = sys_fork();
	if (watcher == 0)
		free_the_worker_then(self, wait[1]);
	UT_ASSERT(watcher > 0);
	UT_EXPECT_EQ(uring_register(r.fd, IORING_REGISTER_FILES, fds, 2), -EBADF);
	UT_EXPECT_EQ(sys_wait4((int)watcher, 0, 0, 0), watcher);

	struct io_uring_cqe cqe[2];
	UT_ASSERT(wait_cqes(&r, cqe, 2, 2000) == 2);
	for (int i = 0; i < 2; i++)
		UT_EXPECT_EQ(cqe[i].res, cqe[i].user_data == 1 ? 1 : -EBADF);
	/* What the splice did not take is still there. */
	char left[8];
	UT_EXPECT_EQ(take_waiting(in[0], left, sizeof left), 4);
	sys_close(r.fd);
	sys_munmap((void *)area, 8192);
	sys_close(disk);
}
