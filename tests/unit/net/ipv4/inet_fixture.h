// What the inet socket tests share: a transport of their own, entered in
// the protocol switch for datagram and raw sockets of protocol 253, that
// records what the family asks of it and fails where a case tells it to;
// and sockets of the family made and closed through the calls.
#pragma once

#include "../../image/image.h"
#include "ipv4_fixture.h"

#include <ovrin/file.h>
#include <ovrin/sprintf.h>
#include <ovrin/inet_common.h>
#include <ovrin/inet_sock.h>
#include <ovrin/net.h>
#include <ovrin/sock.h>
#include <ovrin/syscalls.h>
#include <ovrin/task_work.h>

namespace inettest {

using ipv4test::addr;

inline constexpr int PROTO = 253;

// What the test transport saw, and what it answers.
struct record {
	int hashed, unhashed, rehashed, inits, closes, ioctls, connects, disconnects;
	int get_port_calls;
	int last_port; // asked of get_port
	int last_ioctl;
	int hash_err, init_err, port_err;
	unsigned short next_port; // handed out for port 0
	bool has_bind;		  // the transport binds by itself
	int own_binds;
};
inline record rec;

struct transport {
	static void close(struct sock *sk, long) { rec.closes++, sk_common_release(sk); }
	static int hash(struct sock *) { return rec.hashed++, rec.hash_err; }
	static void unhash(struct sock *) { rec.unhashed++; }
	static void rehash(struct sock *) { rec.rehashed++; }
	static int init(struct sock *) { return rec.inits++, rec.init_err; }
	static int get_port(struct sock *sk, unsigned short snum)
	{
		rec.get_port_calls++;
		rec.last_port = snum;
		if (rec.port_err)
			return rec.port_err;
		inet_sk(sk)->inet_num = snum ? snum : rec.next_port;
		return 0;
	}
	static int ioctl(struct sock *, int cmd, unsigned long) { return rec.ioctls++, rec.last_ioctl = cmd, 0x77; }
	static int connect(struct sock *sk, struct sockaddr *a, int len)
	{
		rec.connects++;
		return ip4_datagram_connect(sk, a, len);
	}
	static int disconnect(struct sock *sk, int flags) { return rec.disconnects++, __udp_disconnect(sk, flags); }
	static int bind(struct sock *, struct sockaddr *, int) { return rec.own_binds++, 0; }
};

inline struct proto test_prot = {
	.close = transport::close,
	.connect = transport::connect,
	.disconnect = transport::disconnect,
	.ioctl = transport::ioctl,
	.init = transport::init,
	.release_cb = ip4_datagram_release_cb,
	.hash = transport::hash,
	.unhash = transport::unhash,
	.rehash = transport::rehash,
	.get_port = transport::get_port,
	.obj_size = sizeof(struct inet_sock),
	.name = "INETTEST",
};

inline struct inet_protosw dgram_entry = {
	.type = SOCK_DGRAM, .protocol = PROTO, .prot = &test_prot, .ops = &inet_dgram_ops};
inline struct inet_protosw stream_entry = {.type = SOCK_STREAM,
					   .protocol = PROTO,
					   .prot = &test_prot,
					   .ops = &inet_stream_ops,
					   .flags = INET_PROTOSW_ICSK};
inline struct inet_protosw raw_entry = {
	.type = SOCK_RAW, .protocol = PROTO, .prot = &test_prot, .ops = &inet_sockraw_ops, .flags = INET_PROTOSW_REUSE};

// The transport in the switch for the case's length, with a fresh record.
struct test_transport {
	test_transport()
	{
		if (!test_prot.slab)
			BUG_ON(proto_register(&test_prot, 1));
		rec = {};
		rec.next_port = 40000;
		inet_register_protosw(&dgram_entry);
		inet_register_protosw(&raw_entry);
		inet_register_protosw(&stream_entry);
	}
	~test_transport()
	{
		inet_unregister_protosw(&stream_entry);
		inet_unregister_protosw(&raw_entry);
		inet_unregister_protosw(&dgram_entry);
		test_prot.bind = nullptr;
	}
	test_transport(const test_transport &) = delete;
};

// A socket of the family made as a program would, its sock and its
// release when the case ends.
struct sock_handle {
	struct socket *sock = nullptr;
	int err;
	sock_handle(int type, int protocol, struct net *net = &init_net, int kern = 0)
	{
		err = __sock_create(net, PF_INET, type, protocol, &sock, kern);
	}
	~sock_handle()
	{
		if (!err)
			sock_release(sock);
	}
	struct sock *sk() const { return sock->sk; }
	struct inet_sock *inet() const { return inet_sk(sock->sk); }
	sock_handle(const sock_handle &) = delete;
};

// Takes the right to raw sockets from the task for the case's length.
struct no_cap_raw {
	unsigned long long old = stub_caps_denied;
	no_cap_raw() { stub_caps_denied |= 1ULL << CAP_NET_RAW; }
	~no_cap_raw() { stub_caps_denied = old; }
	no_cap_raw(const no_cap_raw &) = delete;
};

// Names the table row being checked in failures.
__printf(2, 3) inline void row(struct ovtest *t, const char *fmt, ...)
{
	static char text[96];
	va_list args;
	va_start(args, fmt);
	vsnprintf(text, sizeof text, fmt, args);
	va_end(args);
	t->context = text;
}

using ipv4test::sin;

inline struct sockaddr *sa(struct sockaddr_in *s)
{
	return reinterpret_cast<struct sockaddr *>(s);
}

} // namespace inettest
