/* IPv4 sockets from a program: which types and protocols the family
 * serves, binding a datagram socket and reading its name back, and the
 * rights raw sockets and privileged ports need. */
#include <ovrin/errno.h>
#include <ovrin/in.h>
#include <ovrin/socket.h>
#include <user/start.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define USER 1000

static struct sockaddr_in in4(unsigned int a, unsigned short port)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
	s.sin_family = AF_INET;
	s.sin_port = (unsigned short)(port << 8 | port >> 8);
	s.sin_addr.s_addr = __builtin_bswap32(a);
	return s;
}

static unsigned short port_of(const struct sockaddr_in *s)
{
	return (unsigned short)(s->sin_port << 8 | s->sin_port >> 8);
}

/* Runs fn in a child and gives back its exit code (-1: no child). */
static int in_child(int (*fn)(void))
{
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(fn());
	if (sys_failed(pid))
		return -1;
	int status = 0;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 0x100 | (status & 0x7f) : (status >> 8) & 0xff;
}

UTEST(types_and_protocols)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_EXPECT(fd >= 0);
	sys_close((int)fd);
	fd = sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
	UT_EXPECT(fd >= 0);
	sys_close((int)fd);
	UT_EXPECT_EQ(sys_socket(AF_INET, SOCK_STREAM, IPPROTO_UDP), -EPROTONOSUPPORT);
	UT_EXPECT_EQ(sys_socket(AF_INET, SOCK_SEQPACKET, 0), -ESOCKTNOSUPPORT);
	UT_EXPECT_EQ(sys_socket(AF_INET, SOCK_DGRAM, 263), -EINVAL);
}

UTEST(datagram_bind_and_name)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	UT_EXPECT(fd >= 0);
	struct sockaddr_in me = in4(0, 5555), out;
	int len = sizeof out;
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me - 1), -EINVAL);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me), 0);
	UT_EXPECT_EQ(sys_getsockname((int)fd, (struct sockaddr *)&out, &len), 0);
	UT_EXPECT_EQ(len, 16);
	UT_EXPECT_EQ(out.sin_family, AF_INET);
	UT_EXPECT_EQ(port_of(&out), 5555);
	UT_EXPECT_EQ(out.sin_addr.s_addr, 0);
	UT_EXPECT_EQ(sys_getpeername((int)fd, (struct sockaddr *)&out, &len), -ENOTCONN);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me), -EINVAL);
	sys_close((int)fd);

	/* A port of the system's choosing, from the ephemeral range. */
	fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	me = in4(0, 0);
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me), 0);
	len = sizeof out;
	UT_EXPECT_EQ(sys_getsockname((int)fd, (struct sockaddr *)&out, &len), 0);
	UT_EXPECT(port_of(&out) >= 32768 && port_of(&out) <= 60999);
	sys_close((int)fd);

	/* An address of another family. */
	fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	me = in4(0, 5556);
	me.sin_family = 10;
	UT_EXPECT_EQ(sys_bind((int)fd, (struct sockaddr *)&me, sizeof me), -EAFNOSUPPORT);
	sys_close((int)fd);
}

static int unprivileged(void)
{
	if (sys_setresuid(USER, USER, USER))
		return 10;
	if (sys_socket(AF_INET, SOCK_RAW, IPPROTO_ICMP) != -EPERM)
		return 11;
	if (sys_socket(AF_INET, SOCK_RAW, IPPROTO_RAW) != -EPERM)
		return 12;
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return 13;
	struct sockaddr_in me = in4(0, 1023);
	if (sys_bind((int)fd, (struct sockaddr *)&me, sizeof me) != -EACCES)
		return 14;
	me = in4(0, 1024);
	if (sys_bind((int)fd, (struct sockaddr *)&me, sizeof me) != 0)
		return 15;
	return 0;
}

UTEST(rights_of_raw_sockets_and_low_ports)
{
	UT_EXPECT_EQ(in_child(unprivileged), 0);
}
