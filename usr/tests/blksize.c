/* The block size fstat reports (st_blksize) for every kind of descriptor
 * a program meets: the C library sizes a stream's buffer from it, so a
 * file system that reports 1 makes every stdio program on its files move
 * one byte per call.  Pipes, sockets, the anonymous inodes, memory files
 * and namespaces report the page size, as do sysfs, debugfs, tracefs,
 * securityfs, the BPF file system, message queues, tmpfs and ramfs; proc
 * and devpts report 1024.  The control groups' file systems are kernfs
 * like sysfs; they stay unmounted here, as a first mount of one is seen
 * by every process after (/proc/PID/cgroup). */
#include <ovrin/bpf.h>
#include <ovrin/epoll.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/inotify.h>
#include <ovrin/io_uring.h>
#include <ovrin/mqueue.h>
#include <ovrin/signal.h>
#include <ovrin/socket.h>
#include <ovrin/stat.h>
#include <user/format.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/uring.h>

#define PAGE 4096
#define SCRATCH "/blksize"

/* A descriptor of the kind, or -errno. */
typedef long (*opener)(void);

static int pipe_ends[2] = {-1, -1};

static long make_pipe(void)
{
	if (pipe_ends[0] < 0 && sys_pipe2(pipe_ends, O_CLOEXEC))
		return -EMFILE;
	return 0;
}

/* Each end is its own row; the other end stays open for the next. */
static long pipe_read_end(void)
{
	long r = make_pipe();
	return r ? r : sys_dup(pipe_ends[0]);
}

static long pipe_write_end(void)
{
	long r = make_pipe();
	return r ? r : sys_dup(pipe_ends[1]);
}

/* A FIFO's inode is the file system's (the root's ramfs); its open
 * shares the pipe code all the same. */
static long fifo(void)
{
	const char *path = SCRATCH "/fifo";
	sys_unlinkat(AT_FDCWD, path, 0);
	long r = syscall4(__NR_mknodat, AT_FDCWD, __SC(path), S_IFIFO | 0600, 0);
	if (r)
		return r;
	r = sys_openat(AT_FDCWD, path, O_RDWR | O_NONBLOCK, 0);
	sys_unlinkat(AT_FDCWD, path, 0);
	return r;
}

static long unix_socket(void)
{
	return sys_socket(AF_UNIX, SOCK_STREAM, 0);
}

static long inet_socket(void)
{
	return sys_socket(AF_INET, SOCK_DGRAM, 0);
}

static long socket_pair_end(void)
{
	int sv[2];
	long r = sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, sv);
	if (r)
		return r;
	sys_close(sv[1]);
	return sv[0];
}

static long eventfd(void)
{
	return syscall2(__NR_eventfd2, 0, 0);
}

static long timerfd(void)
{
	return syscall2(__NR_timerfd_create, 1 /* CLOCK_MONOTONIC */, 0);
}

static long signalfd(void)
{
	unsigned long mask[2] = {1UL << (SIGUSR1 - 1), 0};
	return syscall4(__NR_signalfd4, -1, __SC(mask), 8, 0);
}

static long epoll(void)
{
	return syscall1(__NR_epoll_create1, 0);
}

static long inotify(void)
{
	return syscall1(__NR_inotify_init1, 0);
}

static long pidfd(void)
{
	return syscall2(__NR_pidfd_open, sys_getpid(), 0);
}

static long memfd(void)
{
	return syscall2(__NR_memfd_create, __SC("blksize"), 0);
}

static long bpf_map(void)
{
	union bpf_attr attr;
	memset(&attr, 0, sizeof attr);
	attr.map_type = BPF_MAP_TYPE_ARRAY;
	attr.key_size = 4;
	attr.value_size = 4;
	attr.max_entries = 1;
	return syscall3(__NR_bpf, BPF_MAP_CREATE, __SC(&attr), sizeof attr);
}

static long io_uring(void)
{
	struct io_uring_params p;
	memset(&p, 0, sizeof p);
	return uring_setup(2, &p);
}

static long message_queue(void)
{
	long fd = sys_mq_open("blksize", O_RDWR | O_CREAT, 0600, 0);
	sys_mq_unlink("blksize");
	return fd;
}

static long namespace_file(void)
{
	return sys_openat(AT_FDCWD, SCRATCH "/proc/self/ns/net", O_RDONLY, 0);
}

static long proc_file(void)
{
	return sys_openat(AT_FDCWD, SCRATCH "/proc/self/status", O_RDONLY, 0);
}

static long sysfs_file(void)
{
	return sys_openat(AT_FDCWD, SCRATCH "/sys/kernel/warn_count", O_RDONLY, 0);
}

