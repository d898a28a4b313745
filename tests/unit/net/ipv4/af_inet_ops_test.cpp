// The socket calls IPv4 sockets share: bind's address checks, names,
// the ioctl table, shutdown, and automatic binding before a send.
#include "inet_fixture.h"

#include <asm/uaccess.h>
#include <ovrin/uio.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/route.h>
#include <uapi/ovrin/sockios.h>

using namespace inettest;

namespace {

struct bound_case {
	const char *what;
	struct sockaddr_in a;
	int len;
	int expect;
	bool net_bind_service = true;
	bool freebind = false;
	bool nonlocal = false;
	bool no_port = false;
	int port_err = 0;
	// After a successful bind.
	__be32 rcv_saddr = 0, saddr = 0;
	u16 num = 0;
	int get_port_calls = 1;
};

} // namespace

OVTEST(inet_bind, address_and_port_checks)
{
	ipv4test::net_fixture f;
	test_transport transport;
	const __be32 local = addr(10, 0, 0, 1), other = addr(10, 0, 0, 2);
	const __be32 bcast = addr(255, 255, 255, 255), mcast = addr(224, 0, 0, 5);
	const int L = sizeof(struct sockaddr_in);
	bound_case cases[] = {
		{"local address and port", sin(local, 5000), L, 0, true, false, false, false, 0, local, local, 5000},
		{"any address, chosen port", sin(0, 0), L, 0, true, false, false, false, 0, 0, 0, 40000},
		{"loopback", sin(addr(127, 0, 0, 1), 7), L, 0, true, false, false, false, 0, addr(127, 0, 0, 1),
		 addr(127, 0, 0, 1), 7},
		{"unspecified family, any address", sin(0, 9, AF_UNSPEC), L, 0, true, false, false, false, 0, 0, 0, 9},
		// Broadcast and multicast: the device's address goes out.
		{"broadcast", sin(bcast, 68), L, 0, true, false, false, false, 0, bcast, 0, 68},
		{"multicast", sin(mcast, 5353), L, 0, true, false, false, false, 0, mcast, 0, 5353},
		{"short address", sin(local, 5000), L - 1, -EINVAL},
		{"another family", sin(local, 5000, 10), L, -EAFNOSUPPORT},
		{"unspecified family, an address", sin(local, 5000, AF_UNSPEC), L, -EAFNOSUPPORT},
		{"not an address here", sin(other, 5000), L, -EADDRNOTAVAIL},
		{"freebind", sin(other, 5000), L, 0, true, true, false, false, 0, other, other, 5000},
		{"non-local binding allowed", sin(other, 5000), L, 0, true, false, true, false, 0, other, other, 5000},
		// The first unprivileged port is 1024; port 0 never needs the right.
		{"privileged port", sin(local, 1023), L, -EACCES, false},
		{"first free port", sin(local, 1024), L, 0, false, false, false, false, 0, local, local, 1024},
		{"chosen port, no right", sin(local, 0), L, 0, false, false, false, false, 0, local, local, 40000},
		{"privileged port with the right", sin(local, 1), L, 0, true, false, false, false, 0, local, local, 1},
		{"port taken", sin(local, 5000), L, -EADDRINUSE, true, false, false, false, -EADDRINUSE, 0, 0, 0, 1},
		// An address alone: no port yet.
		{"address, no port", sin(local, 0), L, 0, true, false, false, true, 0, local, local, 0, 0},
	};
	for (auto &c : cases) {
		row(t, "%s", c.what);
		rec.get_port_calls = 0;
		rec.port_err = c.port_err;
		netdevtest::scoped_value<u8> nonlocal(f.net()->ipv4.sysctl_ip_nonlocal_bind, c.nonlocal ? 1 : 0);
		sock_handle s(SOCK_DGRAM, PROTO, f.net());
		ASSERT_EQ(s.err, 0);
		s.inet()->freebind = c.freebind;
		s.inet()->bind_address_no_port = c.no_port;
		s.inet()->inet_daddr = addr(1, 2, 3, 4);
		s.inet()->inet_dport = htons(99);
		unsigned long long old = stub_caps_denied;
		if (!c.net_bind_service)
			stub_caps_denied |= 1ULL << CAP_NET_BIND_SERVICE;
		int err = inet_bind(s.sock, sa(&c.a), c.len);
		stub_caps_denied = old;
		EXPECT_EQ(err, c.expect);
		struct inet_sock *inet = s.inet();
		if (err) {
			EXPECT_EQ(rec.get_port_calls, c.port_err ? 1 : 0);
			EXPECT_EQ(inet->inet_rcv_saddr, 0u);
			EXPECT_EQ(inet->inet_saddr, 0u);
			EXPECT_EQ(inet->inet_num, 0);
			continue;
		}
		EXPECT_EQ(rec.get_port_calls, c.get_port_calls);
		EXPECT_EQ(inet->inet_rcv_saddr, c.rcv_saddr);
		EXPECT_EQ(inet->inet_saddr, c.saddr);
		EXPECT_EQ(inet->inet_num, c.num);
		EXPECT_EQ(inet->inet_sport, htons(c.num));
		// The peer is forgotten; what bind fixed stays fixed.
		EXPECT_EQ(inet->inet_daddr, 0u);
		EXPECT_EQ(inet->inet_dport, 0);
		EXPECT_EQ(!!(s.sk()->sk_userlocks & SOCK_BINDADDR_LOCK), c.rcv_saddr != 0);
		EXPECT_EQ(!!(s.sk()->sk_userlocks & SOCK_BINDPORT_LOCK), ntohs(c.a.sin_port) != 0);
	}
	t->context = nullptr;
}

