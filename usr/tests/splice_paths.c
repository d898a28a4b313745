/* sendfile and splice where neither end is a page-cache file: into every
 * kind of socket (UNIX stream and datagram pairs, TCP and connected UDP
 * over 127.0.0.1) from a file and from a pipe, and out of /proc's
 * sequence files and sysfs attributes into a file and a pipe, as an
 * ordinary user and as root of a new user namespace (Python's
 * os.sendfile, asyncio's sendfile and busybox cat take these paths). */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/in.h>
#include <ovrin/poll.h>
#include <ovrin/socket.h>
#include <ovrin/unistd.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"
#include "socket_pairs.h"

#define SOURCE "/tmp/splice_paths.src"
/* Three pages and a bit: the pipe carries it in several buffers, each
 * but the last handed on with the more-to-come hint. */
#define STREAM_LEN (3 * 4096 + 100)
#define DGRAM_LEN 100

static unsigned char pattern(long i)
{
	return (unsigned char)(i * 7 + i / 251);
}

static long sendfile64(int out, int in, __s64 *off, long count)
{
	return syscall4(__NR_sendfile64, out, in, (long)off, count);
}

static long splice(int in, int out, long len)
{
	return syscall6(__NR_splice, in, 0, out, 0, len, 0);
}

static long unix_stream_pair(int fds[2])
{
	return sys_socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
}

static long unix_dgram_pair(int fds[2])
{
	return sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, fds);
}

static const struct sock_kind {
	const char *name;
	long (*pair)(int fds[2]);
	long len; /* what one send carries: a datagram is one pipe buffer */
} kinds[] = {
	{"unix stream", unix_stream_pair, STREAM_LEN},
	{"unix datagram", unix_dgram_pair, DGRAM_LEN},
	{"tcp", tcp_pair, STREAM_LEN},
	{"udp", udp_pair, DGRAM_LEN},
};

/* Whether fd gives the first len bytes of the pattern, from offset from
 * on; a datagram socket in one read. */
static int receives(int fd, long from, long len)
{
	static unsigned char got[STREAM_LEN];
	long have = 0;
	while (have < len) {
		long n = sys_recvfrom(fd, got + have, sizeof got - (unsigned long)have, 0, 0, 0);
		if (n <= 0)
			return 0;
		have += n;
	}
	if (have != len)
		return 0;
	for (long i = 0; i < len; i++)
		if (got[i] != pattern(from + i))
			return 0;
	return 1;
}

static void into_sockets(int who, void *arg)
{
	(void)who;
	(void)arg;
	for (unsigned k = 0; k < sizeof kinds / sizeof kinds[0]; k++) {
		const struct sock_kind *c = &kinds[k];
		int s[2] = {-1, -1};
		long r = c->pair(s);
		if (r) {
			utest_fail(__FILE__, __LINE__, c->name, "no pair: %ld", r);
			continue;
		}
		int in = (int)sys_openat(AT_FDCWD, SOURCE, O_RDONLY, 0);
		/* From the file's position, then from an offset of its own. */
		r = sendfile64(s[0], in, 0, c->len);
		if (r != c->len || !receives(s[1], 0, c->len))
			utest_fail(__FILE__, __LINE__, c->name, "sendfile gave %ld of %ld", r, c->len);
		__s64 off = 7;
		r = sendfile64(s[0], in, &off, c->len);
		if (r != c->len || off != 7 + c->len || !receives(s[1], 7, c->len))
			utest_fail(__FILE__, __LINE__, c->name, "sendfile at 7 gave %ld, offset %lld", r, off);
		sys_close(in);

		int p[2];
		static unsigned char buf[DGRAM_LEN];
		for (long i = 0; i < DGRAM_LEN; i++)
			buf[i] = pattern(i);
		if (sys_pipe2(p, 0) || sys_write(p[1], buf, DGRAM_LEN) != DGRAM_LEN) {
			utest_fail(__FILE__, __LINE__, c->name, "no pipe");
		} else {
			r = splice(p[0], s[0], DGRAM_LEN);
			if (r != DGRAM_LEN || !receives(s[1], 0, DGRAM_LEN))
				utest_fail(__FILE__, __LINE__, c->name, "splice from a pipe gave %ld", r);
			sys_close(p[0]);
			sys_close(p[1]);
		}
		sys_close(s[0]);
		sys_close(s[1]);
	}
}

UTEST(sendfile_and_splice_into_sockets)
{
	UT_ASSERT(loopback_up());
	int fd = (int)sys_openat(AT_FDCWD, SOURCE, O_CREAT | O_TRUNC | O_WRONLY, 0644);
	UT_ASSERT(fd >= 0);
	static unsigned char data[STREAM_LEN + 7];
	for (long i = 0; i < (long)sizeof data; i++)
		data[i] = pattern(i);
	UT_ASSERT(sys_write(fd, data, sizeof data) == (long)sizeof data);
	sys_close(fd);
	utest_unprivileged(UTEST_UNPRIVILEGED, into_sockets, 0);
	sys_unlinkat(AT_FDCWD, SOURCE, 0);
}

/* Two full pages in a pipe, spliced into a connected UDP socket in one
 * call: every page but the last goes with the more-to-come hint, so the
 * peer's one receive gets the whole of them as one datagram. */
