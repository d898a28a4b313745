/* Connected socket pairs over 127.0.0.1 for the programs that move data
 * through every kind of socket: TCP (the connecting end and the accepted
 * one) and UDP (two sockets connected to each other). */
#pragma once

#include <ovrin/errno.h>
#include <ovrin/in.h>
#include <ovrin/socket.h>
#include <user/string.h>
#include <user/syscall.h>

#define LOOPBACK 0x0100007fu /* 127.0.0.1 in network order */

static inline struct sockaddr_in loopback(__u16 port)
{
	struct sockaddr_in a;
	memset(&a, 0, sizeof a);
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = LOOPBACK;
	a.sin_port = port;
	return a;
}

static inline __u16 port_of(int fd)
{
	struct sockaddr_in a;
	int len = sizeof a;
	memset(&a, 0, sizeof a);
	sys_getsockname(fd, (struct sockaddr *)&a, &len);
	return a.sin_port;
}

/* A connected TCP pair over lo: fds[0] the connecting end, fds[1] the
 * accepted one. */
static inline long tcp_pair(int fds[2])
{
	long l = sys_socket(AF_INET, SOCK_STREAM, 0);
	if (l < 0)
		return l;
	struct sockaddr_in a = loopback(0);
	long r = sys_bind((int)l, (struct sockaddr *)&a, sizeof a);
	if (!r)
		r = sys_listen((int)l, 1);
	long c = r ? r : sys_socket(AF_INET, SOCK_STREAM, 0);
	if (c >= 0) {
		a = loopback(port_of((int)l));
		r = sys_connect((int)c, (struct sockaddr *)&a, sizeof a);
		long s = r ? r : sys_accept((int)l, 0, 0);
		if (s >= 0) {
			fds[0] = (int)c;
			fds[1] = (int)s;
		} else {
			sys_close((int)c);
		}
		r = s < 0 ? s : 0;
	} else {
		r = c;
	}
	sys_close((int)l);
	return r;
}

/* Two UDP sockets on lo, each connected to the other. */
static inline long udp_pair(int fds[2])
{
	for (int i = 0; i < 2; i++) {
		fds[i] = (int)sys_socket(AF_INET, SOCK_DGRAM, 0);
		struct sockaddr_in a = loopback(0);
		if (fds[i] < 0 || sys_bind(fds[i], (struct sockaddr *)&a, sizeof a))
			return -EPROTO;
	}
	for (int i = 0; i < 2; i++) {
		struct sockaddr_in a = loopback(port_of(fds[1 - i]));
		long r = sys_connect(fds[i], (struct sockaddr *)&a, sizeof a);
		if (r)
			return r;
	}
	return 0;
}