OVTEST(inet_bind, a_bound_socket_and_a_transport_of_its_own)
{
	ipv4test::net_fixture f;
	test_transport transport;
	sock_handle s(SOCK_DGRAM, PROTO, f.net());
	ASSERT_EQ(s.err, 0);
	struct sockaddr_in a = sin(addr(10, 0, 0, 1), 5000);
	ASSERT_EQ(inet_bind(s.sock, sa(&a), sizeof a), 0);
	a.sin_port = htons(5001);
	EXPECT_EQ(inet_bind(s.sock, sa(&a), sizeof a), -EINVAL);
	EXPECT_EQ(s.inet()->inet_num, 5000);

	// A transport with a bind of its own gets the call as it is.
	test_prot.bind = transport::bind;
	sock_handle r(SOCK_DGRAM, PROTO, f.net());
	ASSERT_EQ(r.err, 0);
	EXPECT_EQ(inet_bind(r.sock, sa(&a), 3), 0);
	EXPECT_EQ(rec.own_binds, 1);
	EXPECT_EQ(r.inet()->inet_num, 0);
}

OVTEST(inet_getname, own_and_peer_names)
{
	ipv4test::net_fixture f;
	test_transport transport;
	sock_handle s(SOCK_DGRAM, PROTO, f.net());
	ASSERT_EQ(s.err, 0);
	struct sockaddr_in out;
	memset(&out, 0xEE, sizeof out);
	// Unbound: all zero, padding cleared.
	ASSERT_EQ(inet_getname(s.sock, sa(&out), 0), int(sizeof out));
	EXPECT_EQ(out.sin_family, AF_INET);
	EXPECT_EQ(out.sin_port, 0);
	EXPECT_EQ(out.sin_addr.s_addr, 0u);
	for (unsigned char b : out.__pad)
		EXPECT_EQ(b, 0);
	EXPECT_EQ(inet_getname(s.sock, sa(&out), 1), -ENOTCONN);

	// A broadcast bind names the bound address, not the source.
	struct sockaddr_in b = sin(addr(255, 255, 255, 255), 68);
	ASSERT_EQ(inet_bind(s.sock, sa(&b), sizeof b), 0);
	ASSERT_EQ(inet_getname(s.sock, sa(&out), 0), int(sizeof out));
	EXPECT_EQ(out.sin_addr.s_addr, addr(255, 255, 255, 255));
	EXPECT_EQ(out.sin_port, htons(68));

	// Without a receive address the source address names the socket.
	s.inet()->inet_rcv_saddr = 0;
	s.inet()->inet_saddr = addr(10, 0, 0, 1);
	ASSERT_EQ(inet_getname(s.sock, sa(&out), 0), int(sizeof out));
	EXPECT_EQ(out.sin_addr.s_addr, addr(10, 0, 0, 1));

	// A peer port in a closed state: only the plain peer query refuses.
	s.inet()->inet_daddr = addr(10, 0, 0, 9);
	s.inet()->inet_dport = htons(53);
	EXPECT_EQ(inet_getname(s.sock, sa(&out), 1), -ENOTCONN);
	ASSERT_EQ(inet_getname(s.sock, sa(&out), 2), int(sizeof out));
	EXPECT_EQ(out.sin_addr.s_addr, addr(10, 0, 0, 9));
	EXPECT_EQ(out.sin_port, htons(53));
}