static const struct row {
	const char *name;
	opener open;
	unsigned long blksize;
} descriptors[] = {
	{"pipe read end", pipe_read_end, PAGE},
	{"pipe write end", pipe_write_end, PAGE},
	{"FIFO", fifo, PAGE},
	{"UNIX socket", unix_socket, PAGE},
	{"UDP socket", inet_socket, PAGE},
	{"socket pair end", socket_pair_end, PAGE},
	{"eventfd", eventfd, PAGE},
	{"timerfd", timerfd, PAGE},
	{"signalfd", signalfd, PAGE},
	{"epoll", epoll, PAGE},
	{"inotify", inotify, PAGE},
	{"pidfd", pidfd, PAGE},
	{"memfd", memfd, PAGE},
	{"BPF map", bpf_map, PAGE},
	{"io_uring", io_uring, PAGE},
	{"message queue", message_queue, PAGE},
	{"/proc/self/ns/net", namespace_file, PAGE},
	{"/proc/self/status", proc_file, 1024},
	{"sysfs file", sysfs_file, PAGE},
};

/* The file systems mounted under SCRATCH for the table: each mounted
 * once, at its own directory, before the rows that read it, and
 * unmounted after. */
static const struct mount_row {
	const char *type;
	const char *dir;
	unsigned long blksize;
} file_systems[] = {
	{"proc", SCRATCH "/proc", 1024},	   {"sysfs", SCRATCH "/sys", PAGE},
	{"debugfs", SCRATCH "/debug", PAGE},	   {"tracefs", SCRATCH "/trace", PAGE},
	{"securityfs", SCRATCH "/security", PAGE}, {"bpf", SCRATCH "/bpf", PAGE},
	{"mqueue", SCRATCH "/mqueue", PAGE},	   {"devpts", SCRATCH "/pts", 1024},
	{"tmpfs", SCRATCH "/tmp", PAGE},	   {"ramfs", SCRATCH "/ram", PAGE},
};

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

static long blksize_of(long fd)
{
	struct stat64 st;
	memset(&st, 0, sizeof st);
	long r = sys_fstat64((int)fd, &st);
	return r ? r : (long)st.st_blksize;
}

static void mount_all(void)
{
	sys_mkdirat(AT_FDCWD, SCRATCH, 0755);
	for (unsigned i = 0; i < COUNT(file_systems); i++) {
		const struct mount_row *m = &file_systems[i];
		sys_mkdirat(AT_FDCWD, m->dir, 0755);
		long r = sys_mount("none", m->dir, m->type, 0, 0);
		if (r)
			utest_fail(__FILE__, __LINE__, m->type, "mount: %ld", r);
	}
}

static void unmount_all(void)
{
	for (unsigned i = COUNT(file_systems); i-- > 0;) {
		syscall2(__NR_umount, __SC(file_systems[i].dir), 0);
		sys_unlinkat(AT_FDCWD, file_systems[i].dir, AT_REMOVEDIR);
	}
}

UTEST(every_kind_of_descriptor_reports_its_block_size)
{
	mount_all();
	for (unsigned i = 0; i < COUNT(descriptors); i++) {
		const struct row *r = &descriptors[i];
		long fd = r->open();
		if (fd < 0) {
			utest_fail(__FILE__, __LINE__, r->name, "open: %ld", fd);
			continue;
		}
		long got = blksize_of(fd);
		if (got != (long)r->blksize)
			utest_fail(__FILE__, __LINE__, r->name, "st_blksize %ld, not %lu", got, r->blksize);
		sys_close((int)fd);
	}
	for (unsigned i = 0; i < COUNT(file_systems); i++) {
		const struct mount_row *m = &file_systems[i];
		long fd = sys_openat(AT_FDCWD, m->dir, O_RDONLY | O_DIRECTORY, 0);
		long got = fd < 0 ? fd : blksize_of(fd);
		if (got != (long)m->blksize)
			utest_fail(__FILE__, __LINE__, m->type, "st_blksize of its root %ld, not %lu", got, m->blksize);
		if (fd >= 0)
			sys_close((int)fd);
	}
	sys_close(pipe_ends[0]);
	sys_close(pipe_ends[1]);
	unmount_all();
}

/* What statx says is what fstat says: both come from the same attributes. */
UTEST(statx_reports_the_pipe_block_size_too)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	struct statx stx;
	memset(&stx, 0, sizeof stx);
	UT_EXPECT_EQ(syscall5(__NR_statx, p[0], __SC(""), AT_EMPTY_PATH, 0x7ff /* STATX_BASIC_STATS */, __SC(&stx)), 0);
	UT_EXPECT_EQ(stx.stx_blksize, PAGE);
	sys_close(p[0]);
	sys_close(p[1]);
}
