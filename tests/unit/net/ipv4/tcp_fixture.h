// What the TCP socket and demux tests share: a namespace with the netsim
// device (10.0.0.1) and a scripted peer at 10.0.0.2, kernel TCP sockets
// connected to it (the SYN itself is not sent yet: the socket is moved
// on by hand), the TCP counters, and ICMP errors quoting a segment of a
// connection.
#pragma once

#include "ipv4_fixture.h"
#include "../../../fixtures/netsim/tcp_peer.h"

#include <ovrin/inet_connection_sock.h>
#include <ovrin/interrupt.h>
#include <ovrin/inet_sock.h>
#include <ovrin/net.h>
#include <ovrin/slab.h>
#include <ovrin/snmp.h>
#include <ovrin/tcp.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/in.h>

namespace tcptest {

using namespace ipv4test;

inline constexpr __be32 LOCAL = addr(10, 0, 0, 1);
inline constexpr __be32 PEER = addr(10, 0, 0, 2);
inline constexpr u16 PEER_PORT = 5555;

inline unsigned long tcpstat(struct net *net, int field)
{
	return static_cast<struct tcp_mib *>(net->mib.tcp_statistics)->mibs[field];
}

inline unsigned long netstat(struct net *net, int field)
{
	return static_cast<struct ovrin_mib *>(net->mib.net_statistics)->mibs[field];
}

// A kernel TCP socket; released (closed) at the end unless given away.
struct tsock {
	struct socket *sock = nullptr;
	explicit tsock(struct net *net) { sock_create_kern(net, AF_INET, SOCK_STREAM, IPPROTO_TCP, &sock); }
	// Whatever state the case left the connection in, it ends at once
	// (lingering with no time: a reset), so no orphan outlives the case.
	~tsock()
	{
		if (sock) {
			sock_set_flag(sock->sk, SOCK_LINGER);
			sock->sk->sk_lingertime = 0;
		}
		release();
	}
	tsock(const tsock &) = delete;
	tsock &operator=(const tsock &) = delete;
	void release()
	{
		if (sock)
			sock_release(sock);
		sock = nullptr;
	}
	struct sock *sk() const { return sock->sk; }
	struct tcp_sock *tp() const { return tcp_sk(sock->sk); }
	int connect(__be32 a, u16 port, int addr_len = sizeof(struct sockaddr_in), unsigned short family = AF_INET)
	{
		struct sockaddr_in s = sin(a, port);
		s.sin_family = family;
		return kernel_connect(sock, reinterpret_cast<struct sockaddr *>(&s), addr_len, O_NONBLOCK);
	}
	int bind(__be32 a, u16 port)
	{
		struct sockaddr_in s = sin(a, port);
		return kernel_bind(sock, reinterpret_cast<struct sockaddr *>(&s), sizeof s);
	}
	u16 port() const { return sock->sk->sk_num; }
	// Connects to the peer and moves the connection on to ESTABLISHED as
	// its SYN-ACK would have: 0 or connect's error.
	int establish(u32 iss = 1000, u32 irs = 5000)
	{
		int err = connect(PEER, PEER_PORT);
		if (err != -EINPROGRESS)
			return err;
		struct tcp_sock *t = tp();
		lock_sock(sk());
		// The SYN is answered: it leaves the queue, its timer and the
		// device.
		tcp_write_queue_purge(sk());
		inet_csk_clear_xmit_timer(sk(), ICSK_TIME_RETRANS);
		sk_stop_timer(sk(), &inet_csk(sk())->icsk_retransmit_timer);
		if (struct dst_entry *dst = __sk_dst_get(sk()))
			tcppeer::peer(dst->dev, PEER, LOCAL, PEER_PORT, port()).drain();
		t->write_seq = t->snd_una = t->snd_nxt = t->snd_up = t->snd_sml = iss + 1;
		t->rcv_nxt = t->copied_seq = irs + 1;
		t->snd_wnd = t->max_window = 65535;
		tcp_set_state(sk(), TCP_ESTABLISHED);
		sock->state = SS_CONNECTED;
		release_sock(sk());
		return 0;
	}
};

// The case's namespace, the peer's address resolved, the recorded
// control segments cleared.
struct tcp_fixture : net_fixture {
	tcp_fixture() { resolve_peer(sim, PEER); }
	tcppeer::peer peer_of(u16 local_port) const { return tcppeer::peer(sim, PEER, LOCAL, PEER_PORT, local_port); }
};

// Receives an Ethernet frame's IPv4 packet on dev through the IPv4
// receive path, addressed to this host: 0, or -ENOMEM.
inline int deliver_frame(struct net_device *dev, const u8 *frame, unsigned int len)
{
	struct sk_buff *skb = alloc_skb(64 + len, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	skb_reserve(skb, 64);
	memcpy(skb_put(skb, len - ETH_HLEN), frame + ETH_HLEN, len - ETH_HLEN);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->skb_iif = dev->ifindex;
	skb->protocol = htons(ETH_P_IP);
	skb->pkt_type = PACKET_HOST;
	ip_rcv(skb, dev, nullptr, dev);
	return 0;
}

// The peer's segment received on its device: 0, or -ENOMEM.
inline int send(const tcppeer::peer &p, const tcppeer::segment &s)
{
	unsigned int len = 0;
	u8 *f = p.frame(s, &len);
	if (!f)
		return -ENOMEM;
	const int err = deliver_frame(p.dev, f, len);
	kfree(f);
	return err;
}

// An ICMP error from the peer quoting the first 8 bytes of a segment
// local:lport -> peer:PEER_PORT with sequence number seq, injected on
// the device.
inline int send_icmp_error(struct net_device *dev, u16 lport, u8 type, u8 code, u32 seq, u32 info = 0)
{
	u8 f[14 + 20 + 8 + 20 + 8] = {};
	memcpy(f, dev->dev_addr, ETH_ALEN);
	memcpy(f + 6, PEER_HW, ETH_ALEN);
	f[12] = 0x08;
	u8 *ip = f + 14;
	auto ip_header = [](u8 *h, unsigned int tot, u8 proto, __be32 s, __be32 d) {
		h[0] = 0x45;
		h[2] = u8(tot >> 8);
		h[3] = u8(tot);
		h[8] = 64;
		h[9] = proto;
		memcpy(h + 12, &s, 4);
		memcpy(h + 16, &d, 4);
		__sum16 c = csum_fold(csum_partial(h, 20, 0));
		memcpy(h + 10, &c, 2);
	};
	ip_header(ip, 20 + 8 + 28, IPPROTO_ICMP, PEER, LOCAL);
	u8 *icmp = ip + 20;
	icmp[0] = type;
	icmp[1] = code;
	icmp[4] = u8(info >> 24);
	icmp[5] = u8(info >> 16);
	icmp[6] = u8(info >> 8);
	icmp[7] = u8(info);
	u8 *q = icmp + 8;
	ip_header(q, 40, IPPROTO_TCP, LOCAL, PEER);
	u8 *qt = q + 20;
	qt[0] = u8(lport >> 8);
	qt[1] = u8(lport);
	qt[2] = u8(PEER_PORT >> 8);
	qt[3] = u8(PEER_PORT);
	for (int i = 0; i < 4; i++)
		qt[4 + i] = u8(seq >> (24 - 8 * i));
	__sum16 c = csum_fold(csum_partial(icmp, 8 + 28, 0));
	memcpy(icmp + 2, &c, 2);
	return deliver_frame(dev, f, sizeof f);
}

// Drains what left on p's device: how many TCP segments carried every
// bit of flags.
inline int sent_with(const tcppeer::peer &p, u8 flags)
{
	int n = 0;
	for (tcppeer::parsed r = p.next(); r.valid; r = p.next())
		n += (r.flags & flags) == flags;
	return n;
}

// Runs the tasklets and softirqs pending (the test image starts none of
// them by itself): a throttled socket a freed packet queued for the
// small-queue tasklet is resumed, and its reference dropped, while its
// namespace still exists.
inline void run_tasklets()
{
	do_softirq();
}

} // namespace tcptest