OVTEST(inet_ioctl, commands_go_to_their_owners)
{
	ipv4test::net_fixture f;
	test_transport transport;
	sock_handle s(SOCK_DGRAM, PROTO, f.net());
	ASSERT_EQ(s.err, 0);
	EXPECT_EQ(inet_ioctl(s.sock, SIOCRTMSG, 0), -EINVAL);
	// Anything else is the transport's.
	EXPECT_EQ(inet_ioctl(s.sock, 0x89F0, 0), 0x77);
	EXPECT_EQ(rec.last_ioctl, 0x89F0);
	EXPECT_EQ(inet_ioctl(s.sock, SIOCGIFFLAGS, 0), 0x77);
	EXPECT_EQ(rec.ioctls, 2);
	// The route requests reach the routing table.
	struct rtentry rt = {};
	auto *dst = reinterpret_cast<struct sockaddr_in *>(&rt.rt_dst);
	auto *mask = reinterpret_cast<struct sockaddr_in *>(&rt.rt_genmask);
	*dst = sin(addr(192, 168, 7, 0), 0);
	*mask = sin(addr(255, 255, 255, 0), 0);
	rt.rt_flags = RTF_UP;
	char dev[IFNAMSIZ];
	strscpy(dev, f.sim->name, sizeof dev);
	rt.rt_dev = reinterpret_cast<char *>(ovtest_user(dev).addr());
	ASSERT_EQ(inet_ioctl(s.sock, SIOCADDRT, ovtest_user(&rt).addr()), 0);
	EXPECT_TRUE(ipv4test::path_to(f.net(), addr(192, 168, 7, 9)) != nullptr);
	EXPECT_EQ(inet_ioctl(s.sock, SIOCDELRT, ovtest_user(&rt).addr()), 0);
	EXPECT_TRUE(ipv4test::path_to(f.net(), addr(192, 168, 7, 9)) == nullptr);
	EXPECT_EQ(rec.ioctls, 2);
	// Interface requests reach the IPv4 device configuration; a get is
	// copied back, a set is not.
	struct ifreq ifr = {};
	strscpy(ifr.ifr_name, f.sim->name, sizeof ifr.ifr_name);
	ASSERT_EQ(inet_ioctl(s.sock, SIOCGIFADDR, ovtest_user(&ifr).addr()), 0);
	EXPECT_EQ(reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr)->sin_addr.s_addr, addr(10, 0, 0, 1));
	ASSERT_EQ(inet_ioctl(s.sock, SIOCGIFNETMASK, ovtest_user(&ifr).addr()), 0);
	EXPECT_EQ(reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_netmask)->sin_addr.s_addr, addr(255, 255, 255, 0));
	struct sockaddr_in *set = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr);
	*set = sin(addr(10, 0, 0, 5), 0);
	ASSERT_EQ(inet_ioctl(s.sock, SIOCSIFADDR, ovtest_user(&ifr).addr()), 0);
	EXPECT_EQ(set->sin_addr.s_addr, addr(10, 0, 0, 5));
	*set = sin(0, 0);
	ASSERT_EQ(inet_ioctl(s.sock, SIOCGIFADDR, ovtest_user(&ifr).addr()), 0);
	EXPECT_EQ(set->sin_addr.s_addr, addr(10, 0, 0, 5));
	EXPECT_EQ(rec.ioctls, 2);

	// Requests whose argument cannot be read fail before their owner.
	mm_segment_t old_fs = get_fs();
	set_fs(USER_DS);
	const unsigned long bad = 0xfffff000UL;
	static const unsigned int reading[] = {SIOCADDRT,    SIOCDELRT,	     SIOCGIFADDR,   SIOCSIFADDR,  SIOCGARP,
					       SIOCSIFFLAGS, SIOCGIFNETMASK, SIOCSIFPFLAGS, SIOCGIFPFLAGS};
	for (unsigned int cmd : reading) {
		row(t, "command %#x", cmd);
		EXPECT_EQ(inet_ioctl(s.sock, cmd, bad), -EFAULT);
	}
	set_fs(old_fs);
	t->context = nullptr;
	EXPECT_EQ(rec.ioctls, 2);

	// A transport without an ioctl leaves the command to the devices.
	sock_handle raw(SOCK_RAW, IPPROTO_ICMP, f.net(), 1);
	ASSERT_EQ(raw.err, 0);
	EXPECT_EQ(inet_ioctl(raw.sock, 0x89F0, 0), -ENOIOCTLCMD);
}

