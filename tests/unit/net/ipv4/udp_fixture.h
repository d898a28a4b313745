// What the UDP tests share: kernel UDP sockets of a case's namespace
// (bound, connected, sending and reading through the socket calls),
// datagrams built to order and received on the netsim device through the
// IPv4 receive path, and the UDP counters.
#pragma once

#include "ipv4_fixture.h"

#include <ovrin/err.h>
#include <ovrin/inet_sock.h>
#include <ovrin/net.h>
#include <ovrin/udp.h>
#include <uapi/ovrin/udp.h>

namespace udptest {

using namespace ipv4test;

inline unsigned long udpstat(struct net *net, int field)
{
	return static_cast<struct udp_mib *>(net->mib.udp_statistics)->mibs[field];
}

// A kernel UDP socket of net.
struct usock {
	struct socket *sock = nullptr;
	usock() = default;
	explicit usock(struct net *net) { open(net); }
	int open(struct net *net) { return sock_create_kern(net, AF_INET, SOCK_DGRAM, IPPROTO_UDP, &sock); }
	~usock()
	{
		if (sock)
			sock_release(sock);
	}
	usock(const usock &) = delete;
	usock &operator=(const usock &) = delete;
	struct sock *sk() const { return sock->sk; }
	struct udp_sock *up() const { return udp_sk(sock->sk); }
	int bind(__be32 a, u16 port)
	{
		struct sockaddr_in s = sin(a, port);
		return kernel_bind(sock, reinterpret_cast<struct sockaddr *>(&s), sizeof s);
	}
	int connect(__be32 a, u16 port)
	{
		struct sockaddr_in s = sin(a, port);
		return kernel_connect(sock, reinterpret_cast<struct sockaddr *>(&s), sizeof s, 0);
	}
	u16 port() const { return sock->sk->sk_num; }
	// Sends len bytes of buf (to a:port unless port is 0).
	int send(const void *buf, size_t len, __be32 a = 0, u16 port = 0, unsigned int flags = 0)
	{
		struct sockaddr_in s = sin(a, port);
		struct msghdr msg = {};
		if (port) {
			msg.msg_name = &s;
			msg.msg_namelen = sizeof s;
		}
		msg.msg_flags = flags;
		struct kvec vec = {const_cast<void *>(buf), len};
		return kernel_sendmsg(sock, &msg, &vec, 1, len);
	}
	// Reads without waiting into buf; the message flags and the source
	// come back through out-parameters when given.
	int recv(void *buf, size_t len, int flags = 0, unsigned int *msg_flags = nullptr,
		 struct sockaddr_in *from = nullptr)
	{
		struct sockaddr_in s = {};
		struct msghdr msg = {};
		msg.msg_name = &s;
		msg.msg_namelen = sizeof s;
		struct kvec vec = {buf, len};
		int r = kernel_recvmsg(sock, &msg, &vec, 1, len, flags | MSG_DONTWAIT);
		if (msg_flags)
			*msg_flags = msg.msg_flags;
		if (from)
			*from = s;
		return r;
	}
	int setopt(int level, int name, int val, unsigned int len = sizeof(int))
	{
		if (level == SOL_SOCKET)
			return sock_setsockopt(sock, level, name, KERNEL_SOCKPTR(&val), len);
		return sock->ops->setsockopt(sock, level, name, KERNEL_SOCKPTR(&val), len);
	}
};

// The UDP checksum of a datagram (header with check zeroed, payload).
inline __sum16 udp_checksum(__be32 saddr, __be32 daddr, const void *udp, unsigned int len)
{
	u64 s = csum_partial(udp, int(len), 0);
	s += saddr;
	s += daddr;
	s += u64(IPPROTO_UDP + len) << 8;
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	return csum_fold(__wsum(s));
}

// How a received datagram is built: its payload length and bytes, the
// length field (0: header plus payload), the checksum (computed unless
// told otherwise) and bytes after the datagram inside the IP packet.
struct dgram {
	__be32 saddr = addr(10, 0, 0, 2);
	u16 sport = 4000;
	__be32 daddr = addr(10, 0, 0, 1);
	u16 dport = 5000;
	unsigned int payload = 16;
	u8 seed = 0;
	unsigned int ulen = 0;
	unsigned int trailing = 0;
	bool bad_csum = false;
	bool zero_csum = false;
};

inline u8 byte_at(unsigned int i, u8 seed)
{
	return u8(i * 7 + seed);
}

// The datagram as an IPv4 packet received on dev.
inline struct sk_buff *udp_packet(struct net_device *dev, const dgram &d)
{
	unsigned int total = sizeof(struct udphdr) + d.payload + d.trailing;
	struct sk_buff *skb = packet(dev, d.saddr, d.daddr, total, IPPROTO_UDP);
	auto *uh = reinterpret_cast<struct udphdr *>(skb->data + sizeof(struct iphdr));
	unsigned int len = sizeof(struct udphdr) + d.payload;
	uh->source = htons(d.sport);
	uh->dest = htons(d.dport);
	uh->len = htons(u16(d.ulen ? d.ulen : len));
	uh->check = 0;
	auto *p = reinterpret_cast<u8 *>(uh + 1);
	for (unsigned int i = 0; i < d.payload + d.trailing; i++)
		p[i] = byte_at(i, d.seed);
	if (!d.zero_csum) {
		uh->check = udp_checksum(d.saddr, d.daddr, uh, len);
		if (!uh->check)
			uh->check = 0xFFFF;
		if (d.bad_csum)
			uh->check ^= 0x1234;
	}
	return skb;
}

// Receives the datagram on dev through the IPv4 receive path.
inline void deliver(struct net_device *dev, const dgram &d)
{
	struct sk_buff *skb = udp_packet(dev, d);
	ip_rcv(skb, dev, nullptr, dev);
}

inline bool payload_is(const u8 *buf, unsigned int len, u8 seed, unsigned int from = 0)
{
	for (unsigned int i = 0; i < len; i++)
		if (buf[i] != byte_at(from + i, seed))
			return false;
	return true;
}

} // namespace udptest
