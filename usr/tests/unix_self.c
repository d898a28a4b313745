/* A UNIX stream socket that connects to its own name: a listener is
 * refused with -EINVAL (path and abstract names alike) and stays a
 * working listener; run as an unprivileged user, as anybody may try it. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/socket.h>
#include <ovrin/un.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/tmp/unix_self.d"

static int addr_of(struct sockaddr_un *a, const char *name, int abstract)
{
	memset(a, 0, sizeof *a);
	a->sun_family = AF_UNIX;
	int n = (int)strlen(name);
	if (abstract) {
		memcpy(a->sun_path + 1, name, (__kernel_size_t)n);
		return 2 + 1 + n;
	}
	memcpy(a->sun_path, name, (__kernel_size_t)n);
	return 2 + n + 1;
}

static void connect_to_itself(int who, void *arg)
{
	(void)arg;
	static const struct {
		const char *name;
		int abstract;
	} names[] = {
		{DIR "/self", 0},
		{"unix-self", 1},
	};
	for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++) {
		char path[64];
		memcpy(path, names[i].name, strlen(names[i].name) + 1);
		/* Each identity binds a name of its own. */
		path[strlen(path) - 1] = (char)('0' + who);
		struct sockaddr_un a;
		int len = addr_of(&a, path, names[i].abstract);
		long l = sys_socket(AF_UNIX, SOCK_STREAM, 0);
		UT_ASSERT(l >= 0);
		UT_ASSERT(sys_bind((int)l, (struct sockaddr *)&a, len) == 0);
		UT_ASSERT(sys_listen((int)l, 4) == 0);
		UT_EXPECT_EQ(sys_connect((int)l, (struct sockaddr *)&a, len), -EINVAL);
		/* Non-blocking, the same answer. */
		UT_EXPECT_EQ(syscall3(__NR_fcntl, l, F_SETFL, O_NONBLOCK), 0);
		UT_EXPECT_EQ(sys_connect((int)l, (struct sockaddr *)&a, len), -EINVAL);
		/* Still listening: another socket gets in and is accepted. */
		long c = sys_socket(AF_UNIX, SOCK_STREAM, 0);
		UT_EXPECT_EQ(sys_connect((int)c, (struct sockaddr *)&a, len), 0);
		long s = sys_accept((int)l, 0, 0);
		UT_EXPECT(s >= 0);
		UT_EXPECT_EQ(sys_write((int)c, "x", 1), 1);
		char got = 0;
		UT_EXPECT_EQ(sys_read((int)s, &got, 1), 1);
		UT_EXPECT_EQ(got, 'x');
		sys_close((int)s);
		sys_close((int)c);
		sys_close((int)l);
		if (!names[i].abstract)
			sys_unlinkat(AT_FDCWD, path, 0);
	}
}

UTEST(a_listener_connecting_to_its_own_name_is_refused)
{
	sys_mkdirat(AT_FDCWD, "/tmp", 01777);
	sys_mkdirat(AT_FDCWD, DIR, 0777);
	syscall3(__NR_fchmodat, AT_FDCWD, __SC(DIR), 0777);
	long warned = utest_warn_count();
	UT_ASSERT(warned >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, connect_to_itself, 0);
	/* A lock taken twice is reported as a warning. */
	UT_EXPECT_EQ(utest_warn_count(), warned);
}