OVTEST(inet_shutdown, directions_and_states)
{
	test_transport transport;
	static const int bad_how[] = {-1, 3, 7};
	for (int how : bad_how) {
		sock_handle s(SOCK_DGRAM, PROTO);
		ASSERT_EQ(s.err, 0);
		EXPECT_EQ(inet_shutdown(s.sock, how), -EINVAL);
		EXPECT_EQ(s.sk()->sk_shutdown, 0);
	}
	// Unconnected: refused, yet the direction is recorded.
	sock_handle s(SOCK_DGRAM, PROTO);
	ASSERT_EQ(s.err, 0);
	EXPECT_EQ(inet_shutdown(s.sock, SHUT_WR), -ENOTCONN);
	EXPECT_EQ(s.sk()->sk_shutdown, SEND_SHUTDOWN);
	// Connected: both directions.
	s.sk()->sk_state = TCP_ESTABLISHED;
	EXPECT_EQ(inet_shutdown(s.sock, SHUT_RDWR), 0);
	EXPECT_EQ(s.sk()->sk_shutdown, SHUTDOWN_MASK);
	s.sk()->sk_state = TCP_CLOSE;
}

OVTEST(inet_send, an_unbound_socket_is_bound_before_its_first_send)
{
	test_transport transport;
	static int sent;
	sent = 0;
	test_prot.sendmsg = [](struct sock *sk, struct msghdr *, size_t len) { return sent++, int(len); };
	sock_handle s(SOCK_DGRAM, PROTO);
	ASSERT_EQ(s.err, 0);
	struct msghdr msg = {};
	EXPECT_EQ(inet_sendmsg(s.sock, &msg, 0), 0);
	EXPECT_EQ(sent, 1);
	EXPECT_EQ(rec.last_port, 0);
	EXPECT_EQ(s.inet()->inet_num, 40000);
	EXPECT_EQ(s.inet()->inet_sport, htons(40000));
	EXPECT_EQ(inet_sendmsg(s.sock, &msg, 0), 0);
	EXPECT_EQ(rec.get_port_calls, 1);

	// No port to be had: nothing is sent.
	sock_handle full(SOCK_DGRAM, PROTO);
	ASSERT_EQ(full.err, 0);
	rec.port_err = -EADDRINUSE;
	EXPECT_EQ(inet_sendmsg(full.sock, &msg, 0), -EAGAIN);
	EXPECT_EQ(sent, 2);
	test_prot.sendmsg = nullptr;
}

