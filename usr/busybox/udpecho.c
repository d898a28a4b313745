/* A UDP echo for the busybox network checks.
 *   udpecho serve ADDR PORT       answers one datagram sent to ADDR:PORT
 *                                 with its own bytes, then exits
 *   udpecho send ADDR PORT TEXT   sends TEXT there and prints
 *                                 "echoed: TEXT" when it comes back
 * Either gives up after 5 seconds.  Exits with 0, or with the step that
 * failed. */
#include <ovrin/in.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <user/string.h>
#include <user/syscall.h>

static unsigned int parse_addr(const char *s)
{
	unsigned int a = 0, part = 0, shift = 0;
	for (;; s++) {
		if (*s >= '0' && *s <= '9') {
			part = part * 10 + (unsigned int)(*s - '0');
			continue;
		}
		a |= (part & 0xff) << shift;
		shift += 8;
		part = 0;
		if (!*s)
			return a;
	}
}

static unsigned short parse_port(const char *s)
{
	unsigned int p = 0;
	for (; *s; s++)
		p = p * 10 + (unsigned int)(*s - '0');
	return (unsigned short)((p << 8) | (p >> 8));
}

static void say(const char *s)
{
	sys_write(1, s, strlen(s));
}

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	if (argc < 4)
		return 1;
	int serve = !strcmp(argv[1], "serve");
	struct sockaddr_in where;
	memset(&where, 0, sizeof where);
	where.sin_family = AF_INET;
	where.sin_addr.s_addr = parse_addr(argv[2]);
	where.sin_port = parse_port(argv[3]);
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return 2;
	struct __kernel_old_timeval limit = {5, 0};
	if (sys_setsockopt((int)fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit))
		return 3;
	char buf[256];
	struct sockaddr_in from;
	int fromlen = sizeof from;
	if (serve) {
		if (sys_bind((int)fd, (struct sockaddr *)&where, sizeof where))
			return 4;
		long n = sys_recvfrom((int)fd, buf, sizeof buf, 0, (struct sockaddr *)&from, &fromlen);
		if (n < 0)
			return 5;
		return sys_sendto((int)fd, buf, (unsigned long)n, 0, (struct sockaddr *)&from, fromlen) == n ? 0 : 6;
	}
	if (argc < 5)
		return 1;
	unsigned long len = strlen(argv[4]);
	if (sys_sendto((int)fd, argv[4], len, 0, (struct sockaddr *)&where, sizeof where) != (long)len)
		return 7;
	long n = sys_recvfrom((int)fd, buf, sizeof buf - 1, 0, (struct sockaddr *)&from, &fromlen);
	if (n < 0)
		return 8;
	buf[n] = '\0';
	say("echoed: ");
	say(buf);
	say("\n");
	return 0;
}