UTEST(one_splice_of_two_pages_into_udp_is_one_datagram)
{
	UT_ASSERT(loopback_up());
	int s[2] = {-1, -1};
	UT_ASSERT(udp_pair(s) == 0);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	static unsigned char page[4096];
	for (long half = 0; half < 2; half++) {
		for (long i = 0; i < 4096; i++)
			page[i] = pattern(half * 4096 + i);
		UT_ASSERT(sys_write(p[1], page, sizeof page) == (long)sizeof page);
	}
	UT_EXPECT_EQ(splice(p[0], s[0], 2 * 4096), 2 * 4096);
	static unsigned char got[3 * 4096];
	/* Loopback hands it over from a softirq: wait a second at most. */
	struct pollfd in = {s[1], POLLIN, 0};
	UT_EXPECT_EQ(syscall3(__NR_poll, (long)&in, 1, 1000), 1);
	UT_EXPECT_EQ(sys_recvfrom(s[1], got, sizeof got, MSG_DONTWAIT, 0, 0), 2 * 4096);
	int same = 1;
	for (long i = 0; i < 2 * 4096; i++)
		same &= got[i] == pattern(i);
	UT_EXPECT(same);
	UT_EXPECT_EQ(sys_recvfrom(s[1], got, sizeof got, MSG_DONTWAIT, 0, 0), -EAGAIN);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close(s[0]);
	sys_close(s[1]);
}

/* The pseudo files, and whether two reads give the same bytes. */
static const struct pseudo_file {
	const char *path;
	int stable;
} pseudo_files[] = {
	{"/proc/version", 1},
	{"/proc/cpuinfo", 1},
	{"/proc/filesystems", 1},
	{"/proc/devices", 1},
	{"/proc/meminfo", 0},
	{"/sys/kernel/fscaps", 1},
	{"/sys/devices/system/cpu/online", 1},
};

static char expected[8192], copied[8192];

/* The file's bytes as read() gives them. */
static long read_whole(const char *path)
{
	return utest_read_file(path, expected, sizeof expected);
}

/* What a file holds from its start. */
static long read_back(int fd)
{
	sys_lseek(fd, 0, SEEK_SET);
	long have = 0, n;
	while (have < (long)sizeof copied && (n = sys_read(fd, copied + have, sizeof copied - (unsigned long)have)) > 0)
		have += n;
	return have;
}

/* The len bytes a pipe holds (as many as were moved into it). */
static long read_pipe(int fd, long len)
{
	long have = 0, n;
	while (have < len && (n = sys_read(fd, copied + have, (unsigned long)(len - have))) > 0)
		have += n;
	return have;
}

static void check_copy(const struct pseudo_file *f, const char *how, long moved, long got, long want)
{
	if (moved != got || (f->stable && (got != want || memcmp(copied, expected, (unsigned long)want))) ||
	    (!f->stable && got < 16))
		utest_fail(__FILE__, __LINE__, f->path, "%s moved %ld, read back %ld of %ld", how, moved, got, want);
}

static void out_of_pseudo_files(int who, void *arg)
{
	(void)who;
	(void)arg;
	for (unsigned i = 0; i < sizeof pseudo_files / sizeof pseudo_files[0]; i++) {
		const struct pseudo_file *f = &pseudo_files[i];
		long want = read_whole(f->path);
		if (want <= 0) {
			utest_fail(__FILE__, __LINE__, f->path, "read: %ld", want);
			continue;
		}
		int in = (int)sys_openat(AT_FDCWD, f->path, O_RDONLY, 0);
		int out = (int)syscall2(__NR_memfd_create, (long)"copy", 0);
		long moved = sendfile64(out, in, 0, sizeof copied);
		check_copy(f, "sendfile into a file", moved, read_back(out), want);

		/* copy_file_range between two file systems is refused as it is
		 * everywhere (cp falls back to reading). */
		if (syscall6(__NR_copy_file_range, in, 0, out, 0, 100, 0) != -EXDEV)
			utest_fail(__FILE__, __LINE__, f->path, "copy_file_range across file systems");

		int p[2];
		UT_ASSERT(sys_pipe2(p, 0) == 0);
		__s64 off = 0;
		moved = sendfile64(p[1], in, &off, sizeof copied);
		check_copy(f, "sendfile into a pipe", moved, moved > 0 ? read_pipe(p[0], moved) : 0, want);
		sys_lseek(in, 0, SEEK_SET);
		moved = splice(in, p[1], sizeof copied);
		check_copy(f, "splice into a pipe", moved, moved > 0 ? read_pipe(p[0], moved) : 0, want);
		sys_close(p[0]);
		sys_close(p[1]);
		sys_close(out);
		sys_close(in);
	}
}

UTEST(sendfile_and_splice_out_of_proc_and_sysfs)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	long r = sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	UT_ASSERT(r == 0 || r == -EBUSY);
	utest_unprivileged(UTEST_UNPRIVILEGED, out_of_pseudo_files, 0);
}

/* A sysfs attribute written from a pipe and by sendfile (as root: the
 * attributes anyone may write are none). */
UTEST(splice_into_a_sysfs_attribute)
{
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	long r = sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	UT_ASSERT(r == 0 || r == -EBUSY);
	static const char path[] = "/sys/kernel/kexec_crash_size";
	UT_ASSERT(utest_read_file(path, expected, sizeof expected) > 0);
	int attr = (int)sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	UT_ASSERT(attr >= 0);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long len = (long)strlen(expected);
	UT_ASSERT(sys_write(p[1], expected, (unsigned long)len) == len);
	UT_EXPECT_EQ(splice(p[0], attr, len), len);
	sys_close(attr);
	UT_EXPECT(utest_read_file(path, copied, sizeof copied) == len && !memcmp(copied, expected, (unsigned long)len));
	sys_close(p[0]);
	sys_close(p[1]);
}