OVTEST(inet_stream_connect, the_state_machine_of_a_non_blocking_connect)
{
	test_transport transport;
	// The transport starts a handshake and leaves it pending.
	test_prot.connect = [](struct sock *sk, struct sockaddr *, int) {
		rec.connects++;
		sk->sk_state = TCP_SYN_SENT;
		return 0;
	};
	sock_handle s(SOCK_STREAM, PROTO);
	ASSERT_EQ(s.err, 0);
	struct sockaddr_in to = sin(addr(10, 0, 0, 7), 80);
	EXPECT_EQ(inet_stream_connect(s.sock, sa(&to), 1, O_NONBLOCK), -EINVAL);
	EXPECT_EQ(inet_stream_connect(s.sock, sa(&to), sizeof to, O_NONBLOCK), -EINPROGRESS);
	EXPECT_EQ(s.sock->state, SS_CONNECTING);
	EXPECT_EQ(inet_stream_connect(s.sock, sa(&to), sizeof to, O_NONBLOCK), -EALREADY);
	EXPECT_EQ(rec.connects, 1);
	// The handshake completes: the next call reports the connection once.
	s.sk()->sk_state = TCP_ESTABLISHED;
	EXPECT_EQ(inet_stream_connect(s.sock, sa(&to), sizeof to, O_NONBLOCK), 0);
	EXPECT_EQ(s.sock->state, SS_CONNECTED);
	EXPECT_EQ(inet_stream_connect(s.sock, sa(&to), sizeof to, O_NONBLOCK), -EISCONN);

	// A reset while connecting: its error, once, and the socket unconnected.
	sock_handle r(SOCK_STREAM, PROTO);
	ASSERT_EQ(r.err, 0);
	EXPECT_EQ(inet_stream_connect(r.sock, sa(&to), sizeof to, O_NONBLOCK), -EINPROGRESS);
	r.sk()->sk_state = TCP_CLOSE;
	r.sk()->sk_err = ECONNREFUSED;
	EXPECT_EQ(inet_stream_connect(r.sock, sa(&to), sizeof to, O_NONBLOCK), -ECONNREFUSED);
	EXPECT_EQ(r.sock->state, SS_UNCONNECTED);
	EXPECT_EQ(r.sk()->sk_err, 0);
	EXPECT_EQ(rec.disconnects, 1);
	// Closed again without an error of its own.
	EXPECT_EQ(inet_stream_connect(r.sock, sa(&to), sizeof to, O_NONBLOCK), -EINPROGRESS);
	r.sk()->sk_state = TCP_CLOSE;
	EXPECT_EQ(inet_stream_connect(r.sock, sa(&to), sizeof to, O_NONBLOCK), -ECONNABORTED);

	// A transport that refuses at once leaves the socket as it was.
	test_prot.connect = [](struct sock *, struct sockaddr *, int) { return -ENETUNREACH; };
	sock_handle u(SOCK_STREAM, PROTO);
	ASSERT_EQ(u.err, 0);
	EXPECT_EQ(inet_stream_connect(u.sock, sa(&to), sizeof to, O_NONBLOCK), -ENETUNREACH);
	EXPECT_EQ(u.sock->state, SS_UNCONNECTED);
	test_prot.connect = transport::connect;

	// Listening: only unconnected stream sockets, never datagram ones.
	sock_handle d(SOCK_DGRAM, PROTO);
	ASSERT_EQ(d.err, 0);
	EXPECT_EQ(d.sock->ops->listen(d.sock, 5), -EOPNOTSUPP);
	EXPECT_EQ(inet_listen(s.sock, 5), -EINVAL);
	s.sk()->sk_state = TCP_CLOSE;
}
