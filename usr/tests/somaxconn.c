/* "net.core.somaxconn", a network namespace's largest listen backlog: what
 * listen() keeps of a backlog (read back as a listener's information
 * record gives it) and what the Fast Open queue length may be, set by
 * TCP_FASTOPEN or by listen() when the server's Fast Open needs no
 * option; each namespace has its own, 4096 at first; only the
 * administrator changes it, and a namespace another user namespace owns
 * does not show it. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/in.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <ovrin/tcp.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define SOMAXCONN_FILE "/proc/sys/net/core/somaxconn"
#define TFO_SETTING "/proc/sys/net/ipv4/tcp_fastopen"

static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n;
}

static long read_number(const char *path)
{
	char buf[32];
	long n = utest_read_file(path, buf, sizeof buf);
	if (n < 0)
		return n;
	long v = 0;
	for (const char *p = buf; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

/* A listener on 127.0.0.1 (any port) with backlog; its kept backlog. */
static long kept_backlog(int backlog, long *fastopen_qlen)
{
	long fd = sys_socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0)
		return fd;
	struct sockaddr_in at;
	memset(&at, 0, sizeof at);
	at.sin_family = AF_INET;
	at.sin_addr.s_addr = 0x0100007fu;
	long r = sys_bind((int)fd, (struct sockaddr *)&at, sizeof at);
	if (!r)
		r = sys_listen((int)fd, backlog);
	struct tcp_info info;
	int len = sizeof info;
	memset(&info, 0, sizeof info);
	if (!r)
		r = sys_getsockopt((int)fd, IPPROTO_TCP, TCP_INFO, &info, &len);
	int qlen = -1;
	len = sizeof qlen;
	if (!r && fastopen_qlen)
		r = sys_getsockopt((int)fd, IPPROTO_TCP, TCP_FASTOPEN, &qlen, &len);
	sys_close((int)fd);
	if (fastopen_qlen)
		*fastopen_qlen = qlen;
	return r ? r : (long)info.tcpi_sacked;
}

/* The Fast Open queue length TCP_FASTOPEN leaves for a request of want. */
static long fastopen_qlen(int want)
{
	long fd = sys_socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0)
		return fd;
	long r = sys_setsockopt((int)fd, IPPROTO_TCP, TCP_FASTOPEN, &want, sizeof want);
	int qlen = -1;
	int len = sizeof qlen;
	if (!r)
		r = sys_getsockopt((int)fd, IPPROTO_TCP, TCP_FASTOPEN, &qlen, &len);
	sys_close((int)fd);
	return r ? r : qlen;
}

UTEST(the_namespace_s_limit_bounds_backlogs_and_fast_open_queues)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	UT_ASSERT(loopback_up());
	UT_EXPECT_EQ(read_number(SOMAXCONN_FILE), 4096);
	UT_EXPECT_EQ(kept_backlog(5000, 0), 4096);

	UT_ASSERT(write_file(SOMAXCONN_FILE, "7") == 1);
	UT_EXPECT_EQ(read_number(SOMAXCONN_FILE), 7);
	static const struct {
		int backlog;
		long kept;
	} rows[] = {{3, 3}, {7, 7}, {100, 7}, {-1, 7}};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++)
		UT_EXPECT_EQ(kept_backlog(rows[i].backlog, 0), rows[i].kept);
	UT_EXPECT_EQ(fastopen_qlen(5), 5);
	UT_EXPECT_EQ(fastopen_qlen(100), 7);
	/* Server Fast Open without the option (0x400 | 0x2): listen() sets
	 * the queue, bounded the same way. */
	UT_ASSERT(write_file(TFO_SETTING, "1026") == 4);
	long qlen = 0;
	UT_EXPECT_EQ(kept_backlog(100, &qlen), 7);
	UT_EXPECT_EQ(qlen, 7);
	UT_EXPECT_EQ(kept_backlog(4, &qlen), 4);
	UT_EXPECT_EQ(qlen, 4);
	UT_EXPECT_EQ(write_file(SOMAXCONN_FILE, "-1"), -EINVAL);
	UT_EXPECT_EQ(read_number(SOMAXCONN_FILE), 7);

	/* Another namespace starts from its own default. */
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	UT_ASSERT(loopback_up());
	UT_EXPECT_EQ(read_number(SOMAXCONN_FILE), 4096);
	UT_EXPECT_EQ(fastopen_qlen(5000), 4096);
}

static void refused(int who, void *arg)
{
	(void)arg;
	if (who == UTEST_NOBODY) {
		UT_EXPECT_EQ(write_file(SOMAXCONN_FILE, "1"), -EACCES);
		return;
	}
	/* Its own network namespace hides the setting and keeps the default. */
	UT_ASSERT(sys_unshare(CLONE_NEWNET) == 0);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, SOMAXCONN_FILE, O_RDONLY, 0), -ENOENT);
	UT_ASSERT(loopback_up());
	UT_EXPECT_EQ(kept_backlog(5000, 0), 4096);
}

UTEST(only_the_administrator_sets_it)
{
	UT_ASSERT(utest_mount_proc());
	long before = read_number(SOMAXCONN_FILE);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	UT_EXPECT_EQ(read_number(SOMAXCONN_FILE), before);
}
