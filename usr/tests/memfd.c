/* Memory files and their seals: the name's limit and the flags, a file
 * that may not be sealed, and what each seal refuses from then on. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/memfd.h>
#include <ovrin/mman.h>
#include <ovrin/unistd.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096
#define RW (PROT_READ | PROT_WRITE)

static int memfd(const char *name, unsigned int flags)
{
	return (int)syscall2(__NR_memfd_create, (long)name, flags);
}

static long fcntl(int fd, int cmd, unsigned long arg)
{
	return syscall3(__NR_fcntl64, fd, cmd, arg);
}

static long ftruncate(int fd, long length)
{
	return syscall2(__NR_ftruncate, fd, length);
}

/* The descriptor's link names the file "/memfd:" + name + " (deleted)",
 * whether the name fits in the directory entry or needs a block of its
 * own, up to the longest name accepted; one byte more is refused.  The
 * number of names that went wrong, each one told. */
static int check_names(const char *who)
{
	static const struct {
		int len;
		long result; /* 0: a descriptor */
	} cases[] = {{0, 0}, {1, 0}, {33, 0}, {34, 0}, {248, 0}, {249, 0}, {250, -EINVAL}, {300, -EINVAL}};
	static char name[320], want[340], link[400];
	int wrong = 0;
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int len = cases[i].len;
		for (int j = 0; j < len; j++)
			name[j] = (char)('a' + (i + j) % 26);
		name[len] = 0;
		int fd = memfd(name, MFD_CLOEXEC);
		long n = fd;
		if (fd >= 0) {
			char path[32];
			user_snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
			n = syscall4(__NR_readlinkat, AT_FDCWD, (long)path, (long)link, sizeof link - 1);
			if (fcntl(fd, F_GETFD, 0) != FD_CLOEXEC)
				n = -1000;
			sys_close(fd);
		}
		link[n > 0 ? n : 0] = 0;
		user_snprintf(want, sizeof want, "/memfd:%s (deleted)", name);
		if (cases[i].result ? n != cases[i].result : (n != (long)strlen(want) || strcmp(link, want))) {
			user_printf("memfd: %s, a name of %d: %ld \"%s\"\n", who, len, n, link);
			wrong++;
		}
	}
	return wrong;
}

UTEST(names_and_flags)
{
	UT_ASSERT(utest_mount_proc());
	UT_EXPECT_EQ(check_names("root"), 0);
	long child = sys_fork();
	if (child == 0)
		sys_exit_group(sys_setresuid(1000, 1000, 1000) ? 100 : check_names("user 1000"));
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(memfd("x", MFD_HUGETLB), -ENOSYS);
	UT_EXPECT_EQ(memfd("x", 8), -EINVAL);
	UT_EXPECT_EQ(memfd((const char *)8, 0), -EFAULT);
}

UTEST(without_sealing_allowed_nothing_can_be_sealed)
{
	int fd = memfd("plain", 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(fcntl(fd, F_GET_SEALS, 0), F_SEAL_SEAL);
	UT_EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_GROW), -EPERM);
	sys_close(fd);
	/* A tmpfs file is a shmem file that was never allowed seals. */
	long tmp = sys_openat(AT_FDCWD, "/memfd.tmp", O_RDWR | O_CREAT, 0600);
	UT_ASSERT(tmp >= 0);
	UT_EXPECT_EQ(fcntl((int)tmp, F_GET_SEALS, 0), F_SEAL_SEAL);
	sys_close((int)tmp);
	sys_unlinkat(AT_FDCWD, "/memfd.tmp", 0);
	/* A pipe is no shmem file at all. */
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(fcntl(p[1], F_GET_SEALS, 0), -EINVAL);
	UT_EXPECT_EQ(fcntl(p[1], F_ADD_SEALS, F_SEAL_GROW), -EINVAL);
	sys_close(p[0]);
	sys_close(p[1]);
}

UTEST(seals_refuse_what_they_name)
{
	static char buf[PAGE];
	int fd = memfd("sealed", MFD_ALLOW_SEALING);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(fcntl(fd, F_GET_SEALS, 0), 0);
	UT_EXPECT_EQ(fcntl(fd, F_ADD_SEALS, 0x20), -EINVAL);
	UT_EXPECT_EQ(ftruncate(fd, 2 * PAGE), 0);

	UT_EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
	UT_EXPECT_EQ(ftruncate(fd, PAGE), -EPERM);
	UT_EXPECT_EQ(ftruncate(fd, 3 * PAGE), -EPERM);
	/* A write stops where it would grow the file. */
	UT_EXPECT_EQ(sys_pwrite64(fd, buf, 10, 2 * PAGE - 5), 5);
	UT_EXPECT_EQ(sys_pwrite64(fd, buf, 1, 2 * PAGE), -EPERM);
	UT_EXPECT_EQ(sys_pwrite64(fd, "w", 1, 0), 1);

	/* A write seal waits for the writable shared map to go. */
	long r = sys_mmap2(0, PAGE, RW, MAP_SHARED, fd, 0);
	UT_ASSERT(!sys_failed(r));
	UT_EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), -EBUSY);
	sys_munmap((void *)r, PAGE);
	UT_EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), 0);
	UT_EXPECT_EQ(sys_pwrite64(fd, "w", 1, 0), -EPERM);
	UT_EXPECT(sys_failed(sys_mmap2(0, PAGE, RW, MAP_SHARED, fd, 0)));
	r = sys_mmap2(0, PAGE, PROT_READ, MAP_PRIVATE, fd, 0);
	UT_EXPECT(!sys_failed(r) && *(const char *)r == 'w');
	if (!sys_failed(r))
		sys_munmap((void *)r, PAGE);
	UT_EXPECT_EQ(fcntl(fd, F_GET_SEALS, 0), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);

	UT_EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL), 0);
	UT_EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE), -EPERM);
	sys_close(fd);
}

/* A future-write seal leaves the map that was there writable, refuses
 * new writes and writable shared maps, and a read-only shared map made
 * after it can never be made writable. */
UTEST(a_future_write_seal_keeps_the_old_map_only)
{
	int fd = memfd("future", MFD_ALLOW_SEALING);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(ftruncate(fd, PAGE) == 0);
	long old = sys_mmap2(0, PAGE, RW, MAP_SHARED, fd, 0);
	UT_ASSERT(!sys_failed(old));
	UT_EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE), 0);
	((char *)old)[0] = 'o';
	char got = 0;
	UT_EXPECT_EQ(sys_pread64(fd, &got, 1, 0), 1);
	UT_EXPECT_EQ(got, 'o');
	UT_EXPECT_EQ(sys_pwrite64(fd, "n", 1, 0), -EPERM);
	UT_EXPECT_EQ(sys_mmap2(0, PAGE, RW, MAP_SHARED, fd, 0), -EPERM);
	long ro = sys_mmap2(0, PAGE, PROT_READ, MAP_SHARED, fd, 0);
	UT_EXPECT(!sys_failed(ro));
	if (!sys_failed(ro)) {
		UT_EXPECT_EQ(sys_mprotect((void *)ro, PAGE, RW), -EACCES);
		sys_munmap((void *)ro, PAGE);
	}
	sys_munmap((void *)old, PAGE);
	sys_close(fd);
}
