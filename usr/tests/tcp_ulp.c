/* TCP upper-layer protocols from the test module tests/modules/mt_ulp
 * (loaded from /opt/tests and unloaded at the end): listed in
 * "tcp_available_ulp"; listen() refuses a socket whose protocol cannot
 * clone itself (EINVAL), a listener refuses such a protocol (ENOTCONN),
 * for every user; a listener's protocol goes with each child it accepts,
 * and the module stays busy until the last of them is gone. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/in.h>
#include <ovrin/mount.h>
#include <ovrin/socket.h>
#include <ovrin/tcp.h>
#include <ovrin/time.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "loopback_fixture.h"

#define MODULE_FILE "/opt/tests/mt_ulp.ko"
#define PARAMS "/sys/module/mt_ulp/parameters/"

static long set_ulp(long fd, const char *name)
{
	return sys_setsockopt((int)fd, IPPROTO_TCP, TCP_ULP, name, (int)strlen(name));
}

/* A TCP socket bound to 127.0.0.1 (any port), its address in *at. */
static long bound(struct sockaddr_in *at)
{
	long fd = sys_socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in here;
	memset(&here, 0, sizeof here);
	here.sin_family = AF_INET;
	here.sin_addr.s_addr = 0x0100007fu;
	int len = sizeof *at;
	if (fd < 0 || sys_bind((int)fd, (struct sockaddr *)&here, sizeof here) ||
	    sys_getsockname((int)fd, (struct sockaddr *)at, &len))
		return -1;
	return fd;
}

static long param(const char *name)
{
	char path[64], buf[16];
	strcpy(path, PARAMS);
	strcpy(path + strlen(PARAMS), name);
	long n = utest_read_file(path, buf, sizeof buf);
	if (n < 0)
		return n;
	long v = 0;
	for (const char *p = buf; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

/* The releases counted, waiting a little for closes still on their way
 * over lo until want is reached. */
static long settled_releases(long want)
{
	long n = param("releases");
	for (int tries = 0; n < want && tries < 50; tries++) {
		struct __kernel_timespec ts = {0, 10000000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
		n = param("releases");
	}
	return n;
}

static void rules(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct sockaddr_in at;
	/* A protocol that cannot clone itself keeps a socket from listening... */
	long s = bound(&at);
	UT_ASSERT(s >= 0);
	UT_EXPECT_EQ(set_ulp(s, "mt_noclone"), 0);
	UT_EXPECT_EQ(sys_listen((int)s, 4), -EINVAL);
	sys_close((int)s);
	/* ... and a listener from taking it; one that can is taken. */
	long l = bound(&at);
	UT_ASSERT(l >= 0);
	UT_ASSERT(sys_listen((int)l, 4) == 0);
	UT_EXPECT_EQ(set_ulp(l, "mt_noclone"), -ENOTCONN);
	UT_EXPECT_EQ(set_ulp(l, "mt_clone"), 0);
	UT_EXPECT_EQ(set_ulp(l, "mt_clone"), -EEXIST);
	sys_close((int)l);
	/* No module is asked for on an unprivileged caller's behalf. */
	s = bound(&at);
	UT_EXPECT_EQ(set_ulp(s, "mt_nosuch"), -ENOENT);
	sys_close((int)s);
}

UTEST(listening_takes_only_a_protocol_that_clones_itself)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(loopback_up());
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	long fd = sys_openat(AT_FDCWD, MODULE_FILE, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	long r = syscall3(__NR_finit_module, fd, (long)"", 0);
	sys_close((int)fd);
	UT_ASSERT(r == 0);
	char list[64];
	UT_ASSERT(utest_read_file("/proc/sys/net/ipv4/tcp_available_ulp", list, sizeof list) > 0);
	UT_EXPECT_STREQ(list, "mt_clone mt_noclone\n");

	rules(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, rules, 0);

	/* Each accepted child takes the listener's protocol. */
	struct sockaddr_in at;
	long l = bound(&at);
	UT_ASSERT(l >= 0);
	UT_ASSERT(set_ulp(l, "mt_clone") == 0);
	UT_ASSERT(sys_listen((int)l, 4) == 0);
	long inits = param("inits"), clones = param("clones"), releases = param("releases");
	long c[2], a[2];
	for (int i = 0; i < 2; i++) {
		c[i] = sys_socket(AF_INET, SOCK_STREAM, 0);
		UT_ASSERT(c[i] >= 0);
		UT_ASSERT(sys_connect((int)c[i], (struct sockaddr *)&at, sizeof at) == 0);
		a[i] = syscall4(__NR_accept4, l, 0, 0, 0);
		UT_ASSERT(a[i] >= 0);
		char name[16];
		memset(name, 0, sizeof name);
		int len = sizeof name;
		UT_EXPECT_EQ(sys_getsockopt((int)a[i], IPPROTO_TCP, TCP_ULP, name, &len), 0);
		UT_EXPECT_STREQ(name, "mt_clone");
		/* The connecting end has none. */
		len = sizeof name;
		UT_EXPECT_EQ(sys_getsockopt((int)c[i], IPPROTO_TCP, TCP_ULP, name, &len), 0);
		UT_EXPECT_EQ(len, 0);
	}
	UT_EXPECT_EQ(param("clones") - clones, 2);
	UT_EXPECT_EQ(param("inits"), inits);

	/* The module is held by the children as by the listener; a child
	 * lets go once its connection is closed from both ends. */
	sys_close((int)l);
	UT_EXPECT_EQ(settled_releases(releases + 1), releases + 1);
	UT_EXPECT_EQ(syscall2(__NR_delete_module, (long)"mt_ulp", O_NONBLOCK), -EWOULDBLOCK);
	sys_close((int)c[0]);
	sys_close((int)a[0]);
	UT_EXPECT_EQ(settled_releases(releases + 2), releases + 2);
	UT_EXPECT_EQ(syscall2(__NR_delete_module, (long)"mt_ulp", O_NONBLOCK), -EWOULDBLOCK);
	sys_close((int)c[1]);
	sys_close((int)a[1]);
	UT_EXPECT_EQ(settled_releases(releases + 3), releases + 3);
	UT_EXPECT_EQ(syscall2(__NR_delete_module, (long)"mt_ulp", O_NONBLOCK), 0);
}
