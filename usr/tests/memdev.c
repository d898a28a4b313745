/* The memory devices as a program sees them: the byte sinks and sources
 * and the exact errors of bad calls on them, the positions /dev/mem and
 * /dev/port take, and the kernel log and random nodes answering.  The
 * nodes are looked at through a devtmpfs mount of the program's own. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/memdev.d"

/* A buffer address the kernel refuses outright, and one in user space
 * with nothing mapped. */
#define KERNEL_ADDR ((void *)0xc0000000)
#define UNMAPPED ((void *)0x1000)

static int open_node(const char *name, int flags)
{
	static int mounted;
	char path[32] = DIR "/";
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		mounted = sys_mount("devtmpfs", DIR, "devtmpfs", 0, 0) == 0;
	}
	strcpy(path + sizeof DIR, name);
	return (int)sys_openat(AT_FDCWD, path, flags, 0);
}

UTEST(null_swallows_and_ends_at_once)
{
	char buf[8] = "abcdefg";
	int fd = open_node("null", O_RDWR);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_read(fd, buf, sizeof buf), 0);
	UT_EXPECT_EQ(sys_write(fd, buf, 5), 5);
	UT_EXPECT_EQ(sys_write(fd, KERNEL_ADDR, 4), -EFAULT);
	long long pos = -1;
	UT_EXPECT_EQ(sys_llseek(fd, 12345, &pos, SEEK_END), 0);
	UT_EXPECT_EQ(pos, 0);
	sys_close(fd);
}

UTEST(zero_and_full_read_zeros)
{
	static const char names[][5] = {"zero", "full"};
	for (unsigned int i = 0; i < 2; i++) {
		char buf[64];
		memset(buf, 0x55, sizeof buf);
		int fd = open_node(names[i], O_RDWR);
		UT_ASSERT(fd >= 0);
		UT_EXPECT_EQ(sys_read(fd, buf, sizeof buf), (long)sizeof buf);
		UT_EXPECT_EQ(buf[0], 0);
		UT_EXPECT_EQ(buf[63], 0);
		UT_EXPECT_EQ(sys_read(fd, UNMAPPED, 16), -EFAULT);
		UT_EXPECT_EQ(sys_read(fd, KERNEL_ADDR, 16), -EFAULT);
		sys_close(fd);
	}
}

UTEST(writes_to_zero_vanish_and_full_has_no_room)
{
	char buf[16] = {1};
	int zero = open_node("zero", O_WRONLY);
	int full = open_node("full", O_WRONLY);
	UT_ASSERT(zero >= 0 && full >= 0);
	UT_EXPECT_EQ(sys_write(zero, buf, sizeof buf), (long)sizeof buf);
	UT_EXPECT_EQ(sys_write(full, buf, sizeof buf), -ENOSPC);
	UT_EXPECT_EQ(sys_write(full, buf, 1), -ENOSPC);
	sys_close(zero);
	sys_close(full);
}

UTEST(mem_and_port_positions)
{
	long long pos = 0;
	int mem = open_node("mem", O_RDONLY);
	UT_ASSERT(mem >= 0);
	UT_EXPECT_EQ(sys_llseek(mem, (long long)0xfffffffffffff000ULL, &pos, SEEK_SET), 0);
	UT_EXPECT_EQ(pos, (long long)0xfffffffffffff000ULL);
	UT_EXPECT_EQ(sys_llseek(mem, (long long)0xfffffffffffff001ULL, &pos, SEEK_SET), -EOVERFLOW);
	UT_EXPECT_EQ(sys_llseek(mem, 0, &pos, SEEK_END), -EINVAL);
	sys_close(mem);

	char buf[4];
	int port = open_node("port", O_RDONLY);
	UT_ASSERT(port >= 0);
	UT_EXPECT_EQ(sys_llseek(port, 65536, &pos, SEEK_SET), 0);
	UT_EXPECT_EQ(sys_read(port, buf, sizeof buf), 0);
	sys_close(port);
}

UTEST(a_private_map_of_zero_is_plain_memory)
{
	int fd = open_node("zero", O_RDWR);
	UT_ASSERT(fd >= 0);
	long addr = sys_mmap2(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
	UT_ASSERT(!sys_failed(addr));
	char *p = (char *)addr;
	UT_EXPECT_EQ(p[0], 0);
	UT_EXPECT_EQ(p[8191], 0);
	p[100] = 'x';
	UT_EXPECT_EQ(p[100], 'x');
	UT_EXPECT_EQ(sys_munmap(p, 8192), 0);
	sys_close(fd);
}

UTEST(kmsg_and_urandom_answer)
{
	static const char line[] = "<6>memdev: a line from user space\n";
	int kmsg = open_node("kmsg", O_WRONLY);
	UT_ASSERT(kmsg >= 0);
	UT_EXPECT_EQ(sys_write(kmsg, line, sizeof line - 1), (long)sizeof line - 1);
	sys_close(kmsg);

	/* Records read back one at a time: "level,sequence,time,flags;text". */
	static char rec[1024];
	kmsg = open_node("kmsg", O_RDONLY | O_NONBLOCK);
	UT_ASSERT(kmsg >= 0);
	long n = sys_read(kmsg, rec, sizeof rec - 1);
	UT_EXPECT(n > 0);
	if (n > 0) {
		rec[n] = 0;
		UT_EXPECT(rec[0] >= '0' && rec[0] <= '9');
		UT_EXPECT(strchr(rec, ';') != 0);
		UT_EXPECT_EQ(rec[n - 1], '\n');
	}
	/* Too small for a record. */
	UT_EXPECT_EQ(sys_read(kmsg, rec, 2), -EINVAL);
	sys_close(kmsg);

	unsigned char a[16], b[16];
	int fd = open_node("urandom", O_RDONLY);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_read(fd, a, sizeof a), (long)sizeof a);
	UT_EXPECT_EQ(sys_read(fd, b, sizeof b), (long)sizeof b);
	UT_EXPECT(memcmp(a, b, sizeof a) != 0);
	sys_close(fd);
}

static int contains(const char *s, const char *word)
{
	for (int n = (int)strlen(word); *s; s++)
		if (!strncmp(s, word, n))
			return 1;
	return 0;
}

/* The log through the syslog call, as dmesg reads it: the buffer's size,
 * the whole log without consuming it, and the refusals of bad requests. */
UTEST(syslog_reads_the_log_as_dmesg_does)
{
	enum { READ_ALL = 3, SIZE_BUFFER = 10 };
	long size = syscall3(__NR_syslog, SIZE_BUFFER, 0, 0);
	UT_ASSERT(size >= 4096);
	static char log[1 << 17];
	long n = syscall3(__NR_syslog, READ_ALL, (long)log, sizeof log);
	UT_ASSERT(n > 0);
	log[n < (long)sizeof log ? n : (long)sizeof log - 1] = 0;
	UT_EXPECT(contains(log, "Ovrin version"));
	/* A second read gives the same log again: READ_ALL consumes nothing. */
	UT_EXPECT(syscall3(__NR_syslog, READ_ALL, (long)log, sizeof log) >= n);
	UT_EXPECT_EQ(syscall3(__NR_syslog, READ_ALL, (long)log, -1), -EINVAL);
	UT_EXPECT_EQ(syscall3(__NR_syslog, READ_ALL, 0x1000, 65536), -EFAULT);
	UT_EXPECT_EQ(syscall3(__NR_syslog, 99, 0, 0), -EINVAL);
}
